/*
 * Sets and probes one-byte locks through a shared fcntl wrapper that retries when interrupted.
 */
#include "platform/base/byte_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace os2::detail {
namespace {

int byteLock(int fd, int cmd, short type, off_t byte, struct flock* out) {
  // Zeroing leaves l_pid 0, which the F_OFD commands require.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(fd, cmd, &fl);
  while (rc != 0 && errno == EINTR);
  if (out != nullptr) *out = fl;
  return rc;
}

}  // namespace

int setByteLock(int fd, off_t byte, short type) {
  return byteLock(fd, F_OFD_SETLK, type, byte, nullptr);
}

ByteLockState byteLockState(int fd, off_t byte) {
  struct flock fl;
  // Probing as a writer finds read locks too, since a write lock conflicts with both kinds.
  if (byteLock(fd, F_OFD_GETLK, F_WRLCK, byte, &fl) != 0) return ByteLockState::kUnknown;
  return fl.l_type != F_UNLCK ? ByteLockState::kHeld : ByteLockState::kFree;
}

}  // namespace os2::detail
