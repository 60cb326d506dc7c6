// The host runtime's file open flags, for code that hands flags to a library
// which opens files itself (the record store passes them to the database).
#ifndef VRN_PLATFORM_BASE_OPEN_FLAGS_H_
#define VRN_PLATFORM_BASE_OPEN_FLAGS_H_

namespace os2::host {

extern const int kOpenReadWrite;  // O_RDWR
extern const int kOpenCreate;     // O_CREAT
extern const int kOpenExclusive;  // O_EXCL

}  // namespace os2::host

#endif  // VRN_PLATFORM_BASE_OPEN_FLAGS_H_
