#include "platform/x11/display_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace os2::x11 {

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

std::string DisplayGuard::pathFor(const std::string& dir, uid_t uid, std::string_view displayKey) {
  return dir + "/vrn-x11." + std::to_string(uid) + "." + escape(displayKey);
}

std::unique_ptr<DisplayGuard> DisplayGuard::acquire(std::string_view displayKey, std::string* why) {
  // /dev/shm is per machine and needs no clean-up across boots; /tmp is the
  // place of last resort.
  struct stat st {};
  const std::string dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  return acquireFile(pathFor(dir, geteuid(), displayKey), why);
}

std::unique_ptr<DisplayGuard> DisplayGuard::acquireFile(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::unique_ptr<DisplayGuard> {
    if (why != nullptr) *why = "playback guard " + path + ": " + reason;
    return nullptr;
  };
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(std::strerror(errno));
  std::unique_ptr<DisplayGuard> guard(new DisplayGuard(fd, path));

  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_uid != geteuid()) return fail("owned by another user");

  int rc = 0;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(std::strerror(errno));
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

}  // namespace os2::x11
