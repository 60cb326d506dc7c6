// Store-then-load steps between processes, with the fence on the rare side.
//
// Some protocols of this layer are Dekker's: one side stores its mark and then
// loads the other's, the other side does the same the other way round, and
// each must either see the other's mark or have its own seen. Taking a weak
// view or a weak open back into use does its half on every call; marking an
// object closing or a semaphore slot free does its half rarely. The frequent
// half needs a full fence between its store and its load (a locked
// instruction), unless the rare half has one forced onto every processor that
// runs a thread of such a process at the moment it needs it: membarrier(2)
// with MEMBARRIER_CMD_GLOBAL_EXPEDITED, which the kernel only delivers to
// processes that registered for it.
//
// So: a process registers once (again in a forked child), and from then on
// its frequent halves store with nothing but a compiler barrier after the
// store (markThenLook). Every rare half calls fenceAllProcesses() between its
// store and its loads. A kernel that lacks the command registered nobody, and
// a plain fence does; when the kernel refuses it otherwise, the rare half
// treats the other side's mark as set, which every such protocol here survives
// (an object or a slot is kept a while longer).
#ifndef VRN_PLATFORM_BASE_PROCESS_FENCE_H_
#define VRN_PLATFORM_BASE_PROCESS_FENCE_H_

#include <atomic>
#include <cstdint>

#include "platform/base/host_ids.h"

namespace os2::detail {

// The fork epoch this process's registration was tried in, shifted, with bit
// 0 "tried" and bit 1 "registered"; 0 before the first try.
inline std::atomic<uint32_t> g_fenceRegistration{0};
inline uint32_t fenceEpochMark() { return (forkEpoch() & 0x3FFFFFFFu) << 2 | 1; }

// Registers this process for other processes' fences; the outcome.
bool registerForFences();

// True when the kernel delivers other processes' fences to this one: its
// frequent halves may then leave their own fence out. The first call in a
// process (and in each forked child) registers; later ones read one word.
inline bool othersFenceForUs() {
  const uint32_t seen = g_fenceRegistration.load(std::memory_order_acquire);
  if ((seen & ~2u) == fenceEpochMark()) return (seen & 2u) != 0;
  return registerForFences();
}

// The rare half's fence, between its store and its loads: afterwards a
// frequent half in any process has either had its store seen by the loads
// that follow, or will see the caller's store. False when it could not be had.
bool fenceAllProcesses();

// The frequent half's store: what the caller loads next is loaded after the
// store is seen by a rare half that fenced (or, unregistered, by anyone).
template <class T>
void markThenLook(std::atomic<T>& word, T value) {
  if (othersFenceForUs()) {
    word.store(value, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    word.store(value, std::memory_order_seq_cst);
  }
}

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_PROCESS_FENCE_H_
