// What the files of the named objects share; the protocol they keep is told
// in shm_object.h.
//
// One concern per file:
//   shm_lock.cpp    the namespace lock (UserLock) and the sweep of leftovers
//   shm_object.cpp  objects as files of the object directory: holding one
//                   by its name, mapping it, letting go of it, and the
//                   judgement "nobody holds it"
//   shm_views.cpp   weak views and the creator marks they rely on
//
// These helpers keep no state of their own: each works on the descriptor it
// is handed, and any thread may call them. The object directory's descriptor
// is object_directory.h's; the namespace lock's page, the sweep's once-only
// flag and the creator marks waiting for their threads belong to the file
// that uses them.
#ifndef VRN_PLATFORM_BASE_SHM_INTERNAL_H_
#define VRN_PLATFORM_BASE_SHM_INTERNAL_H_

#include <sys/stat.h>

#include <cstdint>

#include "platform/base/shm_object.h"

namespace os2::detail::shm {

// flock(2), tried again when a signal interrupts it.
int retryFlock(int fd, int op);

// Only regular files of this user are ours to map or remove.
uint32_t checkOwner(int fd, struct stat* st);

// True when nobody holds a flock on the object: an exclusive flock on this
// description succeeds (and is then held by it until it is closed).
bool unheld(int fd);

// Whether the object behind `fd` still has its name. Whoever removes an object
// holds its exclusive lock, so once a lock is held, this answer stays true.
bool stillLinked(int fd);

// The judgement of a remover that holds the exclusive flock through `fd`
// (`h` its mapped header, or null to map it for the look): true when no view
// slot holds the object either, so it may go.
bool nobodyElseHolds(int fd, ObjectHeader* h);

// Whether a view slot other than this description's counts as a holder
// (shm_views.cpp). Called by a judge that holds the exclusive flock.
bool viewsInUse(int fd, ObjectHeader* h);

// The namespace's object directory, as object_directory.h keeps it open, or
// -1 with errno EACCES (the reason told once on standard error); `top` gets
// the directory of all the user's namespaces.
int directoryFd(int* top = nullptr);

// openat relative to `dir`, O_NOFOLLOW and O_CLOEXEC added, mode 0600 when
// `flags` create; a symbolic link answers EACCES.
int openAt(int dir, const char* name, int flags);

}  // namespace os2::detail::shm

#endif  // VRN_PLATFORM_BASE_SHM_INTERNAL_H_
