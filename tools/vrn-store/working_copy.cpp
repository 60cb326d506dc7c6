// The working copy: made nameless or hidden, named at the end.
#include "working_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vrnstore {

namespace {

// Names for a copy that needs one are tried in turn until one is free.
constexpr int kNameAttempts = 100;

// Splits at the last slash: "/srv/a.db" gives "/srv", "/a.db" gives "/", and a bare "a.db" gives
// ".", so the result can be opened as it is.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id keeps concurrent commands apart, and the attempt number steps past names already
// there: "a.db" in process 412 gives ".a.db.vrn-store-412-0" first.
std::string hiddenName(const std::string& name, int attempt) {
  return "." + name + ".vrn-store-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

WorkingCopy::~WorkingCopy() {
  // Must come before directory_ is closed, since the name is relative to it. An empty hidden_
  // means there is no extra name to remove.
  if (!hidden_.empty()) unlinkat(directory_, hidden_.c_str(), 0);
  if (fd_ >= 0) close(fd_);
  if (directory_ >= 0) close(directory_);
}

bool WorkingCopy::create(const std::string& target, unsigned mode, std::string& reason) {
  name_ = nameOf(target);
  directory_ = open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) {
    reason = std::strerror(errno);
    return false;
  }
  fd_ = openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  // EISDIR is what a kernel that doesn't know O_TMPFILE answers. Other errors, such as EACCES,
  // skip the fallback and are reported below.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files.
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
      const std::string name = hiddenName(name_, attempt);
      fd_ = openat(directory_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                   static_cast<mode_t>(mode));
      if (fd_ >= 0) hidden_ = name;
      // Only a name already in use is worth another attempt.
      if (fd_ < 0 && errno != EEXIST) break;
    }
  }
  if (fd_ < 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool WorkingCopy::link(const std::string& name, bool& taken, std::string& reason) {
  // A nameless copy has no directory entry to link from, so it is reached through its /proc link,
  // which AT_SYMLINK_FOLLOW resolves to the file itself. linkat never overwrites, hence EEXIST for
  // a name in use.
  int rc = hidden_.empty() ? linkat(AT_FDCWD, procPath(fd_).c_str(), directory_, name.c_str(),
                                    AT_SYMLINK_FOLLOW)
                           : linkat(directory_, hidden_.c_str(), directory_, name.c_str(), 0);
  if (rc == 0) return true;
  taken = errno == EEXIST;
  reason = std::strerror(errno);
  return false;
}

bool WorkingCopy::replaceTarget(std::string& reason) {
  // The contents go to disk before the rename; otherwise a crash could leave the target's name on
  // incomplete data.
  if (fsync(fd_) != 0) {
    reason = std::string("cannot write its working copy: ") + std::strerror(errno);
    return false;
  }
  // A rename needs a name to take the copy from.
  for (int attempt = 0; hidden_.empty(); ++attempt) {
    const std::string name = hiddenName(name_, attempt);
    bool taken = false;
    if (link(name, taken, reason)) {
      hidden_ = name;
    } else if (!taken || attempt + 1 == kNameAttempts) {
      reason = "cannot name its working copy: " + reason;
      return false;
    }
  }
  if (renameat(directory_, hidden_.c_str(), directory_, name_.c_str()) != 0) {
    reason = std::string("cannot put its working copy in its place: ") + std::strerror(errno);
    return false;
  }
  // The hidden name went away with the rename, so the destructor has nothing to unlink, even if
  // the fsync below fails.
  hidden_.clear();
  if (fsync(directory_) != 0) {
    reason = std::string("replaced, but its directory could not be written to the disk: ") +
             std::strerror(errno);
    return false;
  }
  return true;
}

bool WorkingCopy::becomeTarget(bool& taken, std::string& reason) {
  taken = false;
  if (!link(name_, taken, reason)) return false;
  // A hidden copy now has two names for one file; dropping the hidden one leaves the target
  // intact.
  if (!hidden_.empty()) {
    unlinkat(directory_, hidden_.c_str(), 0);
    hidden_.clear();
  }
  return true;
}

int WorkingCopy::release() {
  int fd = fd_;
  // Keeps the destructor from closing the caller's descriptor; directory_ is still closed there.
  fd_ = -1;
  return fd;
}

}  // namespace vrnstore
