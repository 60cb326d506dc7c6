#include "platform/base/shm_object.h"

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
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "vrnuser/platform/dos.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "vrnuser/platform/named_pipes.h"
#include "platform/base/names.h"
#include "platform/base/object_directory.h"
#include "platform/base/process_fence.h"
#include "platform/base/sem_table.h"

namespace os2::detail {
namespace {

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

// Byte locks of the view slots lie far beyond any object's bytes, where no
// other lock of this layer falls (the semaphore table locks its first 4096).
constexpr off_t kSlotLockBase = off_t{1} << 40;

// The bits the kernel and the C library keep in a robust mutex's word.
constexpr uint32_t kFutexOwnerDied = 0x40000000;
constexpr uint32_t kFutexTidMask = 0x3fffffff;

std::mutex g_lockMutex;
LockPage* g_lockPage = nullptr;
std::atomic<bool> g_swept{false};

int retryFlock(int fd, int op) {
  int rc;
  do rc = flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Only regular files of this user are ours to map or remove.
uint32_t checkOwner(int fd, struct stat* st) {
  static const uid_t me = geteuid();
  if (fstat(fd, st) != 0) return hostError(errno, HostArea::kFile);
  if (!S_ISREG(st->st_mode) || st->st_uid != me) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

// True when nobody holds a flock on the object: an exclusive flock on this
// description succeeds (and is then held by it until it is closed).
bool unheld(int fd) { return retryFlock(fd, LOCK_EX | LOCK_NB) == 0; }

// Whether the object behind `fd` still has its name. Whoever removes an object
// holds its exclusive lock, so once a lock is held, this answer stays true.
bool stillLinked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

int slotLock(int fd, int cmd, short type, uint32_t slot, struct flock* out = nullptr) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSlotLockBase + slot;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(fd, cmd, &fl);
  while (rc != 0 && errno == EINTR);
  if (out != nullptr) *out = fl;
  return rc;
}

// Whether a view slot other than this description's counts as a holder: in
// use, and its byte lock held by a living process. Called by a judge that
// already holds the exclusive flock; it first marks the object closing, so
// that a view taken into use after this look sees the mark and backs off
// (each side stores, then loads what the other stored).
bool viewsInUse(int fd, ObjectHeader* h) {
  h->views.closing.store(1);
  if (!fenceAllProcesses()) return true;  // a view may be taken into use unseen
  for (uint32_t i = 0; i < kViewSlots; ++i) {
    if (h->views.slots[i].inUse.load() == 0) continue;
    struct flock fl;
    if (slotLock(fd, F_OFD_GETLK, F_WRLCK, i, &fl) != 0) return true;  // keep it when unsure
    if (fl.l_type != F_UNLCK) return true;
  }
  return false;
}

// Whether the bytes an object's header claims are all in its file of
// `fileSize` bytes (at least a header page): true of every object that was
// ever mapped as one. One that claims more was left by a creator killed
// before it was sized and filled in, or is nobody's.
bool sizeFits(const ObjectHeader* h, off_t fileSize) {
  return h->size <= static_cast<uint64_t>(fileSize) - kHeaderPage;
}

// The judgement of a remover that holds the exclusive flock through `fd`
// (`h` its mapped header, or null to map it for the look). Nothing is mapped
// before its size is known: a page past a file's end is a SIGBUS on touch. A
// file too short for its header, or one whose header does not fit, has no
// view that could hold it.
bool nobodyElseHolds(int fd, ObjectHeader* h) {
  if (h != nullptr) return !viewsInUse(fd, h);
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size < static_cast<off_t>(kHeaderPage)) return true;
  void* p = mmap(nullptr, kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  auto* header = static_cast<ObjectHeader*>(p);
  bool free =
      header->magic != kObjectMagic || !sizeFits(header, st.st_size) || !viewsInUse(fd, header);
  munmap(p, kHeaderPage);
  return free;
}

void reportPlace(const std::string& why) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr, "VRNUSER: named objects refused: %s\n", why.c_str());
}

int directoryFd(int* top = nullptr) {
  int dir = -1;
  std::string why;
  uint32_t rc = objectDirectoryFd(&dir, top, &why);
  if (rc == NO_ERROR) return dir;
  if (!why.empty()) reportPlace(why);
  errno = EACCES;
  return -1;
}

int openAt(int dir, const char* name, int flags) {
  int fd;
  do fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) errno = EACCES;  // a symbolic link is not ours to follow
  return fd;
}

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

// --- Creator marks -------------------------------------------------------------

// A creator mutex that the thread which locked it must let go of (the C
// library keeps it in that thread's list of robust mutexes, so its page
// stays mapped until then).
struct PendingCreator {
  uint32_t tid;
  ObjectHeader* header;
};
std::mutex g_pendingMutex;
std::vector<PendingCreator>* g_pending = nullptr;  // never freed: used at thread ends
std::atomic<uint32_t> g_pendingCount{0};

// Runs at the end of every thread that ever marked itself a creator.
struct CreatorThread {
  ~CreatorThread() { settleCreators(); }
};
thread_local CreatorThread t_creatorThread;

uint32_t robustWord(const CreatorCell& c) {
  // The C library's lock word leads the mutex: the owner's thread id, and the
  // kernel's "owner died" bit once that thread has ended.
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(&c.m), __ATOMIC_SEQ_CST);
}

}  // namespace

int openObjectFile(const char* name, int flags) {
  int dir = directoryFd();
  if (dir < 0) return -1;
  return openAt(dir, name, flags);
}

int unlinkObjectFile(const char* name) {
  int dir = directoryFd();
  if (dir < 0) return -1;
  return unlinkat(dir, name, 0);
}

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

uint32_t mapObject(const std::string& object, const std::string& folded, uint64_t size,
                   OpenMode mode, const std::function<void(MappedObject&)>& onCreate,
                   MappedObject* out, bool* created) {
  *created = false;
  if (folded.size() >= kMaxRecordedName) return ERROR_INVALID_NAME;
  const int dir = directoryFd();
  if (dir < 0) return ERROR_ACCESS_DENIED;
  const char* name = object.c_str();
  int fd = -1;
  struct stat st;
  // A few times round: once more after removing a dead object, and again when
  // a releaser (who takes no user lock) removes the object under our hands.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (mode != OpenMode::kOpen) {
      fd = openAt(dir, name, O_RDWR | O_CREAT | O_EXCL);
      if (fd >= 0) {
        *created = true;
        if (retryFlock(fd, LOCK_SH | LOCK_NB) != 0) {
          uint32_t rc = hostError(errno, HostArea::kFile);
          unlinkat(dir, name, 0);
          close(fd);
          *created = false;
          return rc;
        }
        break;
      }
      if (errno != EEXIST) return hostError(errno, HostArea::kFile);
    }
    fd = openAt(dir, name, O_RDWR | O_NONBLOCK);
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
      // releaser (then it has no name any more) -- unless a weak view of it
      // is in use, which holds it as a flock would.
      if (!stillLinked(fd)) {
        close(fd);
        fd = -1;
        if (mode == OpenMode::kOpen) return ERROR_FILE_NOT_FOUND;
        continue;
      }
      if (nobodyElseHolds(fd, nullptr)) {
        unlinkat(dir, name, 0);
        close(fd);
        fd = -1;
        if (mode == OpenMode::kOpen) return ERROR_FILE_NOT_FOUND;
        continue;
      }
      // Held by a view in use: ours to share. Our exclusive flock becomes the
      // shared one of a holder.
      if (retryFlock(fd, LOCK_SH) != 0) {
        uint32_t err = hostError(errno, HostArea::kFile);
        close(fd);
        return err;
      }
    } else if (retryFlock(fd, LOCK_SH) != 0) {
      // Someone holds it. A releaser that holds the exclusive lock is removing
      // it and lets go at once: the wait is for that.
      uint32_t err = hostError(errno, HostArea::kFile);
      close(fd);
      return err;
    }
    // Then see whether the name went meanwhile.
    if (!stillLinked(fd)) {
      close(fd);
      fd = -1;
      continue;
    }
    if (mode == OpenMode::kCreate) {
      close(fd);
      return ERROR_ALREADY_EXISTS;
    }
  }
  if (fd < 0) return ERROR_FILE_NOT_FOUND;

  auto fail = [&](uint32_t rc) {
    if (*created) unlinkat(dir, name, 0);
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
    // Committed memory: reserve the pages now, so a full file system is an
    // error here and not a SIGBUS on some later store.
    int err = posix_fallocate(fd, 0, total);
    if (err == EOPNOTSUPP || err == ENOSYS) err = ftruncate(fd, total) == 0 ? 0 : errno;
    if (err != 0) return fail(hostError(err, HostArea::kMemory));
    if (fstat(fd, &st) != 0) return fail(hostError(errno, HostArea::kFile));
  }
  // What another process made is mapped only as far as it is there, and
  // only when it can hold a header page (a held file that cannot is
  // nobody's object: refused, never mapped past its end). The size is taken
  // now that the object is held, so it cannot change under us.
  if (!*created && fstat(fd, &st) != 0) return fail(hostError(errno, HostArea::kFile));
  if (st.st_size < static_cast<off_t>(kHeaderPage)) return fail(ERROR_ACCESS_DENIED);
  m.mapLength = static_cast<size_t>(st.st_size);
  // The pages are committed already, so populating only fills this process's
  // page tables now: otherwise every user takes one fault per page on first
  // touch, usually while it holds the lock that guards what it writes there.
  void* p = mmap(nullptr, m.mapLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return fail(hostError(errno, HostArea::kMemory));
  m.fd = fd;
  m.forks = forkCount();
  m.epoch = forkEpoch();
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
    if (h->magic != kObjectMagic || h->version != kObjectVersion || !sizeFits(h, st.st_size)) {
      munmap(p, m.mapLength);
      return fail(ERROR_ACCESS_DENIED);
    }
    if (h->nameLength != folded.size() || std::memcmp(h->name, folded.data(), folded.size())) {
      munmap(p, m.mapLength);
      return fail(ERROR_INVALID_NAME);
    }
    m.size = h->size;
  }
  *out = m;
  return NO_ERROR;
}

bool objectMissing(const std::string& object) {
  // Non-blocking: a FIFO put where an object belongs must not hold us.
  int fd = openObjectFile(object.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ENOENT;
}

void releaseObject(const std::string& object, MappedObject& m) {
  const bool ownDescription = m.fd >= 0 && m.forks == forkCount();
  if (m.map != nullptr) {
    if (m.slot >= 0 && m.epoch == forkEpoch()) {
      m.header()->views.slots[m.slot].inUse.store(0);
    }
    if (ownDescription) {
      // No fork since we mapped it: nobody else shares our description, so
      // the flock on it (shared, or none for a weak view) is ours alone.
      // Turning it into the exclusive one succeeds only when no other
      // description holds one; then the view slots decide. (A failed turn
      // lets go of the shared lock, which is what a release wants anyway.)
      if (unheld(m.fd) && stillLinked(m.fd) && nobodyElseHolds(m.fd, m.header())) {
        unlinkObjectFile(object.c_str());
      }
    }
    munmap(m.map, m.mapLength);
    m.map = nullptr;
  }
  if (ownDescription) {
    close(m.fd);
    m.fd = -1;
    m.slot = -1;
    m.weak = false;
    return;
  }
  // A forked child may share our description and its lock: drop ours, then
  // look at the object through a description of our own.
  if (m.fd >= 0) close(m.fd);
  m.fd = -1;
  m.slot = -1;
  m.weak = false;
  int fd = openObjectFile(object.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_dev == m.dev && st.st_ino == m.ino && unheld(fd) &&
      stillLinked(fd) && nobodyElseHolds(fd, nullptr)) {
    unlinkObjectFile(object.c_str());
  }
  close(fd);
}

// --- Weak views ------------------------------------------------------------------

uint32_t markCreator(MappedObject& m) {
  // This thread now settles its creator marks at its end.
  [[maybe_unused]] CreatorThread* settles = &t_creatorThread;
  ViewTable& v = m.header()->views;
  if (int e = initRobustMutex(&v.creator.m, true)) return hostError(e, HostArea::kSemaphore);
  if (int e = pthread_mutex_lock(&v.creator.m)) return hostError(e, HostArea::kSemaphore);
  m.creator = true;
  m.creatorTid = currentTid();
  v.creatorTid.store(m.creatorTid);
  return NO_ERROR;
}

void endCreator(MappedObject& m) {
  if (!m.creator) return;
  m.creator = false;
  if (m.epoch != forkEpoch()) return;  // a forked child: the mark is its parent's
  ObjectHeader* h = m.header();
  h->views.closing.store(1);
  if (currentTid() == m.creatorTid) {
    pthread_mutex_unlock(&h->views.creator.m);
    return;
  }
  // A creating thread that has ended took the mutex off its list as it went
  // (the kernel marked it "owner died"): nothing to wait for.
  const uint32_t word = robustWord(h->views.creator);
  if ((word & kFutexTidMask) != m.creatorTid || (word & kFutexOwnerDied) != 0) return;
  // Locked by another thread of ours, which alone may let go of it. Until it
  // does, the header page stays mapped (the C library links the mutex into
  // that thread's list); the caller's bytes behind it are unmapped now.
  int fd = dup(m.fd);
  if (m.mapLength > kHeaderPage) munmap(m.map + kHeaderPage, m.mapLength - kHeaderPage);
  void* header = m.map;
  m.map = nullptr;  // releaseObject must not unmap the header page
  m.mapLength = kHeaderPage;
  // The header stays reachable for the release's judgement through a mapping
  // of its own.
  void* look =
      fd >= 0 ? mmap(nullptr, kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (fd >= 0) close(fd);
  if (look != MAP_FAILED) m.map = static_cast<unsigned char*>(look);
  std::lock_guard lock(g_pendingMutex);
  if (g_pending == nullptr) g_pending = new std::vector<PendingCreator>;
  g_pending->push_back({m.creatorTid, static_cast<ObjectHeader*>(header)});
  g_pendingCount.fetch_add(1);
}

void settleCreators() {
  if (g_pendingCount.load(std::memory_order_relaxed) == 0) return;
  const uint32_t me = currentTid();
  std::lock_guard lock(g_pendingMutex);
  if (g_pending == nullptr) return;
  for (auto it = g_pending->begin(); it != g_pending->end();) {
    if (it->tid != me) {
      ++it;
      continue;
    }
    pthread_mutex_unlock(&it->header->views.creator.m);
    munmap(it->header, kHeaderPage);
    it = g_pending->erase(it);
    g_pendingCount.fetch_sub(1);
  }
}

bool viewAlive(const MappedObject& m) {
  const ViewTable& v = m.header()->views;
  if (v.closing.load() != 0) return false;
  uint32_t tid = v.creatorTid.load();
  uint32_t word = robustWord(v.creator);
  return tid != 0 && (word & kFutexTidMask) == tid && (word & kFutexOwnerDied) == 0;
}

namespace {

// Slots are tried a cache line apart first (eight share a line), so that the
// first processes to keep views each store to an in-use word of their own
// line on every use, instead of taking one line from each other.
constexpr uint32_t kSlotsPerLine = 64 / sizeof(ViewSlot);
static_assert(kViewSlots % kSlotsPerLine == 0);

// A slot for this description: the first whose byte lock nobody holds. Its
// in-use word is set before anything else, so the view counts as a holder
// from the moment the slot is ours.
int takeSlot(MappedObject& m) {
  ViewTable& v = m.header()->views;
  constexpr uint32_t kLines = kViewSlots / kSlotsPerLine;
  for (uint32_t k = 0; k < kViewSlots; ++k) {
    const uint32_t i = (k % kLines) * kSlotsPerLine + k / kLines;
    if (slotLock(m.fd, F_OFD_SETLK, F_WRLCK, i) != 0) continue;
    v.slots[i].inUse.store(1);
    v.slots[i].pid.store(currentPid());
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool weakenObject(const std::string& object, MappedObject& m) {
  if (m.weak) {
    // A view in use ends its use: one store. It stays while its object's
    // creator lives; otherwise this may have been the object's last holder.
    markThenLook(m.header()->views.slots[m.slot].inUse, 0u);
    if (viewAlive(m)) return true;
    releaseObject(object, m);
    return false;
  }
  // A held mapping. After a fork its description may be shared, and its
  // creator marks belong to the creator alone: those end as before.
  if (m.creator || m.forks != forkCount() || m.epoch != forkEpoch() || !viewAlive(m)) {
    releaseObject(object, m);
    return false;
  }
  if (m.slot < 0) m.slot = takeSlot(m);
  if (m.slot < 0) {
    releaseObject(object, m);
    return false;
  }
  m.header()->views.slots[m.slot].inUse.store(1);
  retryFlock(m.fd, LOCK_UN);
  m.weak = true;
  m.header()->views.slots[m.slot].inUse.store(0);
  // Its creator may have ended while we let go: then nobody may hold it.
  if (viewAlive(m)) return true;
  releaseObject(object, m);
  return false;
}

bool reviveObject(const std::string& object, MappedObject& m) {
  if (!m.weak || m.epoch != forkEpoch() || m.forks != forkCount()) {
    dropView(m);
    return false;
  }
  ViewSlot& slot = m.header()->views.slots[m.slot];
  markThenLook(slot.inUse, 1u);
  if (viewAlive(m)) return true;
  slot.inUse.store(0);
  // The exact probe: a living holder's flock is seen when ours cannot be the
  // exclusive one. Then ours becomes a shared one, and the object is held
  // again as by any opener. Nobody's at all: the object died with its last
  // holder; its view goes, and so does its name unless a view is in use.
  if (unheld(m.fd)) {
    releaseObject(object, m);
    return false;
  }
  if (retryFlock(m.fd, LOCK_SH | LOCK_NB) != 0 || !stillLinked(m.fd)) {
    dropView(m);
    return false;
  }
  m.weak = false;
  return true;
}

void dropView(MappedObject& m) {
  if (m.map != nullptr) munmap(m.map, m.mapLength);
  m.map = nullptr;
  if (m.fd >= 0) close(m.fd);
  m.fd = -1;
  m.slot = -1;
  m.weak = false;
}

}  // namespace os2::detail
