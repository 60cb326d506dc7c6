// How fast controls of GTK applications are found through the accessibility
// bus, and a window selected and activated, against the Python tools a user
// would otherwise script with, in the same run on the same display: a
// private Xvfb with openbox, its own session and accessibility bus, and GTK
// forms of 50 and 100 controls (tests' form_app.py).
//   warm lookup     VORNA_SET_FOCUS('61:20') on the 50-control form (the
//                   lookup, the focus, the pointer), in this process, warm;
//                   against a pyatspi walk to the 20th showing text field and
//                   its grab_focus, warm, in one Python process
//   first entry     VORNA_SET_FOCUS('61') on the 100-control form, likewise
//   inspect         vrn-inspect of the 50-control form against a pyatspi dump
//                   of its tree, each as a process
//   select+activate the last of 200 X11 windows (vrn-x11-fixture) selected
//                   by title and activated, in turn with the one before it,
//                   against a python-xlib search and activation
// Each prints ours_ms, peer_ms and ratio = ours / peer (medians); the goals
// are 0.5, 0.3, 0.5 and 0.15.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/control_lookup.h"
#include "script/focus_commands.h"
#include "script/rexx_entry.h"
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
using vrn::bench::startProcess;
using vrn::bench::stopProcess;

constexpr int kRounds = 15;
constexpr int kWindows = 200;

std::filesystem::path buildTree() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}
std::filesystem::path sourceTree() {
  if (const char* env = std::getenv("VRN_SOURCE_DIR")) return env;
  return VRN_SOURCE_DIR;
}

// What a command printed on its standard output, or "" when it failed.
std::string output(const std::vector<std::string>& args) {
  int status = -1;
  std::string text = vrn::bench::processOutput(args, &status);
  return status == 0 ? text : "";
}

// A session bus with the accessibility bus launcher in it, as the tests
// start one; it ends with the object.
class BenchSession {
 public:
  BenchSession() {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("vrn-bench-session-" + std::to_string(getpid())))
            .string();
    std::remove(file.c_str());
    const char* launcher = access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0
                               ? "/usr/libexec/at-spi-bus-launcher"
                               : "/usr/lib/at-spi2-core/at-spi-bus-launcher";
    unsetenv("AT_SPI_BUS_ADDRESS");
    session_ =
        startProcess({"dbus-run-session", "--", "sh", "-c",
                      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.part\" && mv \"$0.part\" \"$0\" "
                      "&& exec \"$1\" --launch-immediately",
                      file, launcher});
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (address_.empty() && Clock::now() < deadline) {
      std::ifstream in(file);
      std::getline(in, address_);
      if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::remove(file.c_str());
    while (!address_.empty() && Clock::now() < deadline) {
      if (!output({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                   "string:org.a11y.Bus"})
               .empty()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        up_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~BenchSession() {
    for (pid_t& p : apps_) stopProcess(p);
    stopProcess(session_);
  }
  bool up() const { return up_; }
  // Starts a GTK form of `controls` controls titled `title`.
  void form(const std::string& title, int controls) {
    apps_.push_back(startProcess({"/usr/bin/python3",
                                  (sourceTree() / "tests/platform/atspi/form_app.py").string(),
                                  title, "form", std::to_string(controls)}));
  }

 private:
  pid_t session_ = -1;
  std::vector<pid_t> apps_;
  std::string address_;
  bool up_ = false;
};

BenchDisplay* display = nullptr;
BenchSession* session = nullptr;

bool setUp(benchmark::State& state) {
  if (!display->why().empty() || !session->up()) {
    state.SkipWithError(!display->why().empty() ? display->why().c_str()
                                                : "no accessibility bus came up");
    return false;
  }
  vrn::initThreadResources(1);
  if (vrn::threadHab() == 0) {
    state.SkipWithError("no window system: the X11 backend did not start");
    return false;
  }
  return true;
}

void report(benchmark::State& state, const std::vector<double>& ours, double peerMs,
            const char* what) {
  const double oursMs = medianOf(ours);
  state.counters["ours_ms"] = oursMs;
  state.counters["peer_ms"] = peerMs;
  state.counters["ratio"] = peerMs > 0 ? oursMs / peerMs : 0;
  std::printf("ratio %s: %.3f (ours %.3f ms, peer %.3f ms)\n", what,
              peerMs > 0 ? oursMs / peerMs : 0, oursMs, peerMs);
}

// VORNA_SET_FOCUS(spec) on the window titled `title`, as the package does
// it: the lookup, the focus, the pointer onto the control.
bool setFocus(const char* spec) {
  const os2::HWND target = vrn::script::findControl(spec);
  if (target == 0) return false;
  os2::WinSetFocus(os2::HWND_DESKTOP, target);
  vrn::script::movePointerInto(target, -50, -50);
  return true;
}

void lookup(benchmark::State& state, const char* title, const char* spec, int n, const char* what) {
  if (!setUp(state)) return;
  vrn::script::selectedWindow = vrn::script::findTopLevelWindow(title);
  bool found = false;
  // The form registers on the bus a moment after its window appears.
  for (int i = 0; i < 200 && !(found = setFocus(spec)); ++i) {
    os2::DosSleep(50);
    vrn::script::selectedWindow = vrn::script::findTopLevelWindow(title);
  }
  if (!found) {
    state.SkipWithError("the form's control is not found");
    return;
  }
  const std::string peer =
      output({"/usr/bin/python3", (sourceTree() / "bench/support/yardstick.py").string(), "lookup",
              title, "61", std::to_string(n), std::to_string(kRounds)});
  if (peer.empty()) {
    state.SkipWithError("the pyatspi yardstick did not run");
    return;
  }
  std::vector<double> ours;
  for (auto _ : state) {
    const auto t = Clock::now();
    if (!setFocus(spec)) state.SkipWithError("the control went");
    ours.push_back(msSince(t));
  }
  report(state, ours, std::stod(peer), what);
  vrn::releaseThreadResources();
}

void BM_WarmLookup(benchmark::State& state) {
  lookup(state, "Vrn Form 50", "61:20", 20, "warm lookup 61:20 / pyatspi");
}
BENCHMARK(BM_WarmLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_FirstEntry(benchmark::State& state) {
  lookup(state, "Vrn Form 100", "61", 1, "first entry of 100 / pyatspi");
}
BENCHMARK(BM_FirstEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_Inspect(benchmark::State& state) {
  if (!setUp(state)) return;
  const std::string inspect = (buildTree() / "tools/vrn-inspect/vrn-inspect").string();
  const std::string yardstick = (sourceTree() / "bench/support/yardstick.py").string();
  std::vector<double> ours, peer;
  for (auto _ : state) {
    auto t = Clock::now();
    if (output({inspect, "Vrn Form 50"}).empty()) state.SkipWithError("vrn-inspect failed");
    ours.push_back(msSince(t));
    t = Clock::now();
    if (output({"/usr/bin/python3", yardstick, "dump", "Vrn Form 50"}).empty()) {
      state.SkipWithError("the pyatspi dump failed");
    }
    peer.push_back(msSince(t));
  }
  report(state, ours, medianOf(peer), "vrn-inspect / pyatspi dump");
  vrn::releaseThreadResources();
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void BM_SelectAndActivateLastOf200(benchmark::State& state) {
  if (!setUp(state)) return;
  const std::string last = "bench " + std::to_string(kWindows);
  const std::string before = "bench " + std::to_string(kWindows - 1);
  if (vrn::script::findTopLevelWindow(last.c_str()) == 0) {
    state.SkipWithError("the selection does not see the fixture's windows");
    return;
  }
  const std::string peer =
      output({"/usr/bin/python3", (sourceTree() / "bench/support/yardstick.py").string(), "xselect",
              last, before, std::to_string(kRounds)});
  if (peer.empty()) {
    state.SkipWithError("the python-xlib yardstick did not run");
    return;
  }
  std::vector<double> ours;
  int round = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    const os2::HWND w = vrn::script::findTopLevelWindow((round++ % 2 == 0 ? last : before).c_str());
    if (w == 0 || !os2::WinSetFocus(os2::HWND_DESKTOP, w)) state.SkipWithError("not activated");
    ours.push_back(msSince(t));
  }
  report(state, ours, std::stod(peer), "select+activate last of 200 / python-xlib");
  vrn::releaseThreadResources();
}
BENCHMARK(BM_SelectAndActivateLastOf200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  const std::string ns = "bench-" + std::to_string(getpid());
  os2::setObjectNamespace(ns.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("VRN_WINDOW_SYSTEM", "x11", 1);
  BenchDisplay d("openbox", kWindows);
  display = &d;
  BenchSession s;
  session = &s;
  if (s.up()) {
    s.form("Vrn Form 50", 50);
    s.form("Vrn Form 100", 100);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  session = nullptr;
  display = nullptr;
  return 0;
}
