#include "platform/base/object_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail {
namespace {

constexpr int kSweepWaitMs = 1000;

// Published once and never freed, so that reading it takes no lock (no lock
// of ours can be held across a fork). Two threads that race both make and
// check the place; either answer is the same path (the loser's descriptors
// are closed again).
struct Place {
  std::string path;
  int dir = -1;  // the namespace's directory
  int top = -1;  // the user's directory above it
};
std::atomic<const Place*> g_place{nullptr};

// The place is published under a lock that fork takes first. A fork copies
// the descriptor table before the memory, and other threads run on meanwhile:
// a place whose directories a thread opened and published in that gap would
// reach the child without its descriptors (the child's first object call
// then failed with an invalid handle).
std::mutex g_publishMutex;
[[maybe_unused]] const int g_forkLock = registerForkLock(kPlaceLock, &g_publishMutex);

struct Roots {
  std::string runUser = "/run/user";
  std::string shm = "/dev/shm";
};
Roots g_roots;

uint32_t refuse(std::string* why, const std::string& path, const std::string& reason) {
  if (why != nullptr) *why = path + ": " + reason;
  return ERROR_ACCESS_DENIED;
}

uint32_t hostFailure(std::string* why, const std::string& path, int err) {
  if (why != nullptr) *why = path + ": " + std::strerror(err);
  return hostError(err, HostArea::kFile);
}

int openDirectoryAt(int parent, const char* name, int flags) {
  int d;
  do d = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  while (d < 0 && errno == EINTR);
  return d;
}

// Whether the open directory `d` is the user's own and closed to everyone
// else; `why` says how it is not.
uint32_t checkPrivate(int d, const std::string& path, std::string* why) {
  struct stat st;
  const uid_t me = geteuid();
  if (fstat(d, &st) != 0) return hostFailure(why, path, errno);
  if (!S_ISDIR(st.st_mode)) return refuse(why, path, "not a directory");
  if (st.st_uid != me) {
    return refuse(why, path,
                  "owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(me));
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(why, path, std::string("mode ") + mode + ", open to group or others");
  }
  return NO_ERROR;
}

// Makes `name` below the open directory `parent` (0700) unless it exists, then
// opens it without following a link and checks what was opened, not what the
// name led to a moment earlier. `*fd` is the new directory's descriptor. A
// directory that goes between being made and being opened (another process's
// sweep removed a namespace nobody held yet) is made again.
uint32_t enter(int parent, const std::string& path, const char* name, int* fd, std::string* why) {
  constexpr int kRemakes = 8;
  struct stat st;
  int d = -1;
  for (int attempt = 0; d < 0; ++attempt) {
    const bool mayRemake = attempt < kRemakes;
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return hostFailure(why, path, errno);
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && mayRemake) continue;
      return hostFailure(why, path, errno);
    }
    if (S_ISLNK(st.st_mode)) return refuse(why, path, "a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse(why, path, "not a directory");
    d = openDirectoryAt(parent, name, O_NOFOLLOW);
    if (d < 0) {
      if (errno == ENOENT && mayRemake) continue;
      if (errno == ELOOP || errno == ENOTDIR) return refuse(why, path, "not a plain directory");
      return hostFailure(why, path, errno);
    }
  }
  if (uint32_t rc = checkPrivate(d, path, why)) {
    close(d);
    return rc;
  }
  *fd = d;
  return NO_ERROR;
}

// The user's directory `name` made and checked below the open directory
// `baseFd` at `base` (which the library does not make). Closes `baseFd`.
uint32_t enterBelow(int baseFd, const std::string& base, const char* name, Place* place,
                    std::string* why) {
  place->path = (base == "/" ? "" : base) + "/" + name;
  uint32_t rc = enter(baseFd, place->path, name, &place->top, why);
  close(baseFd);
  return rc;
}

uint32_t enterBelow(const std::string& base, const char* name, Place* place, std::string* why) {
  int baseFd = openDirectoryAt(AT_FDCWD, base.c_str(), 0);
  if (baseFd < 0) return hostFailure(why, base, errno);
  return enterBelow(baseFd, base, name, place, why);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Only an absolute setting names a place (the XDG rule: a relative one is to
// be ignored).
std::string absoluteSetting(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? withoutTrailingSlashes(value) : std::string();
}

// The state directory: $XDG_STATE_HOME, made as needed like any XDG base
// directory; else ~/.local/state, of which only ".local/state" is made (a
// home that is not there is no home to fall back on). `*existing` is the part
// that must be there already; empty when the user has no home at all.
std::string stateHome(std::string* existing) {
  std::string state = absoluteSetting("XDG_STATE_HOME");
  if (!state.empty()) {
    *existing = "/";
    return state;
  }
  std::string home = absoluteSetting("HOME");
  if (home.empty()) {
    struct passwd entry, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = withoutTrailingSlashes(found->pw_dir);
    }
  }
  *existing = home;
  return home.empty() ? home : (home == "/" ? "" : home) + "/.local/state";
}

// Opens the directory `path` (absolute), making the levels below `existing`
// that are missing (0700) when `make` is set. These levels are the user's own
// business (a ~/.local that is a link is theirs to have), so only what the
// library puts below them is checked.
int openPath(const std::string& path, const std::string& existing, bool make) {
  int d = openDirectoryAt(AT_FDCWD, existing.c_str(), 0);
  size_t at = existing == "/" ? 1 : existing.size() + 1;
  while (d >= 0 && at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string level = path.substr(at, end - at);
    at = end + 1;
    if (level.empty() || level == ".") continue;
    if (make && level != ".." && mkdirat(d, level.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      close(d);
      errno = err;
      return -1;
    }
    int next = openDirectoryAt(d, level.c_str(), 0);
    const int err = errno;
    close(d);
    errno = err;
    d = next;
  }
  return d;
}

constexpr const char* kHomeLevels[] = {"vrnuser", "run"};

// The place in the home: "vrnuser" and "run" below the state directory, each
// made (with `make`) and checked like every directory of the library.
uint32_t enterHome(Place* place, bool make, std::string* why) {
  std::string existing;
  const std::string state = stateHome(&existing);
  if (state.empty()) return refuse(why, "~/.local/state", "no home directory to fall back on");
  int d = openPath(state, existing, make);
  if (d < 0) return hostFailure(why, state, errno);
  std::string path = state;
  for (const char* level : kHomeLevels) {
    path += std::string("/") + level;
    int next = -1;
    uint32_t rc;
    if (make) {
      rc = enter(d, path, level, &next, why);
    } else {
      next = openDirectoryAt(d, level, O_NOFOLLOW);
      rc = next < 0 ? hostFailure(why, path, errno) : checkPrivate(next, path, why);
      if (rc != NO_ERROR && next >= 0) close(next);
    }
    close(d);
    if (rc != NO_ERROR) return rc;
    d = next;
  }
  place->path = std::move(path);
  place->top = d;
  return NO_ERROR;
}

// Whether a living process works in a namespace of the place in the home:
// every process holds its namespace's directory with a shared flock for life,
// so an exclusive one cannot be had (it is let go of at once when it can).
bool homeInUse() {
  Place home;
  if (enterHome(&home, false, nullptr) != NO_ERROR) return false;
  bool inUse = false;
  int listing = openDirectoryAt(home.top, ".", 0);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr && listing >= 0) close(listing);
  while (entries != nullptr && !inUse) {
    dirent* e = readdir(entries);
    if (e == nullptr) break;
    if (!namespaceDirectoryName(e->d_name)) continue;
    int ns = openDirectoryAt(home.top, e->d_name, O_NOFOLLOW);
    if (ns < 0) continue;
    if (flock(ns, LOCK_EX | LOCK_NB) == 0) {
      flock(ns, LOCK_UN);
    } else {
      inUse = errno == EWOULDBLOCK;
    }
    close(ns);
  }
  if (entries != nullptr) closedir(entries);
  close(home.top);
  return inUse;
}

// The user's directory, in the order of object_directory.h.
uint32_t chooseTop(Place* place, std::string* why) {
  const std::string xdg = absoluteSetting("XDG_RUNTIME_DIR");
  if (!xdg.empty()) return enterBelow(xdg, "vrn", place, why);

  const std::string uid = std::to_string(geteuid());
  const std::string runtime = withoutTrailingSlashes(g_roots.runUser) + "/" + uid;
  int own = openDirectoryAt(AT_FDCWD, runtime.c_str(), O_NOFOLLOW);
  if (own >= 0) {
    if (checkPrivate(own, runtime, nullptr) == NO_ERROR) {
      return enterBelow(own, runtime, "vrn", place, why);
    }
    close(own);
  }

  if (homeInUse()) return enterHome(place, true, why);
  const std::string shm = "vrn." + uid;
  uint32_t rc = enterBelow(withoutTrailingSlashes(g_roots.shm), shm.c_str(), place, why);
  // Taken by someone else, or no shared memory file system to make it in:
  // the home is the user's alone. Any other failure is an answer of its own.
  if (rc != ERROR_ACCESS_DENIED && rc != ERROR_FILE_NOT_FOUND) return rc;
  *place = Place{};
  return enterHome(place, true, why);
}

// The user's directory, then the namespace's directory below it.
uint32_t make(Place* place, std::string* why) {
  const std::string ns = objectNamespace();
  uint32_t rc = chooseTop(place, why);
  if (rc != NO_ERROR) return rc;
  const int topFd = place->top;
  const std::string p = place->path + "/" + ns;
  int nsFd = -1;
  // The namespace's directory is held with a shared flock for as long as the
  // process lives: a sweep clears and removes only a namespace that nobody
  // holds. A sweep that holds it exclusively just now is waited out; when it
  // removed the directory meanwhile, it is made again.
  for (int attempt = 0;; ++attempt) {
    rc = enter(topFd, p, ns.c_str(), &nsFd, why);
    if (rc != NO_ERROR) {
      close(topFd);
      return rc;
    }
    int e = 0;
    for (int waited = 0; waited < kSweepWaitMs; ++waited) {
      e = flock(nsFd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
      if (e != EWOULDBLOCK && e != EINTR) break;
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    struct stat st;
    if (e == 0 && fstat(nsFd, &st) == 0 && st.st_nlink > 0) break;
    close(nsFd);
    if (e != 0 || attempt == 8) {
      close(topFd);
      return hostFailure(why, p, e != 0 ? e : ENOENT);
    }
  }
  place->path = p;
  place->dir = nsFd;
  return NO_ERROR;
}

const Place* known(uint32_t* rc, std::string* why) {
  const Place* place = g_place.load(std::memory_order_acquire);
  if (place != nullptr) {
    *rc = NO_ERROR;
    return place;
  }
  // A failure is not remembered: the place may be mended while we run.
  auto* fresh = new Place;
  *rc = make(fresh, why);
  if (*rc != NO_ERROR) {
    delete fresh;
    return nullptr;
  }
  {
    std::lock_guard lock(g_publishMutex);
    if (g_place.compare_exchange_strong(place, fresh, std::memory_order_acq_rel)) return fresh;
  }
  close(fresh->dir);
  close(fresh->top);
  delete fresh;
  return place;
}

}  // namespace

uint32_t objectDirectory(std::string* path, std::string* why) {
  uint32_t rc;
  const Place* place = known(&rc, why);
  if (place == nullptr) return rc;
  *path = place->path;
  if (why != nullptr) why->clear();
  return NO_ERROR;
}

uint32_t objectDirectoryFd(int* dir, int* top, std::string* why) {
  uint32_t rc;
  const Place* place = known(&rc, why);
  if (place == nullptr) return rc;
  *dir = place->dir;
  if (top != nullptr) *top = place->top;
  if (why != nullptr) why->clear();
  return NO_ERROR;
}

void setObjectPlaceRoots(const std::string& runUser, const std::string& shm) {
  g_roots.runUser = runUser;
  g_roots.shm = shm;
}

}  // namespace os2::detail
