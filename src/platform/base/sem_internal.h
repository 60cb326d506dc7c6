// What the files of the mutex and event semaphores share: how handles, cell
// references and process references are made up, what this process keeps of
// each slot, and the checks every semaphore call makes. The shared table's
// layout and its protocols (cells, owner words, turns, process entries, weak
// opens) are told in sem_table.h.
//
// Private semaphores are slots in this process's own memory, shared ones slots
// of the namespace's semaphore table; both kinds use one slot layout and one
// set of operations. A handle is checked against this process's open count and
// the slot's generation on every call, so a handle that was never made, was
// closed, or belongs to a slot used again since, answers ERROR_INVALID_HANDLE.
// Opening a handle that does not (or no longer) exist also answers
// ERROR_INVALID_HANDLE: these semaphores have no names, so "semaphore not
// found" (187) would say less.
//
// One concern per file:
//   sem_table.cpp      maps the table; the robust mutexes of this layer
//   sem_cells.cpp      thread cells: the caller's, and whether one's thread lives
//   sem_processes.cpp  process entries: registering, and who holds a slot
//   sem_slots.cpp      making, opening and closing slots; weak opens
//   sem_futex.h        futex waits, and the watch before a sleep
//   sem_mutexes.cpp    mutex semaphores: the owner word and its turns
//   sem_events.cpp     event semaphores: the post word
//
// Who owns what, and the thread rules:
//  - g_sharedOpen and g_privateOpen say what this process holds of each slot
//    (LocalOpen). A private slot's open changes under the bookkeeping mutex
//    of sem_slots.cpp; a shared slot's under its guard (local_guard.h), taken
//    after that mutex and the table lock when those are needed too. The
//    semaphore calls read them without a lock.
//  - g_privateSlots are made under that mutex and never freed.
//  - This process's entry (g_processRef, g_processIndex, g_processEpoch) is
//    written under that mutex, the epoch last; the quick paths read it
//    without it.
//  - t_cells is the calling thread's own.
//  - The table lock (TableLock) is taken after the bookkeeping mutex and
//    before any slot's guard.
//
// Everything here is hidden in the library, and the small helpers are
// defined here: every file's calls reach them as directly as they did when
// they were all one file's own, with no call and no load more.
#ifndef VRN_PLATFORM_BASE_SEM_INTERNAL_H_
#define VRN_PLATFORM_BASE_SEM_INTERNAL_H_

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/local_guard.h"
#include "platform/base/process_fence.h"
#include "platform/base/sem_table.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

#pragma GCC visibility push(hidden)

namespace os2::detail::sem {

// --- Handles and references -------------------------------------------------

constexpr uint32_t kSharedBit = 0x80000000u;
constexpr uint32_t kPrivateBit = 0x40000000u;
constexpr uint32_t kSharedGenMask = 0x7FFF;
constexpr uint32_t kPrivateGenMask = 0x3FFF;
constexpr uint32_t kIndexMask = 0xFFFF;
constexpr uint32_t kPrivateSlots = 4096;
constexpr uint32_t kPrivateCells = 4096;
static_assert(kSlots <= kIndexMask + 1 && kPrivateSlots <= kIndexMask + 1);

// Cell references: generation << 13 | (index + 1), never 0, below kWaitBit.
// Process references: generation << 10 | (index + 1).
constexpr uint32_t kCellIndexBits = 13;
constexpr uint32_t kCellGenMask = (1u << (31 - kCellIndexBits)) - 1;
// In a mutex's owner word beside the owner: a waiter may sleep on the word, so
// the release must wake one.
constexpr uint32_t kWaitBit = 0x80000000u;
constexpr uint32_t kProcessIndexBits = 10;
constexpr uint32_t kProcessGenMask = (1u << (32 - kProcessIndexBits)) - 1;
static_assert(kCells < (1u << kCellIndexBits) && kPrivateCells < (1u << kCellIndexBits));
static_assert(kProcesses < (1u << kProcessIndexBits));

struct Decoded {
  bool shared;
  uint32_t index;
  uint32_t gen;
};

inline bool decode(uint32_t h, Decoded* d) {
  d->index = h & kIndexMask;
  if (h & kSharedBit) {
    d->shared = true;
    d->gen = (h >> 16) & kSharedGenMask;
    return d->gen != 0 && d->index < kSlots;
  }
  if (h & kPrivateBit) {
    d->shared = false;
    d->gen = (h >> 16) & kPrivateGenMask;
    return d->gen != 0 && d->index < kPrivateSlots;
  }
  return false;
}

inline uint32_t nextGen(uint32_t gen, uint32_t mask) {
  gen = (gen + 1) & mask;
  return gen == 0 ? 1 : gen;
}

// --- The table (sem_table.cpp) -------------------------------------------------

// The table's mapping, and the forkEpoch() it was made in. Written once, under
// the table's mapping mutex, before g_table is published.
extern MappedObject g_tableMap;
extern std::string g_tableObject;
extern uint32_t g_tableEpoch;

inline SemSlot* sharedSlot(uint32_t index) {
  SemTableHeader* t = g_table.load(std::memory_order_acquire);
  return t == nullptr ? nullptr : tableSlots(t) + index;
}

// The table lock is held for a few loads and stores and a few lock tests; a
// stopped holder must not stop every opener for good, so the wait is bounded
// like the user lock's. status() is 0 when held.
constexpr uint32_t kTableLockTimeoutMs = 1000;

class TableLock {
 public:
  explicit TableLock(SemTableHeader* t) : t_(t) {
    int e = lockRobust(&t_->tableLock.m, kTableLockTimeoutMs);
    if (e == ETIMEDOUT) {
      status_ = ERROR_TIMEOUT;
    } else if (e != 0 && e != EOWNERDEAD) {
      status_ = hostError(e, HostArea::kSemaphore);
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

// --- Thread cells (sem_cells.cpp) ----------------------------------------------

extern ThreadCell g_privateCells[kPrivateCells];

struct CellSet {
  ThreadCell* cells;
  uint32_t count;
};

inline CellSet cellSet(bool shared) {
  if (!shared) return {g_privateCells, kPrivateCells};
  SemTableHeader* t = g_table.load(std::memory_order_acquire);
  return t == nullptr ? CellSet{nullptr, 0} : CellSet{tableCells(t), kCells};
}

inline ThreadCell* cellOf(const CellSet& set, uint32_t ref) {
  uint32_t index = (ref & ((1u << kCellIndexBits) - 1)) - 1;
  return index < set.count ? &set.cells[index] : nullptr;
}

// True while the thread that took the cell behind `ref` lives. A cell whose
// thread ended is taken back with a new generation on the way, so every
// reference to it reads dead from then on.
bool cellAlive(const CellSet& set, uint32_t ref);

// What the calling thread holds, kept where the mutex calls find it with one
// load. The forking thread forgets it in the child (sem_cells.cpp), whose
// thread holds none of its parent's cells. Constant-initialised, so that
// every file reaches it without asking for it to be made first.
struct ThreadCells {
  uint32_t ref[2] = {0, 0};  // private, shared
};
extern __attribute__((tls_model("initial-exec"))) thread_local constinit ThreadCells t_cells;

// Takes a cell among private or shared cells for the calling thread and keeps
// it in t_cells. 0 when none can be had.
uint32_t takeCellSlow(bool shared);

// The calling thread's cell reference among private or shared cells, taken on
// first use. 0 when none can be had.
inline uint32_t myCell(bool shared) {
  if (uint32_t ref = t_cells.ref[shared]) [[likely]]
    return ref;
  return takeCellSlow(shared);
}

// --- What this process holds of each slot (sem_slots.cpp) -------------------------

// What this process holds of one slot (see the rules above).
struct LocalOpen {
  std::atomic<uint32_t> count{0};  // opens by this process
  std::atomic<uint32_t> busy{0};   // calls of this process working on the slot now
  std::atomic<uint32_t> gen{0};    // generation that the opens refer to
  std::atomic<bool> weak{false};   // shared, count 0: closed, may be opened again quickly
  GuardWord guard;                 // shared slots only
};

extern LocalOpen g_sharedOpen[kSlots];
extern LocalOpen g_privateOpen[kPrivateSlots];
extern std::atomic<SemSlot*> g_privateSlots[kPrivateSlots];

// --- Process entries (sem_processes.cpp) -------------------------------------------

// This process's entry, valid while g_processEpoch is forkEpoch().
extern std::atomic<uint32_t> g_processRef;
extern std::atomic<uint32_t> g_processIndex;
extern std::atomic<uint32_t> g_processEpoch;  // forkEpoch() when the entry was taken

inline ProcessEntry* processOf(SemTableHeader* t, uint32_t ref, uint32_t* index) {
  uint32_t i = (ref & ((1u << kProcessIndexBits) - 1)) - 1;
  if (i >= kProcesses) return nullptr;
  *index = i;
  return tableProcesses(t) + i;
}

inline uint64_t slotBit(uint32_t slot) { return uint64_t{1} << (slot % 64); }

inline bool holds(const ProcessEntry& e, uint32_t slot) {
  return (e.open[slot / 64].load() & slotBit(slot)) != 0;
}

// Sets the bit of a slot this process holds; a locked instruction, so that
// what is read next is read after others can see the bit (see openSlot).
inline void addHold(ProcessEntry& e, uint32_t slot) { e.open[slot / 64].fetch_or(slotBit(slot)); }

// addHold for a weak open taken back, whose other side (createSlot) fences
// for it: alone in a process the others fence for, one plain store.
inline void addHoldThenLook(ProcessEntry& e, uint32_t slot) {
  std::atomic<uint64_t>& word = e.open[slot / 64];
  if (aloneInProcess()) {
    markThenLook(word, word.load(std::memory_order_relaxed) | slotBit(slot));
  } else {
    word.fetch_or(slotBit(slot));
  }
}

// Clears the bit of a slot this process lets go of. Only this process changes
// its own bits (others read them, and clear them only once it has ended), each
// under that slot's guard; other threads of ours may change other bits of the
// word meanwhile, so only a process of one thread clears it with a plain
// store. Nothing read after the clear depends on others having seen it.
inline void dropHold(ProcessEntry& e, uint32_t slot) {
  std::atomic<uint64_t>& word = e.open[slot / 64];
  if (aloneInProcess()) {
    word.store(word.load(std::memory_order_relaxed) & ~slotBit(slot), std::memory_order_release);
  } else {
    word.fetch_and(~slotBit(slot), std::memory_order_release);
  }
}

// Takes this process's entry in the table. Caller holds the bookkeeping mutex.
uint32_t registerProcess(SemTableHeader* t);

// Whether this process (not a parent it was forked from) has its entry.
inline bool processReady() {
  return g_processEpoch.load(std::memory_order_acquire) == forkEpoch() &&
         g_processRef.load(std::memory_order_relaxed) != 0;
}

// Makes sure this process has its entry. Caller holds the bookkeeping mutex.
inline uint32_t ensureProcess(SemTableHeader* t) {
  if (processReady()) return NO_ERROR;
  return registerProcess(t);
}

inline ProcessEntry& myEntry(SemTableHeader* t) {
  return tableProcesses(t)[g_processIndex.load(std::memory_order_relaxed)];
}

// The exact look at slot `index`: whether a living process other than this
// one has it open (and which: *anchor), clearing entries of ended processes
// on the way. Caller holds the table lock.
bool othersHold(SemTableHeader* t, uint32_t index, uint32_t* anchor);

// Any bit at all for slot `index`, dead or alive.
bool anyHolds(SemTableHeader* t, uint32_t index);

// The quick look at slot `index`: its anchor process still has it open and
// its anchor thread still lives. False says "look exactly", not "dead".
inline bool anchorHolds(SemTableHeader* t, const SemSlot* s, uint32_t index) {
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
    if (aloneInProcess()) {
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

// --- Making, opening and closing slots (sem_slots.cpp) ---------------------------------

// The calls behind DosCreate*Sem, DosOpen*Sem and DosClose*Sem, for a slot
// of `kind` (SlotKind).
uint32_t createSlot(uint32_t kind, uint32_t attributes, uint32_t initial, uint32_t* handle);
uint32_t openSlot(uint32_t kind, const char* name, uint32_t* handle);
uint32_t closeSlot(uint32_t kind, uint32_t handle);

}  // namespace os2::detail::sem

#pragma GCC visibility pop

#endif  // VRN_PLATFORM_BASE_SEM_INTERNAL_H_
