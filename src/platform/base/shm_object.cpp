// Named objects as files of the object directory: holding one by its name,
// mapping it, letting go of it, and the judgement "nobody holds it" that
// every remover makes (shm_object.h tells the protocol).
//
// A MappedObject is its caller's: nothing here keeps state of its own but
// the one-time report of a refused directory. mapObject runs under the
// namespace lock (UserLock, shm_lock.cpp), releaseObject without it; each
// works on descriptors of its own.
#include "platform/base/shm_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/object_directory.h"
#include "platform/base/shm_internal.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail {
namespace shm {

int retryFlock(int fd, int op) {
  int rc;
  do rc = flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

uint32_t checkOwner(int fd, struct stat* st) {
  static const uid_t me = geteuid();
  if (fstat(fd, st) != 0) return hostError(errno, HostArea::kFile);
  if (!S_ISREG(st->st_mode) || st->st_uid != me) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

bool unheld(int fd) { return retryFlock(fd, LOCK_EX | LOCK_NB) == 0; }

bool stillLinked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

namespace {

// Whether the bytes an object's header claims are all in its file of
// `fileSize` bytes (at least a header page): true of every object that was
// ever mapped as one. One that claims more was left by a creator killed
// before it was sized and filled in, or is nobody's.
bool sizeFits(const ObjectHeader* h, off_t fileSize) {
  return h->size <= static_cast<uint64_t>(fileSize) - kHeaderPage;
}

void reportPlace(const std::string& why) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr, "VRNUSER: named objects refused: %s\n", why.c_str());
}

}  // namespace

// Nothing is mapped before its size is known: a page past a file's end is a
// SIGBUS on touch. A file too short for its header, or one whose header does
// not fit, has no view that could hold it.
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

int directoryFd(int* top) {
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

}  // namespace shm

namespace {

using shm::checkOwner;
using shm::directoryFd;
using shm::nobodyElseHolds;
using shm::openAt;
using shm::retryFlock;
using shm::sizeFits;
using shm::stillLinked;
using shm::unheld;

// --- Holding an object by its name ------------------------------------------

// What one step of holding an object by its name came to.
enum class Step {
  kHeld,    // the descriptor holds the object: made anew, or with a shared flock
  kExists,  // the name is taken: open what is there
  kGone,    // the object went, or was cleared away, meanwhile: try again
  kAnswer,  // the step's code is the answer
};

// A few times round: once more after removing a dead object, and again when
// a releaser (who takes no user lock) removes the object under our hands.
constexpr int kHoldAttempts = 8;

// The creator's step: makes the object with O_EXCL and takes its shared
// flock at once, under the namespace lock, so that nobody ever sees it
// before it is sized and filled in.
Step createHeld(int dir, const char* name, int* fd, uint32_t* rc) {
  int made = openAt(dir, name, O_RDWR | O_CREAT | O_EXCL);
  if (made < 0) {
    if (errno == EEXIST) return Step::kExists;
    *rc = hostError(errno, HostArea::kFile);
    return Step::kAnswer;
  }
  if (retryFlock(made, LOCK_SH | LOCK_NB) != 0) {
    *rc = hostError(errno, HostArea::kFile);
    unlinkat(dir, name, 0);
    close(made);
    return Step::kAnswer;
  }
  *fd = made;
  return Step::kHeld;
}

// A dead object cleared away, or one that lost its name: an opener answers
// "not found", a creator tries again.
Step goneFor(OpenMode mode, uint32_t* rc) {
  if (mode != OpenMode::kOpen) return Step::kGone;
  *rc = ERROR_FILE_NOT_FOUND;
  return Step::kAnswer;
}

// The opener's step: opens what has the name and holds it with a shared
// flock. One that nobody holds (it can take the exclusive flock, and no view
// slot is in use) was left by a dead process and is removed; one held only
// by a view in use is shared like any held one.
Step openHeld(int dir, const char* name, OpenMode mode, int* fd, uint32_t* rc) {
  int opened = openAt(dir, name, O_RDWR | O_NONBLOCK);
  if (opened < 0) {
    if (errno == ENOENT && mode != OpenMode::kOpen) return Step::kGone;  // gone meanwhile
    *rc = hostError(errno, HostArea::kFile);
    return Step::kAnswer;
  }
  struct stat st;
  if ((*rc = checkOwner(opened, &st)) != NO_ERROR) {
    close(opened);
    return Step::kAnswer;
  }
  if (unheld(opened)) {
    // Left behind by a process that has ended, or just removed by its last
    // releaser (then it has no name any more) -- unless a weak view of it
    // is in use, which holds it as a flock would.
    if (!stillLinked(opened)) {
      close(opened);
      return goneFor(mode, rc);
    }
    if (nobodyElseHolds(opened, nullptr)) {
      unlinkat(dir, name, 0);
      close(opened);
      return goneFor(mode, rc);
    }
    // Held by a view in use: ours to share. Our exclusive flock becomes the
    // shared one of a holder.
    if (retryFlock(opened, LOCK_SH) != 0) {
      *rc = hostError(errno, HostArea::kFile);
      close(opened);
      return Step::kAnswer;
    }
  } else if (retryFlock(opened, LOCK_SH) != 0) {
    // Someone holds it. A releaser that holds the exclusive lock is removing
    // it and lets go at once: the wait is for that.
    *rc = hostError(errno, HostArea::kFile);
    close(opened);
    return Step::kAnswer;
  }
  // Then see whether the name went meanwhile.
  if (!stillLinked(opened)) {
    close(opened);
    return Step::kGone;
  }
  if (mode == OpenMode::kCreate) {
    close(opened);
    *rc = ERROR_ALREADY_EXISTS;
    return Step::kAnswer;
  }
  *fd = opened;
  return Step::kHeld;
}

// Holds the object of that name as `mode` says: *fd then holds it, made anew
// (*created) or opened with a shared flock.
uint32_t holdByName(int dir, const char* name, OpenMode mode, int* fd, bool* created) {
  uint32_t rc = NO_ERROR;
  Step step = Step::kGone;
  for (int attempt = 0; attempt < kHoldAttempts && step == Step::kGone; ++attempt) {
    step = mode == OpenMode::kOpen ? Step::kExists : createHeld(dir, name, fd, &rc);
    if (step == Step::kHeld) *created = true;
    if (step == Step::kExists) step = openHeld(dir, name, mode, fd, &rc);
  }
  if (step == Step::kAnswer) return rc;
  if (step == Step::kGone) return ERROR_FILE_NOT_FOUND;
  return NO_ERROR;
}

// --- Mapping what is held --------------------------------------------------------

// A new object is the user's alone and gets its size as committed memory: the
// pages are reserved now, so a full file system is an error here and not a
// SIGBUS on some later store. *st describes it afterwards.
uint32_t sizeNew(int fd, uint64_t size, struct stat* st) {
  // The umask must not take our own access away; nobody else gets any.
  if (fchmod(fd, 0600) != 0) return hostError(errno, HostArea::kFile);
  if (size > UINT64_MAX - kHeaderPage) return ERROR_NOT_ENOUGH_MEMORY;
  off_t total = static_cast<off_t>(kHeaderPage + size);
  if (total < 0) return ERROR_NOT_ENOUGH_MEMORY;
  int err = posix_fallocate(fd, 0, total);
  if (err == EOPNOTSUPP || err == ENOSYS) err = ftruncate(fd, total) == 0 ? 0 : errno;
  if (err != 0) return hostError(err, HostArea::kMemory);
  if (fstat(fd, st) != 0) return hostError(errno, HostArea::kFile);
  return NO_ERROR;
}

// Maps the held object as far as it is there (`st`, taken while it is held,
// so it cannot change under us) into *m, which then owns `fd`.
uint32_t mapHeld(int fd, const struct stat& st, MappedObject* m) {
  m->mapLength = static_cast<size_t>(st.st_size);
  // The pages are committed already, so populating only fills this process's
  // page tables now: otherwise every user takes one fault per page on first
  // touch, usually while it holds the lock that guards what it writes there.
  void* p = mmap(nullptr, m->mapLength, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return hostError(errno, HostArea::kMemory);
  m->fd = fd;
  m->forks = forkCount();
  m->epoch = forkEpoch();
  m->map = static_cast<unsigned char*>(p);
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  return NO_ERROR;
}

// Fills in a new object's header page, and then the caller's bytes through
// onCreate, before anyone else can see it.
void fillInNew(MappedObject& m, const std::string& folded, uint64_t size,
               const std::function<void(MappedObject&)>& onCreate) {
  ObjectHeader* h = m.header();
  h->magic = kObjectMagic;
  h->version = kObjectVersion;
  h->size = size;
  h->nameLength = static_cast<uint32_t>(folded.size());
  std::memcpy(h->name, folded.data(), folded.size());
  m.size = size;
  if (onCreate) onCreate(m);
}

// Whether what another process made is one of our objects (ERROR_ACCESS_DENIED
// if not), made for this folded name (ERROR_INVALID_NAME if another name hashed
// to it), in a file of `fileSize` bytes.
uint32_t checkMade(MappedObject& m, const std::string& folded, off_t fileSize) {
  const ObjectHeader* h = m.header();
  if (h->magic != kObjectMagic || h->version != kObjectVersion || !sizeFits(h, fileSize)) {
    return ERROR_ACCESS_DENIED;
  }
  if (h->nameLength != folded.size() || std::memcmp(h->name, folded.data(), folded.size())) {
    return ERROR_INVALID_NAME;
  }
  m.size = h->size;
  return NO_ERROR;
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

uint32_t mapObject(const std::string& object, const std::string& folded, uint64_t size,
                   OpenMode mode, const std::function<void(MappedObject&)>& onCreate,
                   MappedObject* out, bool* created) {
  *created = false;
  if (folded.size() >= kMaxRecordedName) return ERROR_INVALID_NAME;
  const int dir = directoryFd();
  if (dir < 0) return ERROR_ACCESS_DENIED;
  const char* name = object.c_str();
  int fd = -1;
  if (uint32_t rc = holdByName(dir, name, mode, &fd, created)) return rc;

  auto fail = [&](uint32_t rc) {
    if (*created) unlinkat(dir, name, 0);
    close(fd);
    *created = false;
    return rc;
  };

  // What another process made is mapped only as far as it is there, and
  // only when it can hold a header page (a held file that cannot is
  // nobody's object: refused, never mapped past its end). The size is taken
  // now that the object is held, so it cannot change under us.
  struct stat st;
  if (*created) {
    if (uint32_t rc = sizeNew(fd, size, &st)) return fail(rc);
  } else if (fstat(fd, &st) != 0) {
    return fail(hostError(errno, HostArea::kFile));
  }
  if (st.st_size < static_cast<off_t>(kHeaderPage)) return fail(ERROR_ACCESS_DENIED);
  MappedObject m;
  if (uint32_t rc = mapHeld(fd, st, &m)) return fail(rc);
  if (*created) {
    fillInNew(m, folded, size, onCreate);
  } else if (uint32_t rc = checkMade(m, folded, st.st_size)) {
    munmap(m.map, m.mapLength);
    return fail(rc);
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

}  // namespace os2::detail
