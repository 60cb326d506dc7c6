// Focus and pointer on the X display.
//
// With an EWMH window manager a top-level is activated by asking the manager
// (_NET_ACTIVE_WINDOW with source 2, a tool acting for the user: managers
// honour it where they would refuse an application's own request); without
// one, the backend raises the window and gives it the input focus itself. A
// child window gets the focus after its top-level has been activated. The
// manager acts when it gets to it, so activation waits (bounded) until the
// focus has arrived, so that keys typed next reach the window; it waits on
// the server's events (the focus, the manager's _NET_ACTIVE_WINDOW), not on
// a poll. A control of a GTK or Qt application (an accessible object) is
// given the focus by its application (grab focus), after its top-level has
// been activated; a text field whose toolkit takes no grab (GTK 4) gets a
// click at its middle.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {
namespace {

constexpr auto kActivationWait = std::chrono::milliseconds(1000);

}  // namespace

bool X11Backend::ewmhManager() {
  xcb_connection_t* c = conn_->raw();
  const Atoms& a = conn_->atoms();
  auto check = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, conn_->root(), a._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1),
      nullptr));
  if (!check || check->format != 32 || xcb_get_property_value_length(check.get()) < 4) return false;
  const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
  // A manager that died leaves the property behind; its check window goes
  // with it, and so does the manager's own copy of the property.
  auto self = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, wm, a._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!self || self->format != 32 || xcb_get_property_value_length(self.get()) < 4) return false;
  auto supported = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, conn_->root(), a._NET_SUPPORTED, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (!supported || supported->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int n = xcb_get_property_value_length(supported.get()) / 4;
  return std::find(atoms, atoms + n, a._NET_ACTIVE_WINDOW) != atoms + n;
}

namespace {

// The window that has the input focus, and whether it lies in `top`.
bool focusWithin(xcb_connection_t* c, xcb_window_t top) {
  auto f = makeReply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!f) return false;
  for (xcb_window_t w = f->focus; w > XCB_INPUT_FOCUS_POINTER_ROOT;) {
    if (w == top) return true;
    auto t = makeReply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!t || t->parent == t->root) return false;
    w = t->parent;
  }
  return false;
}

}  // namespace

bool X11Backend::setFocus(HWND desktop, HWND hwnd) {
  if (desktop == HWND_DESKTOP && isOwn(hwnd)) return ownSetFocus(hwnd);  // own_nodes.cpp
  util::MutexLock lock(mu_);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  xcb_connection_t* c = conn_->raw();
  if (hwnd == 0 || hwnd == HWND_DESKTOP) {
    // The desktop takes the focus away from every window.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    conn_->flush();
    return true;
  }
  const bool accessible = AccessibilityTree::isHandle(hwnd);
  xcb_window_t xid = 0;
  if (accessible) {
    std::optional<xcb_window_t> top = accessibility().topLevelOf(hwnd);
    if (!top) return false;
    xid = *top;
  } else {
    std::optional<Target> t = resolve(hwnd);
    if (!t) return false;
    xid = t->xid;
  }
  const xcb_window_t top = topLevelOf(xid);
  if (top == 0) {
    forget(xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  if (ewmhManager()) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = top;
    m.type = conn_->atoms()._NET_ACTIVE_WINDOW;
    m.data.data32[0] = 2;  // source: a tool acting for the user
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, conn_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    // Woken by what the manager does: the focus arriving in the window
    // (FocusIn) and the root's _NET_ACTIVE_WINDOW changing (PropertyNotify),
    // selected for the wait only.
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE, noMask = 0;
    const uint32_t topMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    const uint32_t topAfter = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, conn_->root(), XCB_CW_EVENT_MASK, &rootMask);
    xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &topMask);
    conn_->flush();
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (!focusWithin(c, top)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      conn_->awaitEvents(left);
    }
    xcb_change_window_attributes(c, conn_->root(), XCB_CW_EVENT_MASK, &noMask);
    xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &topAfter);
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, top, XCB_CURRENT_TIME);
  }
  if (accessible) {
    conn_->sync();  // the raise and the focus first, then the application's own focus
    bool refused = false;
    if (!accessibility().grabFocus(hwnd, &refused)) return false;
    if (refused) clickToFocus(hwnd);
    return true;
  }
  xcb_void_cookie_t ck =
      xid != top ? xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME)
                 : xcb_no_operation_checked(c);
  if (xcb_generic_error_t* err = xcb_request_check(c, ck)) {
    // Gone, or not viewable: a window that refuses the focus still counts.
    std::free(err);
  }
  return true;
}

void X11Backend::clickToFocus(HWND hwnd) {
  std::optional<AccessibilityTree::Extents> e = accessibility().extents(hwnd);
  if (!e || e->width <= 0 || e->height <= 0) return;
  xcb_connection_t* c = conn_->raw();
  const int16_t sx = pm::toScreen(e->x + e->width / 2, conn_->width());
  const int16_t sy =
      pm::toScreen(pm::flipRow(e->y + e->height / 2, conn_->height()), conn_->height());
  // A user's click, as the focus command's own pointer move would precede it.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, conn_->root(), sx, sy, 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, conn_->root(), 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, conn_->root(), 0, 0, 0);
  conn_->sync();
}

HWND X11Backend::queryFocus(HWND desktop) {
  util::MutexLock lock(mu_);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  conn_->drainEvents(false);
  auto f = makeReply(
      xcb_get_input_focus_reply(conn_->raw(), xcb_get_input_focus(conn_->raw()), nullptr));
  // None and PointerRoot (0 and 1) are no window.
  if (!f || f->focus <= XCB_INPUT_FOCUS_POINTER_ROOT || f->focus == conn_->root()) return 0;
  return handleOf(f->focus);
}

bool X11Backend::setPointerPos(HWND desktop, int32_t x, int32_t y) {
  util::MutexLock lock(mu_);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  xcb_connection_t* c = conn_->raw();
  // The pointer stays on the screen, as PM keeps it.
  const int16_t sx = pm::toScreen(x, conn_->width());
  const int16_t sy =
      pm::toScreen(pm::flipRow(pm::toScreen(y, conn_->height()), conn_->height()), conn_->height());
  xcb_void_cookie_t ck = xcb_warp_pointer_checked(c, XCB_NONE, conn_->root(), 0, 0, 0, 0, sx, sy);
  if (xcb_generic_error_t* err = xcb_request_check(c, ck)) {
    std::free(err);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return true;
}

bool X11Backend::queryPointerPos(HWND desktop, POINTL* point) {
  util::MutexLock lock(mu_);
  if (desktop != HWND_DESKTOP || point == nullptr) {
    pm::setLastError(desktop != HWND_DESKTOP ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  auto p = makeReply(xcb_query_pointer_reply(
      conn_->raw(), xcb_query_pointer(conn_->raw(), conn_->root()), nullptr));
  if (!p) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  *point = POINTL{p->root_x, pm::flipRow(p->root_y, conn_->height())};
  return true;
}

}  // namespace os2::x11
