// The one place where host error numbers become OS/2 return codes.
//
// Every base service maps the errno of a failed host call through hostError;
// the area lets a code that means different things to different families of
// calls (EBUSY of a mutex is a time-out, of a file a sharing conflict) land on
// the code that family answers. An error without a closer match becomes
// ERROR_GEN_FAILURE: never success.
#ifndef VRN_PLATFORM_BASE_ERRORS_H_
#define VRN_PLATFORM_BASE_ERRORS_H_

#include <cstdint>

namespace os2::detail {

enum class HostArea { kFile, kMemory, kSemaphore, kModule };

uint32_t hostError(int err, HostArea area);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_ERRORS_H_
