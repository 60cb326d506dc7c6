// Where the resources of a module are found, and the one copy of each that
// the process keeps.
//
// A module's resources live in a resource file (dialog_template.h) beside
// the module's file:
//   - module 0, the program's own resources: the file that VRN_RESOURCES
//     names, else "<program file>.res.json" beside the program;
//   - any other module: "<module file>.res.json", the module file being the
//     one DosQueryModuleName gives for the handle (this library's own is
//     "VRNUSER.DLL", DosQueryModuleHandle).
// Resources installed with setModuleResources (a desktop description's
// "resources", a test's) stand in for the module's file while installed.
//
// A file is read when first needed and again when its size or modification
// time has changed. A module without a resource file simply has no resources.
// A file that cannot be read or does not parse gives no resources either,
// and one line on standard error, "vrnuser: FILE: PLACE: FAULT", once per
// version of the file; resourceError tells it again.
//
// Failure of a lookup: null, with the calling thread's last error
// PMERR_RESOURCE_NOT_FOUND (WinLoadDlg and WinLoadString pass it on).
//
// Thread safety: every function may be called from any thread; a set handed
// out stays valid while the caller holds it, whatever is installed or read
// meanwhile.
#ifndef VRN_PLATFORM_PM_MODULE_RESOURCES_H_
#define VRN_PLATFORM_PM_MODULE_RESOURCES_H_

#include <memory>
#include <string>

#include "platform/pm/dialog_template.h"
#include "vrnuser/export.h"
#include "vrnuser/platform/dos.h"

namespace os2::pm {

// The environment setting that names the program's own resource file.
constexpr const char* kProgramResourcesVariable = "VRN_RESOURCES";
// What a module's resource file is called: the module's file and this.
constexpr const char* kResourceFileSuffix = ".res.json";

// The resources of `module` (null with PMERR_RESOURCE_NOT_FOUND when it has
// none, or its file cannot be used).
std::shared_ptr<const ResourceSet> moduleResources(HMODULE module);

// The file the resources of `module` are read from ("" when the module has no
// file); installed resources are not looked at.
std::string resourceFileOf(HMODULE module);

// Installs `resources` for `module` in place of its file; null goes back to
// the file.
void setModuleResources(HMODULE module, std::shared_ptr<const ResourceSet> resources);

// Why the last attempt to read `module`'s file failed ("" when it did not).
std::string resourceError(HMODULE module);

// A dialog template of a module, or null with PMERR_RESOURCE_NOT_FOUND. The
// template lives as long as `holder`, which the call fills.
const DialogTemplate* findDialogTemplate(HMODULE module, uint32_t id,
                                         std::shared_ptr<const ResourceSet>* holder);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_MODULE_RESOURCES_H_
