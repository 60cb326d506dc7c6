// What the accessibility code shares of libatspi, for its .cpp files only
// (GLib and D-Bus stay out of the backend's headers).
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_ATSPI_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_ATSPI_H_

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstdint>
#include <optional>

#include "platform/atspi/accessibility_bus.h"

namespace os2::atspi {

inline AtspiAccessible* atspi(void* p) { return static_cast<AtspiAccessible*>(p); }
// GErrors of libatspi's calls, freed with the holder.
struct CallError {
  GError* e = nullptr;
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() {
    if (e != nullptr) g_error_free(e);
  }
  GError** out() { return &e; }
};

// The object's states as the bus numbers them (bit n: state n). libatspi's
// own state query has no error to give and complains on standard error when
// the application is gone, so the package asks itself, on the same
// connection and with the same time-out.
inline std::optional<uint64_t> statesOf(AtspiAccessible* object) {
  const AtspiObject& o = object->parent;
  if (o.app == nullptr || o.app->bus == nullptr || o.app->bus_name == nullptr ||
      o.path == nullptr) {
    return std::nullopt;
  }
  DBusMessage* m = dbus_message_new_method_call(o.app->bus_name, o.path,
                                                "org.a11y.atspi.Accessible", "GetState");
  if (m == nullptr) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(
      o.app->bus, m, AccessibilityBus::kCallTimeoutMs, &error);
  dbus_message_unref(m);
  dbus_error_free(&error);
  if (reply == nullptr) return std::nullopt;
  std::optional<uint64_t> states;
  DBusMessageIter it, words;
  if (dbus_message_iter_init(reply, &it) &&
      dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY &&
      dbus_message_iter_get_element_type(&it) == DBUS_TYPE_UINT32) {
    dbus_message_iter_recurse(&it, &words);
    uint64_t bits = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
         ++word) {
      dbus_uint32_t v;
      dbus_message_iter_get_basic(&words, &v);
      bits |= uint64_t{v} << (32 * word);
      dbus_message_iter_next(&words);
    }
    states = bits;
  }
  dbus_message_unref(reply);
  return states;
}

inline bool hasState(uint64_t states, AtspiStateType s) { return ((states >> s) & 1) != 0; }

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_ATSPI_H_
