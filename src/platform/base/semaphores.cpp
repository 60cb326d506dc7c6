// Mutex and event semaphores, private or shared (DC_SEM_SHARED).
//
// Private semaphores are slots in this process's own memory, shared ones slots
// of the namespace's semaphore table (sem_table.h); both kinds use one slot
// layout and one set of operations. A handle is checked against this
// process's open count and the slot's generation on every call, so a handle
// that was never made, was closed, or belongs to a slot used again since,
// answers ERROR_INVALID_HANDLE. Opening a handle that does not (or no longer)
// exist also answers ERROR_INVALID_HANDLE: these semaphores have no names, so
// "semaphore not found" (187) would say less.
//
// Mutexes are robust, error-checking pthread mutexes: the kernel marks one whose
// owner died, and the next requester gets it with ERROR_SEM_OWNER_DIED after we
// make it consistent at once. The request count and owner ids live in the
// slot, written only by the owner while it holds the mutex.
//
// Events are one futex word (postSeq): the post count since the last reset in
// its low half, and in its high half a turn count bumped whenever the event
// goes from reset to posted, both changed in one atomic step. A waiter records
// itself in `waiters` before it sleeps, and a poster wakes only when one is
// recorded; both are sequentially consistent, so either the poster sees the
// waiter or the waiter sees the new turn before it sleeps: no wake-up is lost.
// A waiter killed in its wait leaves `waiters` one too high, which costs later
// posts a needless wake call and nothing else (unlike a process-shared
// condition variable, which it could hang).
//
// A forked child shares its parent's lock description of the table; before its
// first slot bookkeeping it takes locks of its own for every slot it has open.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/dos.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_object.h"

namespace os2 {
namespace detail {
namespace {

std::mutex g_tableMutex;
std::atomic<SemTableHeader*> g_table{nullptr};
MappedObject g_tableMap;
std::string g_tableObject;
uint32_t g_tableEpoch = 0;  // forkEpoch() when the table was mapped
[[maybe_unused]] const int g_forkTableLock = registerForkLock(kTableLock, &g_tableMutex);

SemSlot* tableSlots(SemTableHeader* t) {
  return reinterpret_cast<SemSlot*>(reinterpret_cast<unsigned char*>(t) + sizeof(SemTableHeader));
}

}  // namespace

int initRobustMutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0 && shared) rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

int lockRobust(pthread_mutex_t* m, uint32_t timeoutMs) {
  // A free mutex is taken without reading the clock or arming a time-out; only
  // a busy one waits.
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY) {
    if (timeoutMs == SEM_IMMEDIATE_RETURN) {
      rc = ETIMEDOUT;
    } else if (timeoutMs == SEM_INDEFINITE_WAIT) {
      rc = pthread_mutex_lock(m);
    } else {
      timespec deadline;
      monotonicDeadline(timeoutMs, &deadline);
      rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
  }
  if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
  return rc;
}

SemTableHeader* semTable(uint32_t* rc) {
  *rc = NO_ERROR;
  if (SemTableHeader* t = g_table.load(std::memory_order_acquire)) return t;
  std::lock_guard lock(g_tableMutex);
  if (SemTableHeader* t = g_table.load(std::memory_order_acquire)) return t;
  g_tableObject = objectPrefix() + "s";
  UserLock userLock;
  if ((*rc = userLock.status()) != NO_ERROR) return nullptr;
  MappedObject m;
  bool created = false;
  uint32_t initRc = NO_ERROR;
  auto onCreate = [&](MappedObject& obj) {
    auto* t = reinterpret_cast<SemTableHeader*>(obj.data());
    t->slotCount = kSlots;
    t->slotSize = sizeof(SemSlot);
    if (int e = initRobustMutex(&t->tableLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    if (int e = initRobustMutex(&t->dataLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    t->version = kTableVersion;
    t->magic = kTableMagic;
  };
  *rc = mapObject(g_tableObject, "semaphore table",
                  sizeof(SemTableHeader) + uint64_t{kSlots} * sizeof(SemSlot),
                  OpenMode::kCreateOrOpen, onCreate, &m, &created);
  if (*rc == NO_ERROR && initRc != NO_ERROR) *rc = initRc;
  auto* t = *rc == NO_ERROR ? reinterpret_cast<SemTableHeader*>(m.data()) : nullptr;
  if (t != nullptr && (m.size < sizeof(SemTableHeader) + uint64_t{kSlots} * sizeof(SemSlot) ||
                       t->magic != kTableMagic || t->version != kTableVersion ||
                       t->slotCount != kSlots || t->slotSize != sizeof(SemSlot))) {
    *rc = ERROR_ACCESS_DENIED;  // a table of another layout: not ours to use
  }
  if (*rc != NO_ERROR) {
    if (m.map != nullptr) releaseObject(g_tableObject, m);
    return nullptr;
  }
  g_tableMap = m;
  g_tableEpoch = forkEpoch();
  g_table.store(t, std::memory_order_release);
  return t;
}

}  // namespace detail

namespace {

using detail::currentPid;
using detail::currentTid;
using detail::SemSlot;
using detail::SemTableHeader;
using detail::SlotKind;

constexpr uint32_t kSharedBit = 0x80000000u;
constexpr uint32_t kPrivateBit = 0x40000000u;
constexpr uint32_t kSharedGenMask = 0x7FFF;
constexpr uint32_t kPrivateGenMask = 0x3FFF;
constexpr uint32_t kIndexMask = 0xFFFF;
constexpr uint32_t kPrivateSlots = 4096;
constexpr uint32_t kMaxOpens = 0xFFFF;
constexpr uint32_t kMaxPosts = 0xFFFF;
constexpr uint32_t kMaxRequests = 0xFFFF;
static_assert(detail::kSlots <= kIndexMask + 1 && kPrivateSlots <= kIndexMask + 1);

// What this process holds of one slot.
struct LocalOpen {
  std::atomic<uint32_t> count{0};  // opens by this process
  std::atomic<uint32_t> busy{0};   // calls of this process working on the slot now
  std::atomic<uint32_t> gen{0};    // generation that the opens refer to
};

std::mutex g_mutex;  // this process's bookkeeping; taken before the table lock
LocalOpen g_sharedOpen[detail::kSlots];
LocalOpen g_privateOpen[kPrivateSlots];
std::atomic<SemSlot*> g_privateSlots[kPrivateSlots];
uint32_t g_privateHint = 0;
int g_lockFd = -1;         // the description that carries this process's slot locks
uint32_t g_lockEpoch = 0;  // forkEpoch() when g_lockFd was made ours

struct Decoded {
  bool shared;
  uint32_t index;
  uint32_t gen;
};

bool decode(uint32_t h, Decoded* d) {
  d->index = h & kIndexMask;
  if (h & kSharedBit) {
    d->shared = true;
    d->gen = (h >> 16) & kSharedGenMask;
    return d->gen != 0 && d->index < detail::kSlots;
  }
  if (h & kPrivateBit) {
    d->shared = false;
    d->gen = (h >> 16) & kPrivateGenMask;
    return d->gen != 0 && d->index < kPrivateSlots;
  }
  return false;
}

uint32_t encode(bool shared, uint32_t index, uint32_t gen) {
  return shared ? kSharedBit | (gen << 16) | index : kPrivateBit | (gen << 16) | index;
}

uint32_t nextGen(uint32_t gen, uint32_t mask) {
  gen = (gen + 1) & mask;
  return gen == 0 ? 1 : gen;
}

SemSlot* sharedSlot(uint32_t index) {
  SemTableHeader* t = detail::g_table.load(std::memory_order_acquire);
  return t == nullptr ? nullptr : detail::tableSlots(t) + index;
}

// --- Slot locks (liveness) ---------------------------------------------------

int byteLock(int cmd, short type, uint32_t index, struct flock* out = nullptr) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = index;
  fl.l_len = 1;
  int rc;
  do rc = fcntl(g_lockFd, cmd, &fl);
  while (rc != 0 && errno == EINTR);
  if (out != nullptr) *out = fl;
  return rc;
}

// True when another process (another lock description) holds slot `index`.
bool othersHold(uint32_t index) {
  struct flock fl;
  if (byteLock(F_OFD_GETLK, F_WRLCK, index, &fl) != 0) return true;  // keep it when unsure
  return fl.l_type != F_UNLCK;
}

// Makes the slot locks this process's own after a fork. Caller holds g_mutex.
void takeOwnLocks() {
  if (g_lockFd >= 0 && g_lockEpoch == detail::forkEpoch()) return;
  g_lockEpoch = detail::forkEpoch();
  int mapFd = detail::g_tableMap.fd;
  if (g_lockFd < 0) {
    g_lockFd = mapFd;
    // The process that mapped the table owns the description it mapped it by.
    if (detail::g_tableEpoch == g_lockEpoch) return;
  }
  int fd = shm_open(detail::g_tableObject.c_str(), O_RDWR | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) != 0 || st.st_ino != detail::g_tableMap.ino ||
      st.st_dev != detail::g_tableMap.dev) {
    close(fd);
    return;
  }
  int old = g_lockFd;
  g_lockFd = fd;
  for (uint32_t i = 0; i < detail::kSlots; ++i) {
    if (g_sharedOpen[i].count.load() > 0) byteLock(F_OFD_SETLK, F_RDLCK, i);
  }
  if (old != mapFd) close(old);  // a description of our own from before; the new one replaces it
}

// The table lock is held for a few loads and stores and one byte lock; a
// stopped holder must not stop every opener for good, so the wait is bounded
// like the user lock's. status() is 0 when held.
constexpr uint32_t kTableLockTimeoutMs = 1000;

class TableLock {
 public:
  explicit TableLock(SemTableHeader* t) : t_(t) {
    int e = detail::lockRobust(&t_->tableLock.m, kTableLockTimeoutMs);
    if (e == ETIMEDOUT) {
      status_ = ERROR_TIMEOUT;
    } else if (e != 0 && e != EOWNERDEAD) {
      status_ = detail::hostError(e, detail::HostArea::kSemaphore);
    }
  }
  ~TableLock() {
    if (status_ == NO_ERROR) pthread_mutex_unlock(&t_->tableLock.m);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  uint32_t status() const { return status_; }

 private:
  SemTableHeader* t_;
  uint32_t status_ = NO_ERROR;
};

// --- Handle validation ---------------------------------------------------------

// A validated handle, held for the length of one call: closing the last open
// of this process meanwhile answers ERROR_SEM_BUSY instead of pulling the slot
// away under the call.
class SlotRef {
 public:
  SlotRef() = default;
  ~SlotRef() {
    if (open_ != nullptr) open_->busy.fetch_sub(1);
  }
  SlotRef(const SlotRef&) = delete;
  SlotRef& operator=(const SlotRef&) = delete;

  uint32_t acquire(uint32_t h, uint32_t kind) {
    Decoded d;
    if (!decode(h, &d)) return ERROR_INVALID_HANDLE;
    SemSlot* slot = d.shared ? sharedSlot(d.index) : g_privateSlots[d.index].load();
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    LocalOpen* open = d.shared ? &g_sharedOpen[d.index] : &g_privateOpen[d.index];
    open->busy.fetch_add(1);
    if (open->count.load() == 0 || open->gen.load() != d.gen || slot->kind.load() != kind ||
        slot->gen.load() != d.gen) {
      open->busy.fetch_sub(1);
      return ERROR_INVALID_HANDLE;
    }
    slot_ = slot;
    open_ = open;
    shared_ = d.shared;
    return NO_ERROR;
  }
  SemSlot* slot() const { return slot_; }
  bool shared() const { return shared_; }

 private:
  SemSlot* slot_ = nullptr;
  LocalOpen* open_ = nullptr;
  bool shared_ = false;
};

// --- Making, opening and closing slots ------------------------------------------

void fillSlot(SemSlot* s, uint32_t kind, bool shared, uint32_t initial, uint32_t* rc) {
  s->ownerPid.store(0);
  s->ownerTid.store(0);
  s->count.store(0);
  s->waiters.store(0);
  s->postSeq.store(0);
  if (kind == detail::kMutex) {
    std::memset(&s->mutex, 0, sizeof s->mutex);
    if (int e = detail::initRobustMutex(&s->mutex.m, shared)) {
      *rc = detail::hostError(e, detail::HostArea::kSemaphore);
      return;
    }
    if (initial != 0) {
      if (int e = pthread_mutex_trylock(&s->mutex.m)) {
        *rc = detail::hostError(e, detail::HostArea::kSemaphore);
        return;
      }
      s->ownerPid.store(currentPid());
      s->ownerTid.store(currentTid());
      s->count.store(1);
    }
  } else {
    s->postSeq.store(initial != 0 ? 1 : 0);
  }
  *rc = NO_ERROR;
}

uint32_t createSlot(uint32_t kind, uint32_t attributes, uint32_t initial, uint32_t* handle) {
  const bool shared = (attributes & DC_SEM_SHARED) != 0;
  if (!shared) {
    std::lock_guard lock(g_mutex);
    if (g_privateHint == 0) g_privateHint = currentPid() % kPrivateSlots;
    for (uint32_t k = 0; k < kPrivateSlots; ++k) {
      uint32_t i = (g_privateHint + k) % kPrivateSlots;
      LocalOpen& open = g_privateOpen[i];
      if (open.count.load() != 0) continue;
      SemSlot* s = g_privateSlots[i].load();
      if (s == nullptr) {
        s = new (std::nothrow) SemSlot();
        if (s == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        // Start each process's generations elsewhere, so that a private handle
        // carried into another process is unlikely to name one of its own.
        s->gen.store(currentPid() & kPrivateGenMask);
        g_privateSlots[i].store(s);
      }
      uint32_t rc;
      fillSlot(s, kind, false, initial, &rc);
      if (rc != NO_ERROR) return rc;
      uint32_t gen = nextGen(s->gen.load(), kPrivateGenMask);
      s->gen.store(gen);
      s->kind.store(kind);
      open.gen.store(gen);
      open.count.store(1);
      g_privateHint = i + 1;
      *handle = encode(false, i, gen);
      return NO_ERROR;
    }
    return ERROR_TOO_MANY_SEMAPHORES;
  }

  uint32_t rc;
  SemTableHeader* t = detail::semTable(&rc);
  if (t == nullptr) return rc;
  std::lock_guard lock(g_mutex);
  takeOwnLocks();
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  SemSlot* slots = detail::tableSlots(t);
  uint32_t hint = t->hint.load() % detail::kSlots;
  // First a slot marked free, then any slot whose holders have all gone.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < detail::kSlots; ++k) {
      uint32_t i = (hint + k) % detail::kSlots;
      SemSlot* s = &slots[i];
      LocalOpen& open = g_sharedOpen[i];
      if (open.count.load() != 0) continue;
      if (pass == 0 && s->kind.load() != detail::kFree) continue;
      if (othersHold(i)) continue;
      if (byteLock(F_OFD_SETLK, F_RDLCK, i) != 0) continue;
      s->kind.store(detail::kFree);
      fillSlot(s, kind, true, initial, &rc);
      if (rc != NO_ERROR) {
        byteLock(F_OFD_SETLK, F_UNLCK, i);
        return rc;
      }
      uint32_t gen = nextGen(s->gen.load(), kSharedGenMask);
      s->gen.store(gen);
      s->kind.store(kind);
      open.gen.store(gen);
      open.count.store(1);
      t->hint.store(i + 1);
      *handle = encode(true, i, gen);
      return NO_ERROR;
    }
  }
  return ERROR_TOO_MANY_SEMAPHORES;
}

uint32_t openSlot(uint32_t kind, const char* name, uint32_t* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  if (name != nullptr) return ERROR_INVALID_NAME;
  Decoded d;
  if (!decode(*handle, &d)) return ERROR_INVALID_HANDLE;
  if (!d.shared) {
    std::lock_guard lock(g_mutex);
    SemSlot* s = g_privateSlots[d.index].load();
    LocalOpen& open = g_privateOpen[d.index];
    if (s == nullptr || open.count.load() == 0 || open.gen.load() != d.gen ||
        s->kind.load() != kind) {
      return ERROR_INVALID_HANDLE;
    }
    if (open.count.load() >= kMaxOpens) return ERROR_TOO_MANY_OPENS;
    open.count.fetch_add(1);
    return NO_ERROR;
  }
  uint32_t rc;
  SemTableHeader* t = detail::semTable(&rc);
  if (t == nullptr) return rc;
  SemSlot* s = detail::tableSlots(t) + d.index;
  std::lock_guard lock(g_mutex);
  LocalOpen& open = g_sharedOpen[d.index];
  if (open.count.load() > 0) {
    if (open.gen.load() != d.gen || s->kind.load() != kind || s->gen.load() != d.gen) {
      return ERROR_INVALID_HANDLE;
    }
    if (open.count.load() >= kMaxOpens) return ERROR_TOO_MANY_OPENS;
    open.count.fetch_add(1);
    return NO_ERROR;
  }
  takeOwnLocks();
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  if (s->kind.load() != kind || s->gen.load() != d.gen) return ERROR_INVALID_HANDLE;
  if (!othersHold(d.index)) {
    // Everyone who had it open has ended: the semaphore is gone.
    s->kind.store(detail::kFree);
    return ERROR_INVALID_HANDLE;
  }
  if (byteLock(F_OFD_SETLK, F_RDLCK, d.index) != 0) {
    return detail::hostError(errno, detail::HostArea::kSemaphore);
  }
  open.gen.store(d.gen);
  open.count.store(1);
  return NO_ERROR;
}

bool threadAlive(uint32_t pid, uint32_t tid) {
  return syscall(SYS_tgkill, pid, tid, 0) == 0 || errno != ESRCH;
}

uint32_t closeSlot(uint32_t kind, uint32_t handle) {
  Decoded d;
  if (!decode(handle, &d)) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(g_mutex);
  SemSlot* s = d.shared ? sharedSlot(d.index) : g_privateSlots[d.index].load();
  LocalOpen& open = d.shared ? g_sharedOpen[d.index] : g_privateOpen[d.index];
  if (s == nullptr || open.count.load() == 0 || open.gen.load() != d.gen ||
      s->kind.load() != kind || s->gen.load() != d.gen) {
    return ERROR_INVALID_HANDLE;
  }
  if (open.count.load() > 1) {
    open.count.fetch_sub(1);
    return NO_ERROR;
  }
  // The last open of this process. A mutex that a living thread of ours owns
  // stays: its owner still relies on it (and its robust list points into it).
  if (kind == detail::kMutex && s->ownerPid.load() == currentPid() &&
      threadAlive(s->ownerPid.load(), s->ownerTid.load())) {
    return ERROR_SEM_BUSY;
  }
  open.count.store(0);
  if (open.busy.load() > 0) {  // a thread of ours waits on it or works on it
    open.count.store(1);
    return ERROR_SEM_BUSY;
  }
  if (!d.shared) {
    s->kind.store(detail::kFree);
    return NO_ERROR;
  }
  // Letting go of the byte is all: a slot that nobody holds any more is dead
  // whatever it says, and the next open or create finds that out under the
  // table lock. Opens and creates test and take a byte in one step under that
  // lock, so this release can fall only before or after such a step.
  takeOwnLocks();
  byteLock(F_OFD_SETLK, F_UNLCK, d.index);
  return NO_ERROR;
}

// --- Futex -----------------------------------------------------------------------

uint32_t* futexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

long futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline,
               bool shared) {
  int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  return syscall(SYS_futex, futexWord(word), op, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

void futexWakeAll(std::atomic<uint32_t>& word, bool shared) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, futexWord(word), op, INT_MAX, nullptr, nullptr, 0);
}

[[maybe_unused]] const int g_forkLock = detail::registerForkLock(detail::kSemaphoresLock, &g_mutex);

}  // namespace

// --- Mutex semaphores -----------------------------------------------------------

uint32_t DosCreateMutexSem(const char* name, HMTX* mutex, uint32_t attributes,
                           uint32_t initiallyOwned) {
  if (mutex == nullptr || (attributes & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  if (name != nullptr) return ERROR_INVALID_NAME;
  return createSlot(detail::kMutex, attributes, initiallyOwned, mutex);
}

uint32_t DosOpenMutexSem(const char* name, HMTX* mutex) {
  return openSlot(detail::kMutex, name, mutex);
}

uint32_t DosRequestMutexSem(HMTX mutex, uint32_t timeoutMs) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(mutex, detail::kMutex)) return rc;
  SemSlot* s = ref.slot();
  int e = detail::lockRobust(&s->mutex.m, timeoutMs);
  // The owner record is written only by the owner while it holds the mutex,
  // whose own lock and unlock order it for the next owner; it needs no fences
  // of its own.
  constexpr auto kOwnerOrder = std::memory_order_relaxed;
  switch (e) {
    case 0:
    case EOWNERDEAD:
      s->ownerPid.store(currentPid(), kOwnerOrder);
      s->ownerTid.store(currentTid(), kOwnerOrder);
      s->count.store(1, kOwnerOrder);
      return e == 0 ? NO_ERROR : ERROR_SEM_OWNER_DIED;
    case EDEADLK:  // the caller owns it already: one request more
      if (s->count.load(kOwnerOrder) >= kMaxRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
      s->count.store(s->count.load(kOwnerOrder) + 1, kOwnerOrder);
      return NO_ERROR;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      return detail::hostError(e, detail::HostArea::kSemaphore);
  }
}

uint32_t DosReleaseMutexSem(HMTX mutex) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(mutex, detail::kMutex)) return rc;
  SemSlot* s = ref.slot();
  constexpr auto kOwnerOrder = std::memory_order_relaxed;
  if (s->ownerPid.load(kOwnerOrder) != currentPid() ||
      s->ownerTid.load(kOwnerOrder) != currentTid()) {
    return ERROR_NOT_OWNER;
  }
  if (uint32_t count = s->count.load(kOwnerOrder); count > 1) {
    s->count.store(count - 1, kOwnerOrder);
    return NO_ERROR;
  }
  s->ownerPid.store(0, kOwnerOrder);
  s->ownerTid.store(0, kOwnerOrder);
  s->count.store(0, kOwnerOrder);
  // Only a stale owner record of an ended thread that had our ids gets here
  // without owning the mutex; the host refuses, and so do we.
  if (pthread_mutex_unlock(&s->mutex.m) != 0) return ERROR_NOT_OWNER;
  return NO_ERROR;
}

uint32_t DosCloseMutexSem(HMTX mutex) { return closeSlot(detail::kMutex, mutex); }

uint32_t DosQueryMutexSem(HMTX mutex, uint32_t* pid, uint32_t* tid, uint32_t* count) {
  if (pid == nullptr || tid == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  SlotRef ref;
  if (uint32_t rc = ref.acquire(mutex, detail::kMutex)) return rc;
  SemSlot* s = ref.slot();
  *pid = s->ownerPid.load();
  *tid = s->ownerTid.load();
  *count = s->count.load();
  if (*pid != 0 && !threadAlive(*pid, *tid)) return ERROR_SEM_OWNER_DIED;
  return NO_ERROR;
}

// --- Event semaphores -------------------------------------------------------------

uint32_t DosCreateEventSem(const char* name, HEV* event, uint32_t attributes,
                           uint32_t initiallyPosted) {
  if (event == nullptr || (attributes & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  if (name != nullptr) return ERROR_INVALID_NAME;
  return createSlot(detail::kEvent, attributes, initiallyPosted, event);
}

uint32_t DosOpenEventSem(const char* name, HEV* event) {
  return openSlot(detail::kEvent, name, event);
}

// The event word: the post count in its low half, and in its high half the
// number of times the event went from reset to posted. One word, so that a
// waiter never sees a post counted but not yet marked (it would take that mark
// later for a post of its own).
namespace {
constexpr uint32_t kPostCountMask = 0xFFFF;
constexpr uint32_t kTurnUnit = 0x10000;
static_assert(kMaxPosts <= kPostCountMask);

uint32_t postCount(uint32_t word) { return word & kPostCountMask; }
uint32_t turns(uint32_t word) { return word >> 16; }
}  // namespace

uint32_t DosPostEventSem(HEV event) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(event, detail::kEvent)) return rc;
  SemSlot* s = ref.slot();
  uint32_t w = s->postSeq.load();
  uint32_t next;
  do {
    if (postCount(w) >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
    next = postCount(w) == 0 ? ((w & ~kPostCountMask) + kTurnUnit) | 1 : w + 1;
  } while (!s->postSeq.compare_exchange_weak(w, next));
  if (postCount(w) > 0) return ERROR_ALREADY_POSTED;
  if (s->waiters.load() > 0) futexWakeAll(s->postSeq, ref.shared());
  return NO_ERROR;
}

uint32_t DosWaitEventSem(HEV event, uint32_t timeoutMs) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(event, detail::kEvent)) return rc;
  SemSlot* s = ref.slot();
  const uint32_t start = s->postSeq.load();
  if (postCount(start) > 0) return NO_ERROR;
  if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  timespec deadline;
  if (timeoutMs != SEM_INDEFINITE_WAIT) detail::monotonicDeadline(timeoutMs, &deadline);
  uint32_t rc = NO_ERROR;
  s->waiters.fetch_add(1);
  // A reset changes the word too; only a new turn to posted ends the wait.
  for (uint32_t w = s->postSeq.load(); turns(w) == turns(start); w = s->postSeq.load()) {
    long r = futexWait(s->postSeq, w, timeoutMs == SEM_INDEFINITE_WAIT ? nullptr : &deadline,
                       ref.shared());
    if (r != 0 && errno == ETIMEDOUT) {
      if (turns(s->postSeq.load()) == turns(start)) rc = ERROR_TIMEOUT;
      break;
    }
  }
  s->waiters.fetch_sub(1);
  return rc;
}

uint32_t DosResetEventSem(HEV event, uint32_t* count) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(event, detail::kEvent)) return rc;
  uint32_t c = postCount(ref.slot()->postSeq.fetch_and(~kPostCountMask));
  if (count != nullptr) *count = c;
  return c == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

uint32_t DosQueryEventSem(HEV event, uint32_t* count) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  SlotRef ref;
  if (uint32_t rc = ref.acquire(event, detail::kEvent)) return rc;
  *count = postCount(ref.slot()->postSeq.load());
  return NO_ERROR;
}

uint32_t DosCloseEventSem(HEV event) { return closeSlot(detail::kEvent, event); }

}  // namespace os2
