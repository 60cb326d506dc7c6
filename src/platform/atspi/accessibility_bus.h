// The accessibility bus (AT-SPI) of the process, through libatspi.
//
// GTK and Qt applications publish their controls on the accessibility bus
// that desktop sessions start. The bus is found the way the toolkits find
// it: AT_SPI_BUS_ADDRESS, else the address the display publishes (X11: the
// AT_SPI_BUS property of the root window), else org.a11y.Bus on the session
// bus. Where none of them answers
// (no session bus, no bus launcher, a stale address), the process has no
// accessibility and the backend sees its own windows only; VRN_DEBUG asks for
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
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_

#include <mutex>
#include <string>

#include "platform/atspi/window_facts.h"

namespace os2::atspi {

class AccessibilityBus {
 public:
  static constexpr int kCallTimeoutMs = 1000;
  // An application that is only now registering gets longer.
  static constexpr int kStartupTimeoutMs = 3000;

  // The process's one bus.
  static AccessibilityBus& instance();

  // Whether the bus answers; probed at the first call (`display` says where
  // the display publishes the bus). Takes lock() itself.
  bool reachable(WindowFacts& display);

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
  std::string findAddress(WindowFacts& display, std::string* why);
  bool connect(WindowFacts& display, std::string* why);

  std::recursive_mutex mu_;
  bool probed_ = false;
  bool reachable_ = false;
  void* context_ = nullptr;  // GMainContext*, kept out of this header
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_
