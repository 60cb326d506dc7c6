// The user's object directory: the one place that holds every named object
// of the library (pipes' sockets and their lock files, segments, the shared
// data area, the semaphore table and the namespace's lock).
//
// The user's directory is the first of these that applies, tried in this
// order every time a process first asks:
//
//   1. $XDG_RUNTIME_DIR/vrn/     when XDG_RUNTIME_DIR is set (an absolute path);
//   2. /run/user/<uid>/vrn/      when /run/user/<uid> is the user's own directory,
//                                closed to group and others;
//   3. the home place of (5)     while a living process of the user works in one
//                                of its namespaces;
//   4. /dev/shm/vrn.<uid>/       unless that name is taken (what is there fails the
//                                check below: not a directory, a link, another
//                                user's, open to others), there is no /dev/shm or
//                                it is closed to the user;
//   5. $XDG_STATE_HOME/vrnuser/run/, else ~/.local/state/vrnuser/run/ (parents
//      made as needed);
//
// and each namespace is a directory in it, `<namespace>/`. The choice depends
// only on the environment and on what those places hold, so every process of
// the user with the same environment reaches the same place; (3) keeps them
// together when the name in /dev/shm that drove them home is given up while
// they work, and lets the next process go back to /dev/shm once none is left
// there. Shared memory in the home is file-backed and works the same, only
// its pages may reach the disk. Only (2) and (4) are passed over when they
// fail their checks; a "vrn" of (1) or (2), or a place of (5), that fails its
// check is refused: nobody else can write where they are made, so the fault
// is the user's own to mend.
//
// Each directory the library makes ("vrn", "vrn.<uid>", "vrnuser", "run",
// "<namespace>") is created 0700 and, whether new or found, checked on its
// descriptor before use: a real directory (not a symbolic link), owned by the
// user, with no access for group or others. Flat names in a directory that
// every user can write would let another user squat them; a place that fails
// the check is refused, and the reason names it ("/run/user/1000/vrn: owned by
// uid 1001, not 1000").
//
// The namespace is the one of names.h (setObjectNamespace, VRN_NAMESPACE,
// "default"), fixed at first use; its directory's name never holds a '.', so
// names with a '.' in the user's directory are free for what all namespaces
// share (a display's playback guard). The answer is computed once per process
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
// when `top` is given, the user's directory above it ("vrn", "vrn.<uid>" or
// "run") that holds every namespace of the user and what they share.
// Readable directory descriptors, owned by this layer: never closed by the
// caller. Codes as above.
uint32_t objectDirectoryFd(int* dir, int* top = nullptr, std::string* why = nullptr);

// Where the candidates (2) and (4) are looked for, "/run/user" and "/dev/shm"
// unless a test points them at folders of its own; the home comes from the
// environment. Takes effect only before the first use in the process, and is
// called from one thread then.
void setObjectPlaceRoots(const std::string& runUser, const std::string& shm);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_OBJECT_DIRECTORY_H_
