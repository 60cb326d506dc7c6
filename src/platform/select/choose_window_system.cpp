// Which window system a process uses when no desktop has been installed,
// decided once, at its first window call. This is the one file that knows
// every backend: the window-system layer below it knows none, and a program
// that links installed_only.cpp instead links none.
//
//   a desktop installed in code      that one (the dispatcher asks it first)
//   VRN_WINDOW_SYSTEM=wayland        the compositor named by WAYLAND_DISPLAY
//   VRN_WINDOW_SYSTEM=x11            the display named by DISPLAY
//   VRN_WINDOW_SYSTEM=sim            an in-memory desktop built from the
//                                    description in VRN_DESKTOP
//   VRN_WINDOW_SYSTEM=none           none
//   unset                            Wayland when WAYLAND_DISPLAY is set and
//                                    the compositor offers what the backend
//                                    needs; else X11 when DISPLAY opens (in a
//                                    Wayland session that is XWayland, which
//                                    sees X clients only: VRN_DEBUG says so);
//                                    else none
// Without a window system WinInitialize fails as outside a PM session, and
// one line on standard error says why: from the setting, or from finding
// nothing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pm/backend.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/sim/desktop_description.h"
#if VRN_WITH_WAYLAND
#include "platform/wayland/wayland_backend.h"
#endif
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

#if VRN_WITH_X11
// Only the XWayland note is a diagnostic here.
bool diagnostics() {
  const std::string v = env("VRN_DEBUG");
  return !v.empty() && v != "0";
}
#endif

// The Wayland compositor of WAYLAND_DISPLAY, or null with `why` filled.
std::shared_ptr<WindowSystem> openWayland(std::string* why) {
#if VRN_WITH_WAYLAND
  return wayland::WaylandBackend::open(nullptr, why);
#else
  *why = "this build has no Wayland backend";
  return nullptr;
#endif
}

// The desktop of VRN_WINDOW_SYSTEM=sim lives as long as the process.
std::unique_ptr<sim::Desktop>& describedDesktop() {
  static std::unique_ptr<sim::Desktop> d;
  return d;
}

std::shared_ptr<WindowSystem> choose() {
  const std::string chosen = env("VRN_WINDOW_SYSTEM");
  if (chosen == "none") {
    say("VRN_WINDOW_SYSTEM=none; no window system (unset it to use WAYLAND_DISPLAY or DISPLAY)");
    return nullptr;
  }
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
  if (chosen == "wayland") {
    std::string why;
    std::shared_ptr<WindowSystem> w = openWayland(&why);
    if (!w) say("VRN_WINDOW_SYSTEM=wayland: " + why + "; no window system");
    return w;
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
    say("VRN_WINDOW_SYSTEM=" + chosen + " is none of wayland, x11, sim, none; no window system");
    return nullptr;
  }
  std::string waylandWhy;
  if (!env("WAYLAND_DISPLAY").empty()) {
    if (std::shared_ptr<WindowSystem> w = openWayland(&waylandWhy)) return w;
  } else {
    waylandWhy = "WAYLAND_DISPLAY is not set";
  }
  std::string x11Why;
#if VRN_WITH_X11
  if (std::shared_ptr<x11::X11Backend> x = x11::X11Backend::open(nullptr, &x11Why)) {
    if (!env("WAYLAND_DISPLAY").empty() && diagnostics()) {
      say("Wayland: " + waylandWhy +
          "; using X11 on DISPLAY (XWayland: native Wayland windows "
          "are not seen)");
    }
    return x;
  }
#else
  x11Why = "this build has no X11 backend";
#endif
  say("no window system found: Wayland: " + waylandWhy + "; X11: " + x11Why +
      " (set WAYLAND_DISPLAY to a wlroots compositor, DISPLAY to an X display, or "
      "VRN_WINDOW_SYSTEM to wayland, x11, sim or none)");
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
