/*
 * Finds the desktop's accessibility bus, connects to it privately and notes which applications
 * changed or left since the notes were last taken. The first call of reachable does the whole
 * set-up through connect, findAddress, openBus and listen, and its outcome is kept. After that
 * pump dispatches what has arrived, the filter hands each signal to onSignal, and onSignal adds
 * bus names to two sets that takeChanged and takeGone hand over and clear. The pump and take
 * functions lock nothing themselves, so threads sharing the bus must hold its lock around them.
 */
#include "platform/atspi/accessibility_bus.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/atspi/dbus_calls.h"

namespace os2::atspi {
namespace {

// How long the probe waits for each of the buses' own answers.
constexpr int kProbeTimeoutMs = 1000;

// libdbus wants a private connection closed before its last reference goes; unref alone is not
// enough.
struct CloseConnection {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using PrivateConnection = std::unique_ptr<DBusConnection, CloseConnection>;

// Holds one DBusError for its scope. Copying is barred because two holders would free the same
// strings.
class Error {
 public:
  Error() { dbus_error_init(&e_); }
  ~Error() { dbus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &e_; }
  bool set() const { return dbus_error_is_set(&e_); }
  // Gives "failed" when a call returned nothing without setting an error, as when call cannot
  // allocate its message.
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
  // With this flag on, libdbus would end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
  // The bus demands Hello as a connection's first message and drops a client that sends anything
  // else. On failure the holder closes the connection on return.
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
  static AccessibilityBus* bus = new AccessibilityBus();  // its connection lives with the process
  return *bus;
}

bool AccessibilityBus::diagnostics() {
  // Unset, empty and "0" mean off; any other text, even "false", means on.
  const std::string v = envText("VRN_DEBUG");
  return !v.empty() && v != "0";
}

void AccessibilityBus::say(const std::string& text) {
  if (diagnostics()) std::fprintf(stderr, "vrnuser: %s\n", text.c_str());
}

// Tries the environment, then the display, then the launcher on the session bus; the first
// non-empty address wins. An empty result normally comes with why filled, except when the launcher
// itself answers with an empty address, which connect words.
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
  // The text belongs to reply, so it is copied into the result before reply is released.
  return address == nullptr ? "" : address;
}

bool AccessibilityBus::connect(WindowFacts& display, std::string* why) {
  const std::string address = findAddress(display, why);
  if (address.empty()) {
    if (why->empty()) *why = "the accessibility bus has no address";
    return false;
  }
  PrivateConnection c = openBus(address, why);
  if (!c) {
    *why = "accessibility bus " + address + ": " + *why;
    return false;
  }
  // The holder gives up the connection here, so it is not closed on return. It must be stored
  // before listen, which reads connection_.
  connection_ = c.release();
  listen();
  return true;
}

// Bridges libdbus's C callback to the object passed as user data. Answering "not yet handled" even
// for signals that were used leaves them to other handlers.
struct SignalFilter {
  static DBusHandlerResult run(DBusConnection*, DBusMessage* m, void* bus) {
    if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL) {
      static_cast<AccessibilityBus*>(bus)->onSignal(m);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
};

void AccessibilityBus::onSignal(void* message) {
  auto* m = static_cast<DBusMessage*>(message);
  const char* interface = dbus_message_get_interface(m);
  if (interface == nullptr) return;
  // Only a unique name whose new owner is empty counts as gone: (":1.42", ":1.42", "") adds
  // ":1.42", while the same name appearing, ("", then ":1.42" as owner), does not.
  if (std::strcmp(interface, DBUS_INTERFACE_DBUS) == 0 &&
      dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                              DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
        name != nullptr && name[0] == ':' && after != nullptr && after[0] == '\0') {
      gone_.insert(name);
    }
    return;
  }
  if (std::strncmp(interface, "org.a11y.atspi.", 15) != 0) return;
  // Only what a snapshot holds: a control taking the focus, a value or a
  // text changing leave it as it was.
  if (dbus_message_is_signal(m, "org.a11y.atspi.Event.Object", "StateChanged") ||
      dbus_message_is_signal(m, "org.a11y.atspi.Event.Object", "PropertyChange")) {
    // The first argument says which state or property changed; "focused", for one, is not listed
    // and ends here. Children, bounds and cache signals skip this test and always count.
    DBusMessageIter it;
    const char* kind = nullptr;
    if (!dbus_message_iter_init(m, &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) {
      return;
    }
    dbus_message_iter_get_basic(&it, &kind);
    static constexpr const char* kTouching[] = {
        "showing",   "visible",         "defunct",           "selected",       "expanded",
        "collapsed", "accessible-name", "accessible-parent", "accessible-role"};
    bool touches = false;
    for (const char* k : kTouching) touches = touches || std::strcmp(kind, k) == 0;
    if (!touches) return;
  }
  // Changes are kept per application, not per object, so a burst from one sender leaves a single
  // entry.
  if (const char* sender = dbus_message_get_sender(m)) changed_.insert(sender);
}

void AccessibilityBus::listen() {
  auto* c = static_cast<DBusConnection*>(connection_);
  dbus_connection_add_filter(c, &SignalFilter::run, this, nullptr);
  // Match rules cost nothing to wait for: sent, not awaited.
  for (const char* rule :
       {"type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
        "type='signal',interface='org.a11y.atspi.Event.Object',member='BoundsChanged'",
        "type='signal',interface='org.a11y.atspi.Cache'",
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"}) {
    // The null error is what keeps libdbus from waiting, so a refused rule goes unnoticed.
    dbus_bus_add_match(c, rule, nullptr);
  }
  // Applications publish the changes (and GTK its cache) only while someone
  // listens; the registry tells them. Its answer is not awaited either.
  for (const char* event : {"object:children-changed", "object:state-changed",
                            "object:property-change", "object:bounds-changed"}) {
    Message m(dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                           "org.a11y.atspi.Registry", "RegisterEvent"));
    if (!m) continue;
    DBusMessageIter it, properties;
    const char* none = "";
    dbus_message_iter_init_append(m.get(), &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &event);
    // The property list is empty but must still be opened and closed, or the call would lack its
    // array argument.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &properties);
    dbus_message_iter_close_container(&it, &properties);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &none);
    dbus_message_set_no_reply(m.get(), TRUE);
    dbus_connection_send(c, m.get(), nullptr);
  }
  // Sending only queues the messages; the flush writes them out.
  dbus_connection_flush(c);
}

void AccessibilityBus::pump() {
  auto* c = static_cast<DBusConnection*>(connection_);
  if (c == nullptr) return;
  // Bounded: a flood of signals cannot keep a script here.
  dbus_connection_read_write(c, 0);
  // Each dispatch handles one message: with three queued, the first two answer "data remains" and
  // the third ends the loop. Whatever is left after 4096 stays queued for the next pump.
  for (int i = 0; i < 4096 && dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS; ++i) {
  }
}

// The exchange leaves an empty set behind, so a name is reported again only after a new signal.
std::unordered_set<std::string> AccessibilityBus::takeChanged() {
  return std::exchange(changed_, {});
}
std::unordered_set<std::string> AccessibilityBus::takeGone() { return std::exchange(gone_, {}); }

bool AccessibilityBus::reachable(WindowFacts& display) {
  std::lock_guard lock(mu_);
  if (!probed_) {
    // Set before the attempt, so a failure is final too: a bus started later is not found, and
    // later displays are not consulted. Through the session bus the probe makes three calls of up
    // to 1000 ms each, a delay that is thus paid once.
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

}  // namespace os2::atspi
