// The user's object directory: the one place that holds every named object
// of the library (pipes' sockets and their lock files, segments, the shared
// data area, the semaphore table and the namespace's lock).
//
//   $XDG_RUNTIME_DIR/vrn/<namespace>/      when XDG_RUNTIME_DIR is set
//   /dev/shm/vrn.<uid>/<namespace>/        otherwise
//
// Each directory of the path that the library makes ("vrn", "vrn.<uid>",
// "<namespace>") is created 0700 and, whether new or found, checked before
// use: a real directory (not a symbolic link), owned by the user, with no
// access for group or others. Flat names in a directory that every user can
// write would let another user squat them; a place that fails the check is
// refused, and the reason names it ("/dev/shm/vrn.1000: owned by uid 1001,
// not 1000").
//
// The namespace is the one of names.h (setObjectNamespace, VRN_NAMESPACE,
// "default"), fixed at first use. The answer is computed once per process
// (again in a forked child only if the namespace changed, which it cannot).
// Beside the path, the checked directories stay open for the rest of the
// process (close-on-exec): objects are opened relative to them, so a name is
// never looked up through a path that could be swapped after the check. The
// namespace's directory is held with a shared flock all that time: a
// namespace whose directory nobody holds has no living user, and the sweep
// of shm_object.h may clear and remove it.
//
// Thread safety: any thread; the answer is published once and then read
// without a lock (threads racing on the first call both make and check it).
#ifndef VRN_PLATFORM_BASE_OBJECT_DIRECTORY_H_
#define VRN_PLATFORM_BASE_OBJECT_DIRECTORY_H_

#include <cstdint>
#include <string>

namespace os2::detail {

// The directory's absolute path without a trailing slash, made and checked
// as above. NO_ERROR, or ERROR_ACCESS_DENIED for a place that fails the check
// (`why` then says which and how), or the mapped host error of mkdir/open.
uint32_t objectDirectory(std::string* path, std::string* why = nullptr);

// The same place as open descriptors: `*dir` the namespace's directory, and,
// when `top` is given, the user's directory above it ("vrn" or "vrn.<uid>")
// that holds every namespace of the user. Readable directory descriptors,
// owned by this layer: never closed by the caller. Codes as above.
uint32_t objectDirectoryFd(int* dir, int* top = nullptr, std::string* why = nullptr);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_OBJECT_DIRECTORY_H_
