// How evenly played input arrives: a text is played into an in-memory desktop
// and the time between consecutive delivered messages is measured. Each
// message is due 20 ms after the window system first asked for it, so the
// intervals should sit at 20 ms; the counters give their median and 99th
// percentile (target on an idle machine: median 20 ms, p99 within 2 ms of
// it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "script/input_playback.h"
#include "support/own_namespace.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using Clock = std::chrono::steady_clock;

// The player traces every message on standard output; the benchmark's own
// report goes there too, so the trace is sent elsewhere while playing.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void BM_PlaybackInterval(benchmark::State& state) {
  os2::sim::Desktop desktop;
  desktop.install();
  os2::sim::WindowSpec spec;
  spec.name = "entry";
  spec.width = 200;
  spec.height = 100;
  const os2::HWND entry = desktop.createWindow(os2::HWND_DESKTOP, spec);
  os2::WinSetFocus(os2::HWND_DESKTOP, entry);

  std::vector<Clock::time_point> delivered;
  delivered.reserve(1024);
  desktop.setObserver([&](const os2::sim::Event& e) {
    if (e.kind == os2::sim::Event::Kind::Input) delivered.push_back(Clock::now());
  });

  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::vector<double> intervals;
  for (auto _ : state) {
    delivered.clear();
    {
      QuietStdout quiet;
      benchmark::DoNotOptimize(vrn::script::playKeys(text.c_str(), os2::KC_CHAR));
    }
    for (size_t i = 1; i < delivered.size(); ++i) {
      intervals.push_back(
          std::chrono::duration<double, std::milli>(delivered[i] - delivered[i - 1]).count());
    }
  }
  const double median = percentile(intervals, 0.5);
  const double p99 = percentile(intervals, 0.99);
  state.counters["intervals"] = static_cast<double>(intervals.size());
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = p99;
  state.counters["p99_over_median_ms"] = p99 - median;
  state.counters["min_ms"] = percentile(intervals, 0);

  desktop.setObserver(nullptr);
  vrn::releaseThreadResources();
  desktop.uninstall();
}
// 60 characters: 120 messages, about 2.4 s a playback.
BENCHMARK(BM_PlaybackInterval)
    ->Arg(60)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!vrn::bench::initializeInOwnNamespace(&argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
