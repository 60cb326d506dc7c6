// Opening, locking, checking and copying a store file, and putting a
// working copy in its place.
#include "store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "header_check.h"
#include "native_database.h"
#include "vrnuser/platform/input_file.h"

namespace vrnstore {

namespace {

constexpr mode_t kNewFileMode = 0600;

std::string systemReason(int error) { return std::strerror(error); }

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

// Every byte of `from` appended to `to`; false with errno on failure.
bool copyBytes(int from, int to) {
  unsigned char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = readAt(from, buffer, sizeof buffer, at);
    if (n < 0 || !writeAll(to, buffer, static_cast<size_t>(n))) return false;
    if (n == 0) return true;
    at += n;
  }
}

void closeKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// A sealed in-memory copy of `fd`'s bytes: nobody can write to it, grow it
// or shrink it any more. -1 with errno on failure.
int privateCopy(int fd) {
  int copy = memfd_create("vrn-store", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (copy < 0) return -1;
  if (!copyBytes(fd, copy) ||
      fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    closeKeepingErrno(copy);
    return -1;
  }
  return copy;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// After the lock: whether `path` still names the file at `fd`, which a
// writer may have replaced while this command waited.
enum class Naming { kSame, kReplaced, kFailed };  // kFailed: errno says why

// `held` gets the file's status, `real` (when not null) the name with every
// link resolved.
Naming naming(const std::string& path, int fd, struct stat& held, std::string* real) {
  if (fstat(fd, &held) != 0) return Naming::kFailed;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno == ENOENT ? Naming::kReplaced : Naming::kFailed;
  struct stat named;
  Naming result = Naming::kSame;
  if (stat(resolved, &named) != 0) {
    result = errno == ENOENT ? Naming::kReplaced : Naming::kFailed;
  } else if (!sameFile(held, named)) {
    result = Naming::kReplaced;
  } else if (real != nullptr) {
    *real = resolved;
  }
  int error = errno;
  std::free(resolved);
  errno = error;
  return result;
}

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
  // A missing file that this command put in place, empty, and then did not
  // replace: gone again, while its lock still keeps others waiting (they
  // find the name gone once they have the lock).
  if (madePlaceholder_) {
    struct stat named;
    if (stat(target_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_) {
      unlink(target_.c_str());
    }
  }
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

bool StoreFile::open(const std::string& path, Access access, std::string& reason,
                     uint32_t newPageSize) {
  if (access == Access::kRead) return openForReading(path, reason);
  if (!openForWriting(path, access, reason)) return false;
  // The file is checked before a byte is copied: a file the command refuses
  // costs no space.
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    reason = systemReason(errno);
    return false;
  }
  // An empty file is one a writer may make a database in (another command
  // that created it and did not write is over now); the other commands find
  // no store file in it.
  const bool empty = st.st_size == 0;
  if (!(empty && access == Access::kCreate) && !sound(fd_, pageSize_, reason)) return false;
  if (!copy_.create(target_, kNewFileMode, reason)) {
    reason = "cannot make its working copy: " + reason;
    return false;
  }
  // Locked before it has the file's name: whoever opens the name after the
  // replace waits until this command is done.
  if (!lock(copy_.fd(), LOCK_EX)) {
    reason = systemReason(errno);
    return false;
  }
  if (!empty && !copyBytes(fd_, copy_.fd())) {
    reason = "cannot make its working copy: " + systemReason(errno);
    return false;
  }
  databasePath_ = procPath(copy_.fd());
  if (empty) {
    std::string complaint;
    if (!createStoreFile(databasePath_, newPageSize, complaint)) {
      reason = "cannot make a database (" + complaint + ")";
      return false;
    }
    isNew_ = true;
    pageSize_ = newPageSize;
  }
  return true;
}

bool StoreFile::openForReading(const std::string& path, std::string& reason) {
  for (;;) {
    int fd = os2::host::openRegularFile(path, O_RDONLY, &reason);
    if (fd < 0) return false;
    if (!lock(fd, LOCK_SH)) {
      reason = systemReason(errno);
      ::close(fd);
      return false;
    }
    struct stat held;
    Naming named = naming(path, fd, held, nullptr);
    if (named != Naming::kSame) {
      reason = systemReason(errno);
      ::close(fd);
      if (named == Naming::kReplaced) continue;  // the new file then
      return false;
    }
    device_ = held.st_dev;
    inode_ = held.st_ino;
    // The lock is held only while the copy is taken: the command then works
    // on a snapshot nobody else can change.
    int copy = privateCopy(fd);
    int error = errno;
    ::close(fd);
    if (copy < 0) {
      reason = systemReason(error);
      return false;
    }
    fd_ = copy;
    databasePath_ = procPath(fd_);
    return sound(fd_, pageSize_, reason);
  }
}

bool StoreFile::openForWriting(const std::string& path, Access access, std::string& reason) {
  for (;;) {
    bool placeholder = false;
    int fd = os2::host::openRegularFile(path, O_RDWR, &reason);
    if (fd < 0) {
      if (errno != ENOENT || access != Access::kCreate) return false;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        reason = "a symbolic link to a file that does not exist";
        return false;
      }
      // The new file appears under its name already locked, so nobody else
      // ever holds it before this command is done.
      WorkingCopy holder;
      if (!holder.create(path, kNewFileMode, reason)) return false;
      if (!lock(holder.fd(), LOCK_EX)) {
        reason = systemReason(errno);
        return false;
      }
      bool taken = false;
      if (!holder.becomeTarget(taken, reason)) {
        if (taken) continue;  // made by another command meanwhile
        return false;
      }
      fd = holder.release();
      placeholder = true;
    } else if (!lock(fd, LOCK_EX)) {
      reason = systemReason(errno);
      ::close(fd);
      return false;
    }
    struct stat held;
    std::string real;
    Naming named = naming(path, fd, held, &real);
    if (named != Naming::kSame) {
      reason = systemReason(errno);
      ::close(fd);
      if (named == Naming::kReplaced) continue;  // the new file then
      return false;
    }
    fd_ = fd;
    device_ = held.st_dev;
    inode_ = held.st_ino;
    target_ = real;
    madePlaceholder_ = placeholder;
    return true;
  }
}

bool StoreFile::isFile(const std::string& path) const {
  struct stat named;
  return fd_ >= 0 && stat(path.c_str(), &named) == 0 && named.st_dev == device_ &&
         named.st_ino == inode_;
}

bool StoreFile::commit(std::string& reason) {
  struct stat original, copy;
  if (fstat(fd_, &original) != 0 || fstat(copy_.fd(), &copy) != 0) {
    reason = systemReason(errno);
    return false;
  }
  // The owner and group where the system allows it (a file of another
  // group of this user keeps it; another user's file becomes this user's).
  if (copy.st_uid != original.st_uid || copy.st_gid != original.st_gid) {
    if (fchown(copy_.fd(), original.st_uid, original.st_gid) != 0) {
      fchown(copy_.fd(), static_cast<uid_t>(-1), original.st_gid);
    }
  }
  if (fchmod(copy_.fd(), original.st_mode & 07777) != 0) {
    reason = systemReason(errno);
    return false;
  }
  if (!copy_.replaceTarget(reason)) return false;
  madePlaceholder_ = false;
  return true;
}

}  // namespace vrnstore
