// How fast a window selection walks a real display. A private Xvfb shows 200
// mapped top-level windows (vrn-x11-fixture --many 200), and the selection
// looks for a title none of them has, so it walks them all: the walk
// VORNA_SELECT_WINDOW makes (findTopLevelWindow), on the X11 backend in this
// process. The yardstick is `xdotool search --name` for such a title, run as
// a process, the way a script would run it. Counters: ours_ms and
// xdotool_ms (medians), and ratio = ours / xdotool; the goal is a ratio of
// 0.2 or less.
//
// VRN_BENCH_WM=openbox puts a window manager on the display (every window
// framed); by default there is none. The fixture is looked for next to this
// program's build tree, or at VRN_X11_FIXTURE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/window_selection.h"
#include "support/bench_display.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace {

using vrn::bench::BenchDisplay;
using vrn::bench::Clock;
using vrn::bench::medianOf;
using vrn::bench::msSince;
using vrn::bench::run;

constexpr int kWindows = 200;
constexpr char kNoSuchTitle[] = "no window has this title";
constexpr int kYardstickRuns = 7;

BenchDisplay* display = nullptr;

void BM_SelectNothingAmong200(benchmark::State& state) {
  if (!display->why().empty()) {
    state.SkipWithError(display->why().c_str());
    return;
  }
  vrn::initThreadResources(1);
  if (vrn::threadHab() == 0) {
    state.SkipWithError("no window system: the X11 backend did not start");
    return;
  }
  // The walk must see the windows, or it measures nothing.
  const std::string last = "bench " + std::to_string(kWindows);
  if (vrn::script::findTopLevelWindow(last.c_str()) == 0) {
    state.SkipWithError("the selection does not see the fixture's windows");
    vrn::releaseThreadResources();
    return;
  }

  std::vector<double> yardstick;
  const std::string pattern = std::string("^") + kNoSuchTitle + "$";
  for (int i = 0; i < kYardstickRuns; ++i) {
    const auto t = Clock::now();
    // 1: xdotool found nothing, as it should.
    if (run({"xdotool", "search", "--name", pattern}) != 1) {
      state.SkipWithError("xdotool search did not run as expected");
      vrn::releaseThreadResources();
      return;
    }
    yardstick.push_back(msSince(t));
  }

  std::vector<double> ours;
  for (auto _ : state) {
    const auto t = Clock::now();
    const os2::HWND found = vrn::script::findTopLevelWindow(kNoSuchTitle);
    ours.push_back(msSince(t));
    benchmark::DoNotOptimize(found);
    if (found != 0) state.SkipWithError("a window matched a title none has");
  }
  const double oursMs = medianOf(ours), xdotoolMs = medianOf(yardstick);
  state.counters["ours_ms"] = oursMs;
  state.counters["xdotool_ms"] = xdotoolMs;
  state.counters["ratio"] = xdotoolMs > 0 ? oursMs / xdotoolMs : 0;
  vrn::releaseThreadResources();
}
BENCHMARK(BM_SelectNothingAmong200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "bench-" + std::to_string(getpid());
  os2::setObjectNamespace(ns.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library meets the display at its first window call: the display
  // and the choice of backend are in place before any benchmark runs.
  setenv("VRN_WINDOW_SYSTEM", "x11", 1);
  const char* wm = std::getenv("VRN_BENCH_WM");
  BenchDisplay d(wm != nullptr ? wm : "", kWindows);
  display = &d;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  display = nullptr;
  return 0;
}
