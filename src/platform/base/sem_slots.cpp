// Making, opening and closing mutex and event slots, private or shared.
//
// A private slot is made in this process's memory the first time it is needed
// and kept; a shared one is a slot of the table. What this process holds of
// each (LocalOpen, sem_internal.h) is this file's: a private slot's open
// changes under g_mutex, a shared slot's under its guard, taken after g_mutex
// and the table lock when those are needed too. g_mutex is taken before the
// table lock, and fork takes it (kSemaphoresLock).
//
// A shared semaphore this process closed stays known as a weak open: opening
// it again while its anchor holder lives costs no system call (sem_table.h).
#include <atomic>
#include <mutex>
#include <new>

#include "platform/base/host_ids.h"
#include "platform/base/local_guard.h"
#include "platform/base/prefetch.h"
#include "platform/base/process_fence.h"
#include "platform/base/sem_internal.h"
#include "platform/base/sem_table.h"
#include "vrnuser/platform/dos.h"

namespace os2::detail::sem {

LocalOpen g_sharedOpen[kSlots];
LocalOpen g_privateOpen[kPrivateSlots];
std::atomic<SemSlot*> g_privateSlots[kPrivateSlots];

namespace {

constexpr uint32_t kMaxOpens = 0xFFFF;

std::mutex g_mutex;  // this process's bookkeeping; taken before the table lock
[[maybe_unused]] const int g_forkLock = registerForkLock(kSemaphoresLock, &g_mutex);
uint32_t g_privateHint = 0;

uint32_t encode(bool shared, uint32_t index, uint32_t gen) {
  return shared ? kSharedBit | (gen << 16) | index : kPrivateBit | (gen << 16) | index;
}

uint32_t fillSlot(SemSlot* s, uint32_t kind, bool shared, uint32_t initial) {
  s->count.store(0);
  s->waiters.store(0);
  s->postSeq.store(0);
  s->owner.store(0);
  s->turnNext.store(0);
  s->turnServing.store(0);
  s->turnLeft.store(0);
  if (kind == kMutex) {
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

}  // namespace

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
  SemTableHeader* t = semTable(&rc);
  if (t == nullptr) return rc;
  std::lock_guard lock(g_mutex);
  if ((rc = ensureProcess(t)) != NO_ERROR) return rc;
  TableLock tableLock(t);
  if (tableLock.status() != NO_ERROR) return tableLock.status();
  SemSlot* slots = tableSlots(t);
  uint32_t hint = t->hint.load() % kSlots;
  // First a slot marked free, then any slot whose holders have all gone.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < kSlots; ++k) {
      uint32_t i = (hint + k) % kSlots;
      SemSlot* s = &slots[i];
      LocalOpen& open = g_sharedOpen[i];
      if (open.count.load() != 0) continue;
      if (pass == 0 && s->kind.load() != kFree) continue;
      uint32_t anchor = 0;
      if (othersHold(t, i, &anchor)) continue;
      std::lock_guard guard(open.guard);
      if (open.count.load() != 0) continue;  // a thread of ours took its weak open back
      // A process that reopens a weak open sets its bit and then reads the
      // slot's kind; marking the slot free before looking at the bits again
      // means that either it sees the mark and gives up, or we see its bit
      // (the fence between stands in for the one such an opener leaves out).
      s->kind.store(kFree);
      if (!fenceAllProcesses() || anyHolds(t, i)) continue;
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

namespace {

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
bool takeBackWeak(SemTableHeader* t, LocalOpen& open, SemSlot* s, const Decoded& d, uint32_t kind) {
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
    prefetchForWrite(&s->count);
    return true;
  }
  dropHold(mine, d.index);
  return false;
}

}  // namespace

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
  SemTableHeader* t = semTable(&rc);
  if (t == nullptr) return rc;
  SemSlot* s = tableSlots(t) + d.index;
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
    s->kind.store(kFree);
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

namespace {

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
  if (aloneInProcess()) {
    open.count.store(0, std::memory_order_relaxed);
  } else {
    open.count.store(0);
  }
  if ((kind == kMutex && ownedHere(s, d.shared)) || open.busy.load() > 0) {
    open.count.store(1);  // or a thread of ours waits on it or works on it
    return ERROR_SEM_BUSY;
  }
  if (!d.shared) {
    s->kind.store(kFree);
    return NO_ERROR;
  }
  // Clearing our bit is all: a slot that no living process holds is gone
  // whatever it says, and the next exact look finds that out. The slot stays
  // known here as a weak open.
  if (t != nullptr) dropHold(myEntry(t), d.index);
  open.weak.store(true, std::memory_order_relaxed);  // looked at only under the guard
  return NO_ERROR;
}

}  // namespace

uint32_t closeSlot(uint32_t kind, uint32_t handle) {
  Decoded d;
  if (!decode(handle, &d)) return ERROR_INVALID_HANDLE;
  if (!d.shared) {
    std::lock_guard lock(g_mutex);
    return closeOpen(kind, d, g_privateSlots[d.index].load(), g_privateOpen[d.index], nullptr);
  }
  SemTableHeader* t = g_table.load(std::memory_order_acquire);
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

}  // namespace os2::detail::sem
