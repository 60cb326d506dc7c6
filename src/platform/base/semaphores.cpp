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
// Mutexes are an owner word per slot: the owner thread's cell reference
// (sem_table.h). Requesting a free mutex is one compare-and-swap, releasing it
// one exchange, with no system call and no clock read; only a busy mutex
// waits, on a futex on the word, in slices short enough to notice an owner
// that ended meanwhile (its cell dies with it, and the waiter takes the word
// over with ERROR_SEM_OWNER_DIED). The request count and owner ids live in
// the slot, written only by the owner while it holds the mutex.
//
// Events are one futex word (postSeq): the post count since the last reset in
// its low half, and in its high half a turn count bumped whenever the event
// goes from reset to posted, both changed in one atomic step. A waiter records
// itself in `waiters` before it sleeps, and a poster wakes only when one is
// recorded; both are sequentially consistent, so either the poster sees the
// waiter or the waiter sees the new turn before it sleeps: no wake-up is lost.
// A waiter killed in its wait leaves `waiters` one too high, which costs later
// posts a needless wake call and nothing else (unlike a process-shared
// condition variable, which it could hang); on a mutex, later releases.
//
// A shared semaphore this process closed stays known as a weak open: opening
// it again while its anchor holder lives costs no system call (sem_table.h).
// A forked child registers as a process of its own before its first slot
// bookkeeping, and forgets its parent's weak opens.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vrnuser/platform/dos.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/local_guard.h"
#include "platform/base/names.h"
#include "platform/base/prefetch.h"
#include "platform/base/process_fence.h"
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

unsigned char* tableBytes(SemTableHeader* t) { return reinterpret_cast<unsigned char*>(t); }

}  // namespace

SemSlot* tableSlots(SemTableHeader* t) {
  return reinterpret_cast<SemSlot*>(tableBytes(t) + sizeof(SemTableHeader));
}

ThreadCell* tableCells(SemTableHeader* t) {
  return reinterpret_cast<ThreadCell*>(tableBytes(t) + sizeof(SemTableHeader) +
                                       uint64_t{kSlots} * sizeof(SemSlot));
}

ProcessEntry* tableProcesses(SemTableHeader* t) {
  return reinterpret_cast<ProcessEntry*>(tableBytes(t) + sizeof(SemTableHeader) +
                                         uint64_t{kSlots} * sizeof(SemSlot) +
                                         uint64_t{kCells} * sizeof(ThreadCell));
}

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

namespace {

// semTable's first call in a process: maps the table.
[[gnu::noinline]] SemTableHeader* mapSemTable(uint32_t* rc) {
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
    t->cellCount = kCells;
    t->processCount = kProcesses;
    if (int e = initRobustMutex(&t->tableLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    if (int e = initRobustMutex(&t->dataLock.m, true)) initRc = hostError(e, HostArea::kSemaphore);
    ThreadCell* cells = tableCells(t);
    for (uint32_t i = 0; i < kCells && initRc == NO_ERROR; ++i) {
      if (int e = initRobustMutex(&cells[i].life.m, true)) {
        initRc = hostError(e, HostArea::kSemaphore);
      }
    }
    t->version = kTableVersion;
    t->magic = kTableMagic;
  };
  *rc = mapObject(g_tableObject, "semaphore table", kTableBytes, OpenMode::kCreateOrOpen, onCreate,
                  &m, &created);
  if (*rc == NO_ERROR && initRc != NO_ERROR) *rc = initRc;
  auto* t = *rc == NO_ERROR ? reinterpret_cast<SemTableHeader*>(m.data()) : nullptr;
  if (t != nullptr &&
      (m.size < kTableBytes || t->magic != kTableMagic || t->version != kTableVersion ||
       t->slotCount != kSlots || t->slotSize != sizeof(SemSlot) || t->cellCount != kCells ||
       t->processCount != kProcesses)) {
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

}  // namespace

SemTableHeader* semTable(uint32_t* rc) {
  *rc = NO_ERROR;
  if (SemTableHeader* t = g_table.load(std::memory_order_acquire)) return t;
  return mapSemTable(rc);
}

}  // namespace detail

namespace {

using detail::currentPid;
using detail::currentTid;
using detail::ProcessEntry;
using detail::SemSlot;
using detail::SemTableHeader;
using detail::SlotKind;
using detail::ThreadCell;

constexpr uint32_t kSharedBit = 0x80000000u;
constexpr uint32_t kPrivateBit = 0x40000000u;
constexpr uint32_t kSharedGenMask = 0x7FFF;
constexpr uint32_t kPrivateGenMask = 0x3FFF;
constexpr uint32_t kIndexMask = 0xFFFF;
constexpr uint32_t kPrivateSlots = 4096;
constexpr uint32_t kPrivateCells = 4096;
constexpr uint32_t kMaxOpens = 0xFFFF;
constexpr uint32_t kMaxPosts = 0xFFFF;
constexpr uint32_t kMaxRequests = 0xFFFF;
static_assert(detail::kSlots <= kIndexMask + 1 && kPrivateSlots <= kIndexMask + 1);

// Cell references: generation << 13 | (index + 1), never 0, below kWaitBit.
// Process references: generation << 10 | (index + 1).
constexpr uint32_t kCellIndexBits = 13;
constexpr uint32_t kCellGenMask = (1u << (31 - kCellIndexBits)) - 1;
// In a mutex's owner word beside the owner: a waiter may sleep on the word, so
// the release must wake one.
constexpr uint32_t kWaitBit = 0x80000000u;
constexpr uint32_t kProcessIndexBits = 10;
constexpr uint32_t kProcessGenMask = (1u << (32 - kProcessIndexBits)) - 1;
static_assert(detail::kCells < (1u << kCellIndexBits) && kPrivateCells < (1u << kCellIndexBits));
static_assert(detail::kProcesses < (1u << kProcessIndexBits));

// How long a waiter for a busy mutex sleeps before it looks again whether the
// owner still lives: an owner that ends holding it wakes nobody.
constexpr uint32_t kOwnerPollMs = 10;

// What this process holds of one slot. A private slot's open changes under
// g_mutex; a shared slot's under its guard (local_guard.h), taken after
// g_mutex and the table lock when those are needed too.
struct LocalOpen {
  std::atomic<uint32_t> count{0};  // opens by this process
  std::atomic<uint32_t> busy{0};   // calls of this process working on the slot now
  std::atomic<uint32_t> gen{0};    // generation that the opens refer to
  std::atomic<bool> weak{false};   // shared, count 0: closed, may be opened again quickly
  detail::GuardWord guard;         // shared slots only
};

std::mutex g_mutex;  // this process's bookkeeping; taken before the table lock
LocalOpen g_sharedOpen[detail::kSlots];
LocalOpen g_privateOpen[kPrivateSlots];
std::atomic<SemSlot*> g_privateSlots[kPrivateSlots];
uint32_t g_privateHint = 0;
int g_lockFd = -1;          // the description that carries this process's entry lock
// This process's entry, valid while g_processEpoch is forkEpoch(). Written
// under g_mutex, the epoch last; the quick paths read them without it.
std::atomic<uint32_t> g_processRef{0};
std::atomic<uint32_t> g_processIndex{0};
std::atomic<uint32_t> g_processEpoch{0};  // forkEpoch() when the entry was taken

std::mutex g_cellMutex;  // making private cells
ThreadCell g_privateCells[kPrivateCells];
bool g_privateCellsReady = false;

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

// --- Thread cells -------------------------------------------------------------

struct CellSet {
  ThreadCell* cells;
  uint32_t count;
};

CellSet cellSet(bool shared) {
  if (!shared) return {g_privateCells, kPrivateCells};
  SemTableHeader* t = detail::g_table.load(std::memory_order_acquire);
  return t == nullptr ? CellSet{nullptr, 0} : CellSet{detail::tableCells(t), detail::kCells};
}

ThreadCell* cellOf(const CellSet& set, uint32_t ref) {
  uint32_t index = (ref & ((1u << kCellIndexBits) - 1)) - 1;
  return index < set.count ? &set.cells[index] : nullptr;
}

// The C library's lock word leads a mutex: its owner's thread id, and the
// kernel's "owner died" bit once that thread has ended holding it.
constexpr uint32_t kFutexOwnerDied = 0x40000000;
constexpr uint32_t kFutexTidMask = 0x3fffffff;
uint32_t lockWord(const detail::MutexCell& c) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(&c.m), __ATOMIC_SEQ_CST);
}

// True while the thread that took the cell behind `ref` lives. A cell whose
// thread ended is taken back with a new generation on the way, so every
// reference to it reads dead from then on.
bool cellAlive(const CellSet& set, uint32_t ref) {
  ThreadCell* c = cellOf(set, ref);
  if (c == nullptr) return false;
  const uint32_t gen = ref >> kCellIndexBits;
  if (c->gen.load() != gen) return false;
  // The quick look reads the lock word and writes nothing: a lock test is a
  // locked compare-and-swap, and every process that looks at one cell would
  // take its cache line from the others each time.
  const uint32_t word = lockWord(c->life);
  const uint32_t holder = word & kFutexTidMask;
  if (holder != 0 && holder == c->tid.load() && (word & kFutexOwnerDied) == 0 &&
      c->gen.load() == gen) {
    return true;
  }
  int e = pthread_mutex_trylock(&c->life.m);
  if (e == EBUSY || e == EDEADLK) return c->gen.load() == gen;  // held: its thread lives
  if (e != 0 && e != EOWNERDEAD) return true;                   // keep it when unsure
  if (e == EOWNERDEAD) pthread_mutex_consistent(&c->life.m);
  if (c->gen.load() == gen) c->gen.store(nextGen(gen, kCellGenMask));
  pthread_mutex_unlock(&c->life.m);
  return false;
}

// Takes a cell for the calling thread and keeps its mutex locked.
uint32_t takeCell(const CellSet& set) {
  const uint32_t start = (currentTid() * 7) % set.count;
  for (uint32_t k = 0; k < set.count; ++k) {
    ThreadCell& c = set.cells[(start + k) % set.count];
    int e = pthread_mutex_trylock(&c.life.m);
    if (e == EOWNERDEAD) pthread_mutex_consistent(&c.life.m);
    if (e != 0 && e != EOWNERDEAD) continue;
    uint32_t gen = nextGen(c.gen.load(), kCellGenMask);
    c.pid.store(currentPid());
    c.tid.store(currentTid());
    c.gen.store(gen);
    return gen << kCellIndexBits | ((start + k) % set.count + 1);
  }
  return 0;
}

// What the calling thread holds, kept where the mutex calls find it with one
// load. The forking thread forgets it in the child (below), whose thread holds
// none of its parent's cells.
struct ThreadCells {
  uint32_t ref[2] = {0, 0};  // private, shared
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadCells t_cells;

void lockCellsForFork() { g_cellMutex.lock(); }
void unlockCellsInParent() { g_cellMutex.unlock(); }
void forgetCellsInChild() {
  g_cellMutex.unlock();
  t_cells = {};
}
[[maybe_unused]] const int g_cellsAtFork =
    pthread_atfork(lockCellsForFork, unlockCellsInParent, forgetCellsInChild);

uint32_t takeCellSlow(bool shared);

// The calling thread's cell reference among private or shared cells, taken on
// first use. 0 when none can be had.
inline uint32_t myCell(bool shared) {
  if (uint32_t ref = t_cells.ref[shared]) [[likely]]
    return ref;
  return takeCellSlow(shared);
}

uint32_t takeCellSlow(bool shared) {
  CellSet set = cellSet(shared);
  if (!shared) {
    std::lock_guard lock(g_cellMutex);
    if (!g_privateCellsReady) {
      for (ThreadCell& c : g_privateCells) {
        if (detail::initRobustMutex(&c.life.m, false) != 0) return 0;
      }
      g_privateCellsReady = true;
    }
  }
  if (set.cells == nullptr) return 0;
  t_cells.ref[shared] = takeCell(set);
  return t_cells.ref[shared];
}

// --- Process entries ----------------------------------------------------------

ProcessEntry* processOf(SemTableHeader* t, uint32_t ref, uint32_t* index) {
  uint32_t i = (ref & ((1u << kProcessIndexBits) - 1)) - 1;
  if (i >= detail::kProcesses) return nullptr;
  *index = i;
  return detail::tableProcesses(t) + i;
}

uint64_t slotBit(uint32_t slot) { return uint64_t{1} << (slot % 64); }

bool holds(const ProcessEntry& e, uint32_t slot) {
  return (e.open[slot / 64].load() & slotBit(slot)) != 0;
}

// Sets the bit of a slot this process holds; a locked instruction, so that
// what is read next is read after others can see the bit (see openSlot).
void addHold(ProcessEntry& e, uint32_t slot) { e.open[slot / 64].fetch_or(slotBit(slot)); }

// addHold for a weak open taken back, whose other side (createSlot) fences
// for it: alone in a process the others fence for, one plain store.
void addHoldThenLook(ProcessEntry& e, uint32_t slot) {
  std::atomic<uint64_t>& word = e.open[slot / 64];
  if (detail::aloneInProcess()) {
    detail::markThenLook(word, word.load(std::memory_order_relaxed) | slotBit(slot));
  } else {
    word.fetch_or(slotBit(slot));
  }
}

// Clears the bit of a slot this process lets go of. Only this process changes
// its own bits (others read them, and clear them only once it has ended), each
// under that slot's guard; other threads of ours may change other bits of the
// word meanwhile, so only a process of one thread clears it with a plain
// store. Nothing read after the clear depends on others having seen it.
void dropHold(ProcessEntry& e, uint32_t slot) {
  std::atomic<uint64_t>& word = e.open[slot / 64];
  if (detail::aloneInProcess()) {
    word.store(word.load(std::memory_order_relaxed) & ~slotBit(slot), std::memory_order_release);
  } else {
    word.fetch_and(~slotBit(slot), std::memory_order_release);
  }
}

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

// The exact look: true when another process (another lock description) holds
// entry `index`'s byte.
bool entryLockHeld(uint32_t index) {
  struct flock fl;
  if (byteLock(F_OFD_GETLK, F_WRLCK, index, &fl) != 0) return true;  // keep it when unsure
  return fl.l_type != F_UNLCK;
}

// A process whose registering thread ended may still live: then its byte
// decides. A child forked from it keeps its lock description (and so the
// lock) open after it ended, so a process that no longer exists is dead
// whatever its byte says.
bool entryAlive(SemTableHeader* t, uint32_t index) {
  ProcessEntry& e = detail::tableProcesses(t)[index];
  if (cellAlive(cellSet(true), e.cell.load())) return true;
  if (kill(static_cast<pid_t>(e.pid.load()), 0) != 0 && errno == ESRCH) return false;
  return entryLockHeld(index);
}

// Clears the entry of a process that has ended. Caller holds the table lock.
void clearEntry(ProcessEntry& e) {
  e.pid.store(0);
  for (auto& word : e.open) word.store(0);
  e.gen.store(nextGen(e.gen.load(), kProcessGenMask));
}

// The lock description of this process's entry: the one the table was mapped
// by, or in a forked child one of its own (the inherited one is shared with
// the parent, and so are its locks). Caller holds g_mutex.
uint32_t ownLockDescription() {
  int mapFd = detail::g_tableMap.fd;
  if (detail::g_tableEpoch == detail::forkEpoch()) {
    g_lockFd = mapFd;
    return NO_ERROR;
  }
  int fd = detail::openObjectFile(detail::g_tableObject.c_str(), O_RDWR);
  if (fd < 0) return detail::hostError(errno, detail::HostArea::kSemaphore);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_ino != detail::g_tableMap.ino ||
      st.st_dev != detail::g_tableMap.dev) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (g_lockFd >= 0 && g_lockFd != mapFd) close(g_lockFd);  // a grandparent's, from before
  g_lockFd = fd;
  return NO_ERROR;
}

uint32_t registerProcess(SemTableHeader* t);

// Whether this process (not a parent it was forked from) has its entry.
bool processReady() {
  return g_processEpoch.load(std::memory_order_acquire) == detail::forkEpoch() &&
         g_processRef.load(std::memory_order_relaxed) != 0;
}

// Makes sure this process has its entry. Caller holds g_mutex.
uint32_t ensureProcess(SemTableHeader* t) {
  if (processReady()) return NO_ERROR;
  return registerProcess(t);
}

ProcessEntry& myEntry(SemTableHeader* t) {
  return detail::tableProcesses(t)[g_processIndex.load(std::memory_order_relaxed)];
}

// The table lock is held for a few loads and stores and a few lock tests; a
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

uint32_t registerProcess(SemTableHeader* t) {
  if (uint32_t rc = ownLockDescription()) return rc;
  // Weak opens are the parent's: a child counts for none of them.
  for (LocalOpen& open : g_sharedOpen) {
    if (open.count.load() == 0) open.weak.store(false);
  }
  uint32_t cell = myCell(true);
  if (cell == 0) return ERROR_TOO_MANY_SEMAPHORES;
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  ProcessEntry* entries = detail::tableProcesses(t);
  const uint32_t start = currentPid() % detail::kProcesses;
  for (uint32_t k = 0; k < detail::kProcesses; ++k) {
    uint32_t i = (start + k) % detail::kProcesses;
    ProcessEntry& e = entries[i];
    if (e.pid.load() != 0 && entryAlive(t, i)) continue;
    if (byteLock(F_OFD_SETLK, F_WRLCK, i) != 0) continue;
    clearEntry(e);
    e.cell.store(cell);
    for (uint32_t s = 0; s < detail::kSlots; ++s) {
      if (g_sharedOpen[s].count.load() > 0) addHold(e, s);
    }
    e.pid.store(currentPid());
    g_processIndex.store(i, std::memory_order_relaxed);
    g_processRef.store(e.gen.load() << kProcessIndexBits | (i + 1), std::memory_order_relaxed);
    g_processEpoch.store(detail::forkEpoch(), std::memory_order_release);
    return NO_ERROR;
  }
  return ERROR_TOO_MANY_SEMAPHORES;
}

// The exact look at slot `index`: whether a living process other than this
// one has it open (and which: *anchor), clearing entries of ended processes
// on the way. Caller holds the table lock.
bool othersHold(SemTableHeader* t, uint32_t index, uint32_t* anchor) {
  ProcessEntry* entries = detail::tableProcesses(t);
  for (uint32_t p = 0; p < detail::kProcesses; ++p) {
    ProcessEntry& e = entries[p];
    if (e.pid.load() == 0 || !holds(e, index)) continue;
    if (g_processRef != 0 && p == g_processIndex) continue;
    if (entryAlive(t, p)) {
      *anchor = e.gen.load() << kProcessIndexBits | (p + 1);
      return true;
    }
    clearEntry(e);
  }
  return false;
}

// Any bit at all for slot `index`, dead or alive.
bool anyHolds(SemTableHeader* t, uint32_t index) {
  ProcessEntry* entries = detail::tableProcesses(t);
  for (uint32_t p = 0; p < detail::kProcesses; ++p) {
    if (holds(entries[p], index)) return true;
  }
  return false;
}

// The quick look at slot `index`: its anchor process still has it open and
// its anchor thread still lives. False says "look exactly", not "dead".
bool anchorHolds(SemTableHeader* t, const SemSlot* s, uint32_t index) {
  uint32_t ref = s->anchor.load(), p = 0;
  ProcessEntry* e = ref == 0 ? nullptr : processOf(t, ref, &p);
  if (e == nullptr || p == g_processIndex) return false;
  const uint32_t gen = ref >> kProcessIndexBits;
  if (e->gen.load() != gen || e->pid.load() == 0 || !holds(*e, index)) return false;
  return cellAlive(cellSet(true), e->cell.load()) && e->gen.load() == gen;
}

// --- Handle validation ---------------------------------------------------------

// A validated handle, held for the length of one call: closing the last open
// of this process meanwhile answers ERROR_SEM_BUSY instead of pulling the slot
// away under the call.
class SlotRef {
 public:
  SlotRef() = default;
  ~SlotRef() {
    if (open_ != nullptr) countBusy(*open_, -1);
  }
  SlotRef(const SlotRef&) = delete;
  SlotRef& operator=(const SlotRef&) = delete;

  uint32_t acquire(uint32_t h, uint32_t kind) {
    Decoded d;
    if (!decode(h, &d)) return ERROR_INVALID_HANDLE;
    SemSlot* slot = d.shared ? sharedSlot(d.index) : g_privateSlots[d.index].load();
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    LocalOpen* open = d.shared ? &g_sharedOpen[d.index] : &g_privateOpen[d.index];
    countBusy(*open, 1);
    if (open->count.load() == 0 || open->gen.load() != d.gen || slot->kind.load() != kind ||
        slot->gen.load() != d.gen) {
      countBusy(*open, -1);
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
  // The count goes up before the open is read, as a last close sets the open
  // to 0 before it reads the count (see closeOpen). Only threads of this
  // process meet here: alone, nobody can be in between.
  static void countBusy(LocalOpen& open, int delta) {
    const auto step = static_cast<uint32_t>(delta);
    if (detail::aloneInProcess()) {
      open.busy.store(open.busy.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
    } else {
      open.busy.fetch_add(step);
    }
  }

  SemSlot* slot_ = nullptr;
  LocalOpen* open_ = nullptr;
  bool shared_ = false;
};

// The handle checks of SlotRef without pinning the slot: for the mutex calls'
// quick paths, whose owner word keeps a close away once they hold it.
struct QuickRef {
  SemSlot* slot = nullptr;
  LocalOpen* open = nullptr;
  Decoded d;

  // Decodes the handle and finds its slot, checking nothing else.
  bool find(uint32_t h) {
    if (!decode(h, &d)) return false;
    slot = d.shared ? sharedSlot(d.index) : g_privateSlots[d.index].load();
    open = d.shared ? &g_sharedOpen[d.index] : &g_privateOpen[d.index];
    return slot != nullptr;
  }
  bool check(uint32_t h, uint32_t kind) {
    return find(h) && stillOpen() && slot->kind.load() == kind;
  }
  bool stillOpen() const {
    return open->count.load() != 0 && open->gen.load() == d.gen && slot->gen.load() == d.gen;
  }
};

// --- Making, opening and closing slots ------------------------------------------

uint32_t fillSlot(SemSlot* s, uint32_t kind, bool shared, uint32_t initial) {
  s->count.store(0);
  s->waiters.store(0);
  s->postSeq.store(0);
  s->owner.store(0);
  s->turnNext.store(0);
  s->turnServing.store(0);
  s->turnLeft.store(0);
  if (kind == detail::kMutex) {
    if (initial != 0) {
      uint32_t me = myCell(shared);
      if (me == 0) return ERROR_TOO_MANY_SEMAPHORES;
      s->owner.store(me);
      s->count.store(1);
    }
  } else {
    s->postSeq.store(initial != 0 ? 1 : 0);
  }
  return NO_ERROR;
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
      if (uint32_t rc = fillSlot(s, kind, false, initial)) return rc;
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
  if ((rc = ensureProcess(t)) != NO_ERROR) return rc;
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
      uint32_t anchor = 0;
      if (othersHold(t, i, &anchor)) continue;
      std::lock_guard guard(open.guard);
      if (open.count.load() != 0) continue;  // a thread of ours took its weak open back
      // A process that reopens a weak open sets its bit and then reads the
      // slot's kind; marking the slot free before looking at the bits again
      // means that either it sees the mark and gives up, or we see its bit
      // (the fence between stands in for the one such an opener leaves out).
      s->kind.store(detail::kFree);
      if (!detail::fenceAllProcesses() || anyHolds(t, i)) continue;
      if ((rc = fillSlot(s, kind, true, initial)) != NO_ERROR) return rc;
      uint32_t gen = nextGen(s->gen.load(), kSharedGenMask);
      s->gen.store(gen);
      s->anchor.store(g_processRef);
      addHold(myEntry(t), i);
      s->kind.store(kind);
      open.weak.store(false);
      open.gen.store(gen);
      open.count.store(1);
      t->hint.store(i + 1);
      *handle = encode(true, i, gen);
      return NO_ERROR;
    }
  }
  return ERROR_TOO_MANY_SEMAPHORES;
}

// One more open of a slot this process has open. Caller holds what orders
// the open's changes (see LocalOpen).
uint32_t openAgain(LocalOpen& open, const SemSlot* s, const Decoded& d, uint32_t kind) {
  if (open.gen.load() != d.gen || s->kind.load() != kind || s->gen.load() != d.gen) {
    return ERROR_INVALID_HANDLE;
  }
  if (open.count.load() >= kMaxOpens) return ERROR_TOO_MANY_OPENS;
  open.count.fetch_add(1);
  return NO_ERROR;
}

// A weak open taken back while its anchor still holds the slot: no table
// lock, no system call. The bit goes first, then the slot is read again (see
// createSlot). False: the exact look decides. Caller holds the open's guard,
// and this process has its entry.
bool takeBackWeak(SemTableHeader* t, LocalOpen& open, SemSlot* s, const Decoded& d,
                  uint32_t kind) {
  if (!open.weak.load(std::memory_order_relaxed) || open.gen.load() != d.gen ||
      s->kind.load() != kind || s->gen.load() != d.gen || !anchorHolds(t, s, d.index)) {
    return false;
  }
  ProcessEntry& mine = myEntry(t);
  addHoldThenLook(mine, d.index);
  if (s->kind.load() == kind && s->gen.load() == d.gen) {
    // The count is read by the mutex calls, for which release order is enough.
    open.weak.store(false, std::memory_order_relaxed);
    open.count.store(1, std::memory_order_release);
    // A semaphore is opened to be used: its busy line, last changed by
    // whoever used it last, comes while the caller goes on.
    detail::prefetchForWrite(&s->count);
    return true;
  }
  dropHold(mine, d.index);
  return false;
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
    if (s == nullptr || open.count.load() == 0) return ERROR_INVALID_HANDLE;
    return openAgain(open, s, d, kind);
  }
  uint32_t rc;
  SemTableHeader* t = detail::semTable(&rc);
  if (t == nullptr) return rc;
  SemSlot* s = detail::tableSlots(t) + d.index;
  LocalOpen& open = g_sharedOpen[d.index];
  {
    std::lock_guard guard(open.guard);
    if (open.count.load() > 0) return openAgain(open, s, d, kind);
    if (processReady() && takeBackWeak(t, open, s, d, kind)) return NO_ERROR;
  }
  // The exact look, with the open looked at again under its guard.
  std::lock_guard lock(g_mutex);
  if ((rc = ensureProcess(t)) != NO_ERROR) return rc;
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  std::lock_guard guard(open.guard);
  if (open.count.load() > 0) return openAgain(open, s, d, kind);
  if (s->kind.load() != kind || s->gen.load() != d.gen) return ERROR_INVALID_HANDLE;
  uint32_t anchor = 0;
  if (!othersHold(t, d.index, &anchor)) {
    // Everyone who had it open has ended or closed it: the semaphore is gone.
    s->kind.store(detail::kFree);
    open.weak.store(false);
    return ERROR_INVALID_HANDLE;
  }
  addHold(myEntry(t), d.index);
  s->anchor.store(anchor);
  open.weak.store(false);
  open.gen.store(d.gen);
  open.count.store(1);
  return NO_ERROR;
}

// True when a living thread of this process owns mutex `s`.
bool ownedHere(const SemSlot* s, bool shared) {
  uint32_t w = s->owner.load() & ~kWaitBit;
  if (w == 0) return false;
  CellSet set = cellSet(shared);
  ThreadCell* c = cellOf(set, w);
  return c != nullptr && c->pid.load() == currentPid() && cellAlive(set, w);
}

// The close itself. Caller holds what orders the open's changes (see
// LocalOpen); `t` is the table when this process has its entry in it.
uint32_t closeOpen(uint32_t kind, const Decoded& d, SemSlot* s, LocalOpen& open,
                   SemTableHeader* t) {
  if (s == nullptr || open.count.load() == 0 || open.gen.load() != d.gen ||
      s->kind.load() != kind || s->gen.load() != d.gen) {
    return ERROR_INVALID_HANDLE;
  }
  if (open.count.load() > 1) {
    open.count.fetch_sub(1);
    return NO_ERROR;
  }
  // The last open of this process. A mutex that a living thread of ours owns
  // stays: its owner still relies on it. The count goes first: a request that
  // takes the owner word re-reads it (see DosRequestMutexSem), and a call
  // counted busy reads it after counting (SlotRef). Threads of this process
  // only: alone, nothing is in between.
  if (detail::aloneInProcess()) {
    open.count.store(0, std::memory_order_relaxed);
  } else {
    open.count.store(0);
  }
  if ((kind == detail::kMutex && ownedHere(s, d.shared)) || open.busy.load() > 0) {
    open.count.store(1);  // or a thread of ours waits on it or works on it
    return ERROR_SEM_BUSY;
  }
  if (!d.shared) {
    s->kind.store(detail::kFree);
    return NO_ERROR;
  }
  // Clearing our bit is all: a slot that no living process holds is gone
  // whatever it says, and the next exact look finds that out. The slot stays
  // known here as a weak open.
  if (t != nullptr) dropHold(myEntry(t), d.index);
  open.weak.store(true, std::memory_order_relaxed);  // looked at only under the guard
  return NO_ERROR;
}

uint32_t closeSlot(uint32_t kind, uint32_t handle) {
  Decoded d;
  if (!decode(handle, &d)) return ERROR_INVALID_HANDLE;
  if (!d.shared) {
    std::lock_guard lock(g_mutex);
    return closeOpen(kind, d, g_privateSlots[d.index].load(), g_privateOpen[d.index], nullptr);
  }
  SemTableHeader* t = detail::g_table.load(std::memory_order_acquire);
  LocalOpen& open = g_sharedOpen[d.index];
  SemSlot* s = sharedSlot(d.index);
  if (t == nullptr || processReady()) {
    std::lock_guard guard(open.guard);
    return closeOpen(kind, d, s, open, t);
  }
  // A forked child without an entry of its own: a close that leaves it an
  // open needs none; its last close makes the entry first, under g_mutex, so
  // that the bits it inherits and the one it clears agree.
  {
    std::lock_guard guard(open.guard);
    if (open.count.load() != 1) return closeOpen(kind, d, s, open, nullptr);
  }
  std::lock_guard lock(g_mutex);
  if (ensureProcess(t) != NO_ERROR) t = nullptr;
  std::lock_guard guard(open.guard);
  return closeOpen(kind, d, s, open, t);
}

// --- Futex -----------------------------------------------------------------------

uint32_t* futexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

long futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline,
               bool shared) {
  int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  return syscall(SYS_futex, futexWord(word), op, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<uint32_t>& word, bool shared, int count) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, futexWord(word), op, count, nullptr, nullptr, 0);
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

[[maybe_unused]] const int g_forkLock = detail::registerForkLock(detail::kSemaphoresLock, &g_mutex);

// Records the caller's first request after it took the owner word. The count
// is written only by the owner while it holds the word, whose swap orders it
// for the next owner; it needs no fence of its own. The owner's ids are its
// cell's.
void becomeOwner(SemSlot* s) { s->count.store(1, std::memory_order_relaxed); }

// Gives the owner word back and wakes a waiter when one may sleep on it.
void giveBack(SemSlot* s, bool shared) {
  if (s->owner.exchange(0) & kWaitBit) futexWake(s->owner, shared, 1);
}

// Before it sleeps, a waiter watches the word for a short while. A release
// or post that comes within that time finds no sleeper to wake and makes no
// system call, and neither does the waiter: a reader that keeps up with a
// busy writer, or a writer that meets the reader's short hold of the ring,
// costs neither of them a system call per record. On one processor nobody
// can change the word while the waiter spins, so it does not.
constexpr auto kWaitSpin = std::chrono::microseconds(50);

using SpinClock = std::chrono::steady_clock;

// Where a spin that starts now ends, for a wait of timeoutMs.
SpinClock::time_point spinEnd(uint32_t timeoutMs) {
  return SpinClock::now() +
         std::min<SpinClock::duration>(kWaitSpin, std::chrono::milliseconds(timeoutMs));
}

// Whether watching a word can see it change: not on one processor.
bool spinWorthIt() {
  static const bool worthIt = std::thread::hardware_concurrency() > 1;
  return worthIt;
}

// Watches until done() or `until`; false at once on one processor.
template <typename Done>
bool doneWithinSpin(Done done, SpinClock::time_point until) {
  if (!spinWorthIt()) return false;
  do {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (SpinClock::now() < until);
  return false;
}

// Turns (sem_table.h) are for waiters that watch the word: a waiter that
// would sleep leaves the queue first and waits as before, taking the word
// when it finds it free. So a queue never waits for a sleeper, and a waiter
// that is not running (its processor taken away, or killed) holds the queue
// up for at most kTurnStall: whoever watches the word stay free (or its owner
// dead) that long while the turn stands still passes over it.
constexpr auto kTurnStall = std::chrono::microseconds(20);

// One wait for a busy mutex: the time-out and the spin budget.
struct MutexWait {
  uint32_t timeoutMs;
  bool timed;
  timespec deadline{};
  bool spun = false;
  SpinClock::time_point spinUntil{};

  explicit MutexWait(uint32_t ms)
      : timeoutMs(ms), timed(ms != SEM_INDEFINITE_WAIT && ms != SEM_IMMEDIATE_RETURN) {
    if (timed) detail::monotonicDeadline(ms, &deadline);
  }
  // The spin is one budget for the whole wait, queue and turn together: a
  // waiter that saw the word free but lost it to another goes on watching
  // until the budget is spent, instead of sleeping at once and costing the
  // next release a wake call.
  template <typename Done>
  bool spin(Done done, SpinClock::duration stretch = SpinClock::duration::max()) {
    if (!spun) {
      spun = true;
      spinUntil = spinEnd(timeoutMs);
    }
    const auto now = SpinClock::now();
    if (now >= spinUntil) return false;
    const auto until = stretch < spinUntil - now ? now + stretch : spinUntil;
    return doneWithinSpin(done, until);
  }
  // The end of the next sleep, or false when the wait is over.
  bool slice(timespec* end) const {
    detail::monotonicDeadline(kOwnerPollMs, end);
    if (timed && !before(*end, deadline)) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (!before(now, deadline)) return false;
      *end = deadline;
    }
    return true;
  }
};

// Bit t % 32 of turnLeft: the waiter with ticket t has left the queue.
uint32_t leftBit(uint32_t ticket) { return 1u << (ticket % 32); }

// Moves the turn on from `ticket`, unless the queue passed over it already,
// over the turns of waiters that left. A waiter that leaves as its turn
// comes is seen by one of the two: it marks itself before it looks at the
// turn, and the turn is moved before its mark is looked at.
void passTurn(SemSlot* s, uint32_t ticket) {
  uint32_t expected = ticket;
  for (int hops = 0; hops < 32; ++hops) {
    if (!s->turnServing.compare_exchange_strong(expected, ticket + 1)) return;
    ++ticket;
    expected = ticket;
    if (!(s->turnLeft.load() & leftBit(ticket))) return;
    s->turnLeft.fetch_and(~leftBit(ticket));
  }
}

// passTurn for the waiter that took the word in its turn, the usual case: a
// plain store, which lets the owner go on while the turn's line travels to
// the waiters. It may race only with a pass-over of a stalled turn or a
// waiter leaving as its turn comes, and the worst it can do then is to let a
// turn stand still until it is passed over.
void passTurnTaken(SemSlot* s, uint32_t ticket) {
  constexpr auto kLook = std::memory_order_relaxed;
  if (s->turnLeft.load(kLook) != 0 || s->turnServing.load(kLook) != ticket) {
    passTurn(s, ticket);
    return;
  }
  s->turnServing.store(ticket + 1, std::memory_order_release);
}

// Whether the turn `ticket` has come (or been passed over).
bool turnCame(uint32_t serving, uint32_t ticket) {
  return static_cast<int32_t>(serving - ticket) >= 0;
}

// Watches the queue until the turn `ticket` comes (true) or the spin budget
// is spent; then the waiter leaves the queue (false). Between looks at the
// turn it looks at the word only now and then: a queue of waiters that all
// kept reading it would take it away from its owner and the waiter whose
// turn it is on every change.
bool awaitTurn(SemSlot* s, uint32_t ticket, const CellSet& cells, MutexWait& wait) {
  uint32_t stalled = ticket;  // the turn seen standing still, and since when
  SpinClock::time_point since{};
  for (;;) {
    const uint32_t serving = s->turnServing.load();
    if (turnCame(serving, ticket)) return true;
    if (wait.spin(
            [s, serving] { return s->turnServing.load(std::memory_order_relaxed) != serving; },
            kTurnStall / 4)) {
      continue;
    }
    const auto now = SpinClock::now();
    if (now >= wait.spinUntil) break;
    // A turn that stands still for a stretch of watching: passed over once
    // the word is free, or its owner dead, for kTurnStall.
    const uint32_t w = s->owner.load() & ~kWaitBit;
    if (w != 0 && cellAlive(cells, w)) {
      stalled = ticket;
    } else if (stalled != serving) {
      stalled = serving;
      since = now;
    } else if (now - since >= kTurnStall) {
      passTurn(s, serving);
      stalled = ticket;
    }
  }
  s->turnLeft.fetch_or(leftBit(ticket));
  if (s->turnServing.load() == ticket) passTurn(s, ticket);
  return false;
}

// A request that found the mutex busy: waits up to timeoutMs for it, pinned
// against a close, taking it over from an owner that ended. A request that
// may wait queues for its turn first.
uint32_t requestBusy(uint32_t h, uint32_t me, uint32_t timeoutMs) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(h, detail::kMutex)) return rc;
  SemSlot* s = ref.slot();
  const CellSet cells = cellSet(ref.shared());
  MutexWait wait(timeoutMs);
  bool queued =
      timeoutMs != SEM_IMMEDIATE_RETURN && spinWorthIt() && (s->owner.load() & ~kWaitBit) != me;
  const uint32_t ticket = queued ? s->turnNext.fetch_add(1) : 0;
  if (queued) queued = awaitTurn(s, ticket, cells, wait);
  uint32_t rc = ERROR_TIMEOUT;
  for (;;) {
    // A mutex's `waiters` counts the threads that sleep on its word (or are
    // about to). Whoever takes the word while one is counted marks it, so
    // that its release wakes one; with none counted the word stays clear and
    // the release makes no system call, however many others spin meanwhile.
    // A thread that comes to sleep later is counted first and marks the word
    // itself before it sleeps.
    uint32_t w = s->owner.load();
    const uint32_t mine = me | (s->waiters.load() != 0 ? kWaitBit : 0);
    if (w == 0) {
      if (s->owner.compare_exchange_strong(w, mine)) {
        becomeOwner(s);
        rc = NO_ERROR;
        break;
      }
      continue;
    }
    if ((w & ~kWaitBit) == me) {  // ours since the quick path looked
      uint32_t count = s->count.load(std::memory_order_relaxed);
      if (count >= kMaxRequests) {
        rc = ERROR_TOO_MANY_SEM_REQUESTS;
      } else {
        s->count.store(count + 1, std::memory_order_relaxed);
        rc = NO_ERROR;
      }
      break;
    }
    if (!cellAlive(cells, w & ~kWaitBit)) {
      if (s->owner.compare_exchange_strong(w, mine | (w & kWaitBit))) {
        becomeOwner(s);
        rc = ERROR_SEM_OWNER_DIED;
        break;
      }
      continue;
    }
    if (timeoutMs == SEM_IMMEDIATE_RETURN) break;
    // The waiter whose turn it is tries to take the word as it watches: its
    // attempts keep the word's line with it, so the owner's release hands the
    // line over once, and the swap that takes it needs no second transfer.
    bool taken = false;
    if (wait.spin([&] {
          if (!queued) return s->owner.load(std::memory_order_relaxed) == 0;
          uint32_t free = 0;
          taken = s->owner.compare_exchange_weak(free, mine);
          return taken;
        })) {
      if (!taken) continue;
      becomeOwner(s);
      rc = NO_ERROR;
      break;
    }
    // A waiter that is about to sleep holds no turn.
    if (queued) {
      passTurn(s, ticket);
      queued = false;
    }
    timespec slice;
    if (!wait.slice(&slice)) break;
    s->waiters.fetch_add(1);
    if ((w & kWaitBit) || s->owner.compare_exchange_strong(w, w | kWaitBit)) {
      futexWait(s->owner, w | kWaitBit, &slice, ref.shared());
    }
    s->waiters.fetch_sub(1);
  }
  // Owned or given up, the turn goes on to the next in the queue.
  if (queued) {
    if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) {
      passTurnTaken(s, ticket);
    } else {
      passTurn(s, ticket);
    }
  }
  // A wake meant for a waiter that gave up is handed on.
  if (rc == ERROR_TIMEOUT && s->owner.load() == 0 && s->waiters.load() > 0) {
    futexWake(s->owner, ref.shared(), 1);
  }
  return rc;
}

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
  QuickRef q;
  if (!q.find(mutex) || q.slot->kind.load() != detail::kMutex) return ERROR_INVALID_HANDLE;
  const uint32_t me = myCell(q.d.shared);
  if (me == 0) return ERROR_TOO_MANY_SEMAPHORES;
  SemSlot* s = q.slot;
  // A free mutex with nobody queued for it is taken at once; with a queue the
  // request goes behind it.
  constexpr auto kLook = std::memory_order_relaxed;
  const bool queue = s->turnNext.load(kLook) != s->turnServing.load(kLook);
  uint32_t w = queue ? s->owner.load(kLook) : 0;
  if (!queue && s->owner.compare_exchange_strong(w, me)) {
    // The swap orders this read after it; a close stores the count before it
    // reads the owner word, so one of the two sees the other.
    if (q.stillOpen()) {
      becomeOwner(s);
      return NO_ERROR;
    }
    giveBack(s, q.d.shared);  // closed meanwhile: the pinned path decides
  } else if ((w & ~kWaitBit) == me) {
    // The caller owns it already: one request more.
    uint32_t count = s->count.load(std::memory_order_relaxed);
    if (count >= kMaxRequests) return ERROR_TOO_MANY_SEM_REQUESTS;
    s->count.store(count + 1, std::memory_order_relaxed);
    return NO_ERROR;
  }
  return requestBusy(mutex, me, timeoutMs);
}

uint32_t DosReleaseMutexSem(HMTX mutex) {
  QuickRef q;
  if (!q.find(mutex)) return ERROR_INVALID_HANDLE;
  SemSlot* s = q.slot;
  // Owning the word of this generation of the slot means having it open: a
  // close of an owned mutex is refused. Anything else is checked in full.
  const uint32_t me = t_cells.ref[q.d.shared];
  if (me == 0 || (s->owner.load(std::memory_order_relaxed) & ~kWaitBit) != me ||
      s->gen.load(std::memory_order_relaxed) != q.d.gen) {
    return q.check(mutex, detail::kMutex) ? ERROR_NOT_OWNER : ERROR_INVALID_HANDLE;
  }
  constexpr auto kOwnerOrder = std::memory_order_relaxed;
  if (uint32_t count = s->count.load(kOwnerOrder); count > 1) {
    s->count.store(count - 1, kOwnerOrder);
    return NO_ERROR;
  }
  giveBack(s, q.d.shared);
  return NO_ERROR;
}

uint32_t DosCloseMutexSem(HMTX mutex) { return closeSlot(detail::kMutex, mutex); }

uint32_t DosQueryMutexSem(HMTX mutex, uint32_t* pid, uint32_t* tid, uint32_t* count) {
  if (pid == nullptr || tid == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  SlotRef ref;
  if (uint32_t rc = ref.acquire(mutex, detail::kMutex)) return rc;
  SemSlot* s = ref.slot();
  *pid = *tid = *count = 0;
  const uint32_t w = s->owner.load() & ~kWaitBit;
  if (w == 0) return NO_ERROR;
  const CellSet cells = cellSet(ref.shared());
  if (ThreadCell* c = cellOf(cells, w)) {
    *pid = c->pid.load();
    *tid = c->tid.load();
  }
  *count = s->count.load();
  if (!cellAlive(cells, w)) return ERROR_SEM_OWNER_DIED;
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
  if (s->waiters.load() > 0) futexWake(s->postSeq, ref.shared(), INT_MAX);
  return NO_ERROR;
}

uint32_t DosWaitEventSem(HEV event, uint32_t timeoutMs) {
  SlotRef ref;
  if (uint32_t rc = ref.acquire(event, detail::kEvent)) return rc;
  SemSlot* s = ref.slot();
  const uint32_t start = s->postSeq.load();
  if (postCount(start) > 0) return NO_ERROR;
  if (timeoutMs == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  if (doneWithinSpin(
          [&] { return turns(s->postSeq.load(std::memory_order_acquire)) != turns(start); },
          spinEnd(timeoutMs))) {
    return NO_ERROR;
  }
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
