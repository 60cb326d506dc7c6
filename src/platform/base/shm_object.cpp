#include "platform/base/shm_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/dos.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/sem_table.h"

namespace os2::detail {
namespace {

constexpr const char* kShmDirectory = "/dev/shm";

// The user lock's object: one page with a robust process-shared mutex, made
// ready once under a byte lock on the object (the only time that lock is
// taken). A process maps it on first use and keeps it; a forked child
// inherits the mapping with it. A fork while another thread holds the mutex
// leaves the child waiting like any other process until that thread lets go
// (the mutex belongs to the thread, which the child does not have).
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

int retryFlock(int fd, int op) {
  int rc;
  do rc = flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

int openObject(const std::string& name, int flags) {
  int fd;
  do fd = shm_open(name.c_str(), flags | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Only regular files of this user are ours to map or remove.
uint32_t checkOwner(int fd, struct stat* st) {
  static const uid_t me = geteuid();
  if (fstat(fd, st) != 0) return hostError(errno, HostArea::kFile);
  if (!S_ISREG(st->st_mode) || st->st_uid != me) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

// True when nobody holds the object: an exclusive flock on a fresh descriptor
// succeeds. The lock goes with the descriptor when the caller closes it.
bool unheld(int fd) { return retryFlock(fd, LOCK_EX | LOCK_NB) == 0; }

// Whether the object behind `fd` still has its name. Whoever removes an object
// holds its exclusive lock, so once a lock is held, this answer stays true.
bool stillLinked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes every object of this user that no living process holds. Runs once
// per process, before its first use of the user lock. The names are read
// without the lock; each object is judged and removed under it (a creator
// makes its object and takes its hold under the lock, so no half-made object
// is ever judged), a few at a time, so that a long sweep never keeps other
// processes from the lock for long. A sweep that cannot get the lock stops:
// the next process sweeps. Each judgement opens a description of its own,
// so it never disturbs a hold of this process.
constexpr size_t kSweepBatch = 16;

void sweep(pthread_mutex_t* lock, uint32_t timeoutMs) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kShmDirectory)) {
    const std::string mine = userPrefix();
    const std::string lockName = userLockName().substr(1);
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.compare(0, mine.size(), mine) == 0 && name != lockName) names.push_back("/" + name);
    }
    closedir(dir);
  }
  for (size_t at = 0; at < names.size(); at += kSweepBatch) {
    int e = lockRobust(lock, timeoutMs);
    if (e != 0 && e != EOWNERDEAD) return;
    for (size_t i = at; i < names.size() && i < at + kSweepBatch; ++i) {
      int fd = openObject(names[i], O_RDWR | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st;
      if (checkOwner(fd, &st) == NO_ERROR && unheld(fd) && stillLinked(fd)) {
        shm_unlink(names[i].c_str());
      }
      close(fd);
    }
    pthread_mutex_unlock(lock);
  }
}

[[maybe_unused]] const int g_forkLock = registerForkLock(kUserLock, &g_lockMutex);

// The byte lock that guards the lock page's first setting-up; tried again
// every millisecond until the deadline, so a stopped setter-up cannot hold
// anyone for longer than the user lock's time-out.
int lockRange(int fd, short type, uint32_t timeoutMs) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  timespec deadline;
  monotonicDeadline(timeoutMs, &deadline);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR && errno != EAGAIN && errno != EACCES) return -1;
    if (errno == EINTR) continue;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      errno = ETIMEDOUT;
      return -1;
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

uint32_t mapLockPage(uint32_t timeoutMs) {
  if (g_lockPage != nullptr) return NO_ERROR;
  int fd = openObject(userLockName(), O_RDWR | O_CREAT);
  if (fd < 0) return hostError(errno, HostArea::kFile);
  struct stat st;
  uint32_t rc = checkOwner(fd, &st);
  if (rc == NO_ERROR && lockRange(fd, F_WRLCK, timeoutMs) != 0) {
    rc = errno == ETIMEDOUT ? ERROR_TIMEOUT : hostError(errno, HostArea::kFile);
  }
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
  close(fd);
  if (rc != NO_ERROR) {
    munmap(p, kLockPage);
    return rc;
  }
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
  if (!g_swept.exchange(true)) sweep(&g_lockPage->mutex.m, timeoutMs);
  // A holder that died left nothing half done that the protocol does not
  // already clear up: its objects lost their locks with it.
  int e = lockRobust(&g_lockPage->mutex.m, timeoutMs);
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

uint32_t mapObject(const std::string& object, const std::string& folded, uint64_t size,
                   OpenMode mode, const std::function<void(MappedObject&)>& onCreate,
                   MappedObject* out, bool* created) {
  *created = false;
  if (folded.size() >= kMaxRecordedName) return ERROR_INVALID_NAME;
  int fd = -1;
  struct stat st;
  // A few times round: once more after removing a dead object, and again when
  // a releaser (who takes no user lock) removes the object under our hands.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (mode != OpenMode::kOpen) {
      fd = openObject(object, O_RDWR | O_CREAT | O_EXCL);
      if (fd >= 0) {
        *created = true;
        if (retryFlock(fd, LOCK_SH | LOCK_NB) != 0) {
          uint32_t rc = hostError(errno, HostArea::kFile);
          shm_unlink(object.c_str());
          close(fd);
          *created = false;
          return rc;
        }
        break;
      }
      if (errno != EEXIST) return hostError(errno, HostArea::kFile);
    }
    fd = openObject(object, O_RDWR);
    if (fd < 0) {
      if (errno == ENOENT && mode != OpenMode::kOpen) continue;  // gone meanwhile
      return hostError(errno, HostArea::kFile);
    }
    uint32_t rc = checkOwner(fd, &st);
    if (rc != NO_ERROR) {
      close(fd);
      return rc;
    }
    if (unheld(fd)) {
      // Left behind by a process that has ended, or just removed by its last
      // releaser (then it has no name any more).
      if (stillLinked(fd)) shm_unlink(object.c_str());
      close(fd);
      fd = -1;
      if (mode == OpenMode::kOpen) return ERROR_FILE_NOT_FOUND;
      continue;
    }
    if (mode == OpenMode::kCreate) {
      close(fd);
      return ERROR_ALREADY_EXISTS;
    }
    // Someone holds it. A releaser that holds the exclusive lock is removing
    // it and lets go at once: wait for that, then see whether the name went.
    if (retryFlock(fd, LOCK_SH) != 0) {
      uint32_t err = hostError(errno, HostArea::kFile);
      close(fd);
      return err;
    }
    if (!stillLinked(fd)) {
      close(fd);
      fd = -1;
      continue;
    }
  }
  if (fd < 0) return ERROR_FILE_NOT_FOUND;

  auto fail = [&](uint32_t rc) {
    if (*created) shm_unlink(object.c_str());
    close(fd);
    *created = false;
    return rc;
  };

  MappedObject m;
  if (*created) {
    // The umask must not take our own access away; nobody else gets any.
    if (fchmod(fd, 0600) != 0) return fail(hostError(errno, HostArea::kFile));
    if (size > UINT64_MAX - kHeaderPage) return fail(ERROR_NOT_ENOUGH_MEMORY);
    off_t total = static_cast<off_t>(kHeaderPage + size);
    if (total < 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // Committed memory: reserve the pages now, so a full /dev/shm is an error
    // here and not a SIGBUS on some later store.
    int err = posix_fallocate(fd, 0, total);
    if (err == EOPNOTSUPP || err == ENOSYS) err = ftruncate(fd, total) == 0 ? 0 : errno;
    if (err != 0) return fail(hostError(err, HostArea::kMemory));
    if (fstat(fd, &st) != 0) return fail(hostError(errno, HostArea::kFile));
  }
  if (st.st_size < static_cast<off_t>(kHeaderPage)) return fail(ERROR_ACCESS_DENIED);
  m.mapLength = static_cast<size_t>(st.st_size);
  void* p = mmap(nullptr, m.mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return fail(hostError(errno, HostArea::kMemory));
  m.fd = fd;
  m.forks = forkCount();
  m.map = static_cast<unsigned char*>(p);
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  ObjectHeader* h = m.header();
  if (*created) {
    h->magic = kObjectMagic;
    h->version = kObjectVersion;
    h->size = size;
    h->nameLength = static_cast<uint32_t>(folded.size());
    std::memcpy(h->name, folded.data(), folded.size());
    m.size = size;
    if (onCreate) onCreate(m);
  } else {
    if (h->magic != kObjectMagic || h->version != kObjectVersion) {
      munmap(p, m.mapLength);
      return fail(ERROR_ACCESS_DENIED);
    }
    if (h->nameLength != folded.size() || std::memcmp(h->name, folded.data(), folded.size())) {
      munmap(p, m.mapLength);
      return fail(ERROR_INVALID_NAME);
    }
    // Never trust the recorded size beyond what is really there.
    m.size = std::min<uint64_t>(h->size, m.mapLength - kHeaderPage);
  }
  *out = m;
  return NO_ERROR;
}

bool objectMissing(const std::string& object) {
  // Non-blocking: a FIFO put where an object belongs must not hold us.
  int fd = openObject(object, O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ENOENT;
}

void releaseObject(const std::string& object, MappedObject& m) {
  if (m.map != nullptr) munmap(m.map, m.mapLength);
  m.map = nullptr;
  if (m.fd >= 0 && m.forks == forkCount()) {
    // No fork since we mapped it: nobody else shares our description, so the
    // shared lock on it is ours alone. Turning it into the exclusive one
    // succeeds only for the last holder, who removes the object while it
    // holds that lock. (A failed turn lets go of the shared lock, which is
    // what a release wants anyway.)
    if (unheld(m.fd) && stillLinked(m.fd)) shm_unlink(object.c_str());
    close(m.fd);
    m.fd = -1;
    return;
  }
  // A forked child may share our description and its lock: drop ours, then
  // look at the object through a description of our own.
  if (m.fd >= 0) close(m.fd);
  m.fd = -1;
  int fd = openObject(object, O_RDWR);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_dev == m.dev && st.st_ino == m.ino && unheld(fd) &&
      stillLinked(fd)) {
    shm_unlink(object.c_str());
  }
  close(fd);
}

}  // namespace os2::detail
