// Mutex semaphores, private or shared (DC_SEM_SHARED).
//
// Mutexes are an owner word per slot: the owner thread's cell reference
// (sem_table.h). Requesting a free mutex is one compare-and-swap, releasing it
// one exchange, with no system call and no clock read; only a busy mutex
// waits, on a futex on the word, in slices short enough to notice an owner
// that ended meanwhile (its cell dies with it, and the waiter takes the word
// over with ERROR_SEM_OWNER_DIED). The request count and owner ids live in
// the slot, written only by the owner while it holds the mutex. A waiter
// killed in its wait leaves `waiters` one too high, which costs later
// releases a needless wake call and nothing else.
//
// Nothing here is owned by the process: every word is the slot's, and no
// call takes a lock of the process or the table. The quick request and
// release check the handle without pinning the slot (QuickRef: an owned
// mutex cannot be closed); a request that waits, and a query, pin it against
// a close (SlotRef). Creating, opening and closing are sem_slots.cpp's.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/base/host_ids.h"
#include "platform/base/sem_futex.h"
#include "platform/base/sem_internal.h"
#include "platform/base/sem_table.h"
#include "vrnuser/platform/dos.h"

namespace os2 {
namespace detail::sem {
namespace {

constexpr uint32_t kMaxRequests = 0xFFFF;

// How long a waiter for a busy mutex sleeps before it looks again whether the
// owner still lives: an owner that ends holding it wakes nobody.
constexpr uint32_t kOwnerPollMs = 10;

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Records the caller's first request after it took the owner word. The count
// is written only by the owner while it holds the word, whose swap orders it
// for the next owner; it needs no fence of its own. The owner's ids are its
// cell's.
void becomeOwner(SemSlot* s) { s->count.store(1, std::memory_order_relaxed); }

// Gives the owner word back and wakes a waiter when one may sleep on it.
void giveBack(SemSlot* s, bool shared) {
  if (s->owner.exchange(0) & kWaitBit) futexWake(s->owner, shared, 1);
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
    if (timed) monotonicDeadline(ms, &deadline);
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
    monotonicDeadline(kOwnerPollMs, end);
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
  if (uint32_t rc = ref.acquire(h, kMutex)) return rc;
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
}  // namespace detail::sem

namespace {

using detail::SemSlot;
using detail::ThreadCell;
using detail::sem::becomeOwner;
using detail::sem::cellAlive;
using detail::sem::cellOf;
using detail::sem::CellSet;
using detail::sem::cellSet;
using detail::sem::closeSlot;
using detail::sem::createSlot;
using detail::sem::giveBack;
using detail::sem::kMaxRequests;
using detail::sem::kWaitBit;
using detail::sem::myCell;
using detail::sem::openSlot;
using detail::sem::QuickRef;
using detail::sem::requestBusy;
using detail::sem::SlotRef;
using detail::sem::t_cells;

}  // namespace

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

}  // namespace os2
