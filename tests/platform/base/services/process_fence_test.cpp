// The store-then-load fence between processes, as a litmus test: two
// processes each store their word and then load the other's, many rounds in
// step. That both load the old value is what processors do to plain stores
// (a store waits in its processor's buffer while the load goes ahead); with
// markThenLook on one side and fenceAllProcesses() on the other it must never
// happen, whether the kernel delivers fences between processes or both sides
// fall back to fencing for themselves.
#include "platform/base/process_fence.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using os2::detail::fenceAllProcesses;
using os2::detail::markThenLook;

struct Litmus {
  alignas(64) std::atomic<uint32_t> go;        // the round both may start
  alignas(64) std::atomic<uint32_t> arrived;   // the round the child is ready for
  alignas(64) std::atomic<uint32_t> x;         // the child's mark
  alignas(64) std::atomic<uint32_t> y;         // the parent's mark
  alignas(64) std::atomic<uint32_t> childSaw;  // what the child loaded of y
  alignas(64) std::atomic<uint32_t> childDone;
};

enum class Side { kPlain, kFenced };

void spinUntil(const std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) != value) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// Rounds 1..rounds in two processes; the number of rounds in which neither
// saw the other's store. With kFenced the child stores as a frequent half does
// and the parent fences as a rare half does; with kPlain both store plainly.
int bothMissed(Side side, uint32_t rounds) {
  void* p =
      mmap(nullptr, sizeof(Litmus), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  auto* l = new (p) Litmus{};
  pid_t child = fork();
  if (child == 0) {
    for (uint32_t r = 1; r <= rounds; ++r) {
      l->arrived.store(r, std::memory_order_release);
      spinUntil(l->go, r);
      if (side == Side::kFenced) {
        markThenLook(l->x, r);
      } else {
        l->x.store(r, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      l->childSaw.store(l->y.load(std::memory_order_relaxed), std::memory_order_relaxed);
      l->childDone.store(r, std::memory_order_release);
    }
    _exit(0);
  }
  int missed = 0;
  for (uint32_t r = 1; r <= rounds; ++r) {
    spinUntil(l->arrived, r);
    l->go.store(r, std::memory_order_release);
    l->y.store(r, std::memory_order_relaxed);
    if (side == Side::kFenced) {
      if (!fenceAllProcesses()) {
        missed = -1;
        break;
      }
    } else {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    const uint32_t parentSaw = l->x.load(std::memory_order_relaxed);
    spinUntil(l->childDone, r);
    if (parentSaw != r && l->childSaw.load(std::memory_order_relaxed) != r) ++missed;
  }
  int status = 0;
  if (missed < 0) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  munmap(p, sizeof(Litmus));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return missed;
}

TEST(ProcessFence, AStoreThenLoadIsNeverMissedByBothSides) {
  // The two processes must run at once for either outcome to mean anything.
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "one processor: stores cannot be seen out of order";

  // First that this machine does miss both with plain stores, so that the
  // fenced rounds below prove something; the rounds are repeated until it
  // has been seen (within a few seconds on any machine with two processors).
  int plainMissed = 0;
  for (int tries = 0; tries < 20 && plainMissed == 0; ++tries) {
    plainMissed = bothMissed(Side::kPlain, 50000);
    ASSERT_GE(plainMissed, 0);
  }
  ASSERT_GT(plainMissed, 0) << "plain stores were never reordered here: the test cannot judge";

  const bool delivered = os2::detail::othersFenceForUs();
  EXPECT_EQ(bothMissed(Side::kFenced, 20000), 0)
      << (delivered ? "with fences delivered between processes"
                    : "with each side fencing for itself");
}

}  // namespace
