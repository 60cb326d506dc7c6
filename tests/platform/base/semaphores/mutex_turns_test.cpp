// The queue of a busy mutex: waiters that stop, are killed or give up while
// they wait in it hold nobody else up for longer than a moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/semaphores/forked_process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using Clock = std::chrono::steady_clock;
using vrntest::ForkedProcess;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Children request and release one shared mutex as fast as they can; the
// test stops or kills them at random moments, so that some are caught waiting
// in the queue, some holding their turn, some owning the mutex. After each
// round the test's own request gets the mutex at once (an owner killed
// holding it is reported as such, and a stopped owner is killed first).
TEST(MutexTurns, WaitersStoppedOrKilledInTheQueueHoldNobodyUp) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), NO_ERROR);
  std::mt19937 random(12345);
  constexpr int kRounds = 30, kChildren = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<ForkedProcess>> children;
    for (int c = 0; c < kChildren; ++c) {
      children.push_back(std::make_unique<ForkedProcess>([m](ForkedProcess& self) {
        HMTX mine = m;
        if (DosOpenMutexSem(nullptr, &mine) != NO_ERROR) return 1;
        self.send(1);
        for (;;) {
          uint32_t rc = DosRequestMutexSem(mine, SEM_INDEFINITE_WAIT);
          if (rc != NO_ERROR && rc != ERROR_SEM_OWNER_DIED) return 2;
          DosReleaseMutexSem(mine);
        }
      }));
    }
    for (auto& c : children) ASSERT_EQ(c->receive(), 1u);
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 2000));
    // Half are stopped where they are, the rest killed.
    for (int c = 0; c < kChildren; ++c) {
      if (c % 2 == 0) {
        ASSERT_GT(children[c]->pid(), 0);
        ASSERT_EQ(::kill(children[c]->pid(), SIGSTOP), 0);
      } else {
        children[c]->kill();
      }
    }
    // A stopped child may own it; nobody can have it until that one goes on,
    // so it goes instead.
    uint32_t owner = 0, tid = 0, count = 0;
    const uint32_t query = DosQueryMutexSem(m, &owner, &tid, &count);
    ASSERT_TRUE(query == NO_ERROR || query == ERROR_SEM_OWNER_DIED) << query;
    for (int c = 0; c < kChildren; c += 2) {
      if (query == NO_ERROR && owner != 0 && static_cast<pid_t>(owner) == children[c]->pid()) {
        children[c]->kill();
      }
    }
    auto start = Clock::now();
    uint32_t rc = DosRequestMutexSem(m, 5000);
    ASSERT_TRUE(rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) << "round " << round << ": " << rc;
    EXPECT_LT(msSince(start), 200.0) << "round " << round;
    ASSERT_EQ(DosReleaseMutexSem(m), NO_ERROR);
    // And from then on a free mutex is free at once again: no turn of a
    // stopped or dead waiter stands in the way of every later request (each
    // would cost a whole watch, at least 50 ms for these 1000, every time;
    // the best of three tells that apart from a busy machine's pauses).
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      start = Clock::now();
      for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(DosRequestMutexSem(m, 5000), NO_ERROR);
        ASSERT_EQ(DosReleaseMutexSem(m), NO_ERROR);
      }
      best = std::min(best, msSince(start));
    }
    EXPECT_LT(best, 25.0) << "round " << round;
    children.clear();  // kills and reaps the stopped ones
  }
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// Waiters that give up while they wait in the queue leave it: a request that
// comes after them is served as soon as the owner lets go.
TEST(MutexTurns, WaitersThatTimeOutLeaveTheQueue) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);
  std::atomic<int> timedOut{0};
  std::vector<std::thread> quitters;
  for (int t = 0; t < 6; ++t) {
    quitters.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (DosRequestMutexSem(m, 1 + (t + i) % 3) == ERROR_TIMEOUT) timedOut++;
      }
    });
  }
  for (auto& q : quitters) q.join();
  EXPECT_EQ(timedOut.load(), 120);
  std::atomic<bool> got{false};
  Clock::time_point gotAt;
  std::thread late([&] {
    if (DosRequestMutexSem(m, 5000) == NO_ERROR) {
      gotAt = Clock::now();
      got = true;
      DosReleaseMutexSem(m);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto released = Clock::now();
  ASSERT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  late.join();
  ASSERT_TRUE(got.load());
  // The late waiter sleeps once its watching is over; the release wakes it.
  const double afterRelease = std::chrono::duration<double, std::milli>(gotAt - released).count();
  EXPECT_LT(afterRelease, 50.0);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

}  // namespace
