// Thread cells: each thread's sign of life (sem_table.h), private ones in
// this process's memory for private mutexes, shared ones in the table.
//
// A thread takes a cell of each kind on first need and keeps it, locked, for
// the rest of its life; its reference stays in t_cells, which only that
// thread touches (and a forked child clears, since its thread holds none of
// its parent's cells). The private cells are made once, under g_cellMutex,
// which fork takes and lets go of on both sides. Anyone may test a cell for
// life; only the test that finds its thread ended writes to it (a new
// generation), and that under the cell's own mutex.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/base/host_ids.h"
#include "platform/base/sem_internal.h"
#include "platform/base/sem_table.h"

namespace os2::detail::sem {

ThreadCell g_privateCells[kPrivateCells];
__attribute__((tls_model("initial-exec"))) thread_local constinit ThreadCells t_cells;

namespace {

std::mutex g_cellMutex;  // making private cells
bool g_privateCellsReady = false;

// The C library's lock word leads a mutex: its owner's thread id, and the
// kernel's "owner died" bit once that thread has ended holding it.
constexpr uint32_t kFutexOwnerDied = 0x40000000;
constexpr uint32_t kFutexTidMask = 0x3fffffff;
uint32_t lockWord(const MutexCell& c) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(&c.m), __ATOMIC_SEQ_CST);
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

void lockCellsForFork() { g_cellMutex.lock(); }
void unlockCellsInParent() { g_cellMutex.unlock(); }
void forgetCellsInChild() {
  g_cellMutex.unlock();
  t_cells = {};
}
[[maybe_unused]] const int g_cellsAtFork =
    pthread_atfork(lockCellsForFork, unlockCellsInParent, forgetCellsInChild);

}  // namespace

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

uint32_t takeCellSlow(bool shared) {
  CellSet set = cellSet(shared);
  if (!shared) {
    std::lock_guard lock(g_cellMutex);
    if (!g_privateCellsReady) {
      for (ThreadCell& c : g_privateCells) {
        if (initRobustMutex(&c.life.m, false) != 0) return 0;
      }
      g_privateCellsReady = true;
    }
  }
  if (set.cells == nullptr) return 0;
  t_cells.ref[shared] = takeCell(set);
  return t_cells.ref[shared];
}

}  // namespace os2::detail::sem
