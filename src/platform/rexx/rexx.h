// The REXX interpreter's external function interface (Regina's rexxsaa.h) and
// the one shim that registration passes through.
//
// The package registers its functions from the module "VRNUSER.DLL". On this
// system that name means this library itself, wherever it was loaded from, so
// the shim hands the interpreter the path of this library's own file; a script
// that loaded the package by an absolute path, with the library on no search
// path, can therefore call every registered function.
//
// An internal header, but its calls are exported: the package's tests must
// reach the very copy of the library that the interpreter loaded.
#ifndef VRN_PLATFORM_REXX_REXX_H_
#define VRN_PLATFORM_REXX_REXX_H_

#define INCL_RXFUNC
#define INCL_RXSHV
#define INCL_RXSYSEXIT
#include <rexxsaa.h>

#include "vrnuser/export.h"

namespace os2::rexx {

// The published registration calls, as the package uses them:
//   queryFunction: 0 when `name` is registered, nonzero when not;
//   registerFunctionDll: 0 on success, 10 when already registered;
//   deregisterFunction: 0 on success, 30 when not registered.
// Other codes are the interpreter's.
VRN_EXPORT unsigned long queryFunction(const char* name);
VRN_EXPORT unsigned long registerFunctionDll(const char* name, const char* module,
                                             const char* entry);
VRN_EXPORT unsigned long deregisterFunction(const char* name);

// Test seam: when set, registerFunctionDll asks `hook` first; a hook that
// returns a code other than 0 makes the call answer that code without
// registering. Null removes it.
VRN_EXPORT void setRegistrationHook(unsigned long (*hook)(const char* name));

}  // namespace os2::rexx

#endif  // VRN_PLATFORM_REXX_REXX_H_
