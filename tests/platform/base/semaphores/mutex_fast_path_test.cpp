// Mutex requests and releases with real threads and processes: what the
// quick path of a free mutex must keep (exclusion, counts, owners, time-outs,
// an owner's death).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/semaphores/forked_process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using Clock = std::chrono::steady_clock;
using vrntest::ForkedProcess;

long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class MutexFastPath : public testing::TestWithParam<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(PrivateAndShared, MutexFastPath, testing::Values(0u, DC_SEM_SHARED));

// Threads that request with and without time-outs, some twice, never overlap
// and never lose an increment; every release is their own.
TEST_P(MutexFastPath, RequestsExcludeEachOtherUnderContention) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  constexpr int kThreads = 8, kRounds = 20000;
  long counter = 0;  // guarded by m only
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t timeout = t % 2 == 0 ? SEM_INDEFINITE_WAIT : 5000;
      for (int i = 0; i < kRounds; ++i) {
        if (DosRequestMutexSem(m, timeout) != NO_ERROR) {
          failures++;
          continue;
        }
        const bool twice = i % 7 == 0;
        if (twice && DosRequestMutexSem(m, 0) != NO_ERROR) failures++;
        if (inside.fetch_add(1) != 0) overlaps++;
        ++counter;
        inside.fetch_sub(1);
        if (twice && DosReleaseMutexSem(m) != NO_ERROR) failures++;
        if (DosReleaseMutexSem(m) != NO_ERROR) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  uint32_t pid = 1, tid = 1, count = 1;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// A mutex that another living thread holds: each time-out runs its full time,
// no more than generously longer, and a release within it hands it over.
TEST_P(MutexFastPath, TimeOutsAreHonoured) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  std::atomic<bool> held{false}, letGo{false};
  std::thread owner([&] {
    DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
    held = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DosReleaseMutexSem(m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (uint32_t timeout : {0u, 30u, 250u}) {
    SCOPED_TRACE(timeout);
    auto start = Clock::now();
    EXPECT_EQ(DosRequestMutexSem(m, timeout), ERROR_TIMEOUT);
    EXPECT_GE(msSince(start), static_cast<long>(timeout));
    EXPECT_LT(msSince(start), static_cast<long>(timeout) + 2000);
  }
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  auto start = Clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    letGo = true;
  });
  EXPECT_EQ(DosRequestMutexSem(m, 5000), NO_ERROR);
  EXPECT_GE(msSince(start), 100);
  EXPECT_LT(msSince(start), 4000);
  releaser.join();
  owner.join();
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// A shared mutex whose owner process is killed passes to the next requester
// with ERROR_SEM_OWNER_DIED: one that asks afterwards, one that was already
// waiting, and one that asks before anybody has reaped the dead process.
TEST(SharedMutexOwnerDeath, NextRequesterGetsOwnerDied) {
  enum When { kAfterReaping, kWhileWaiting, kBeforeReaping };
  for (When when : {kAfterReaping, kWhileWaiting, kBeforeReaping}) {
    SCOPED_TRACE(when);
    HMTX m = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), NO_ERROR);
    ForkedProcess owner([&](ForkedProcess& self) {
      self.send(DosRequestMutexSem(m, 1000));
      self.receive(60000);  // held until killed
      return 0;
    });
    ASSERT_EQ(owner.receive(), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_TIMEOUT);
    // The new owner's view, taken by the thread that got the mutex.
    struct TakenOver {
      uint32_t rc = 0, queryRc = 0, pid = 0, count = 0, releaseRc = 0;
    } got;
    auto takeOver = [&](uint32_t timeout) {
      got.rc = DosRequestMutexSem(m, timeout);
      uint32_t tid = 0;
      got.queryRc = DosQueryMutexSem(m, &got.pid, &tid, &got.count);
      got.releaseRc = DosReleaseMutexSem(m);
    };
    if (when == kWhileWaiting) {
      long waited = 0;
      const auto start = Clock::now();  // the owner dies no sooner than 100 ms from here
      std::thread waiter([&] {
        takeOver(SEM_INDEFINITE_WAIT);
        waited = msSince(start);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      owner.kill();
      waiter.join();
      EXPECT_GE(waited, 100);
    } else if (when == kBeforeReaping) {
      ::kill(owner.pid(), SIGKILL);
      takeOver(5000);
      owner.kill();
    } else {
      owner.kill();
      takeOver(0);
    }
    EXPECT_EQ(got.rc, ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(got.queryRc, NO_ERROR);
    EXPECT_EQ(got.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.releaseRc, NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  }
}

// A child forked while a thread of its parent owns a mutex owns nothing: its
// thread is not its parent's, whatever it inherited.
TEST_P(MutexFastPath, ForkedChildDoesNotOwnItsParentsMutex) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  ForkedProcess child([&](ForkedProcess& self) {
    self.send(DosRequestMutexSem(m, 50));
    self.send(DosReleaseMutexSem(m));
    return 0;
  });
  EXPECT_EQ(child.receive(), ERROR_TIMEOUT);
  EXPECT_EQ(child.receive(), ERROR_NOT_OWNER);
  EXPECT_EQ(child.wait(), 0);
  uint32_t pid = 0, tid = 0, count = 0;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  if (GetParam() == DC_SEM_SHARED) {  // once free, the child may have it
    ForkedProcess again([&](ForkedProcess& self) {
      self.send(DosRequestMutexSem(m, 1000));
      self.send(DosReleaseMutexSem(m));
      return 0;
    });
    EXPECT_EQ(again.receive(), NO_ERROR);
    EXPECT_EQ(again.receive(), NO_ERROR);
    EXPECT_EQ(again.wait(), 0);
  }
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

}  // namespace
