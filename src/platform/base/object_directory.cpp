#include "platform/base/object_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/dos.h"
#include "platform/base/errors.h"

namespace os2::detail {
namespace {

constexpr const char* kShmDirectory = "/dev/shm";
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

uint32_t refuse(std::string* why, const std::string& path, const std::string& reason) {
  if (why != nullptr) *why = path + ": " + reason;
  return ERROR_ACCESS_DENIED;
}

uint32_t hostFailure(std::string* why, const std::string& path, int err) {
  if (why != nullptr) *why = path + ": " + std::strerror(err);
  return hostError(err, HostArea::kFile);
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
    do d = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (d < 0 && errno == EINTR);
    if (d < 0) {
      if (errno == ENOENT && mayRemake) continue;
      if (errno == ELOOP || errno == ENOTDIR) return refuse(why, path, "not a plain directory");
      return hostFailure(why, path, errno);
    }
  }
  uint32_t rc = NO_ERROR;
  const uid_t me = geteuid();
  if (fstat(d, &st) != 0) {
    rc = hostFailure(why, path, errno);
  } else if (!S_ISDIR(st.st_mode)) {
    rc = refuse(why, path, "not a directory");
  } else if (st.st_uid != me) {
    rc = refuse(why, path,
                "owned by uid " + std::to_string(st.st_uid) + ", not " + std::to_string(me));
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    rc = refuse(why, path, std::string("mode ") + mode + ", open to group or others");
  }
  if (rc != NO_ERROR) {
    close(d);
    return rc;
  }
  *fd = d;
  return NO_ERROR;
}

// The base the library does not make: an absolute XDG_RUNTIME_DIR (a relative
// one is no runtime directory and is ignored), else the shared memory file
// system. Then the directories the library makes below it.
uint32_t make(Place* place, std::string* why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const bool useXdg = xdg != nullptr && xdg[0] == '/';
  std::string base = useXdg ? std::string(xdg) : std::string(kShmDirectory);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string top = useXdg ? std::string("vrn") : "vrn." + std::to_string(geteuid());
  const std::string ns = objectNamespace();

  int baseFd;
  do baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (baseFd < 0 && errno == EINTR);
  if (baseFd < 0) return hostFailure(why, base, errno);
  std::string p = (base == "/" ? "" : base) + "/" + top;
  int topFd = -1;
  uint32_t rc = enter(baseFd, p, top.c_str(), &topFd, why);
  close(baseFd);
  if (rc != NO_ERROR) return rc;
  p += "/" + ns;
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
  place->path = std::move(p);
  place->dir = nsFd;
  place->top = topFd;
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
  if (g_place.compare_exchange_strong(place, fresh, std::memory_order_acq_rel)) return fresh;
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

}  // namespace os2::detail
