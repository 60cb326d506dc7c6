// What the display benchmarks share: a private Xvfb (-displayfd) with a
// window manager when asked and the tests' X client's windows
// (vrn-x11-fixture --many N) when asked, its processes started as every
// benchmark starts its own (child_process.h). The fixture is looked for next to
// the program's build tree, or at VRN_X11_FIXTURE.
#ifndef VRN_BENCH_SUPPORT_BENCH_DISPLAY_H_
#define VRN_BENCH_SUPPORT_BENCH_DISPLAY_H_

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace vrn::bench {

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::string fixtureProgram() {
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
  // `manager` "openbox" or "" (none); `windows` the fixture's windows (0:
  // no fixture).
  BenchDisplay(const std::string& manager, int windows) {
    const std::string fixture = fixtureProgram();
    if (windows > 0 && access(fixture.c_str(), X_OK) != 0) {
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
    if (manager == "openbox") {
      // The system's configuration, never the user's own.
      manager_ = startProcess({"env", "XDG_CONFIG_HOME=/nonexistent", "openbox", "--sm-disable"});
      if (!managerUp()) {
        why_ = "openbox did not start";
        return;
      }
    }
    if (windows <= 0) return;
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("vrn-bench-x11-" + std::to_string(getpid()) + ".log"))
                                .string();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The fixture's "ready" line says all its windows are mapped.
    fixture_ = startProcess({fixture, "--many", std::to_string(windows), "--title-prefix", "bench"},
                            -1, out);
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
  const std::string& name() const { return display_; }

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

}  // namespace vrn::bench

#endif  // VRN_BENCH_SUPPORT_BENCH_DISPLAY_H_
