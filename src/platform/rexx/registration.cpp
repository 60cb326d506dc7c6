// Function registration with the interpreter, through the one place that
// knows what the module name "VRNUSER.DLL" means on this system.
#include <atomic>
#include <string>

#include "platform/rexx/rexx.h"
#include "vrnuser/platform/dos.h"

namespace os2::rexx {
namespace {

std::atomic<unsigned long (*)(const char*)> registrationHook{nullptr};

// The module name the interpreter is to load. A name that DosQueryModuleHandle
// recognises as this library becomes the path of this library's own file, so
// the interpreter finds it wherever it was loaded from; any other name is
// passed on as it is.
std::string resolveModule(const char* module) {
  HMODULE self = 0;
  if (module == nullptr || DosQueryModuleHandle(module, &self) != NO_ERROR) {
    return module ? module : "";
  }
  char path[4096];
  if (DosQueryModuleName(self, sizeof path, path) != NO_ERROR) return module;
  return path;
}

}  // namespace

unsigned long queryFunction(const char* name) { return RexxQueryFunction(name); }

unsigned long registerFunctionDll(const char* name, const char* module, const char* entry) {
  if (auto hook = registrationHook.load()) {
    if (unsigned long rc = hook(name)) return rc;
  }
  const std::string resolved = resolveModule(module);
  return RexxRegisterFunctionDll(name, resolved.c_str(), entry);
}

unsigned long deregisterFunction(const char* name) { return RexxDeregisterFunction(name); }

void setRegistrationHook(unsigned long (*hook)(const char* name)) { registrationHook = hook; }

}  // namespace os2::rexx
