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
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/own_namespace.h"
#include "support/selection_walk.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace {

using vrn::bench::Clock;
using vrn::bench::runProcess;
using vrn::bench::startProcess;
using vrn::bench::stopProcess;
using vrn::bench::usable;

constexpr int kWindows = 200;

std::string fixtureProgram() {
  if (const char* env = std::getenv("VRN_X11_FIXTURE")) return env;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tests/platform/x11/backend/fixture/vrn-x11-fixture")
      .string();
}

// Xvfb on a display of its own (-displayfd), a window manager when asked,
// and the fixture's windows; all of it ends with the object.
class BenchDisplay {
 public:
  BenchDisplay() {
    const std::string fixture = fixtureProgram();
    if (access(fixture.c_str(), X_OK) != 0) {
      why_ = "no " + fixture + " (build the target vrn-x11-fixture, or set VRN_X11_FIXTURE)";
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why_ = "pipe failed";
      return;
    }
    server_ = startProcess(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
        fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 15000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    const char* wm = std::getenv("VRN_BENCH_WM");
    if (wm != nullptr && std::strcmp(wm, "openbox") == 0) {
      // The system's configuration, never the user's own.
      manager_ = startProcess({"env", "XDG_CONFIG_HOME=/nonexistent", "openbox", "--sm-disable"});
      if (!managerUp()) {
        why_ = "openbox did not start";
        return;
      }
    }
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("vrn-bench-x11-" + std::to_string(getpid()) + ".log"))
                                .string();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The fixture's "ready" line says all its windows are mapped.
    fixture_ = startProcess(
        {fixture, "--many", std::to_string(kWindows), "--title-prefix", "bench"}, -1, out);
    close(out);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!ready(log) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready(log)) why_ = "the fixture's windows did not come up";
    std::remove(log.c_str());
  }
  ~BenchDisplay() {
    stopProcess(fixture_);
    stopProcess(manager_);
    stopProcess(server_);
  }

  // Empty when the display is up.
  const std::string& why() const { return why_; }

 private:
  // Openbox names its check window before it has finished starting, and
  // may lose the windows mapped in between: it is up once it has framed a
  // probe window (whose map request is repeated in case it was lost).
  bool managerUp() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    bool up = false;
    for (int i = 0; a != nullptr && !up && i < 500; ++i) {
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      up = r != nullptr && xcb_get_property_value_length(r) == 4;
      std::free(r);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::free(a);
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int i = 0; up && !framed && i < 500; ++i) {
      if (i % 10 == 0) xcb_map_window(c, probe);
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
      framed = t != nullptr && t->parent != root;
      std::free(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_destroy_window(c, probe);
    xcb_disconnect(c);
    return framed;
  }
  static bool ready(const std::string& log) {
    FILE* f = std::fopen(log.c_str(), "r");
    if (f == nullptr) return false;
    char line[256];
    bool seen = false;
    while (!seen && std::fgets(line, sizeof line, f) != nullptr) {
      seen = std::strcmp(line, "ready\n") == 0;
    }
    std::fclose(f);
    return seen;
  }
  std::string why_, display_;
  pid_t server_ = -1, manager_ = -1, fixture_ = -1;
};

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
  BenchDisplay d;
  display = &d;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  display = nullptr;
  return 0;
}
