// Process and kernel thread ids of the caller, cached per thread and renewed
// in a forked child (which has ids of its own).
#ifndef VRN_PLATFORM_BASE_HOST_IDS_H_
#define VRN_PLATFORM_BASE_HOST_IDS_H_

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace os2::detail {

uint32_t currentPid();
uint32_t currentTid();

// Counts forks seen by this process's children: a value that differs from one
// remembered earlier means "this is a forked child since then". Read on every
// use of anything kept per process, so it is one load here.
inline std::atomic<uint32_t> g_forkEpoch{0};
inline uint32_t forkEpoch() { return g_forkEpoch.load(std::memory_order_relaxed); }

// Counts forks made by this process or its ancestors: a value that differs
// from one remembered earlier means "a fork happened since then", in the
// parent as in the child, so descriptions opened before may be shared now.
uint32_t forkCount();

// The process-local locks of this layer, in the order in which they nest. A
// fork takes them all in this order first, so that a child never inherits one
// held by a thread that does not exist in it.
enum ForkLock {
  kSegmentsLock,
  kSemaphoresLock,
  kSharedDataLock,
  kTableLock,
  kUserLock,
  kPlaceLock,  // last: taken with the others held, never the other way round
  kForkLocks
};
// Called once per lock from a static initialiser of its file.
int registerForkLock(ForkLock which, std::mutex* m);

// Milliseconds from now on the monotonic clock, as an absolute deadline.
void monotonicDeadline(uint32_t ms, timespec* out);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_HOST_IDS_H_
