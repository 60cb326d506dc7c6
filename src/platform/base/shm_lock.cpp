// The namespace lock, and the sweep that the first use of it in a process
// makes (shm_object.h).
//
// The lock is a robust process-shared mutex in the namespace's file "lock",
// which every thread of every process of the namespace requests alike
// (UserLock). This process maps that page once, under g_lockMutex (which fork
// takes too), and keeps it; g_lockPage is written only then. g_swept says
// that this process has swept: the first UserLock of a process sweeps its own
// namespace's leftovers, the pipes of servers that have ended, and the
// namespaces of the user that no living process uses, before it waits for
// the lock.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/byte_lock.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/object_directory.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_internal.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/named_pipes.h"

namespace os2::detail {
namespace {

using shm::checkOwner;
using shm::directoryFd;
using shm::nobodyElseHolds;
using shm::openAt;
using shm::retryFlock;
using shm::stillLinked;
using shm::unheld;

// The namespace lock's file: one page with a robust process-shared mutex,
// made ready once under a byte lock on the file (the only time that lock is
// taken). A process maps it on first use and keeps it; a forked child
// inherits the mapping with it. A fork while another thread holds the mutex leaves the child
// waiting like any other process until that thread lets go (the mutex belongs to the thread, which
// the child does not have).
constexpr uint32_t kLockMagic = 0x4B4C5256;  // "VRLK"
constexpr size_t kLockPage = 4096;
struct LockPage {
  std::atomic<uint32_t> magic;  // written last, once the mutex is made
  uint32_t reserved[15];
  MutexCell mutex;
};
static_assert(offsetof(LockPage, mutex) == 64);
static_assert(sizeof(LockPage) <= kLockPage);

std::mutex g_lockMutex;
LockPage* g_lockPage = nullptr;
std::atomic<bool> g_swept{false};

// Removes the objects of this namespace that nobody holds. The names are read
// without the lock; each object is judged and removed under it (a creator
// makes its object and takes its hold under the lock, so no half-made object
// is ever judged), a few at a time, so that a long sweep never keeps other
// processes from the lock for long. A sweep that cannot get the lock stops:
// the next process sweeps. Each judgement opens a description of its own,
// so it never disturbs a hold of this process.
constexpr size_t kSweepBatch = 16;

// The names of a directory: its sub-directories, or its mapped objects.
std::vector<std::string> entries(int dirFd, bool directories) {
  std::vector<std::string> names;
  int d = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return names;
  DIR* dir = fdopendir(d);
  if (dir == nullptr) {
    close(d);
    return names;
  }
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool wanted =
        directories ? e->d_type == DT_DIR || e->d_type == DT_UNKNOWN : mappedObjectFile(name);
    if (wanted) names.push_back(name);
  }
  closedir(dir);
  return names;
}

void sweepNamespace(int dir, pthread_mutex_t* lock, uint32_t timeoutMs) {
  std::vector<std::string> names = entries(dir, false);
  for (size_t at = 0; at < names.size(); at += kSweepBatch) {
    int e = lockRobust(lock, timeoutMs);
    if (e != 0 && e != EOWNERDEAD) return;
    for (size_t i = at; i < names.size() && i < at + kSweepBatch; ++i) {
      int fd = openAt(dir, names[i].c_str(), O_RDWR | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st;
      if (checkOwner(fd, &st) == NO_ERROR && unheld(fd) && stillLinked(fd) &&
          nobodyElseHolds(fd, nullptr)) {
        unlinkat(dir, names[i].c_str(), 0);
      }
      close(fd);
    }
    pthread_mutex_unlock(lock);
  }
}

// A namespace of the user that no living process uses (nobody holds the
// flock on its directory, which every process that comes to it takes for
// life) holds only what dead processes left: its mapped objects, its pipes
// and its lock go, and then the directory if that left it empty. A process
// that comes to it meanwhile waits for that flock, and makes the directory
// again when it went (object_directory.cpp). Entries whose names no namespace
// can have (a '.' in them) are what all namespaces share, and stay.
void sweepOtherNamespaces(int top, const std::string& own) {
  static const uid_t me = geteuid();
  for (const std::string& ns : entries(top, true)) {
    if (ns == own || !namespaceDirectoryName(ns)) continue;
    int dir = openat(top, ns.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st;
    if (fstat(dir, &st) == 0 && st.st_uid == me && (st.st_mode & 077) == 0 &&
        retryFlock(dir, LOCK_EX | LOCK_NB) == 0 && st.st_nlink > 0) {
      for (const std::string& name : entries(dir, false)) unlinkat(dir, name.c_str(), 0);
      sweepDeadPipes(dir);
      unlinkat(dir, userLockName().c_str(), 0);
      unlinkat(top, ns.c_str(), AT_REMOVEDIR);  // fails while anything is left in it
    }
    close(dir);
  }
}

[[maybe_unused]] const int g_forkLock = registerForkLock(kUserLock, &g_lockMutex);

bool pastDeadline(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// What is left of a wait of `timeoutMs` that ends at `deadline` (an
// indefinite wait stays one).
uint32_t msLeft(const timespec& deadline, uint32_t timeoutMs) {
  if (timeoutMs == SEM_INDEFINITE_WAIT) return timeoutMs;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = (int64_t{deadline.tv_sec} - now.tv_sec) * 1000 +
               (int64_t{deadline.tv_nsec} - now.tv_nsec) / 1000000;
  return ms <= 0 ? 0 : static_cast<uint32_t>(ms);
}

void pauseAMillisecond() {
  timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

// The byte lock that guards the lock page's first setting-up; tried again
// every millisecond until the deadline, so a stopped setter-up cannot hold
// anyone for longer than the lock's time-out.
int lockRange(int fd, short type, uint32_t timeoutMs) {
  timespec deadline;
  monotonicDeadline(timeoutMs, &deadline);
  for (;;) {
    if (setByteLock(fd, 0, type) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    if (pastDeadline(deadline)) {
      errno = ETIMEDOUT;
      return -1;
    }
    pauseAMillisecond();
  }
}

uint32_t fileError(int err) {
  return err == ETIMEDOUT ? ERROR_TIMEOUT : hostError(err, HostArea::kFile);
}

uint32_t mapLockPage(uint32_t timeoutMs) {
  if (g_lockPage != nullptr) return NO_ERROR;
  int dir = directoryFd();
  if (dir < 0) return ERROR_ACCESS_DENIED;
  int fd = openAt(dir, userLockName().c_str(), O_RDWR | O_CREAT | O_NONBLOCK);
  if (fd < 0) return fileError(errno);
  struct stat st;
  uint32_t rc = checkOwner(fd, &st);
  if (rc == NO_ERROR && lockRange(fd, F_WRLCK, timeoutMs) != 0) rc = fileError(errno);
  if (rc != NO_ERROR) {
    close(fd);
    return rc;
  }
  void* p = MAP_FAILED;
  if ((st.st_size >= static_cast<off_t>(kLockPage) || ftruncate(fd, kLockPage) == 0) &&
      fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kLockPage)) {
    p = mmap(nullptr, kLockPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (p == MAP_FAILED) {
    rc = hostError(errno, HostArea::kMemory);
    close(fd);  // nothing maps it: the byte lock goes with the description
    return rc;
  }
  auto* page = static_cast<LockPage*>(p);
  if (page->magic.load() != kLockMagic) {
    std::memset(&page->mutex, 0, sizeof page->mutex);
    if (int e = initRobustMutex(&page->mutex.m, true)) rc = hostError(e, HostArea::kSemaphore);
    if (rc == NO_ERROR) page->magic.store(kLockMagic);
  }
  // The mapping keeps the description alive: the byte lock must be let go
  // of explicitly, closing would not end it.
  lockRange(fd, F_UNLCK, 0);
  if (rc != NO_ERROR) {
    munmap(p, kLockPage);
    close(fd);
    return rc;
  }
  close(fd);
  g_lockPage = page;
  return NO_ERROR;
}

}  // namespace

UserLock::UserLock(uint32_t timeoutMs) {
  {
    // Only the page's mapping is process-local work; the wait itself is on
    // the robust mutex, which orders this process's threads as well.
    std::lock_guard lock(g_lockMutex);
    status_ = mapLockPage(timeoutMs);
  }
  if (status_ != NO_ERROR) return;
  // One deadline for the sweep and the lock together: a stopped holder costs
  // a caller the time-out once, not once per wait.
  timespec deadline;
  monotonicDeadline(timeoutMs, &deadline);
  if (!g_swept.exchange(true)) {
    int top = -1;
    int dir = directoryFd(&top);
    if (dir >= 0) {
      sweepOtherNamespaces(top, objectNamespace());
      sweepNamespace(dir, &g_lockPage->mutex.m, msLeft(deadline, timeoutMs));
      sweepDeadPipes(dir);  // they have their own locks, not the namespace's
    }
  }
  // A holder that died left nothing half done that the protocol does not
  // already clear up: its objects lost their locks with it.
  int e = lockRobust(&g_lockPage->mutex.m, msLeft(deadline, timeoutMs));
  if (e == ETIMEDOUT) {
    status_ = ERROR_TIMEOUT;
  } else if (e != 0 && e != EOWNERDEAD) {
    status_ = hostError(e, HostArea::kSemaphore);
  }
}

UserLock::~UserLock() {
  if (status_ != NO_ERROR) return;
  pthread_mutex_unlock(&g_lockPage->mutex.m);
}
}  // namespace os2::detail
