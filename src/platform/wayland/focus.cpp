// Focus and pointer in a Wayland session.
//
// A top-level is activated on the seat through its foreign top-level
// handle; the compositor acts when it gets to it, so activation waits
// (bounded) until the compositor says the window is activated, so that keys
// typed next reach it. The wait is woken by the compositor's events. A
// control of a GTK or Qt application is given the focus by its application
// (grab focus) once its top-level is activated.
#include <chrono>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/pointer.h"
#include "platform/wayland/registry.h"
#include "platform/wayland/toplevels.h"
#include "platform/wayland/wayland_backend.h"

namespace os2::wayland {
namespace {

constexpr auto kActivationWait = std::chrono::milliseconds(1000);

}  // namespace

bool WaylandBackend::setFocus(HWND desktop, HWND hwnd) {
  std::unique_lock lock(conn_->lock());
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  // Nothing takes the seat's focus away from every window on Wayland.
  if (hwnd == 0 || hwnd == HWND_DESKTOP) return true;
  const bool control = atspi::AccessibilityTree::isHandle(hwnd);
  std::optional<uint32_t> serial;
  if (control) {
    serial = accessibility().topLevelOf(hwnd);
    if (!serial || toplevels_->find(*serial) == nullptr) {
      pm::setLastError(PMERR_INVALID_HWND);
      return false;
    }
  } else {
    serial = serialOf(hwnd);
    if (!serial) return false;
  }
  if (!toplevels_->find(*serial)->activated) {
    toplevels_->activate(*serial, registry_->seat());
    conn_->flush();
    conn_->changed().wait_for(lock, kActivationWait, [&] {
      const TopLevelInfo* t = toplevels_->find(*serial);
      return t == nullptr || t->activated || !conn_->alive();
    });
  }
  // A window that refuses the focus still counts; a control's own
  // application moves the focus inside its window.
  if (!control) return true;
  bool refused = false;
  if (!accessibility().grabFocus(hwnd, &refused)) return false;
  if (refused) clickToFocus(hwnd);
  return true;
}

HWND WaylandBackend::queryFocus(HWND desktop) {
  std::unique_lock lock(conn_->lock());
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  for (const TopLevelInfo& t : toplevels_->list()) {
    if (t.activated) return handleOf(t.serial);
  }
  return 0;
}

VirtualPointer* WaylandBackend::pointer() {
  if (!pointer_ && registry_->pointerManager() != nullptr) {
    pointer_ = std::make_unique<VirtualPointer>(registry_->pointerManager(), registry_->seat());
  }
  return pointer_.get();
}

bool WaylandBackend::setPointerPos(HWND desktop, int32_t x, int32_t y) {
  std::unique_lock lock(conn_->lock());
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  const Extent extent = registry_->extent();
  VirtualPointer* p = pointer();
  if (p == nullptr || extent.width <= 0 || extent.height <= 0) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  // The pointer stays on the layout, as PM keeps it on the screen.
  const int32_t sx = pm::toScreen(x, extent.width);
  const int32_t sy =
      pm::toScreen(pm::flipRow(pm::toScreen(y, extent.height), extent.height), extent.height);
  p->moveTo(extent.x + sx, extent.y + sy, extent);
  lastPointer_ = POINTL{sx, pm::flipRow(sy, extent.height)};
  conn_->sync(lock);
  return true;
}

bool WaylandBackend::queryPointerPos(HWND desktop, POINTL* point) {
  if (desktop != HWND_DESKTOP || point == nullptr) {
    pm::setLastError(desktop != HWND_DESKTOP ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::unique_lock lock(conn_->lock());
  *point = lastPointer_;
  return true;
}

}  // namespace os2::wayland
