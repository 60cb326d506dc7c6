// The accessibility bus (AT-SPI) of the process, through libatspi.
//
// GTK and Qt applications publish their controls on the accessibility bus
// that desktop sessions start. The bus is found the way the toolkits find
// it: AT_SPI_BUS_ADDRESS, else the AT_SPI_BUS property of the display's root
// window, else org.a11y.Bus on the session bus. Where none of them answers
// (no session bus, no bus launcher, a stale address), the process has no
// accessibility and the X11 backend sees X windows only; VRN_DEBUG asks for
// one line on standard error saying so. The decision is made once per
// process, at the first question about a window's controls, never at open:
// scripts that name no controls never touch the bus. A session bus is never
// started on the process's behalf (no D-Bus autolaunch).
//
// libatspi keeps one connection per process and is not thread-safe: every
// call into it is made with lock() held. Method calls wait at most
// kCallTimeoutMs for an answer, so a hung application holds a script up for
// about that long per call, not for good. The bus's signals are taken off
// the connection on a main context of the package's own (pump()), so they
// neither pile up nor run inside a host's own GLib loop.
//
// Failure: nothing throws; reachable() false means "behave as without it".
#ifndef VRN_PLATFORM_X11_ACCESSIBILITY_BUS_H_
#define VRN_PLATFORM_X11_ACCESSIBILITY_BUS_H_

#include <xcb/xcb.h>

#include <mutex>
#include <string>

namespace os2::x11 {

class AccessibilityBus {
 public:
  static constexpr int kCallTimeoutMs = 1000;
  // An application that is only now registering gets longer.
  static constexpr int kStartupTimeoutMs = 3000;

  // The process's one bus.
  static AccessibilityBus& instance();

  // Whether the bus answers; probed at the first call (root: the display's
  // root window, for the AT_SPI_BUS property). Takes lock() itself.
  bool reachable(xcb_connection_t* conn, xcb_window_t root);

  // Takes the signals that have arrived off the connection. With lock() held.
  void pump();

  std::recursive_mutex& lock() { return mu_; }

  // VRN_DEBUG set to anything but "" or "0".
  static bool diagnostics();
  // One line "vrnuser: TEXT" on standard error when diagnostics() asks.
  static void say(const std::string& text);

 private:
  AccessibilityBus() = default;
  // The address of the accessibility bus, or "" with `why` filled.
  std::string findAddress(xcb_connection_t* conn, xcb_window_t root, std::string* why);
  bool connect(xcb_connection_t* conn, xcb_window_t root, std::string* why);

  std::recursive_mutex mu_;
  bool probed_ = false;
  bool reachable_ = false;
  void* context_ = nullptr;  // GMainContext*, kept out of this header
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_ACCESSIBILITY_BUS_H_
