// Event semaphores, private or shared (DC_SEM_SHARED).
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
// Nothing here is owned by the process: every word is the slot's, and each
// call pins its slot against a close (SlotRef) and takes no lock. Creating,
// opening and closing are sem_slots.cpp's.
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/base/host_ids.h"
#include "platform/base/sem_futex.h"
#include "platform/base/sem_internal.h"
#include "platform/base/sem_table.h"
#include "vrnuser/platform/dos.h"

namespace os2 {

// The event word: the post count in its low half, and in its high half the
// number of times the event went from reset to posted. One word, so that a
// waiter never sees a post counted but not yet marked (it would take that mark
// later for a post of its own).
namespace {
constexpr uint32_t kMaxPosts = 0xFFFF;
constexpr uint32_t kPostCountMask = 0xFFFF;
constexpr uint32_t kTurnUnit = 0x10000;
static_assert(kMaxPosts <= kPostCountMask);

uint32_t postCount(uint32_t word) { return word & kPostCountMask; }
uint32_t turns(uint32_t word) { return word >> 16; }

using detail::SemSlot;
using detail::sem::closeSlot;
using detail::sem::createSlot;
using detail::sem::doneWithinSpin;
using detail::sem::futexWait;
using detail::sem::futexWake;
using detail::sem::openSlot;
using detail::sem::SlotRef;
using detail::sem::spinEnd;

}  // namespace

uint32_t DosCreateEventSem(const char* name, HEV* event, uint32_t attributes,
                           uint32_t initiallyPosted) {
  if (event == nullptr || (attributes & ~DC_SEM_SHARED) != 0) return ERROR_INVALID_PARAMETER;
  if (name != nullptr) return ERROR_INVALID_NAME;
  return createSlot(detail::kEvent, attributes, initiallyPosted, event);
}

uint32_t DosOpenEventSem(const char* name, HEV* event) {
  return openSlot(detail::kEvent, name, event);
}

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
