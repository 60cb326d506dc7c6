#include "platform/atspi/accessibility_bus.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace os2::atspi {
namespace {

// How long the probe waits for each of the buses' own answers.
constexpr int kProbeTimeoutMs = 1000;

struct CloseConnection {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using PrivateConnection = std::unique_ptr<DBusConnection, CloseConnection>;

struct UnrefMessage {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

class Error {
 public:
  Error() { dbus_error_init(&e_); }
  ~Error() { dbus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &e_; }
  bool set() const { return dbus_error_is_set(&e_); }
  std::string text() const {
    return set() ? std::string(e_.name) + ": " + (e_.message ? e_.message : "") : "failed";
  }
  bool is(const char* name) const { return set() && std::strcmp(e_.name, name) == 0; }

 private:
  DBusError e_;
};

// A method call that waits at most kProbeTimeoutMs.
Message call(DBusConnection* c, const char* destination, const char* path, const char* interface,
             const char* method, Error* error) {
  Message m(dbus_message_new_method_call(destination, path, interface, method));
  if (!m) return nullptr;
  return Message(
      dbus_connection_send_with_reply_and_block(c, m.get(), kProbeTimeoutMs, error->get()));
}

// A private connection to `address` that the bus has welcomed (Hello), so
// that it can make calls; null with `why` filled.
PrivateConnection openBus(const std::string& address, std::string* why) {
  Error error;
  PrivateConnection c(dbus_connection_open_private(address.c_str(), error.get()));
  if (!c) {
    *why = error.text();
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
  if (!call(c.get(), DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello", &error)) {
    *why = error.text();
    return nullptr;
  }
  return c;
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

AccessibilityBus& AccessibilityBus::instance() {
  static AccessibilityBus* bus = new AccessibilityBus();  // lives as long as libatspi's state
  return *bus;
}

bool AccessibilityBus::diagnostics() {
  const std::string v = envText("VRN_DEBUG");
  return !v.empty() && v != "0";
}

void AccessibilityBus::say(const std::string& text) {
  if (diagnostics()) std::fprintf(stderr, "vrnuser: %s\n", text.c_str());
}

std::string AccessibilityBus::findAddress(WindowFacts& display, std::string* why) {
  if (std::string a = envText("AT_SPI_BUS_ADDRESS"); !a.empty()) return a;
  // A session that publishes the bus on the display.
  if (std::string a = display.busAddressOnDisplay(); !a.empty()) return a;
  const std::string session = envText("DBUS_SESSION_BUS_ADDRESS");
  if (session.empty()) {
    *why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return "";
  }
  PrivateConnection s = openBus(session, why);
  if (!s) {
    *why = "session bus: " + *why;
    return "";
  }
  Error error;
  Message reply =
      call(s.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error);
  const char* address = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_STRING, &address,
                                       DBUS_TYPE_INVALID)) {
    *why = error.is(DBUS_ERROR_SERVICE_UNKNOWN) ? "no accessibility bus launcher on the session bus"
                                                : "org.a11y.Bus: " + error.text();
    return "";
  }
  return address == nullptr ? "" : address;
}

bool AccessibilityBus::connect(WindowFacts& display, std::string* why) {
  const std::string address = findAddress(display, why);
  if (address.empty()) {
    if (why->empty()) *why = "the accessibility bus has no address";
    return false;
  }
  // A stale address (a bus that is gone) fails here rather than inside
  // libatspi, which would complain on standard error.
  if (!openBus(address, why)) {
    *why = "accessibility bus " + address + ": " + *why;
    return false;
  }
  if (atspi_init() > 1) {
    *why = "libatspi could not connect to the accessibility bus";
    return false;
  }
  atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
  auto* context = g_main_context_new();
  atspi_set_main_context(context);
  context_ = context;
  // libatspi asked the session bus for the address on a shared connection,
  // which ends the process when the session bus goes; a script outlives it.
  if (!envText("DBUS_SESSION_BUS_ADDRESS").empty()) {
    Error error;
    if (DBusConnection* s = dbus_bus_get(DBUS_BUS_SESSION, error.get())) {
      dbus_connection_set_exit_on_disconnect(s, FALSE);
      dbus_connection_unref(s);
    }
  }
  return true;
}

bool AccessibilityBus::reachable(WindowFacts& display) {
  std::lock_guard lock(mu_);
  if (!probed_) {
    probed_ = true;
    std::string why;
    reachable_ = connect(display, &why);
    if (!reachable_) {
      say("no accessibility bus: " + why +
          "; controls of GTK and Qt applications are not seen, windows only");
    }
  }
  return reachable_;
}

void AccessibilityBus::pump() {
  auto* context = static_cast<GMainContext*>(context_);
  if (context == nullptr) return;
  // Bounded: a flood of signals cannot keep a script here.
  for (int i = 0; i < 256 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

}  // namespace os2::atspi
