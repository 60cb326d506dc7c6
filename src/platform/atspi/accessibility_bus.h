// The accessibility bus (AT-SPI) of the process, spoken to through libdbus.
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
// The process keeps one private connection to the bus, read only while the
// package waits for a reply or takes the signals off it (pump()): no thread
// and no main loop of its own, none of a host's. Once connected it tells the
// registry that it listens to the objects' changes (children, states,
// properties, places), which is what makes GTK applications publish those
// changes and their cache of objects (org.a11y.atspi.Cache) at all; the
// changes that touch what the tree keeps (children, objects added or
// removed, places, names, roles, and the states SHOWING, VISIBLE, DEFUNCT,
// SELECTED, EXPANDED, COLLAPSED; not the focus, values or texts) are then
// noted per application (takeChanged()) so that the tree can drop what it
// knows of an application that changed.
//
// Every call into it is made with lock() held.
//
// Failure: nothing throws; reachable() false means "behave as without it".
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_

#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/atspi/window_facts.h"

namespace os2::atspi {

class AccessibilityBus {
 public:
  // The process's one bus.
  static AccessibilityBus& instance();

  // Whether the bus answers; probed at the first call (`display` says where
  // the display publishes the bus). Takes lock() itself.
  bool reachable(WindowFacts& display);

  // The connection (a DBusConnection*, kept out of this header); null
  // before reachable() or where the bus is unreachable. With lock() held.
  void* connection() const { return connection_; }

  // Takes the signals that have arrived off the connection. With lock() held.
  void pump();
  // The applications (unique names) that announced a change since the last
  // call, and those that left the bus. With lock() held.
  std::unordered_set<std::string> takeChanged();
  std::unordered_set<std::string> takeGone();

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
  void listen();
  friend struct SignalFilter;
  void onSignal(void* message);  // DBusMessage*

  std::recursive_mutex mu_;
  bool probed_ = false;
  bool reachable_ = false;
  void* connection_ = nullptr;  // DBusConnection*, private, lives with the process
  std::unordered_set<std::string> changed_, gone_;
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_BUS_H_
