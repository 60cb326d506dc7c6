// The own display: the second connection on which the own windows live,
// and its reader, which turns each X event into the PM messages of the
// window it is for (see own_windows.h for the table of events).
//
// Ownership: the OwnDisplay owns its connection, painter, keymap and the
// reader thread, which its destructor wakes and joins.
// Thread rules: the reader thread alone runs run() and the on... steps and
// alone touches the reader's own state (keys, key state, last click); it
// takes the backend's ownMu_ only to look windows up or to change the model,
// and never holds it while it posts a message.
#include <xcb/xcb.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include "platform/pm/screen_coordinates.h"
#include "platform/x11/own_windows.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_events.h"

namespace os2::x11 {
namespace {

// Two presses of a button this close (ms) on one window are a double click.
constexpr uint32_t kDoubleClickMs = 500;

// The focus details that name the window gaining or losing the focus itself
// (the virtual ones are for the windows between).
bool focusTarget(uint8_t detail) {
  return detail == XCB_NOTIFY_DETAIL_ANCESTOR || detail == XCB_NOTIFY_DETAIL_INFERIOR ||
         detail == XCB_NOTIFY_DETAIL_NONLINEAR;
}

}  // namespace

// --- Opening and closing ---------------------------------------------------------------------

std::unique_ptr<OwnDisplay> OwnDisplay::open(X11Backend& backend, const std::string& displayName,
                                             std::string* why) {
  std::unique_ptr<Connection> conn = Connection::open(displayName.c_str(), why);
  if (!conn) return nullptr;
  std::unique_ptr<OwnDisplay> d(new OwnDisplay(backend, std::move(conn)));
  d->reader_ = std::thread([p = d.get()] { p->run(); });
  return d;
}

OwnDisplay::OwnDisplay(X11Backend& backend, std::unique_ptr<Connection> conn)
    : backend_(backend), conn_(std::move(conn)) {
  xcb_connection_t* c = conn_->raw();
  painter_ = std::make_unique<ControlPainter>(c, conn_->root());
  imageGc_ = xcb_generate_id(c);
  xcb_create_gc(c, imageGc_, conn_->root(), 0, nullptr);
  message_ = intern(c, "_VRN_MESSAGE");
  reply_ = intern(c, "_VRN_REPLY");
  answers_ = intern(c, "_VRN_MESSAGES");
  // An input-only window no one sees: the destructor's ClientMessage to it
  // ends the reader's wait.
  wake_ = xcb_generate_id(c);
  xcb_create_window(c, 0, wake_, conn_->root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  std::string why;
  keys_ = KeyMapper::open(c, &why);  // without XKB keys carry no text
  refreshKeys();
  if (keys_) {
    // A client that speaks XKB is told of keymap changes (a playback binding
    // a character to a spare key) by XKB's events only, not MappingNotify.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (xkb != nullptr && xkb->present) {
      xkbEvent_ = xkb->first_event;
      const uint16_t events =
          XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
      xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFFFF, 0xFFFF, nullptr);
    }
  }
  xcb_flush(c);
}

OwnDisplay::~OwnDisplay() {
  stopping_ = true;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = wake_;
  e.type = message_;
  xcb_send_event(raw(), 0, wake_, 0, reinterpret_cast<const char*>(&e));
  xcb_flush(raw());
  if (reader_.joinable()) reader_.join();
  if (keyState_ != nullptr) xkb_state_unref(keyState_);
  xcb_destroy_window(raw(), wake_);
  xcb_free_gc(raw(), imageGc_);
  painter_.reset();
  xcb_flush(raw());
}

void OwnDisplay::refreshKeys() {
  if (!keys_) return;
  keys_->refresh();
  if (keyState_ != nullptr) xkb_state_unref(keyState_);
  keyState_ = xkb_state_new(keys_->layout().keymap());
}

// --- The reader ------------------------------------------------------------------------------

void OwnDisplay::run() {
  while (xcb_generic_event_t* e = xcb_wait_for_event(raw())) {
    const Reply<xcb_generic_event_t> owned(e, &std::free);
    if (stopping_) break;
    // response_type 0: an error of an unchecked request (a window gone
    // before a request about it arrived): nothing to do.
    if (e->response_type != 0) onEvent(*e);
  }
  if (stopping_) return;
  // The display went away (the server ended, or someone killed this
  // connection): every frame is told to close, as when its user closes it.
  std::vector<HWND> frames;
  {
    util::MutexLock lock(backend_.ownMu_);
    frames = desktopKids_;
  }
  for (HWND h : frames) backend_.postInput(h, WM_CLOSE, 0, 0);
}

// Hands the event to the step for its kind.
void OwnDisplay::onEvent(const xcb_generic_event_t& e) {
  if (xkbEvent_ != 0 && (e.response_type & 0x7F) == xkbEvent_) {
    refreshKeys();  // a new keyboard or keymap
    return;
  }
  switch (e.response_type & 0x7F) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      onKey(reinterpret_cast<const xcb_key_press_event_t&>(e),
            (e.response_type & 0x7F) == XCB_KEY_RELEASE);
      return;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      onButton(reinterpret_cast<const xcb_button_press_event_t&>(e),
               (e.response_type & 0x7F) == XCB_BUTTON_PRESS);
      return;
    case XCB_MOTION_NOTIFY:
      onMotion(reinterpret_cast<const xcb_motion_notify_event_t&>(e));
      return;
    case XCB_EXPOSE:
      onExpose(reinterpret_cast<const xcb_expose_event_t&>(e));
      return;
    case XCB_CONFIGURE_NOTIFY:
      onConfigure(reinterpret_cast<const xcb_configure_notify_event_t&>(e));
      return;
    case XCB_REPARENT_NOTIFY:
      onReparent(reinterpret_cast<const xcb_reparent_notify_event_t&>(e));
      return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      onFocus(reinterpret_cast<const xcb_focus_in_event_t&>(e),
              (e.response_type & 0x7F) == XCB_FOCUS_IN);
      return;
    case XCB_DESTROY_NOTIFY:
      onDestroy(reinterpret_cast<const xcb_destroy_notify_event_t&>(e));
      return;
    case XCB_CLIENT_MESSAGE:
      onClientMessage(reinterpret_cast<const xcb_client_message_event_t&>(e));
      return;
    case XCB_MAPPING_NOTIFY:
      onMapping(reinterpret_cast<const xcb_mapping_notify_event_t&>(e));
      return;
    default:
      return;
  }
}

// --- The steps, one per kind of event --------------------------------------------------------

void OwnDisplay::onKey(const xcb_key_press_event_t& e, bool release) {
  KeyFacts k;
  k.keycode = e.detail;
  k.state = e.state;
  k.release = release;
  k.repeat = !release && down_[e.detail];
  k.lone = release && lastPressed_ == e.detail;
  down_[e.detail] = !release;
  if (!release) lastPressed_ = e.detail;
  if (keyState_ != nullptr) {
    // The modifiers and group as the event gives them: Lock and Num Lock
    // count as locked, the others as held.
    constexpr uint16_t kLocks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    xkb_state_update_mask(keyState_, e.state & 0xFF & ~kLocks, 0, e.state & kLocks, 0, 0,
                          (e.state >> 13) & 3);
    k.keysym = xkb_state_key_get_one_sym(keyState_, e.detail);
    char utf8[8] = {};
    // The keysym's own character: Ctrl-S types "s" with KC_CTRL, as PM has
    // it, not the control character a terminal would make of it.
    if (xkb_keysym_to_utf8(k.keysym, utf8, sizeof utf8) > 1) {
      const auto first = static_cast<unsigned char>(utf8[0]);
      if (first >= 0x20 && first != 0x7F) k.text = utf8;
    }
  }
  HWND target = 0;
  {
    util::MutexLock lock(backend_.ownMu_);
    // Keys go to the focus window; X reports them at the window under the
    // pointer when that lies inside the focus window.
    target = node(backend_.ownFocus_) != nullptr ? backend_.ownFocus_ : byXid(e.event);
  }
  if (target == 0) return;
  for (const PmMessage& m : keyMessages(k)) backend_.postInput(target, m.msg, m.mp1, m.mp2);
}

HWND OwnDisplay::eventTarget(xcb_window_t xid, int32_t* cy, bool* notebook) {
  util::MutexLock lock(backend_.ownMu_);
  const HWND h = byXid(xid);
  const OwnNode* n = node(h);
  *cy = n != nullptr ? n->cy : 0;
  if (notebook != nullptr) *notebook = n != nullptr && n->className == WC_NOTEBOOK;
  return h;
}

void OwnDisplay::onButton(const xcb_button_press_event_t& e, bool press) {
  int32_t cy = 0;
  bool notebook = false;
  const HWND h = eventTarget(e.event, &cy, &notebook);
  if (h == 0) return;
  bool doubleClick = false;
  if (press) {
    doubleClick = !lastClick_.wasDouble && lastClick_.hwnd == h && lastClick_.button == e.detail &&
                  e.time - lastClick_.time < kDoubleClickMs;
    lastClick_ = Click{h, e.detail, e.time, doubleClick};
  }
  const uint32_t msg = buttonMessage(e.detail, press, doubleClick);
  if (msg == 0) return;
  backend_.postInput(h, msg, pointParam(e.event_x, pm::flipRow(e.event_y, cy)),
                     mouseFlags(e.state));
  if (notebook && press && e.detail == 1) {
    const int tab = tabAt(notebookTabs(64, painter_->charWidth()), e.event_x, e.event_y);
    if (tab >= 0) backend_.postInput(h, kTabClick, static_cast<MPARAM>(tab), 0);
  }
}

void OwnDisplay::onMotion(const xcb_motion_notify_event_t& m) {
  int32_t cy = 0;
  const HWND h = eventTarget(m.event, &cy);
  if (h != 0) {
    backend_.postInput(h, WM_MOUSEMOVE, pointParam(m.event_x, pm::flipRow(m.event_y, cy)),
                       mouseFlags(m.state));
  }
}

void OwnDisplay::onExpose(const xcb_expose_event_t& x) {
  int32_t cy = 0;
  const HWND h = eventTarget(x.window, &cy);
  if (h == 0) return;
  const RECTL r{x.x, cy - (x.y + x.height), x.x + x.width, cy - x.y};
  backend_.invalidateRect(h, &r, false);
}

void OwnDisplay::onConfigure(const xcb_configure_notify_event_t& e) {
  HWND h = 0;
  int32_t oldCx = 0, oldCy = 0, cx = 0, cy = 0;
  bool moved = false;
  {
    util::MutexLock lock(backend_.ownMu_);
    h = byXid(e.window);
    OwnNode* n = node(h);
    if (n == nullptr || !n->topLevel) return;  // children are placed by us alone
    oldCx = n->cx;
    oldCy = n->cy;
    // Sizes of 1 stand for PM's 0, which X cannot have.
    cx = e.width == 1 && n->cx == 0 ? 0 : e.width;
    cy = e.height == 1 && n->cy == 0 ? 0 : e.height;
    int32_t x = n->x, y = n->y;
    // Positions are the root's only where the frame lies on the root, or
    // when a window manager says so (a synthetic notice).
    if (!n->reparented || (e.response_type & 0x80) != 0) {
      x = e.x;
      y = conn_->height() - e.y - cy;
    }
    moved = x != n->x || y != n->y;
    const bool sized = cx != n->cx || cy != n->cy;
    if (!moved && !sized) return;  // our own change coming back
    n->x = x;
    n->y = y;
    n->cx = cx;
    n->cy = cy;
    if (sized) configure(h, true);
  }
  if (cx != oldCx || cy != oldCy) {
    backend_.postInput(h, WM_SIZE, pointParam(oldCx, oldCy), pointParam(cx, cy));
    backend_.invalidateRect(h, nullptr, true);
  }
  if (moved) backend_.postInput(h, WM_MOVE, 0, 0);
}

void OwnDisplay::onReparent(const xcb_reparent_notify_event_t& r) {
  util::MutexLock lock(backend_.ownMu_);
  if (OwnNode* n = node(byXid(r.window)); n != nullptr && n->topLevel) {
    n->reparented = r.parent != conn_->root();
  }
}

void OwnDisplay::onFocus(const xcb_focus_in_event_t& f, bool in) {
  if (!focusTarget(f.detail) || f.mode == XCB_NOTIFY_MODE_GRAB ||
      f.mode == XCB_NOTIFY_MODE_UNGRAB) {
    return;
  }
  // Within a frame the focus goes up to the frame only for a moment (a
  // window manager activating it): the frame gives it back below.
  if (!in && f.detail == XCB_NOTIFY_DETAIL_ANCESTOR) return;
  // Where the focus is now. A program that focuses one of our controls
  // sets the focus on the frame and then on the control at once; by the
  // time the frame's FocusIn is read here the control may have it
  // already, and handing the focus back would take it away again.
  xcb_window_t focusNow = 0;
  if (in) {
    if (auto r = makeReply(xcb_get_input_focus_reply(raw(), xcb_get_input_focus(raw()), nullptr))) {
      focusNow = r->focus;
    }
  }
  HWND from = 0, to = 0;
  xcb_window_t handBack = 0;
  {
    util::MutexLock lock(backend_.ownMu_);
    const HWND h = byXid(f.event);
    if (h == 0) return;
    from = backend_.ownFocus_;
    if (in) {
      to = h;
      // A frame that is activated gives the focus on to the window in it
      // that had it last, as PM frames do.
      const OwnNode* n = node(h);
      if (n != nullptr && n->topLevel) {
        // The frame has lost the focus again: its FocusOut or the next
        // window's FocusIn follows, and says where it went.
        if (focusNow != f.event) return;
        for (HWND last : {from, remembered_}) {
          const OwnNode* had = node(last);
          if (last != h && had != nullptr && had->xid != 0 && frameOf(last) == h) {
            to = last;
            handBack = had->xid;
            break;
          }
        }
      }
    } else if (h != from) {
      return;  // told late of a window that had lost the focus already
    } else {
      remembered_ = from;  // the focus left for another program's window
    }
    if (from != to) backend_.ownFocus_ = to;
  }
  if (handBack != 0) {
    xcb_set_input_focus(raw(), XCB_INPUT_FOCUS_PARENT, handBack, XCB_CURRENT_TIME);
    xcb_flush(raw());
  }
  if (from != to) backend_.focusMoved(from, to);
}

void OwnDisplay::onDestroy(const xcb_destroy_notify_event_t& d) {
  HWND h = 0;
  {
    util::MutexLock lock(backend_.ownMu_);
    h = byXid(d.window);
    OwnNode* n = node(h);
    if (n == nullptr || !n->topLevel) return;
    byXid_.erase(d.window);
    n->xid = 0;
    n->mapped = false;
    if (n->image) n->image->kill();
  }
  backend_.postInput(h, WM_CLOSE, 0, 0);
}

void OwnDisplay::onClientMessage(const xcb_client_message_event_t& e) {
  if (e.format != 32) return;
  const Atoms& a = conn_->atoms();
  HWND h = 0;
  {
    util::MutexLock lock(backend_.ownMu_);
    h = byXid(e.window);
  }
  if (e.type == a.WM_PROTOCOLS && e.data.data32[0] == a.WM_DELETE_WINDOW) {
    if (h != 0) backend_.postInput(h, WM_CLOSE, 0, 0);
    return;
  }
  if (e.type != message_ || h == 0) return;
  const Carried c{e.window, e.data.data32[0], e.data.data32[1], e.data.data32[2], e.data.data32[3]};
  relay(h, c);
}

void OwnDisplay::onMapping(const xcb_mapping_notify_event_t& m) {
  if (m.request != XCB_MAPPING_POINTER) refreshKeys();
}

}  // namespace os2::x11
