/*
 * Binds the compositor's globals and keeps what they tell current. Registry and seat events reach
 * the Registry through C callbacks that carry it as their data pointer; output events write
 * straight into the Output they were registered with. The constructor makes two round trips, one
 * to learn and bind the globals, one to receive what the bound objects send. From then on extent()
 * works out the layout's rectangle afresh at each call from the outputs' positions, modes and
 * scales.
 */
#include "platform/wayland/registry.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "platform/wayland/connection.h"
#include "platform/wayland/protocols/foreign-toplevel.h"
#include "platform/wayland/protocols/virtual-keyboard.h"
#include "platform/wayland/protocols/virtual-pointer.h"

namespace os2::wayland {
namespace {

// The versions we speak: what our descriptions hold.
constexpr uint32_t kSeatVersion = 1;
constexpr uint32_t kOutputVersion = 2;  // scale and done
constexpr uint32_t kToplevelVersion = 3;
constexpr uint32_t kKeyboardVersion = 1;
constexpr uint32_t kPointerVersion = 2;

void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  static_cast<Registry*>(data)->announce(name, interface, version);
}

void globalRemove(void* data, wl_registry*, uint32_t name) {
  static_cast<Registry*>(data)->remove(name);
}

const wl_registry_listener kRegistryListener = {global, globalRemove};

void seatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  static_cast<Registry*>(data)->seatCapabilities(capabilities);
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}

void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* o = static_cast<Output*>(data);
  o->width = width;
  o->height = height;
}

void outputDone(void*, wl_output*) {}

// extent() divides by the scale, so a factor of 0 or less is stored as 1.
void outputScale(void* data, wl_output*, int32_t factor) {
  static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

void outputText(void*, wl_output*, const char*) {}

// The last two slots, name and description, came with version 4 of wl_output; outputs bound at
// version 2 at most do not send them.
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputText, outputText};

// Binding above the offered version is a protocol error, so the lower one is taken: 4 offered and
// 2 wanted binds 2, 1 offered binds 1.
template <typename T>
T* bind(wl_registry* r, uint32_t name, const wl_interface* iface, uint32_t offered,
        uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(r, name, iface, std::min(offered, wanted)));
}

}  // namespace

Registry::Registry(Connection& conn,
                   std::function<void(zwlr_foreign_toplevel_manager_v1*)> onToplevelManager)
    : conn_(conn), onToplevelManager_(std::move(onToplevelManager)) {
  registry_ = wl_display_get_registry(conn_.display());
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The globals, then what binding them told (outputs' modes, top-levels).
  conn_.roundtripNow();
  conn_.roundtripNow();
}

Registry::~Registry() {
  for (auto& o : outputs_) wl_output_destroy(o->proxy);
  if (toplevels_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(toplevels_);
  if (keyboards_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
  if (pointers_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
}

// The null checks keep the first seat and the first manager of each kind and ignore later ones,
// while each announced output is added.
void Registry::announce(uint32_t name, const char* interface, uint32_t version) {
  const std::string_view i = interface;
  if (i == wl_seat_interface.name && seat_ == nullptr) {
    seat_ = bind<wl_seat>(registry_, name, &wl_seat_interface, version, kSeatVersion);
    wl_seat_add_listener(seat_, &kSeatListener, this);
  } else if (i == wl_output_interface.name) {
    auto o = std::make_unique<Output>();
    o->name = name;
    o->proxy = bind<wl_output>(registry_, name, &wl_output_interface, version, kOutputVersion);
    // The listener keeps this raw pointer, so the Output lives on the heap and stays put when
    // outputs_ grows.
    wl_output_add_listener(o->proxy, &kOutputListener, o.get());
    outputs_.push_back(std::move(o));
  } else if (i == zwlr_foreign_toplevel_manager_v1_interface.name && toplevels_ == nullptr) {
    toplevels_ = bind<zwlr_foreign_toplevel_manager_v1>(
        registry_, name, &zwlr_foreign_toplevel_manager_v1_interface, version, kToplevelVersion);
    // Runs while the global event is being dispatched, so the manager's listener is in place
    // before the second round trip brings its top-levels.
    if (onToplevelManager_) onToplevelManager_(toplevels_);
  } else if (i == zwp_virtual_keyboard_manager_v1_interface.name && keyboards_ == nullptr) {
    keyboards_ = bind<zwp_virtual_keyboard_manager_v1>(
        registry_, name, &zwp_virtual_keyboard_manager_v1_interface, version, kKeyboardVersion);
  } else if (i == zwlr_virtual_pointer_manager_v1_interface.name && pointers_ == nullptr) {
    pointers_ = bind<zwlr_virtual_pointer_manager_v1>(
        registry_, name, &zwlr_virtual_pointer_manager_v1_interface, version, kPointerVersion);
  }
}

void Registry::remove(uint32_t name) {
  // Outputs come and go with monitors; the other globals stay for the
  // compositor's life.
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
    if ((*it)->name == name) {
      // The proxy goes first, because its listener data is the Output that erase frees.
      wl_output_destroy((*it)->proxy);
      outputs_.erase(it);
      return;
    }
  }
}

// Outputs without a usable mode are left out. A 1920x1080 output at (0, 0) beside a 3840x2160 one
// at (1920, 0) with scale 2 counts as two of 1920x1080, which gives 3840x1080 at (0, 0).
Extent Registry::extent() const {
  bool any = false;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& o : outputs_) {
    if (o->width <= 0 || o->height <= 0) continue;
    // Logical size: a scaled output covers fewer layout pixels.
    const int32_t w = o->width / o->scale, h = o->height / o->scale;
    // The first usable output sets the bounds outright; growing them from 0 would pull the origin
    // into a layout whose only output sits at x = 1920.
    if (!any) {
      x0 = o->x, y0 = o->y, x1 = o->x + w, y1 = o->y + h;
      any = true;
    } else {
      x0 = std::min(x0, o->x), y0 = std::min(y0, o->y);
      x1 = std::max(x1, o->x + w), y1 = std::max(y1, o->y + h);
    }
  }
  return any ? Extent{x0, y0, x1 - x0, y1 - y0} : Extent{};
}

}  // namespace os2::wayland
