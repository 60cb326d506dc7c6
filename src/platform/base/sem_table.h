// The per-namespace semaphore table: one shared object ("s") that every
// process of the namespace maps for the rest of its life once it uses a shared
// semaphore or the shared data lock.
//
// Layout: a header page with the table's own lock and the shared data lock,
// then kSlots semaphore slots, kCells thread cells and kProcesses process
// entries. A shared semaphore is a slot; its handle is
// 0x80000000 | generation << 16 | index, so a handle of a slot that was closed
// and used again answers ERROR_INVALID_HANDLE instead of reaching the new one.
//
// Thread cells. A thread that owns a mutex, or registers its process, first
// takes a cell: it locks the cell's robust mutex and keeps it locked for the
// rest of its life, so the kernel marks the cell the moment the thread ends,
// however it ends. A cell reference (index and generation) therefore says
// "this thread still lives" with one non-blocking lock test and no system
// call; a cell found dead is taken back with a new generation.
//
// Mutexes. A slot's `owner` word is the owner thread's cell reference, 0 when
// free, with a waiter bit beside it. A free mutex is requested with one
// compare-and-swap and released with one exchange; only contention sleeps (a
// futex on the word; the release wakes one when the waiter bit is set). An
// owner whose cell died has ended holding the mutex: the next requester takes
// the word over and is told so. The owner's ids are its cell's.
//
// Turns. A busy mutex goes to the waiters that watch it in the order they
// came: each takes a ticket (turnNext) and watches until turnServing reaches
// it; only the waiter whose turn it is competes for the owner word, and a
// request that finds others queued queues behind them instead of taking the
// word the moment it is given back. Without turns the thread that gives the
// word back takes it again before a waiter on another processor has seen it
// free, over and over. A waiter that would sleep leaves the queue (a bit in
// turnLeft) and sleeps as without turns; a turn that nobody takes (its waiter
// stopped or ended while queued) is passed over once the word has stayed free,
// or its owner dead, for a moment.
//
// Lifetime. A process that uses shared semaphores registers once in a process
// entry: it holds an open-file-description write lock on byte p of the table
// object (which the kernel drops when the process ends, the way LMDB tracks
// its readers) and records its registering thread's cell as a quick sign of
// life. Bit i of the entry says "this process has slot i open". A slot lives
// while some living process has its bit; an entry whose byte nobody holds is
// dead, whatever its bits say, and is cleared on the next exact look.
// `anchor` names one holder, so that an open can tell the slot alive with one
// look at that holder's cell instead of a lock test per process.
//
// A process keeps a slot it closed as a weak open: it no longer counts (its
// bit is clear), but opening it again checks the generation and the anchor
// and sets the bit, with no system call while the anchor lives. Creates, exact
// looks and process registration run under the table lock, a robust mutex;
// opens that the anchor decides, closes and the semaphore operations
// themselves take no table lock.
#ifndef VRN_PLATFORM_BASE_SEM_TABLE_H_
#define VRN_PLATFORM_BASE_SEM_TABLE_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vrnuser/platform/dos.h"

namespace os2::detail {

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kCells = 4096;
constexpr uint32_t kProcesses = 512;
constexpr uint32_t kTableMagic = 0x54534D56;  // "VMST"
// 2: events keep their count in the futex word; 3: mutexes are owner words,
// thread cells and process entries replace the slots' byte locks; 4: a slot's
// read-mostly words and its busy words on cache lines of their own; 5: mutex
// turns.
constexpr uint32_t kTableVersion = 5;

// A mutex in a fixed 64-byte cell, so layouts do not move with the C library.
union alignas(64) MutexCell {
  pthread_mutex_t m;
  unsigned char raw[64];
};
static_assert(sizeof(pthread_mutex_t) <= 64);
static_assert(sizeof(MutexCell) == 64);

enum SlotKind : uint32_t { kFree = 0, kMutex = 1, kEvent = 2 };

// One semaphore. The same layout serves private semaphores in process memory.
// Four cache lines: the first holds what every call reads and only a create or
// open writes (generation, kind, anchor), the second the words that requests,
// releases, posts and waits change. Kept apart, a writer's handle checks hit
// its own cache even while the reader keeps taking the busy line from it. The
// third holds the turn that queued waiters watch, the fourth the ticket that
// arriving waiters take, so that neither arrivals nor watchers take the
// owner's line, nor arrivals the line whose change hands the turn on.
struct alignas(64) SemSlot {
  std::atomic<uint32_t> gen;     // generation of the current (or last) use
  std::atomic<uint32_t> kind;    // SlotKind; written last when a slot is made
  std::atomic<uint32_t> anchor;  // shared: process reference of one holder
  uint32_t reserved0[13];
  std::atomic<uint32_t> count;    // mutex: request count, valid while owned
  std::atomic<uint32_t> waiters;  // threads that may sleep on postSeq or owner
  std::atomic<uint32_t> postSeq;  // event: futex word: turns to posted << 16 | post count
  std::atomic<uint32_t> owner;    // mutex: futex word: owner's cell reference, 0 free
  uint32_t reserved[12];
  std::atomic<uint32_t> turnServing;  // mutex: the ticket whose turn it is
  std::atomic<uint32_t> turnLeft;     // mutex: bit t % 32: ticket t left the queue
  uint32_t reserved2[14];
  std::atomic<uint32_t> turnNext;  // mutex: the ticket the next queued waiter takes
  uint32_t reserved3[15];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(sizeof(SemSlot) == 256);
static_assert(offsetof(SemSlot, anchor) == 8);
static_assert(offsetof(SemSlot, count) == 64);
static_assert(offsetof(SemSlot, postSeq) == 72);
static_assert(offsetof(SemSlot, owner) == 76);
static_assert(offsetof(SemSlot, turnServing) == 128);
static_assert(offsetof(SemSlot, turnNext) == 192);

// A thread's sign of life (see above). Shared cells live in the table,
// private ones (for private mutexes) in process memory.
struct ThreadCell {
  MutexCell life;  // robust; locked by the cell's thread for its whole life
  std::atomic<uint32_t> gen;
  std::atomic<uint32_t> pid;
  std::atomic<uint32_t> tid;
  uint32_t reserved[13];
};
static_assert(sizeof(ThreadCell) == 128);
static_assert(offsetof(ThreadCell, gen) == 64);

// One registered process (see above).
struct ProcessEntry {
  std::atomic<uint32_t> gen;
  std::atomic<uint32_t> pid;   // 0: free
  std::atomic<uint32_t> cell;  // cell reference of its registering thread
  uint32_t reserved[13];
  std::atomic<uint64_t> open[kSlots / 64];  // bit i: slot i is open here
};
static_assert(sizeof(ProcessEntry) == 64 + kSlots / 8);

struct SemTableHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  uint32_t slotSize;
  std::atomic<uint32_t> hint;  // where the next create starts looking
  uint32_t cellCount;
  uint32_t processCount;
  uint32_t reserved[1];
  uint32_t reserved2[8];
  MutexCell tableLock;  // slot bookkeeping and process entries
  MutexCell dataLock;   // DosRequestSharedDataLock
  unsigned char pad[4096 - 192];
};
static_assert(offsetof(SemTableHeader, tableLock) == 64);
static_assert(offsetof(SemTableHeader, dataLock) == 128);
static_assert(sizeof(SemTableHeader) == 4096);

constexpr uint64_t kTableBytes = sizeof(SemTableHeader) + uint64_t{kSlots} * sizeof(SemSlot) +
                                 uint64_t{kCells} * sizeof(ThreadCell) +
                                 uint64_t{kProcesses} * sizeof(ProcessEntry);

// Where the slots, the cells and the process entries of a mapped table are.
inline unsigned char* tableBytes(SemTableHeader* t) { return reinterpret_cast<unsigned char*>(t); }

inline SemSlot* tableSlots(SemTableHeader* t) {
  return reinterpret_cast<SemSlot*>(tableBytes(t) + sizeof(SemTableHeader));
}

inline ThreadCell* tableCells(SemTableHeader* t) {
  return reinterpret_cast<ThreadCell*>(tableBytes(t) + sizeof(SemTableHeader) +
                                       uint64_t{kSlots} * sizeof(SemSlot));
}

inline ProcessEntry* tableProcesses(SemTableHeader* t) {
  return reinterpret_cast<ProcessEntry*>(tableBytes(t) + sizeof(SemTableHeader) +
                                         uint64_t{kSlots} * sizeof(SemSlot) +
                                         uint64_t{kCells} * sizeof(ThreadCell));
}

// The table of this namespace once this process has mapped it, else null.
// Hidden, so that the semaphore calls load it as directly as a word of their
// own file.
extern std::atomic<SemTableHeader*> g_table __attribute__((visibility("hidden")));

// semTable's first call in a process: maps the table (sem_table.cpp).
SemTableHeader* mapSemTable(uint32_t* rc);

// Maps the table of this namespace (once per process). Null on failure, with
// the OS/2 code in *rc.
inline SemTableHeader* semTable(uint32_t* rc) {
  *rc = NO_ERROR;
  if (SemTableHeader* t = g_table.load(std::memory_order_acquire)) return t;
  return mapSemTable(rc);
}

// Initialises a robust, error-checking mutex (process-shared or not).
int initRobustMutex(pthread_mutex_t* m, bool shared);

// Locks a robust mutex with an OS/2 time-out on the monotonic clock. Returns 0,
// ETIMEDOUT, EDEADLK (the caller owns it), EOWNERDEAD (now owned and already
// made consistent) or another error number.
int lockRobust(pthread_mutex_t* m, uint32_t timeoutMs);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_SEM_TABLE_H_
