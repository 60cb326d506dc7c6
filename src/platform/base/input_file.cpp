// Regular files only, opened without waiting, read up to a limit.
#include "vrnuser/platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace os2::host {

namespace {

void closeKeepingErrno(int fd) {
  int error = errno;
  close(fd);
  errno = error;
}

}  // namespace

std::string fileKind(unsigned stMode) {
  const mode_t mode = static_cast<mode_t>(stMode);
  return S_ISREG(mode)    ? "a regular file"
         : S_ISDIR(mode)  ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
                          : "not a file";
}

std::string notRegularReason(unsigned stMode) {
  return "not a regular file (" + fileKind(stMode) + ")";
}

std::string byteCount(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

int openRegularFile(const std::string& path, int flags, std::string* reason, unsigned mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    // Opening a directory for writing fails before it can be looked at.
    *reason = error == EISDIR ? notRegularReason(S_IFDIR) : std::strerror(error);
    errno = error;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
    closeKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = notRegularReason(st.st_mode);
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // A regular file never makes a read or write wait; whoever reads it next
  // (a library that only knows the name) expects an ordinary descriptor.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool readRegularFile(const std::string& path, size_t limit, std::string* text,
                     std::string* reason) {
  int fd = openRegularFile(path, O_RDONLY, reason);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
    close(fd);
    return false;
  }
  const std::string tooLarge = "larger than " + byteCount(limit);
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *reason = tooLarge;
    close(fd);
    return false;
  }
  // One byte more than the limit may hold, to see a file that grew meanwhile.
  text->assign(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text->size()) {
      if (text->size() > limit) break;
      text->resize(std::min(limit + 1, text->size() * 2 + 4096));
    }
    ssize_t n = read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > limit) {
    *reason = tooLarge;
    return false;
  }
  text->resize(got);
  return true;
}

}  // namespace os2::host
