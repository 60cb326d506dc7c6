// What the window selection benchmarks share: the walk VORNA_SELECT_WINDOW
// makes (findTopLevelWindow) for a title no window has, timed in the
// benchmark's loop against a yardstick that asks the same question the way a
// script would without the library.
//
// Not thread-safe: one benchmark thread.
#ifndef VRN_BENCH_SUPPORT_SELECTION_WALK_H_
#define VRN_BENCH_SUPPORT_SELECTION_WALK_H_

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "script/window_selection.h"
#include "support/child_process.h"
#include "support/ratio_reporter.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/win.h"

namespace vrn::bench {

constexpr char kNoSuchTitle[] = "no window has this title";
constexpr int kYardstickRuns = 7;

// The library's thread resources for one benchmark, on a backend that sees
// the window titled `last` (waiting up to `waitMs` for it); `why` says what
// is missing, "" when all is there.
class SelectionSetup {
 public:
  SelectionSetup(const std::string& last, const std::string& backend, int waitMs) {
    vrn::initThreadResources(1);
    if (vrn::threadHab() == 0) {
      why = "no window system: the " + backend + " backend did not start";
      return;
    }
    // The walk must see the windows, or it measures nothing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (vrn::script::findTopLevelWindow(last.c_str()) == 0) {
      if (Clock::now() >= deadline) {
        why = "the selection does not see the window \"" + last + "\"";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SelectionSetup() { vrn::releaseThreadResources(); }
  SelectionSetup(const SelectionSetup&) = delete;
  SelectionSetup& operator=(const SelectionSetup&) = delete;

  std::string why;
};

// Skips the benchmark with `why` unless it is empty; whether it may go on.
inline bool usable(benchmark::State& state, const std::string& why) {
  if (why.empty()) return true;
  state.SkipWithError(why.c_str());
  return false;
}

// What a comparison found, for a closing line.
struct WalkFigures {
  double oursMs = 0, theirMs = 0, ratio = 0;
};

// Runs `yardstick` (true when it answered "none" as it should)
// kYardstickRuns times, then times the walk in the benchmark's loop.
// Counters: ours_ms and <peer>_ms (medians), ratio = ours / peer; the same
// go to `figures` when given.
inline void compareWalk(benchmark::State& state, const std::string& peer,
                        const std::function<bool()>& yardstick, WalkFigures* figures = nullptr) {
  std::vector<double> theirs;
  for (int i = 0; i < kYardstickRuns; ++i) {
    const auto t = Clock::now();
    if (!yardstick()) {
      state.SkipWithError((peer + " did not answer as expected").c_str());
      return;
    }
    theirs.push_back(msSince(t));
  }
  std::vector<double> ours;
  for (auto _ : state) {
    const auto t = Clock::now();
    const os2::HWND found = vrn::script::findTopLevelWindow(kNoSuchTitle);
    ours.push_back(msSince(t));
    benchmark::DoNotOptimize(found);
    if (found != 0) state.SkipWithError("a window matched a title none has");
  }
  const double oursMs = median(ours), theirMs = median(theirs);
  state.counters["ours_ms"] = oursMs;
  state.counters[peer + "_ms"] = theirMs;
  state.counters["ratio"] = theirMs > 0 ? oursMs / theirMs : 0;
  if (figures != nullptr) *figures = {oursMs, theirMs, theirMs > 0 ? oursMs / theirMs : 0};
}

}  // namespace vrn::bench

#endif  // VRN_BENCH_SUPPORT_SELECTION_WALK_H_
