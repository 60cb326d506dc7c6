// The window tree of the X display as PM's window calls see it (see
// x11_backend.h for the mapping): the handles, the enumerations and the
// questions about one window. Which windows are top-levels is found in
// top_levels.cpp, what an enumeration reads of each in window_facts.cpp.
//
// Thread rules: the public calls take the backend's mu_ and the helpers run
// with it held; a call about an own window is answered from the model of
// own windows (own_nodes.cpp) instead.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/pm/text_cut.h"
#include "platform/x11/accessible_windows.h"
#include "platform/x11/property_reading.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {

// --- Handles ----------------------------------------------------------------------

HWND X11Backend::handleOf(xcb_window_t xid, bool titleBar) {
  auto& map = titleBar ? handleOfTitleBar_ : handleOfWindow_;
  if (auto it = map.find(xid); it != map.end()) return it->second;
  HWND h = windows_.add(Entry{xid, titleBar});
  if (h == 0) return 0;
  map[xid] = h;
  if (!titleBar) {
    // Told when it is destroyed, so that its handle goes before its XID can
    // come back for another window.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_->raw(), xid, XCB_CW_EVENT_MASK, &mask);
  }
  return h;
}

void X11Backend::forget(xcb_window_t xid) {
  for (auto* map : {&handleOfWindow_, &handleOfTitleBar_}) {
    if (auto it = map->find(xid); it != map->end()) {
      facts_.erase(it->second);
      windows_.remove(it->second);
      map->erase(it);
    }
  }
  if (accessibility_) accessibility_->forgetTopLevel(xid);
}

AccessibilityTree& X11Backend::accessibility() {
  if (!accessibility_) {
    accessibleWindows_ = std::make_unique<AccessibleWindows>(*conn_);
    accessibility_ = std::make_unique<AccessibilityTree>(*accessibleWindows_);
  }
  return *accessibility_;
}

std::vector<HWND> X11Backend::accessibleChildren(xcb_window_t xid) {
  // Asked only of windows whose controls someone wants, and only where a bus
  // answers; the top-level test costs one round trip.
  if (!accessibility().available()) return {};
  std::optional<Ancestry> a = ancestry(xid);
  if (!a || !a->topLevel) return {};
  return accessibility().childrenOfTopLevel(xid);
}

void X11Backend::onEvent(const xcb_generic_event_t& e) {
  if ((e.response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
    const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
    forget(d.window);
  }
}

std::optional<X11Backend::Target> X11Backend::resolve(HWND hwnd) {
  // Destroy notices that replies read already; a fresh read of the socket
  // happens once per enumeration (beginEnumWindows).
  conn_->drainEvents(false);
  if (hwnd == HWND_DESKTOP) return Target{conn_->root(), true, false};
  const Entry* e = windows_.find(hwnd);
  if (e == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  return Target{e->xid, false, e->titleBar};
}

// --- Enumerations -----------------------------------------------------------------------

HENUM X11Backend::beginEnumWindows(HWND parent) {
  // Own windows and object windows: from the model of own windows.
  if (parent == HWND_OBJECT || isOwn(parent)) return beginOwnEnum(parent);

  util::MutexLock lock(mu_);
  conn_->drainEvents(true);
  std::vector<xcb_window_t> kids;
  Known known;
  bool top = false;
  if (parent == HWND_OBJECT) {
    // Object windows are a PM notion; X has none to list.
  } else if (!AccessibilityTree::isHandle(parent)) {
    std::optional<Target> t = resolve(parent);
    if (!t) return 0;
    if (t->desktop) {
      kids = topLevels(&known);
      top = true;
    } else if (!t->titleBar) {
      kids = childrenOf(t->xid);
    }
  }
  Enumeration e;
  for (xcb_window_t w : kids) {
    if (HWND h = handleOf(w)) e.windows.push_back(h);
  }
  std::vector<HWND> accessible;
  if (AccessibilityTree::isHandle(parent)) {
    e.walk = true;
    accessibility().beginWalk();
    std::optional<std::vector<HWND>> k = accessibility().children(parent);
    if (!k) {
      accessibility().endWalk();
      return 0;
    }
    accessible = std::move(*k);
  } else if (!top && parent != HWND_OBJECT) {
    if (const Entry* p = windows_.find(parent); p != nullptr && !p->titleBar) {
      e.walk = true;
      accessibility().beginWalk();
      accessible = accessibleChildren(p->xid);
    }
  }
  // What the walk will ask of each window, in one round.
  prefetch(e.windows, top, &known);
  e.windows.insert(e.windows.end(), accessible.begin(), accessible.end());
  const bool walk = e.walk;
  HENUM h = enums_.add(std::move(e));
  if (h == 0) {
    if (walk) accessibility().endWalk();
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  }
  return h;
}

HWND X11Backend::getNextWindow(HENUM henum) {
  util::MutexLock lock(mu_);
  conn_->drainEvents(false);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  while (e->next < e->windows.size()) {
    HWND h = e->windows[e->next++];
    // Skips windows destroyed since.
    if (windows_.find(h) != nullptr || (accessibility_ && accessibility_->known(h))) return h;
  }
  return 0;
}

bool X11Backend::endEnumWindows(HENUM henum) {
  util::MutexLock lock(mu_);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  for (HWND h : e->windows) {
    auto it = facts_.find(h);
    if (it != facts_.end() && --it->second.second <= 0) facts_.erase(it);
  }
  if (e->walk) accessibility().endWalk();
  enums_.remove(henum);
  return true;
}

// --- Questions about one window ------------------------------------------------------------

bool X11Backend::isWindowVisible(HWND hwnd) {
  if (isOwn(hwnd)) return nodeVisible(hwnd);

  util::MutexLock lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().visible(hwnd).value_or(false);
  std::optional<Target> t = resolve(hwnd);
  if (!t) return false;
  if (t->desktop) return true;
  if (const Facts* f = t->titleBar ? nullptr : factsOf(hwnd)) return f->viewable && !f->hidden;
  std::optional<Ancestry> a = ancestry(t->xid);
  std::optional<Facts> f = readFacts(t->xid, a && a->topLevel);
  if (!f) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return f->viewable && !f->hidden;
}

bool X11Backend::showWindow(HWND hwnd, bool show) {
  if (isOwn(hwnd)) return showOwn(hwnd, show);

  util::MutexLock lock(mu_);
  // Other programs' controls are theirs to show and hide.
  std::optional<Target> t = AccessibilityTree::isHandle(hwnd) ? std::nullopt : resolve(hwnd);
  if (!t || t->desktop || t->titleBar) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  xcb_void_cookie_t ck = show ? xcb_map_window_checked(conn_->raw(), t->xid)
                              : xcb_unmap_window_checked(conn_->raw(), t->xid);
  if (xcb_generic_error_t* err = xcb_request_check(conn_->raw(), ck)) {
    std::free(err);
    forget(t->xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  facts_.erase(hwnd);
  return true;
}

int32_t X11Backend::queryWindowText(HWND hwnd, int32_t length, char* buffer) {
  if (isOwn(hwnd)) {
    if (length <= 0 || buffer == nullptr) return 0;
    return static_cast<int32_t>(copyOut(nodeText(hwnd), buffer, static_cast<uint32_t>(length)));
  }

  util::MutexLock lock(mu_);
  const bool accessible = AccessibilityTree::isHandle(hwnd);
  std::optional<Target> t = accessible ? Target{} : resolve(hwnd);
  if (!t) return 0;
  std::string text;
  if (accessible) {
    std::optional<std::string> s = accessibility().text(hwnd);
    if (!s) return 0;
    text = std::move(*s);
  } else if (!t->desktop && !t->titleBar) {
    if (const Facts* f = factsOf(hwnd)) {
      text = f->text;
    } else if (std::optional<Facts> live = readFacts(t->xid, false)) {
      text = live->text;
    } else {
      pm::setLastError(PMERR_INVALID_HWND);
      return 0;
    }
  }
  return pm::copyCut(text, buffer, length);
}

bool X11Backend::setWindowText(HWND hwnd, const char* text) {
  if (isOwn(hwnd)) return setOwnText(hwnd, text);

  util::MutexLock lock(mu_);
  std::optional<Target> t = AccessibilityTree::isHandle(hwnd) ? std::nullopt : resolve(hwnd);
  if (!t || t->desktop || t->titleBar) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  const std::string s = text == nullptr ? "" : text;
  const auto n = static_cast<uint32_t>(s.size());
  xcb_change_property(conn_->raw(), XCB_PROP_MODE_REPLACE, t->xid, conn_->atoms()._NET_WM_NAME,
                      conn_->atoms().UTF8_STRING, 8, n, s.data());
  xcb_void_cookie_t ck =
      xcb_change_property_checked(conn_->raw(), XCB_PROP_MODE_REPLACE, t->xid, XCB_ATOM_WM_NAME,
                                  conn_->atoms().UTF8_STRING, 8, n, s.data());
  if (xcb_generic_error_t* err = xcb_request_check(conn_->raw(), ck)) {
    std::free(err);
    forget(t->xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  facts_.erase(hwnd);
  return true;
}

HWND X11Backend::windowFromId(HWND parent, uint32_t id) {
  if (isOwn(parent)) return ownWindowFromId(parent, id);

  util::MutexLock lock(mu_);
  auto accessibleWithId = [&](const std::vector<HWND>& kids) VRN_REQUIRES(mu_) -> HWND {
    for (HWND h : kids) {
      if (accessibility().windowId(h) == id) return h;
    }
    return 0;
  };
  if (AccessibilityTree::isHandle(parent)) {
    std::optional<std::vector<HWND>> kids = accessibility().children(parent);
    return kids ? accessibleWithId(*kids) : 0;
  }
  std::optional<Target> t = resolve(parent);
  if (!t) return 0;
  if (t->titleBar) return 0;
  if (id == FID_TITLEBAR && !t->desktop) {
    // A frame of ours names its title in a property; its title bar is drawn
    // by the window manager, so the handle stands for the frame's title.
    return titleAtomName(t->xid) ? handleOf(t->xid, true) : 0;
  }
  std::vector<HWND> kids;
  for (xcb_window_t w : t->desktop ? topLevels() : childrenOf(t->xid)) {
    if (HWND h = handleOf(w)) kids.push_back(h);
  }
  std::vector<std::pair<HWND, uint16_t>> ids;
  prefetch(kids, false);
  for (HWND h : kids) {
    auto it = facts_.find(h);
    if (it == facts_.end()) continue;
    ids.emplace_back(h, it->second.first.id);
    if (--it->second.second <= 0) facts_.erase(it);
  }
  for (auto [h, wid] : ids) {
    if (wid == id) return h;
  }
  return t->desktop ? 0 : accessibleWithId(accessibleChildren(t->xid));
}

uint16_t X11Backend::queryWindowUShort(HWND hwnd, int32_t index) {
  if (isOwn(hwnd)) return index == QWS_ID ? nodeId(hwnd) : queryOwnUShort(hwnd, index);

  util::MutexLock lock(mu_);
  const bool accessible = AccessibilityTree::isHandle(hwnd);
  std::optional<Target> t = accessible ? Target{} : resolve(hwnd);
  if (!t) return 0;
  if (index != QWS_ID) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  if (accessible) return accessibility().windowId(hwnd).value_or(0);
  if (t->desktop) return 0;
  if (t->titleBar) return static_cast<uint16_t>(FID_TITLEBAR);
  if (const Facts* f = factsOf(hwnd)) return f->id;
  std::optional<Facts> f = readFacts(t->xid, false);
  if (!f) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return f->id;
}

HWND X11Backend::queryWindow(HWND hwnd, int32_t relation) {
  if (isOwn(hwnd)) return ownQueryWindow(hwnd, relation);

  util::MutexLock lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) {
    if (relation == QW_OWNER) return 0;
    bool parentIsTop = false;
    HWND h = accessibility().related(hwnd, relation, &parentIsTop);
    if (!parentIsTop) return h;
    std::optional<xcb_window_t> top = accessibility().topLevelOf(hwnd);
    return top ? handleOf(*top) : 0;
  }
  std::optional<Target> t = resolve(hwnd);
  if (!t) return 0;
  auto first = [&](const std::vector<xcb_window_t>& v, bool last) VRN_REQUIRES(mu_) -> HWND {
    if (v.empty()) return 0;
    return handleOf(last ? v.back() : v.front());
  };
  auto children = [&]() VRN_REQUIRES(mu_) -> std::vector<xcb_window_t> {
    if (t->titleBar) return {};
    return t->desktop ? topLevels() : childrenOf(t->xid);
  };
  auto siblings = [&](int step) VRN_REQUIRES(mu_) -> HWND {
    if (t->desktop || t->titleBar) return 0;
    std::optional<Ancestry> a = ancestry(t->xid);
    if (!a) return 0;
    const std::vector<xcb_window_t> s = a->topLevel ? topLevels() : childrenOf(a->parent);
    auto it = std::find(s.begin(), s.end(), t->xid);
    if (it == s.end()) return 0;
    ptrdiff_t i = (it - s.begin()) + step;
    return i >= 0 && i < static_cast<ptrdiff_t>(s.size()) ? handleOf(s[static_cast<size_t>(i)]) : 0;
  };
  switch (relation) {
    case QW_TOP:
      if (HWND h = first(children(), false)) return h;
      if (t->desktop || t->titleBar) return 0;
      if (std::vector<HWND> a = accessibleChildren(t->xid); !a.empty()) return a.front();
      return 0;
    case QW_BOTTOM:
      if (!t->desktop && !t->titleBar) {
        if (std::vector<HWND> a = accessibleChildren(t->xid); !a.empty()) return a.back();
      }
      return first(children(), true);
    case QW_NEXT:
      return siblings(1);
    case QW_PREV:
      return siblings(-1);
    case QW_OWNER:
      return 0;  // other programs' windows have no PM owner
    case QW_PARENT: {
      if (t->desktop) return 0;
      if (t->titleBar) return handleOf(t->xid);
      std::optional<Ancestry> a = ancestry(t->xid);
      if (!a) {
        forget(t->xid);
        pm::setLastError(PMERR_INVALID_HWND);
        return 0;
      }
      return a->topLevel ? HWND_DESKTOP : handleOf(a->parent);
    }
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool X11Backend::isWindow(HAB, HWND hwnd) {
  if (isOwn(hwnd)) return true;

  util::MutexLock lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().valid(hwnd);
  std::optional<Target> t = resolve(hwnd);
  if (!t) return false;
  if (t->desktop) return true;
  auto a = makeReply(xcb_get_window_attributes_reply(
      conn_->raw(), xcb_get_window_attributes(conn_->raw(), t->xid), nullptr));
  if (!a) forget(t->xid);
  return a != nullptr;
}

std::optional<X11Backend::Placement> X11Backend::placement(const Target& t) {
  if (t.desktop) return Placement{0, 0, conn_->width(), conn_->height()};
  xcb_connection_t* c = conn_->raw();
  auto geometry = xcb_get_geometry(c, t.xid);
  auto translated = xcb_translate_coordinates(c, t.xid, conn_->root(), 0, 0);
  auto g = makeReply(xcb_get_geometry_reply(c, geometry, nullptr));
  auto tr = makeReply(xcb_translate_coordinates_reply(c, translated, nullptr));
  if (!g || !tr) {
    forget(t.xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  // The lower left corner: the row below the window's last one, counted from
  // the bottom of the screen.
  const int32_t bottom = conn_->height() - (int32_t{tr->dst_y} + g->height);
  return Placement{tr->dst_x, bottom, g->width, g->height};
}

std::optional<X11Backend::Placement> X11Backend::placementOf(HWND hwnd) {
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<AccessibilityTree::Extents> e = accessibility().extents(hwnd);
    if (!e) return std::nullopt;
    return Placement{e->x, e->y, e->width, e->height};
  }
  std::optional<Target> t = resolve(hwnd);
  if (!t) return std::nullopt;
  return placement(*t);
}

bool X11Backend::queryWindowRect(HWND hwnd, RECTL* rect) {
  if (isOwn(hwnd)) {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    if (rect == nullptr || !nodeRect(hwnd, &x, &y, &cx, &cy)) {
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return false;
    }
    *rect = RECTL{0, 0, cx, cy};
    return true;
  }

  util::MutexLock lock(mu_);
  if (rect == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::optional<Placement> p = placementOf(hwnd);
  if (!p) return false;
  *rect = RECTL{0, 0, p->width, p->height};
  return true;
}

bool X11Backend::mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  // Between own windows and the desktop the model answers, without a round
  // trip to a server that may not have placed them yet.
  if ((isOwn(from) || isOwn(to)) && (isOwn(from) || from == HWND_DESKTOP) &&
      (isOwn(to) || to == HWND_DESKTOP)) {
    return ownMapPoints(from, to, points, count);
  }

  util::MutexLock lock(mu_);
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::optional<Placement> pa = placementOf(from);
  if (!pa) return false;
  std::optional<Placement> pb = placementOf(to);
  if (!pa || !pb) return false;
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = pm::saturate(int64_t{points[i].x} + pa->x - pb->x);
    points[i].y = pm::saturate(int64_t{points[i].y} + pa->y - pb->y);
  }
  return true;
}

int32_t X11Backend::queryClassName(HWND hwnd, int32_t length, char* buffer) {
  if (isOwn(hwnd)) return WindowCore::queryClassName(hwnd, length, buffer);

  util::MutexLock lock(mu_);
  std::string name;
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<std::string> role = accessibility().roleName(hwnd);
    if (!role) return 0;
    name = std::move(*role);
  } else {
    std::optional<Target> t = resolve(hwnd);
    if (!t) return 0;
    if (!t->desktop && !t->titleBar) {
      // WM_CLASS holds the instance name, then the class name, each ended by
      // a zero byte.
      auto p = makeReply(xcb_get_property_reply(
          conn_->raw(), getProperty(conn_->raw(), t->xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64),
          nullptr));
      if (!p) {
        forget(t->xid);
        pm::setLastError(PMERR_INVALID_HWND);
        return 0;
      }
      if (p->format == 8) {
        const std::string v(static_cast<const char*>(xcb_get_property_value(p.get())),
                            static_cast<size_t>(xcb_get_property_value_length(p.get())));
        const size_t end = v.find('\0');
        if (end != std::string::npos) {
          name = latin1ToUtf8(v.data() + end + 1, std::strlen(v.c_str() + end + 1));
        }
      }
    }
  }
  return pm::copyCut(name, buffer, length);
}

}  // namespace os2::x11