#include "vrnuser/foundation/monotonic_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/clock.h"

namespace {

std::atomic<int64_t> g_now{0};
int64_t testClock() { return g_now.load(); }

// The clock's state belongs to the process and only grows, so each case
// starts well above everything returned before: its first call is then a
// forward correction and returns the system time itself.
int64_t g_highest = 0;

class MonotonicTime : public testing::Test {
 protected:
  void SetUp() override { os2::setCalendarClock(&testClock); }
  void TearDown() override { os2::setCalendarClock(nullptr); }
  int64_t start(int64_t atLeast) {
    const int64_t base = std::max(atLeast, g_highest + 1000000);
    g_now = base;
    return base;
  }
  int64_t call() {
    const int64_t v = vrn::monotonicTime();
    g_highest = std::max(g_highest, v);
    return v;
  }
};

TEST(MonotonicTimeFirstCall, IsTheSystemTimeUnchanged) {
  auto r = vrntest::runInChild([] {
    const int64_t before = std::time(nullptr);
    const int64_t v = vrn::monotonicTime();
    const int64_t after = std::time(nullptr);
    return v >= before && v <= after ? 0 : 1;
  });
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Each case: the system clock's readings from the case's start, and what
// the calls return, from the same start.
struct Case {
  const char* what;
  std::vector<int64_t> clock, expected;
};

TEST_F(MonotonicTime, FollowsTheClockForwardAndNeverBack) {
  const Case cases[] = {
      {"forward only", {0, 0, 1, 5, 6}, {0, 0, 1, 5, 6}},
      {"set back 100", {1000, 900, 901, 905}, {1000, 1000, 1001, 1005}},
      {"back, then forward past", {1000, 900, 950, 1200, 1201}, {1000, 1000, 1050, 1200, 1201}},
      {"back again and again", {1000, 900, 800, 700, 701}, {1000, 1000, 1000, 1000, 1001}},
      {"back, forward less than back", {1000, 900, 910, 960, 961}, {1000, 1000, 1010, 1060, 1061}},
  };
  for (const auto& c : cases) {
    const int64_t base = start(0);
    std::vector<int64_t> got;
    for (int64_t t : c.clock) {
      g_now = base + t;
      got.push_back(call() - base);
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(MonotonicTime, RunsPast2038) {
  const int64_t base = start(int64_t{1} << 31);  // 2038-01-19 03:14:08 UTC
  EXPECT_EQ(call(), base);
  g_now = base - 10;
  EXPECT_EQ(call(), base);
  g_now = base - 9;
  EXPECT_EQ(call(), base + 1);
  g_now = int64_t{1} << 40;
  EXPECT_EQ(call(), int64_t{1} << 40);
}

// Threads call while the clock jumps back and forth: no call returns less
// than a call that had returned before it began.
TEST_F(MonotonicTime, CallsFromManyThreadsNeverGoBelowAnEarlierResult) {
  const int64_t base = start(0);
  std::atomic<int64_t> returned{call()};  // the highest result of a finished call
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::thread adjuster([&] {
    std::mt19937 rng(3);
    int64_t t = 0;
    while (!stop.load()) {
      t += static_cast<int64_t>(rng() % 5);
      g_now = base + t - static_cast<int64_t>(rng() % 200);  // often behind
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int n = 0; n < 100000; ++n) {
        const int64_t floor = returned.load();
        const int64_t v = vrn::monotonicTime();
        if (v < floor) ++backwards;
        int64_t seen = returned.load();
        while (v > seen && !returned.compare_exchange_weak(seen, v)) {
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  stop = true;
  adjuster.join();
  EXPECT_EQ(backwards.load(), 0);
  g_highest = std::max(g_highest, returned.load());
}

}  // namespace
