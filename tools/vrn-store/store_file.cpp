// Opening, locking, checking and copying a store file.
#include "store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "header_check.h"
#include "native_database.h"

namespace vrnstore {

namespace {

constexpr mode_t kNewFileMode = 0600;

std::string systemReason(int error) { return std::strerror(error); }

std::string notRegular(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "not a file";
  return std::string("not a regular file (") + kind + ")";
}

bool lock(int fd, int how) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

ssize_t readAt(int fd, unsigned char* buffer, size_t length, off_t at) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const unsigned char* p, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A sealed in-memory copy of `fd`'s bytes: nobody can write to it, grow it
// or shrink it any more. -1 with errno on failure.
int privateCopy(int fd) {
  int copy = memfd_create("vrn-store", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  unsigned char buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = readAt(fd, buffer, sizeof buffer, at);
    if (n < 0 || !writeAll(copy, buffer, static_cast<size_t>(n))) {
      int error = errno;
      ::close(copy);
      errno = error;
      return -1;
    }
    if (n == 0) break;
    at += n;
  }
  if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    int error = errno;
    ::close(copy);
    errno = error;
    return -1;
  }
  return copy;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The head check, the pages' own check and then the verifier, on the file
// open at `fd`.
bool sound(int fd, uint32_t& pageSize, std::string& reason) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    reason = systemReason(errno);
    return false;
  }
  unsigned char head[kHeaderBytes];
  ssize_t n = readAt(fd, head, sizeof head, 0);
  if (n < 0) {
    reason = systemReason(errno);
    return false;
  }
  HeaderCheck check = checkHeader(head, static_cast<size_t>(n), static_cast<uint64_t>(st.st_size));
  if (!check.store) {
    reason = check.reason;
    return false;
  }
  pageSize = check.pageSize;
  std::vector<unsigned char> page(check.pageSize);
  for (off_t at = 0;; at += check.pageSize) {
    ssize_t got = readAt(fd, page.data(), page.size(), at);
    if (got < 0) {
      reason = systemReason(errno);
      return false;
    }
    if (static_cast<size_t>(got) < page.size()) break;
    std::string damage = checkPage(page.data(), check.pageSize, check.bigEndian);
    if (!damage.empty()) {
      reason =
          "a damaged store file (page " + std::to_string(at / check.pageSize) + ": " + damage + ")";
      return false;
    }
  }
  std::string complaint;
  if (!verifyStoreFile(procPath(fd), complaint)) {
    reason = "a damaged store file (" + complaint + ")";
    return false;
  }
  return true;
}

}  // namespace

StoreFile::~StoreFile() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

bool StoreFile::open(const std::string& path, Access access, std::string& reason,
                     uint32_t newPageSize) {
  // O_NONBLOCK: a FIFO must not keep the command waiting for a writer.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (access == Access::kRead) flags |= O_RDONLY;
  if (access != Access::kRead) flags |= O_RDWR;
  if (access == Access::kCreate) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, kNewFileMode);
  if (fd < 0) {
    int error = errno;
    struct stat st;
    if (error == EISDIR && stat(path.c_str(), &st) == 0) {
      reason = notRegular(st.st_mode);
    } else {
      reason = systemReason(error);
    }
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    reason = systemReason(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = notRegular(st.st_mode);
    ::close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!lock(fd, access == Access::kRead ? LOCK_SH : LOCK_EX)) {
    reason = systemReason(errno);
    ::close(fd);
    return false;
  }
  if (access == Access::kRead) {
    // The lock is held only while the copy is taken: the command then works
    // on a snapshot nobody else can change.
    int copy = privateCopy(fd);
    int error = errno;
    ::close(fd);
    if (copy < 0) {
      reason = systemReason(error);
      return false;
    }
    fd = copy;
  }
  fd_ = fd;
  databasePath_ = procPath(fd_);
  // After the lock: an empty file is one a writer may make a database in
  // (another command that created it and has not written yet is over now);
  // the other commands find no store file in it.
  if (fstat(fd_, &st) != 0) {
    reason = systemReason(errno);
    return false;
  }
  if (access == Access::kCreate && st.st_size == 0) {
    std::string complaint;
    if (!createStoreFile(databasePath_, newPageSize, complaint)) {
      reason = "cannot make a database (" + complaint + ")";
      return false;
    }
    isNew_ = true;
    pageSize_ = newPageSize;
    return true;
  }
  return sound(fd_, pageSize_, reason);
}

}  // namespace vrnstore
