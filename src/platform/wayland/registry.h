// The compositor's globals that the backend uses, bound at open: the first
// seat, the outputs with their place in
// the layout, and the managers of the wlroots protocols (foreign top-levels,
// virtual keyboards, virtual pointers). Which of these a compositor offers
// decides what the backend can do there (compositor.h).
//
// Thread safety: written by the event thread with the connection's lock
// held; read with that lock held.
#ifndef VRN_PLATFORM_WAYLAND_REGISTRY_H_
#define VRN_PLATFORM_WAYLAND_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_registry;
struct wl_seat;
struct wl_output;
struct zwlr_foreign_toplevel_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_virtual_pointer_manager_v1;

namespace os2::wayland {

class Connection;

// One output: its place in the layout (compositor coordinates, origin top
// left) once its geometry and current mode have been told.
struct Output {
  wl_output* proxy = nullptr;
  uint32_t name = 0;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;  // of the current mode, in pixels
  int32_t scale = 1;
};

// The rectangle that holds every output (the layout's extent).
struct Extent {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

class Registry {
 public:
  // Binds the globals (two round trips on the caller's thread, before the
  // event thread starts); `onToplevelManager` is called with the manager
  // bound, to add its listener before any of its events are dispatched.
  Registry(Connection& conn,
           std::function<void(zwlr_foreign_toplevel_manager_v1*)> onToplevelManager);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  wl_seat* seat() const { return seat_; }
  // Whether the seat has a keyboard now (its last capabilities event): a
  // seat without one gains it with the first virtual keyboard, and every
  // client then has to ask for a keyboard of its own.
  bool seatHasKeyboard() const { return (seatCapabilities_ & kKeyboardCapability) != 0; }
  zwlr_foreign_toplevel_manager_v1* toplevelManager() const { return toplevels_; }
  zwp_virtual_keyboard_manager_v1* keyboardManager() const { return keyboards_; }
  zwlr_virtual_pointer_manager_v1* pointerManager() const { return pointers_; }
  const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }
  // The layout's extent; empty while no output has told its mode.
  Extent extent() const;

  // For the listeners (registry.cpp).
  void announce(uint32_t name, const char* interface, uint32_t version);
  void seatCapabilities(uint32_t capabilities) { seatCapabilities_ = capabilities; }
  void remove(uint32_t name);

 private:
  Connection& conn_;
  wl_registry* registry_ = nullptr;
  static constexpr uint32_t kKeyboardCapability = 2;  // WL_SEAT_CAPABILITY_KEYBOARD
  wl_seat* seat_ = nullptr;
  uint32_t seatCapabilities_ = 0;
  std::function<void(zwlr_foreign_toplevel_manager_v1*)> onToplevelManager_;
  zwlr_foreign_toplevel_manager_v1* toplevels_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_REGISTRY_H_
