// Futex waits for the semaphore calls, and the short watch of a word that
// comes before each sleep.
//
// A mutex's owner word and an event's post word are futex words in the slot
// (sem_table.h): shared slots wait and wake across processes, private ones
// with the process-private futex. These helpers own nothing and hold no lock;
// any thread may call them. They are defined here, in the header, because
// they sit on the semaphore calls' quickest paths: each use compiles to the
// system call or the loop itself, as it did when the calls were one file.
#ifndef VRN_PLATFORM_BASE_SEM_FUTEX_H_
#define VRN_PLATFORM_BASE_SEM_FUTEX_H_

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace os2::detail::sem {

inline uint32_t* futexWord(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

inline long futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline,
                      bool shared) {
  int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  return syscall(SYS_futex, futexWord(word), op, expected, deadline, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

inline void futexWake(std::atomic<uint32_t>& word, bool shared, int count) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, futexWord(word), op, count, nullptr, nullptr, 0);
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
inline SpinClock::time_point spinEnd(uint32_t timeoutMs) {
  return SpinClock::now() +
         std::min<SpinClock::duration>(kWaitSpin, std::chrono::milliseconds(timeoutMs));
}

// Whether watching a word can see it change: not on one processor.
inline bool spinWorthIt() {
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

}  // namespace os2::detail::sem

#endif  // VRN_PLATFORM_BASE_SEM_FUTEX_H_
