// Byte locks: open-file-description locks (F_OFD_SETLK, F_OFD_GETLK) on one
// byte of a file, the one way this layer keeps a fact that must end with its
// holder: a process entry of the semaphore table, a pipe server's alive,
// connected and sweep bytes, a weak view's slot, the namespace lock's first
// setting-up.
//
// Such a lock belongs to the open description it was set through, not to the
// process: it conflicts with locks of every other description of the file,
// in this process too, and never with its own; descriptors duplicated or
// inherited across fork share it; the kernel drops it when the last
// descriptor of its description closes, which the end of its process does,
// however it ends. Nothing here waits for a lock, keeps state, or takes a
// lock of its own: any thread may call it.
#ifndef VRN_PLATFORM_BASE_BYTE_LOCK_H_
#define VRN_PLATFORM_BASE_BYTE_LOCK_H_

#include <sys/types.h>

namespace os2::detail {

// Sets a lock of `type` (F_RDLCK, F_WRLCK) on byte `byte` of fd's
// description, or lets go of it (F_UNLCK), without waiting; tried again when
// a signal interrupts. 0, or -1 with errno (EAGAIN or EACCES when another
// description holds a lock that conflicts).
int setByteLock(int fd, off_t byte, short type);

enum class ByteLockState {
  kFree,     // no other description holds a lock on the byte
  kHeld,     // another description holds a lock on it, read or write
  kUnknown,  // the look itself failed: each caller decides what that means
};

// Looks, without disturbing anyone, whether a description other than fd's
// holds a lock on byte `byte`.
ByteLockState byteLockState(int fd, off_t byte);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_BYTE_LOCK_H_
