// Guards for single entries of this process's bookkeeping.
//
// The layer's process-wide mutexes order what is rare: making a thing,
// opening it afresh, removing it. What a call does on every use of a thing
// this process has already (one more open, a weak open or view taken back, a
// use let go of) needs only that entry's own guard: one word, taken with one
// compare-and-swap and given back with a plain store. Threads working on
// different entries do not meet, and threads on one entry meet for a few loads
// and stores. While the process has one thread (the C library keeps a flag for
// that, set until the second thread starts) the guard is a plain store.
//
// A guard is held for a few loads and stores and at most a few system calls
// that do not wait for anyone; a process-wide mutex may be held while one is
// taken, never the other way round. A fork leaves in the child the guards
// that other threads of the parent held: the word carries the fork epoch of
// its holder, so a word of an earlier epoch is one that nobody in this process
// holds, and it is taken over.
#ifndef VRN_PLATFORM_BASE_LOCAL_GUARD_H_
#define VRN_PLATFORM_BASE_LOCAL_GUARD_H_

#include <sched.h>
#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>

#include "platform/base/host_ids.h"

namespace os2::detail {

// True while this process has one thread: nothing else can be in the middle
// of anything, so what is ordered for other threads needs no locked step.
inline bool aloneInProcess() { return __libc_single_threaded != 0; }

// A guard word; BasicLockable, so std::lock_guard and std::unique_lock hold it.
class GuardWord {
 public:
  void lock() {
    const uint32_t mine = (forkEpoch() & 0x7FFFFFFFu) + 1;  // never 0, which is "free"
    if (aloneInProcess()) {
      word_.store(mine, std::memory_order_relaxed);
      return;
    }
    uint32_t seen = word_.load(std::memory_order_relaxed);
    for (uint32_t spins = 0;; ++spins) {
      if (seen != mine) {  // free, or left by a thread of the parent
        if (word_.compare_exchange_weak(seen, mine, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      if (spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        sched_yield();  // its holder was preempted
      }
      seen = word_.load(std::memory_order_relaxed);
    }
  }
  void unlock() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_LOCAL_GUARD_H_
