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

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/bench_display.h"
#include "support/child_process.h"
#include "support/own_namespace.h"
#include "support/selection_walk.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace {

using vrn::bench::BenchDisplay;
using vrn::bench::runProcess;
using vrn::bench::usable;

constexpr int kWindows = 200;

BenchDisplay* display = nullptr;

void BM_SelectNothingAmong200(benchmark::State& state) {
  if (!usable(state, display->why())) return;
  vrn::bench::SelectionSetup setup("bench " + std::to_string(kWindows), "X11", 0);
  if (!usable(state, setup.why)) return;
  const std::string pattern = std::string("^") + vrn::bench::kNoSuchTitle + "$";
  // 1: xdotool found nothing, as it should.
  vrn::bench::compareWalk(state, "xdotool", [&] {
    return runProcess({"xdotool", "search", "--name", pattern}) == 1;
  });
}
BENCHMARK(BM_SelectNothingAmong200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!vrn::bench::initializeInOwnNamespace(&argc, argv)) return 1;
  // The library meets the display at its first window call: the display
  // and the choice of backend are in place before any benchmark runs.
  setenv("VRN_WINDOW_SYSTEM", "x11", 1);
  const char* wm = std::getenv("VRN_BENCH_WM");
  BenchDisplay d(wm != nullptr && std::strcmp(wm, "openbox") == 0 ? "openbox" : "", kWindows);
  display = &d;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  display = nullptr;
  return 0;
}
