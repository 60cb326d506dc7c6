// Which window system a process uses when no desktop has been installed,
// decided once, at its first window call. This is the one file that knows
// every backend: the window-system layer below it knows none, and a program
// that links installed_only.cpp instead links none.
//
//   VRN_WINDOW_SYSTEM=x11            the display named by DISPLAY
//   VRN_WINDOW_SYSTEM=sim            an in-memory desktop built from the
//                                    description in VRN_DESKTOP
//   VRN_WINDOW_SYSTEM=none           none
//   unset                            X11 when DISPLAY is set and opens, else none
// Without a window system WinInitialize fails as on a machine without PM, and
// one line on standard error first says why, so that the fatal report that
// follows can be understood.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pm/backend.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/sim/desktop_description.h"
#if VRN_WITH_X11
#include "platform/x11/x11_backend.h"
#endif

namespace os2::pm {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "vrnuser: %s\n", line.c_str()); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The desktop of VRN_WINDOW_SYSTEM=sim lives as long as the process.
std::unique_ptr<sim::Desktop>& describedDesktop() {
  static std::unique_ptr<sim::Desktop> d;
  return d;
}

std::shared_ptr<WindowSystem> choose() {
  const std::string chosen = env("VRN_WINDOW_SYSTEM");
  if (chosen == "none") return nullptr;
  if (chosen == "sim") {
    const std::string file = env("VRN_DESKTOP");
    if (file.empty()) {
      say("VRN_WINDOW_SYSTEM=sim needs VRN_DESKTOP=FILE.json; no window system");
      return nullptr;
    }
    std::string error;
    describedDesktop() = sim::loadDesktop(file, &error);
    if (!describedDesktop()) {
      say(error + "; no window system");
      return nullptr;
    }
    // An installed desktop is the window system of the process from now on.
    describedDesktop()->install();
    return activeWindowSystem();
  }
  if (chosen == "x11") {
#if VRN_WITH_X11
    std::string why;
    std::shared_ptr<x11::X11Backend> x = x11::X11Backend::open(nullptr, &why);
    if (!x) say("VRN_WINDOW_SYSTEM=x11: " + why + "; no window system");
    return x;
#else
    say("VRN_WINDOW_SYSTEM=x11: this build has no X11 backend; no window system");
    return nullptr;
#endif
  }
  if (!chosen.empty()) {
    say("VRN_WINDOW_SYSTEM=" + chosen + " is none of x11, sim, none; no window system");
    return nullptr;
  }
#if VRN_WITH_X11
  std::string why;
  if (std::shared_ptr<x11::X11Backend> x = x11::X11Backend::open(nullptr, &why)) return x;
  say("no window system found: " + why +
      " (set DISPLAY to an X display, or VRN_WINDOW_SYSTEM to x11, sim or none)");
#else
  say("no window system found: this build has no X11 backend (set VRN_WINDOW_SYSTEM to sim or "
      "none)");
#endif
  return nullptr;
}

}  // namespace

std::shared_ptr<WindowSystem> defaultWindowSystem() {
  static std::once_flag once;
  static std::shared_ptr<WindowSystem> chosen;
  std::call_once(once, [] { chosen = choose(); });
  return chosen;
}

}  // namespace os2::pm
