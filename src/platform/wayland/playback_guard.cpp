/*
 * Serialises playbacks into one display through an exclusive lock on a file named after it.
 * takePlaybackGuard() finds the directory, opens or creates the file, checks it, and only then
 * waits for the lock; the returned object owns the descriptor, and its destructor gives the lock
 * up by closing it.
 */
#include "platform/wayland/playback_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/object_directory.h"

namespace os2::wayland {
namespace {

// '%' is escaped as well, so two different keys cannot give the same name, and "/run/a" becomes
// "%2Frun%2Fa", a single file name with no path in it.
std::string escape(const std::string& key) {
  std::string out;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '.' || c == '-') {
      out += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

PlaybackGuard::~PlaybackGuard() { close(fd_); }

std::unique_ptr<PlaybackGuard> takePlaybackGuard(const std::string& displayKey, std::string* why) {
  int dir = -1, top = -1;
  std::string reason;
  if (os2::detail::objectDirectoryFd(&dir, &top, &reason) != 0) {
    *why = "no object directory for the playback guard: " + reason;
    return nullptr;
  }
  const std::string name = "playback-wayland." + escape(displayKey);
  const int fd = openat(top, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot open the playback guard " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  // The check looks at the opened descriptor, not the name, so it holds for the very file that is
  // locked below.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    *why = "the playback guard " + name + " is not a file of this user's";
    return nullptr;
  }
  // Waits without a time limit while another holder has the lock; a signal only restarts the wait.
  int r;
  do {
    r = flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    *why = "cannot lock the playback guard " + name + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<PlaybackGuard>(new PlaybackGuard(fd));
}

}  // namespace os2::wayland
