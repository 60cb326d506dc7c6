// The top-levels of a Wayland session as PM's window calls see them (see
// wayland_backend.h for the mapping).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/pm/text_cut.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/registry.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/toplevels.h"
#include "platform/wayland/wayland_backend.h"

namespace os2::wayland {

using atspi::AccessibilityTree;

HENUM WaylandBackend::beginEnumWindows(HWND parent) {
  std::unique_lock lock(conn_->lock());
  Enumeration e;
  if (parent == HWND_DESKTOP) {
    // What the compositor has said up to now, windows that just appeared
    // included.
    if (!catchUp(lock)) return 0;
    e.windows = topLevelHandles();
  } else if (AccessibilityTree::isHandle(parent)) {
    std::optional<std::vector<HWND>> kids = accessibility().children(parent);
    if (!kids) return 0;
    e.windows = std::move(*kids);
  } else if (parent != HWND_OBJECT) {
    std::optional<uint32_t> serial = serialOf(parent);
    if (!serial) return 0;
    e.windows = accessibleChildren(*serial);
  }
  HENUM h = enums_.add(std::move(e));
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

HWND WaylandBackend::getNextWindow(HENUM henum) {
  std::unique_lock lock(conn_->lock());
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  while (e->next < e->windows.size()) {
    const HWND h = e->windows[e->next++];
    // Skips top-levels that closed since, and objects that went with them.
    if (AccessibilityTree::isHandle(h)) {
      if (accessibility_ && accessibility_->known(h)) return h;
      continue;
    }
    if (const Entry* entry = windows_.find(h);
        entry != nullptr && toplevels_->find(entry->serial) != nullptr) {
      return h;
    }
  }
  return 0;
}

bool WaylandBackend::endEnumWindows(HENUM henum) {
  std::unique_lock lock(conn_->lock());
  if (!enums_.remove(henum)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  return true;
}

bool WaylandBackend::isWindowVisible(HWND hwnd) {
  if (hwnd == HWND_DESKTOP) return true;
  std::unique_lock lock(conn_->lock());
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().visible(hwnd).value_or(false);
  std::optional<uint32_t> s = serialOf(hwnd);
  return s && !toplevels_->find(*s)->minimized;
}

bool WaylandBackend::showWindow(HWND hwnd, bool) {
  // Other programs' windows are theirs to show and hide.
  std::unique_lock lock(conn_->lock());
  (void)serialOf(hwnd);
  pm::setLastError(PMERR_INVALID_HWND);
  return false;
}

int32_t WaylandBackend::queryWindowText(HWND hwnd, int32_t length, char* buffer) {
  if (hwnd == HWND_DESKTOP) return pm::copyCut("", buffer, length);
  std::unique_lock lock(conn_->lock());
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<std::string> text = accessibility().text(hwnd);
    return text ? pm::copyCut(*text, buffer, length) : 0;
  }
  std::optional<uint32_t> s = serialOf(hwnd);
  if (!s) return 0;
  return pm::copyCut(toplevels_->find(*s)->title, buffer, length);
}

bool WaylandBackend::setWindowText(HWND hwnd, const char*) {
  // A client's title is the client's: nothing asks it to change.
  std::unique_lock lock(conn_->lock());
  (void)serialOf(hwnd);
  pm::setLastError(PMERR_INVALID_HWND);
  return false;
}

HWND WaylandBackend::windowFromId(HWND parent, uint32_t id) {
  std::unique_lock lock(conn_->lock());
  if (parent == HWND_DESKTOP) {
    if (!catchUp(lock)) return 0;
    // Every top-level has ID 0.
    if (id != 0) return 0;
    const std::vector<HWND> tops = topLevelHandles();
    return tops.empty() ? 0 : tops.front();
  }
  auto withId = [&](const std::vector<HWND>& kids) -> HWND {
    for (HWND h : kids) {
      if (accessibility().windowId(h) == id) return h;
    }
    return 0;
  };
  if (AccessibilityTree::isHandle(parent)) {
    std::optional<std::vector<HWND>> kids = accessibility().children(parent);
    return kids ? withId(*kids) : 0;
  }
  std::optional<uint32_t> serial = serialOf(parent);
  if (!serial || id == 0) return 0;
  return withId(accessibleChildren(*serial));
}

uint16_t WaylandBackend::queryWindowUShort(HWND hwnd, int32_t index) {
  std::unique_lock lock(conn_->lock());
  if (index != QWS_ID) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().windowId(hwnd).value_or(0);
  if (hwnd != HWND_DESKTOP && !serialOf(hwnd)) return 0;
  return 0;
}

HWND WaylandBackend::queryWindow(HWND hwnd, int32_t relation) {
  std::unique_lock lock(conn_->lock());
  if (hwnd == HWND_DESKTOP) {
    if (relation != QW_TOP && relation != QW_BOTTOM) return 0;
    if (!catchUp(lock)) return 0;
    const std::vector<HWND> tops = topLevelHandles();
    if (tops.empty()) return 0;
    return relation == QW_TOP ? tops.front() : tops.back();
  }
  if (AccessibilityTree::isHandle(hwnd)) {
    bool parentIsTop = false;
    const HWND h = accessibility().related(hwnd, relation, &parentIsTop);
    if (!parentIsTop) return h;
    std::optional<atspi::TopLevel> top = accessibility().topLevelOf(hwnd);
    return top && toplevels_->find(*top) != nullptr ? handleOf(*top) : 0;
  }
  std::optional<uint32_t> serial = serialOf(hwnd);
  if (!serial) return 0;
  switch (relation) {
    case QW_NEXT:
    case QW_PREV: {
      const std::vector<HWND> tops = topLevelHandles();
      auto it = std::find(tops.begin(), tops.end(), hwnd);
      if (it == tops.end()) return 0;
      const ptrdiff_t i = (it - tops.begin()) + (relation == QW_NEXT ? 1 : -1);
      return i >= 0 && i < static_cast<ptrdiff_t>(tops.size()) ? tops[static_cast<size_t>(i)] : 0;
    }
    case QW_PARENT:
      return HWND_DESKTOP;
    case QW_TOP:
    case QW_BOTTOM: {
      // A top-level's children are its controls.
      const std::vector<HWND> kids = accessibleChildren(*serial);
      if (kids.empty()) return 0;
      return relation == QW_TOP ? kids.front() : kids.back();
    }
    case QW_OWNER:
      return 0;
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool WaylandBackend::isWindow(HAB, HWND hwnd) {
  if (hwnd == HWND_DESKTOP) return true;
  std::unique_lock lock(conn_->lock());
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().valid(hwnd);
  return serialOf(hwnd).has_value();
}

std::optional<WaylandBackend::Placement> WaylandBackend::placementOf(HWND hwnd) {
  const Extent extent = registry_->extent();
  if (hwnd == HWND_DESKTOP) return Placement{0, 0, extent.width, extent.height};
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<AccessibilityTree::Extents> e = accessibility().extents(hwnd);
    if (e) return Placement{e->x, e->y, e->width, e->height};
    // A control of a window whose place nobody tells: say why.
    if (std::optional<atspi::TopLevel> top = accessibility().topLevelOf(hwnd)) {
      if (const TopLevelInfo* t = toplevels_->find(*top)) sayNoGeometry(t->title);
    }
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  std::optional<uint32_t> serial = serialOf(hwnd);
  if (!serial) return std::nullopt;
  const TopLevelInfo* t = toplevels_->find(*serial);
  std::optional<WindowPlace> place;
  if (!compositor_.ipc.empty()) {
    place =
        placeOf(compositor_.ipc, WindowKey{t->appId, t->title, toplevels_->sameBefore(*serial)});
  }
  if (!place) {
    sayNoGeometry(t->title);
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  // The lower left corner: the row below the window's last one, counted from
  // the bottom of the layout.
  return Placement{place->x - extent.x, extent.height - (place->y - extent.y + place->height),
                   place->width, place->height};
}

bool WaylandBackend::queryWindowRect(HWND hwnd, RECTL* rect) {
  std::unique_lock lock(conn_->lock());
  if (rect == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  // A control's size is known also where its window's place is not.
  if (atspi::AccessibilityTree::isHandle(hwnd)) {
    std::optional<AccessibilityTree::Extents> e = accessibility().size(hwnd);
    if (!e) return false;
    *rect = RECTL{0, 0, e->width, e->height};
    return true;
  }
  std::optional<Placement> p = placementOf(hwnd);
  if (!p) return false;
  *rect = RECTL{0, 0, p->width, p->height};
  return true;
}

bool WaylandBackend::mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  std::unique_lock lock(conn_->lock());
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::optional<Placement> pa = placementOf(from);
  if (!pa) return false;
  std::optional<Placement> pb = placementOf(to);
  if (!pb) return false;
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = pm::saturate(int64_t{points[i].x} + pa->x - pb->x);
    points[i].y = pm::saturate(int64_t{points[i].y} + pa->y - pb->y);
  }
  return true;
}

int32_t WaylandBackend::queryClassName(HWND hwnd, int32_t length, char* buffer) {
  std::unique_lock lock(conn_->lock());
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<std::string> role = accessibility().roleName(hwnd);
    return role ? pm::copyCut(*role, buffer, length) : 0;
  }
  std::optional<uint32_t> s = serialOf(hwnd);
  if (!s) return 0;
  return pm::copyCut(toplevels_->find(*s)->appId, buffer, length);
}

}  // namespace os2::wayland
