#include "platform/pm/display_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/base/object_directory.h"
#include "vrnuser/platform/dos.h"

namespace os2::pm {

GuardRecord GuardRecord::empty() {
  GuardRecord r;
  std::memset(&r, 0, sizeof r);
  r.magic = kMagic;
  r.version = kVersion;
  return r;
}

void GuardRecord::setKey(unsigned keycode, bool down) {
  if (keycode >= 256) return;
  const auto bit = static_cast<uint8_t>(1u << (keycode % 8));
  keys[keycode / 8] =
      static_cast<uint8_t>(down ? keys[keycode / 8] | bit : keys[keycode / 8] & ~bit);
}

void GuardRecord::setButton(unsigned button, bool down) {
  if (button == 0 || button >= 32) return;
  buttons = down ? buttons | (1u << button) : buttons & ~(1u << button);
}

bool GuardRecord::clear() const {
  if (buttons != 0) return false;
  for (uint8_t k : keys) {
    if (k != 0) return false;
  }
  for (const Binding& b : bindings) {
    if (b.keycode != 0) return false;
  }
  return true;
}

std::string DisplayGuard::escape(std::string_view key) {
  std::string out;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0xF];
    }
  }
  return out;
}

std::string DisplayGuard::nameFor(std::string_view system, std::string_view displayKey) {
  return std::string(system) + "." + escape(displayKey);
}

std::unique_ptr<DisplayGuard> DisplayGuard::acquire(std::string_view system,
                                                    std::string_view displayKey, std::string* why) {
  int dir = -1, top = -1;
  std::string place, path;
  if (detail::objectDirectoryFd(&dir, &top, &place) != NO_ERROR ||
      detail::objectDirectory(&path, &place) != NO_ERROR) {
    if (why != nullptr) *why = "playback guard: " + place;
    return nullptr;
  }
  // The user's directory is the namespace's parent.
  return acquireAt(top, path.substr(0, path.rfind('/')), nameFor(system, displayKey), why);
}

std::unique_ptr<DisplayGuard> DisplayGuard::acquireAt(int dir, const std::string& where,
                                                      const std::string& name, std::string* why,
                                                      uint32_t stalledMs) {
  const std::string path = where + "/" + name;
  auto fail = [&](const std::string& reason) -> std::unique_ptr<DisplayGuard> {
    if (why != nullptr) *why = "playback guard " + path + ": " + reason;
    return nullptr;
  };
  int fd = -1;
  do {
    fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  std::unique_ptr<DisplayGuard> guard(new DisplayGuard(fd, path));

  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_uid != geteuid()) return fail("owned by another user");

  // Another playback moves on as long as its record changes; the clock runs
  // from the last change seen.
  GuardRecord seen = guard->read();
  auto since = std::chrono::steady_clock::now();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(std::strerror(errno));
    const GuardRecord now = guard->read();
    if (std::memcmp(&now, &seen, sizeof now) != 0) {
      seen = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(stalledMs)) {
      const std::string holder =
          seen.pid != 0 ? "process " + std::to_string(seen.pid) : "a process that wrote nothing";
      const std::string time = stalledMs % 1000 == 0 ? std::to_string(stalledMs / 1000) + " s"
                                                     : std::to_string(stalledMs) + " ms";
      return fail("held by " + holder + ", whose playback has not moved on for " + time);
    }
    if (DosSleep(kGuardPollMs) == ERROR_INTERRUPT) {
      return fail("the wait for another playback was interrupted");
    }
  }
  // Whoever waits next learns at once who holds it (what a dead holder left
  // pressed stays in the record for this one to undo).
  guard->write(guard->read());
  return guard;
}

DisplayGuard::~DisplayGuard() {
  if (fd_ >= 0) close(fd_);  // gives the lock back with the descriptor
}

GuardRecord DisplayGuard::read() const {
  GuardRecord r;
  ssize_t n = 0;
  do {
    n = pread(fd_, &r, sizeof r, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof r) || r.magic != GuardRecord::kMagic ||
      r.version != GuardRecord::kVersion) {
    return GuardRecord::empty();
  }
  return r;
}

bool DisplayGuard::write(const GuardRecord& record) {
  GuardRecord r = record;
  r.magic = GuardRecord::kMagic;
  r.version = GuardRecord::kVersion;
  r.pid = static_cast<uint32_t>(getpid());
  ssize_t n = 0;
  do {
    n = pwrite(fd_, &r, sizeof r, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof r);
}

}  // namespace os2::pm
