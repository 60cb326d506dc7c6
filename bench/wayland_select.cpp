// How fast a window selection walks a real Wayland desktop. A private
// headless sway shows 200 native top-levels (one client of ours,
// vrn-bench-toplevels, on xdg-shell), and the selection looks for a title
// none of them has, so it walks them all: the walk VORNA_SELECT_WINDOW makes
// (findTopLevelWindow), on the Wayland backend in this process. The
// yardstick is the same question asked through sway's IPC as a script would
// ask it: `swaymsg -t get_tree` run as a process, its tree parsed and every
// window's title compared. Counters: ours_ms and swaymsg_ms (medians), and
// ratio = ours / swaymsg; the goal is a ratio of 0.5 or less.
//
// A second benchmark times what a playback's fresh keymap costs the client:
// from the keymap's arrival at the client to the first key that reaches it
// (keymap_to_key_ms, the median of several playbacks, each with a keyboard
// and keymap of its own).
//
// Run as root, the compositor and its client run as an unprivileged user
// (tests/support/sway.h). The client is looked for next to this program, or
// at VRN_BENCH_TOPLEVELS.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/input_playback.h"
#include "support/child_process.h"
#include "support/own_namespace.h"
#include "support/ratio_reporter.h"
#include "support/selection_walk.h"
#include "support/spawn.h"
#include "support/sway.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace {

using vrn::bench::Clock;
using vrn::bench::median;
using vrn::bench::usable;

constexpr int kWindows = 200;
constexpr int kKeyRuns = 8;
// How long the backend may take to hear of every window.
constexpr int kSeeAllMs = 10000;

std::string clientProgram() {
  if (const char* env = std::getenv("VRN_BENCH_TOPLEVELS")) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "vrn-bench-toplevels").string();
}

// The desktop and the client's windows; `why` is empty when both are up.
struct BenchDesktop {
  std::unique_ptr<vrntest::SwaySession> sway;
  std::string clientLog, why;

  BenchDesktop() {
    const std::string client = clientProgram();
    if (access(client.c_str(), X_OK) != 0) {
      why = "no " + client + " (build the target vrn-bench-toplevels, or set VRN_BENCH_TOPLEVELS)";
      return;
    }
    try {
      sway = std::make_unique<vrntest::SwaySession>();
    } catch (const std::exception& e) {
      why = e.what();
      return;
    }
    clientLog = sway->tempPath("client.log");
    sway->startClient({client, std::to_string(kWindows), "bench"}, {}, clientLog);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (vrntest::readFile(clientLog).find("ready\n") == std::string::npos) {
      if (Clock::now() > deadline) {
        why = "the client's windows did not come up" + vrntest::logTail(clientLog);
        return;
      }
      vrntest::sleepMs(20);
    }
  }
};

BenchDesktop* desktop = nullptr;

// What the closing lines print; empty where a benchmark did not run.
std::optional<vrn::bench::WalkFigures> walk;
std::vector<double> keyDelays;

// The yardstick's question: whether any window of sway's tree is titled
// `title`; nullopt when swaymsg did not answer with a tree.
std::optional<bool> swaymsgHasTitle(const std::string& title) {
  int status = -1;
  const std::string out = vrn::bench::processOutput(
      {"swaymsg", "-s", desktop->sway->ipcSocket(), "-r", "-t", "get_tree"}, &status);
  const nlohmann::json tree = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || !tree.is_object()) return std::nullopt;
  for (const nlohmann::json& w : vrntest::SwaySession::windowsOf(tree)) {
    if (w.value("name", "") == title) return true;
  }
  return false;
}

void BM_SelectNothingAmong200(benchmark::State& state) {
  if (!usable(state, desktop->why)) return;
  const std::string last = "bench " + std::to_string(kWindows);
  vrn::bench::SelectionSetup setup(last, "Wayland", kSeeAllMs);
  if (!usable(state, setup.why)) return;
  // The yardstick must see the windows too.
  if (swaymsgHasTitle(last) != true) {
    state.SkipWithError("swaymsg does not see the client's windows");
    return;
  }
  vrn::bench::WalkFigures figures;
  vrn::bench::compareWalk(
      state, "swaymsg", [] { return swaymsgHasTitle(vrn::bench::kNoSuchTitle) == false; },
      &figures);
  if (!state.error_occurred()) walk = figures;
}
BENCHMARK(BM_SelectNothingAmong200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first keymap the client received after `from` bytes of its log, and
// the first key press after that keymap (CLOCK_MONOTONIC, ns).
struct KeyTimes {
  long long keymap = -1, key = -1;
};
KeyTimes keyTimesAfter(size_t from) {
  const std::string log = vrntest::readFile(desktop->clientLog);
  std::istringstream lines(from < log.size() ? log.substr(from) : "");
  KeyTimes t;
  std::string word;
  long long ns = 0;
  for (std::string line; std::getline(lines, line) && t.key < 0;) {
    std::istringstream in(line);
    if (!(in >> word >> ns)) continue;
    if (word == "keymap" && t.keymap < 0) t.keymap = ns;
    if (word == "key" && t.keymap >= 0) t.key = ns;
  }
  return t;
}

void BM_KeymapToFirstKey(benchmark::State& state) {
  if (!usable(state, desktop->why)) return;
  vrn::bench::SelectionSetup setup("bench " + std::to_string(kWindows), "Wayland", kSeeAllMs);
  if (!usable(state, setup.why)) return;
  std::vector<double> delays;
  for (auto _ : state) {
    for (int i = 0; i < kKeyRuns; ++i) {
      const size_t from = vrntest::readFile(desktop->clientLog).size();
      if (vrn::script::playKeys("k", os2::KC_CHAR) != vrn::script::kPlayed) {
        state.SkipWithError("the playback failed");
        return;
      }
      // The playback's pause lets the client read the key before it returns;
      // a little more for the log line to be written.
      KeyTimes t;
      for (int wait = 0; wait < 50 && (t = keyTimesAfter(from)).key < 0; ++wait) {
        vrntest::sleepMs(10);
      }
      if (t.key < 0) {
        state.SkipWithError(t.keymap < 0 ? "the client received no keymap"
                                         : "the client received no key after the keymap");
        return;
      }
      delays.push_back(static_cast<double>(t.key - t.keymap) / 1e6);
    }
  }
  state.counters["keymap_to_key_ms"] = median(delays);
  state.counters["min_ms"] = vrn::bench::minimum(delays);
  state.counters["max_ms"] = *std::max_element(delays.begin(), delays.end());
  keyDelays = delays;
}
BENCHMARK(BM_KeymapToFirstKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (!vrn::bench::initializeInOwnNamespace(&argc, argv)) return 1;
  BenchDesktop d;
  desktop = &d;
  // The library meets the desktop at its first window call: the compositor
  // and the choice of backend are in place before any benchmark runs.
  if (d.sway) {
    setenv("WAYLAND_DISPLAY", d.sway->socket().c_str(), 1);
    setenv("SWAYSOCK", d.sway->ipcSocket().c_str(), 1);
  }
  unsetenv("DISPLAY");
  setenv("VRN_TRACE", "0", 1);
  setenv("VRN_WINDOW_SYSTEM", "wayland", 1);
  benchmark::RunSpecifiedBenchmarks();
  if (walk) {
    std::printf(
        "select among %d: ours %.3f ms, swaymsg -t get_tree %.3f ms, ratio %.4f (goal <= 0.5)\n",
        kWindows, walk->oursMs, walk->theirMs, walk->ratio);
  }
  if (!keyDelays.empty()) {
    std::printf("keymap to first key: median %.2f ms, min %.2f, max %.2f (%zu playbacks)\n",
                median(keyDelays), vrn::bench::minimum(keyDelays),
                *std::max_element(keyDelays.begin(), keyDelays.end()), keyDelays.size());
  }
  benchmark::Shutdown();
  desktop = nullptr;
  return 0;
}
