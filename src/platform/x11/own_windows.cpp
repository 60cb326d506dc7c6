// Own windows as X windows (see own_windows.h): the model, the reader of
// their connection, and the backend's node members and answers for them.
#include "platform/x11/own_windows.h"

#include <unistd.h>
#include <xcb/xcb.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <cstring>

#include "platform/pm/screen_coordinates.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_events.h"

namespace os2::x11 {
namespace {

constexpr uint32_t kInputMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE |
                                XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr uint32_t kFrameMask = kInputMask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// Two presses of a button this close (ms) on one window are a double click.
constexpr uint32_t kDoubleClickMs = 500;
// How long a message to another process's window waits for its answer.
constexpr auto kReplyWait = std::chrono::milliseconds(1000);

// The focus details that name the window gaining or losing the focus itself
// (the virtual ones are for the windows between).
bool focusTarget(uint8_t detail) {
  return detail == XCB_NOTIFY_DETAIL_ANCESTOR || detail == XCB_NOTIFY_DETAIL_INFERIOR ||
         detail == XCB_NOTIFY_DETAIL_NONLINEAR;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = makeReply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

ControlLook::Kind kindOf(const std::string& className, uint32_t style) {
  if (className == WC_TITLEBAR) return ControlLook::Kind::TitleBar;
  if (className == WC_ENTRYFIELD) return ControlLook::Kind::Entry;
  if (className == WC_NOTEBOOK) return ControlLook::Kind::Notebook;
  if (className == WC_BUTTON) {
    const uint32_t kind = style & 0xF;
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX ? ControlLook::Kind::CheckBox
                                                          : ControlLook::Kind::PushButton;
  }
  return ControlLook::Kind::Static;
}

bool builtinLook(const std::string& className) {
  return className == WC_TITLEBAR || className == WC_ENTRYFIELD || className == WC_NOTEBOOK ||
         className == WC_BUTTON || className == WC_STATIC;
}

// Messages after which a control looks different.
bool changesLook(uint32_t msg) {
  switch (msg) {
    case WM_SETFOCUS:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_CHAR:
    case BM_CLICK:
    case BM_SETCHECK:
    case BKM_INSERTPAGE:
    case BKM_TURNTOPAGE:
    case BKM_SETPAGEWINDOWHWND:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- WindowImage ------------------------------------------------------------------------

WindowImage::WindowImage(xcb_connection_t* c, xcb_window_t xid, xcb_gcontext_t gc, uint8_t depth,
                         int32_t width, int32_t height)
    : c_(c),
      xid_(xid),
      gc_(gc),
      depth_(depth),
      width_(width),
      height_(height),
      pels_(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

void WindowImage::flush(const RECTL& rect) {
  if (!dead_) put(rect);
}

void WindowImage::put(const RECTL& rect) {
  const int32_t left = std::max(rect.xLeft, 0), right = std::min(rect.xRight, width_);
  const int32_t top = height_ - std::min(rect.yTop, height_);  // X rows
  const int32_t bottom = height_ - std::max(rect.yBottom, 0);
  if (left >= right || top >= bottom) return;
  const int32_t w = right - left;
  // One request holds at most the server's maximum (in 4-byte units), less
  // the request's own header.
  const uint64_t maxBytes = uint64_t{xcb_get_maximum_request_length(c_)} * 4 - 64;
  const int32_t rowsPerPut =
      std::max<int32_t>(1, static_cast<int32_t>(maxBytes / (static_cast<uint64_t>(w) * 4)));
  std::vector<uint32_t> band;
  for (int32_t y = top; y < bottom; y += rowsPerPut) {
    const int32_t rows = std::min(rowsPerPut, bottom - y);
    band.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
      std::copy_n(pels_.data() + static_cast<size_t>(y + r) * width_ + left, w,
                  band.data() + static_cast<size_t>(r) * w);
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, xid_, gc_, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(rows), static_cast<int16_t>(left), static_cast<int16_t>(y),
                  0, depth_, static_cast<uint32_t>(band.size() * 4),
                  reinterpret_cast<const uint8_t*>(band.data()));
  }
  xcb_flush(c_);
}

// --- OwnDisplay: opening and the reader --------------------------------------------------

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
    std::lock_guard lock(backend_.ownMu_);
    frames = desktopKids_;
  }
  for (HWND h : frames) backend_.postInput(h, WM_CLOSE, 0, 0);
}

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
    case XCB_MOTION_NOTIFY: {
      const auto& m = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
      int32_t cy = 0;
      const HWND h = eventTarget(m.event, &cy);
      if (h != 0) {
        backend_.postInput(h, WM_MOUSEMOVE, pointParam(m.event_x, pm::flipRow(m.event_y, cy)),
                           mouseFlags(m.state));
      }
      return;
    }
    case XCB_EXPOSE: {
      const auto& x = reinterpret_cast<const xcb_expose_event_t&>(e);
      int32_t cy = 0;
      const HWND h = eventTarget(x.window, &cy);
      if (h == 0) return;
      const RECTL r{x.x, cy - (x.y + x.height), x.x + x.width, cy - x.y};
      backend_.invalidateRect(h, &r, false);
      return;
    }
    case XCB_CONFIGURE_NOTIFY:
      onConfigure(reinterpret_cast<const xcb_configure_notify_event_t&>(e));
      return;
    case XCB_REPARENT_NOTIFY: {
      const auto& r = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
      std::lock_guard lock(backend_.ownMu_);
      if (OwnNode* n = node(byXid(r.window)); n != nullptr && n->topLevel) {
        n->reparented = r.parent != conn_->root();
      }
      return;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto& f = reinterpret_cast<const xcb_focus_in_event_t&>(e);
      if (!focusTarget(f.detail) || f.mode == XCB_NOTIFY_MODE_GRAB ||
          f.mode == XCB_NOTIFY_MODE_UNGRAB) {
        return;
      }
      const bool in = (e.response_type & 0x7F) == XCB_FOCUS_IN;
      // Within a frame the focus goes up to the frame only for a moment (a
      // window manager activating it): the frame gives it back below.
      if (!in && f.detail == XCB_NOTIFY_DETAIL_ANCESTOR) return;
      // Where the focus is now. A program that focuses one of our controls
      // sets the focus on the frame and then on the control at once; by the
      // time the frame's FocusIn is read here the control may have it
      // already, and handing the focus back would take it away again.
      xcb_window_t focusNow = 0;
      if (in) {
        if (auto r =
                makeReply(xcb_get_input_focus_reply(raw(), xcb_get_input_focus(raw()), nullptr))) {
          focusNow = r->focus;
        }
      }
      HWND from = 0, to = 0;
      xcb_window_t handBack = 0;
      {
        std::lock_guard lock(backend_.ownMu_);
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
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      // A frame destroyed by another program (xdotool windowclose, a window
      // manager's kill) is closed the PM way; its X window is gone already.
      const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
      HWND h = 0;
      {
        std::lock_guard lock(backend_.ownMu_);
        h = byXid(d.window);
        OwnNode* n = node(h);
        if (n == nullptr || !n->topLevel) return;
        byXid_.erase(d.window);
        n->xid = 0;
        n->mapped = false;
        if (n->image) n->image->kill();
      }
      backend_.postInput(h, WM_CLOSE, 0, 0);
      return;
    }
    case XCB_CLIENT_MESSAGE:
      onClientMessage(reinterpret_cast<const xcb_client_message_event_t&>(e));
      return;
    case XCB_MAPPING_NOTIFY: {
      const auto& m = reinterpret_cast<const xcb_mapping_notify_event_t&>(e);
      if (m.request != XCB_MAPPING_POINTER) refreshKeys();
      return;
    }
    default:
      return;
  }
}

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
    std::lock_guard lock(backend_.ownMu_);
    // Keys go to the focus window; X reports them at the window under the
    // pointer when that lies inside the focus window.
    target = node(backend_.ownFocus_) != nullptr ? backend_.ownFocus_ : byXid(e.event);
  }
  if (target == 0) return;
  for (const PmMessage& m : keyMessages(k)) backend_.postInput(target, m.msg, m.mp1, m.mp2);
}

HWND OwnDisplay::eventTarget(xcb_window_t xid, int32_t* cy, bool* notebook) {
  std::lock_guard lock(backend_.ownMu_);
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
  backend_.postInput(h, msg, pointParam(e.event_x, pm::flipRow(e.event_y, cy)), mouseFlags(e.state));
  if (notebook && press && e.detail == 1) {
    const int tab = tabAt(notebookTabs(64, painter_->charWidth()), e.event_x, e.event_y);
    if (tab >= 0) backend_.postInput(h, kTabClick, static_cast<MPARAM>(tab), 0);
  }
}

void OwnDisplay::onConfigure(const xcb_configure_notify_event_t& e) {
  HWND h = 0;
  int32_t oldCx = 0, oldCy = 0, cx = 0, cy = 0;
  bool moved = false;
  {
    std::lock_guard lock(backend_.ownMu_);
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

void OwnDisplay::onClientMessage(const xcb_client_message_event_t& e) {
  if (e.format != 32) return;
  const Atoms& a = conn_->atoms();
  HWND h = 0;
  {
    std::lock_guard lock(backend_.ownMu_);
    h = byXid(e.window);
  }
  if (e.type == a.WM_PROTOCOLS && e.data.data32[0] == a.WM_DELETE_WINDOW) {
    if (h != 0) backend_.postInput(h, WM_CLOSE, 0, 0);
    return;
  }
  if (e.type != message_ || h == 0) return;
  const Carried c{e.window, e.data.data32[0], e.data.data32[1], e.data.data32[2], e.data.data32[3]};
  if (!carried(c.msg)) {
    reply(c.xid, c.serial, 0);
    return;
  }
  uint32_t ticket = 0;
  {
    std::lock_guard lock(ticketsMu_);
    ticket = nextTicket_++;
    if (nextTicket_ == 0) nextTicket_ = 1;
    tickets_[ticket] = c;
  }
  // Run on the window's own thread, as any message to it is.
  if (!backend_.postInput(h, kRelayMessage, ticket, 0)) {
    std::lock_guard lock(ticketsMu_);
    tickets_.erase(ticket);
    reply(c.xid, c.serial, 0);
  }
}

bool OwnDisplay::redeem(uint32_t ticket, Carried* out) {
  std::lock_guard lock(ticketsMu_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  *out = it->second;
  tickets_.erase(it);
  return true;
}

void OwnDisplay::reply(xcb_window_t xid, uint32_t serial, uint32_t result) {
  const uint32_t value[2] = {serial, result};
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, reply_, XCB_ATOM_CARDINAL, 32, 2, value);
  xcb_flush(raw());
}

// --- OwnDisplay: the model ------------------------------------------------------------------

OwnNode* OwnDisplay::node(HWND hwnd) {
  auto it = nodes_.find(hwnd);
  return it == nodes_.end() ? nullptr : &it->second;
}

HWND OwnDisplay::frameOf(HWND hwnd) {
  for (HWND h = hwnd;;) {
    const OwnNode* n = node(h);
    if (n == nullptr) return 0;
    if (n->topLevel) return h;
    h = n->parent;
  }
}

HWND OwnDisplay::byXid(xcb_window_t xid) const {
  auto it = byXid_.find(xid);
  return it == byXid_.end() ? 0 : it->second;
}

std::vector<HWND>& OwnDisplay::siblingsOf(HWND parent) {
  if (parent == HWND_DESKTOP) return desktopKids_;
  if (parent == HWND_OBJECT) return objectKids_;
  return nodes_.at(parent).children;
}

int32_t OwnDisplay::parentHeight(const OwnNode& n) {
  if (n.parent == HWND_DESKTOP) return conn_->height();
  const OwnNode* p = node(n.parent);
  return p != nullptr ? p->cy : 0;
}

void OwnDisplay::setNames(xcb_window_t xid, const std::string& text) {
  const Atoms& a = conn_->atoms();
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, a._NET_WM_NAME, a.UTF8_STRING, 8,
                      static_cast<uint32_t>(text.size()), text.data());
  // WM_NAME is Latin-1: the ASCII of the text, '?' for the rest.
  std::string latin;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      latin += ch;
    } else if ((b & 0xC0) == 0xC0) {
      latin += '?';
    }
  }
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(latin.size()), latin.data());
}

void OwnDisplay::setCardinal(xcb_window_t xid, xcb_atom_t property, uint32_t value) {
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, property, XCB_ATOM_CARDINAL, 32, 1,
                      &value);
}

void OwnDisplay::setTransientFor(xcb_window_t xid, xcb_window_t owner) {
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                      32, 1, &owner);
}

bool OwnDisplay::create(HWND hwnd, OwnNode n, HWND insertBehind) {
  xcb_connection_t* c = raw();
  if (n.parent == HWND_OBJECT) n.object = true;
  if (const OwnNode* p = node(n.parent)) n.object = p->object;
  n.topLevel = n.parent == HWND_DESKTOP;
  if (!n.object) {
    n.xid = xcb_generate_id(c);
    const xcb_window_t parent = n.topLevel ? conn_->root() : node(n.parent)->xid;
    const uint32_t values[] = {backgroundOf(n.className), n.topLevel ? kFrameMask : kInputMask};
    const int32_t ph = parentHeight(n);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, n.xid, parent, static_cast<int16_t>(n.x),
                      static_cast<int16_t>(ph - n.y - std::max(n.cy, 1)),
                      static_cast<uint16_t>(std::max(n.cx, 1)),
                      static_cast<uint16_t>(std::max(n.cy, 1)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      conn_->screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const Atoms& a = conn_->atoms();
    setCardinal(n.xid, a._VRN_WINDOW_ID, n.id);
    setCardinal(n.xid, answers_, 1);
    setNames(n.xid, n.text);
    if (n.topLevel) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, n.xid, a.WM_PROTOCOLS, XCB_ATOM_ATOM, 32, 1,
                          &a.WM_DELETE_WINDOW);
      setCardinal(n.xid, a._NET_WM_PID, static_cast<uint32_t>(getpid()));
      // WM_CLASS: the program's name, then the class of every VRNUSER window.
      std::string cls = program_invocation_short_name;
      cls += '\0';
      cls += "Vrnuser";
      cls += '\0';
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, n.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(cls.size()), cls.data());
    }
    byXid_[n.xid] = hwnd;
  }
  nodes_[hwnd] = std::move(n);
  place(hwnd, insertBehind);
  xcb_flush(c);
  return true;
}

void OwnDisplay::place(HWND hwnd, HWND insertBehind) {
  OwnNode& n = nodes_.at(hwnd);
  std::vector<HWND>& siblings = siblingsOf(n.parent);
  pm::placeInZOrder(siblings, hwnd, insertBehind);
  if (n.xid == 0) return;
  // X stacks a window relative to a sibling, or on top or bottom of all.
  const auto at = std::find(siblings.begin(), siblings.end(), hwnd);
  const OwnNode* above = at == siblings.begin() ? nullptr : node(*(at - 1));
  if (above != nullptr && above->xid != 0) {
    const uint32_t v[] = {above->xid, XCB_STACK_MODE_BELOW};
    xcb_configure_window(raw(), n.xid, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
  } else {
    const uint32_t v[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(raw(), n.xid, XCB_CONFIG_WINDOW_STACK_MODE, v);
  }
}

void OwnDisplay::configure(HWND hwnd, bool heightChanged) {
  OwnNode* n = node(hwnd);
  if (n == nullptr) return;
  if (n->xid != 0) {
    const int32_t ph = parentHeight(*n);
    const int32_t cy = std::max(n->cy, 1);
    if (n->topLevel) {
      // PM programs place their frames themselves: window managers are told
      // the place and size are the program's (USPosition, USSize, PPosition,
      // PSize), so that they do not put the frame elsewhere.
      const uint32_t hints[18] = {
          0xF, static_cast<uint32_t>(n->x), static_cast<uint32_t>(ph - n->y - cy),
          static_cast<uint32_t>(std::max(n->cx, 1)), static_cast<uint32_t>(cy)};
      xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, n->xid, XCB_ATOM_WM_NORMAL_HINTS,
                          XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    const uint32_t v[] = {static_cast<uint32_t>(n->x), static_cast<uint32_t>(ph - n->y - cy),
                          static_cast<uint32_t>(std::max(n->cx, 1)), static_cast<uint32_t>(cy)};
    xcb_configure_window(raw(), n->xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         v);
    applyMapping(*n);
  }
  if (heightChanged) {
    // The children keep their distance from the bottom edge, as in PM.
    for (HWND c : n->children) configure(c, false);
  }
}

void OwnDisplay::applyMapping(OwnNode& n) {
  if (n.xid == 0) return;
  const bool want = n.shown && n.cx > 0 && n.cy > 0;
  if (want == n.mapped) return;
  n.mapped = want;
  if (want) {
    xcb_map_window(raw(), n.xid);
  } else {
    xcb_unmap_window(raw(), n.xid);
  }
}

void OwnDisplay::destroy(HWND hwnd) {
  OwnNode* n = node(hwnd);
  if (n == nullptr) return;
  std::erase(siblingsOf(n->parent), hwnd);
  if (remembered_ == hwnd) remembered_ = 0;
  if (n->image) n->image->kill();
  if (n->xid != 0) {
    xcb_destroy_window(raw(), n->xid);
    byXid_.erase(n->xid);
    xcb_flush(raw());
  }
  nodes_.erase(hwnd);
}

// --- X11Backend: the node members -----------------------------------------------------------

OwnDisplay* X11Backend::ownDisplay() {
  std::lock_guard lock(ownMu_);
  if (!ownDisplay_ && !ownFailed_) {
    std::string why;
    ownDisplay_ = OwnDisplay::open(*this, conn_->displayName(), &why);
    ownFailed_ = !ownDisplay_;
  }
  return ownDisplay_.get();
}

xcb_window_t X11Backend::ownXid(HWND hwnd) {
  std::lock_guard lock(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->xid : 0;
}

HWND X11Backend::nodeCreate(const pm::NodeSpec& spec, HWND insertBehind) {
  OwnDisplay* d = ownDisplay();
  if (d == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  std::lock_guard own(ownMu_);
  if (spec.parent != HWND_DESKTOP && spec.parent != HWND_OBJECT &&
      d->node(spec.parent) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  OwnNode n;
  n.parent = spec.parent;
  n.x = spec.x;
  n.y = spec.y;
  n.cx = std::max(spec.cx, 0);
  n.cy = std::max(spec.cy, 0);
  n.id = spec.id;
  n.text = spec.text;
  n.className = spec.className;
  // One handle per X window, from the table the walks of every window use;
  // object windows get one without an X window.
  HWND h = 0;
  {
    std::lock_guard lock(mu_);
    h = windows_.add(Entry{0, false});
  }
  if (h == 0) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  d->create(h, std::move(n), insertBehind);
  if (const xcb_window_t xid = d->node(h)->xid) {
    std::lock_guard lock(mu_);
    if (Entry* e = windows_.find(h)) e->xid = xid;
    handleOfWindow_[xid] = h;
  }
  return h;
}

void X11Backend::nodeDestroy(HWND hwnd) {
  xcb_window_t xid = 0;
  {
    std::lock_guard own(ownMu_);
    if (!ownDisplay_) return;
    if (const OwnNode* n = ownDisplay_->node(hwnd)) xid = n->xid;
    ownDisplay_->destroy(hwnd);
    if (ownFocus_ == hwnd) ownFocus_ = 0;
    std::lock_guard lock(mu_);
    if (xid != 0) handleOfWindow_.erase(xid);
    facts_.erase(hwnd);
    windows_.remove(hwnd);
  }
}

std::vector<HWND> X11Backend::nodeChildren(HWND hwnd) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->children : std::vector<HWND>{};
}

HWND X11Backend::nodeParent(HWND hwnd) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->parent : 0;
}

bool X11Backend::nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return false;
  *x = n->x;
  *y = n->y;
  *cx = n->cx;
  *cy = n->cy;
  return true;
}

void X11Backend::nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  std::lock_guard own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  const bool heightChanged = std::max(cy, 0) != n->cy;
  n->x = x;
  n->y = y;
  n->cx = std::max(cx, 0);
  n->cy = std::max(cy, 0);
  ownDisplay_->configure(hwnd, heightChanged);
  xcb_flush(ownDisplay_->raw());
}

void X11Backend::nodeSetZOrder(HWND hwnd, HWND insertBehind) {
  std::lock_guard own(ownMu_);
  if (!ownDisplay_ || ownDisplay_->node(hwnd) == nullptr) return;
  ownDisplay_->place(hwnd, insertBehind);
  xcb_flush(ownDisplay_->raw());
}

bool X11Backend::nodeShown(HWND hwnd) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr && n->shown;
}

void X11Backend::nodeSetShown(HWND hwnd, bool shown) {
  const HWND owner = shown ? ownerOf(hwnd) : 0;
  std::lock_guard own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  if (shown && n->topLevel && owner != 0) {
    // An owned frame is a transient of its owner's frame, which window
    // managers keep above it.
    HWND top = owner;
    while (const OwnNode* o = ownDisplay_->node(top)) {
      if (o->topLevel) {
        if (o->xid != 0 && n->xid != 0) ownDisplay_->setTransientFor(n->xid, o->xid);
        break;
      }
      top = o->parent;
    }
  }
  n->shown = shown;
  ownDisplay_->applyMapping(*n);
  xcb_flush(ownDisplay_->raw());
}

bool X11Backend::nodeVisible(HWND hwnd) {
  std::lock_guard own(ownMu_);
  if (!ownDisplay_) return false;
  for (HWND h = hwnd;;) {
    const OwnNode* n = ownDisplay_->node(h);
    if (n == nullptr || !n->shown || n->object) return false;
    if (n->parent == HWND_DESKTOP) return true;
    h = n->parent;
  }
}

void X11Backend::nodeSetParent(HWND hwnd, HWND parent) {
  std::lock_guard own(ownMu_);
  OwnDisplay* d = ownDisplay_.get();
  OwnNode* n = d ? d->node(hwnd) : nullptr;
  if (n == nullptr || n->parent == parent) return;
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && d->node(parent) == nullptr) return;
  std::erase(d->siblingsOf(n->parent), hwnd);
  n->parent = parent;
  n->topLevel = parent == HWND_DESKTOP;
  d->siblingsOf(parent).insert(d->siblingsOf(parent).begin(), hwnd);
  if (n->xid == 0) return;  // an object window stays one without an X window
  const OwnNode* p = d->node(parent);
  if (parent == HWND_OBJECT || (p != nullptr && p->object)) {
    // Under the object window: out of sight for good.
    n->object = true;
    n->shown = false;
    d->applyMapping(*n);
    xcb_reparent_window(d->raw(), n->xid, d->connection().root(), 0, 0);
  } else {
    const xcb_window_t px = p != nullptr ? p->xid : d->connection().root();
    const int32_t ph = d->parentHeight(*n);
    xcb_reparent_window(d->raw(), n->xid, px, static_cast<int16_t>(n->x),
                        static_cast<int16_t>(ph - n->y - std::max(n->cy, 1)));
    n->mapped = n->mapped && n->shown;  // reparenting keeps the map state
  }
  xcb_flush(d->raw());
}

void X11Backend::nodeSetId(HWND hwnd, uint16_t id) {
  std::lock_guard own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  n->id = id;
  if (n->xid != 0) {
    ownDisplay_->setCardinal(n->xid, conn_->atoms()._VRN_WINDOW_ID, id);
    xcb_flush(ownDisplay_->raw());
  }
}

uint16_t X11Backend::nodeId(HWND hwnd) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->id : 0;
}

std::string X11Backend::nodeText(HWND hwnd) {
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->text : std::string();
}

void X11Backend::nodeSetText(HWND hwnd, const std::string& text) {
  std::lock_guard own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  n->text = text;
  // Other programs read the text where they read any window's.
  if (n->xid != 0) {
    ownDisplay_->setNames(n->xid, text);
    xcb_flush(ownDisplay_->raw());
  }
}

std::shared_ptr<pm::PixelSurface> X11Backend::nodeSurface(HWND hwnd) {
  std::lock_guard own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr || n->xid == 0 || n->cx <= 0 || n->cy <= 0) return nullptr;
  // A new size gets a new image; spaces over the old one keep theirs.
  if (!n->image || n->image->width() != n->cx || n->image->height() != n->cy) {
    if (n->image) n->image->kill();
    n->image = std::make_shared<WindowImage>(ownDisplay_->raw(), n->xid, ownDisplay_->imageGc(),
                                             conn_->screen().root_depth, n->cx, n->cy);
  }
  return n->image;
}

void X11Backend::nodePaint(HWND hwnd) {
  ControlLook look;
  xcb_window_t xid = 0;
  std::shared_ptr<WindowImage> image;
  std::string className;
  {
    std::lock_guard own(ownMu_);
    OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
    if (n == nullptr || n->xid == 0) return;
    xid = n->xid;
    image = n->image;
    className = n->className;
    look.text = n->text;
    look.width = n->cx;
    look.height = n->cy;
    look.focused = ownFocus_ == hwnd;
  }
  if (!builtinLook(className)) {
    // A window of the application's class: what it drew last comes back.
    if (image) image->put(RECTL{0, 0, image->width(), image->height()});
    return;
  }
  const uint32_t style = queryWindowULong(hwnd, QWL_STYLE);
  look.kind = kindOf(className, style);
  if (look.kind == ControlLook::Kind::CheckBox) {
    look.checked = WindowCore::sendMsg(hwnd, BM_QUERYCHECK, 0, 0) != 0;
  } else if (look.kind == ControlLook::Kind::Notebook) {
    look.pages = static_cast<int>(WindowCore::sendMsg(hwnd, BKM_QUERYPAGECOUNT, 0, 0));
    const MRESULT top = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, 0, BKA_TOP);
    look.topPage = -1;
    MRESULT page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, 0, BKA_FIRST);
    for (int i = 0; i < look.pages && page != 0; ++i) {
      if (page == top) look.topPage = i;
      page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, page, BKA_NEXT);
    }
  }
  OwnDisplay* d = ownDisplay();
  if (d != nullptr) d->painter().paint(xid, look);
}

POINTL X11Backend::screenSize() { return POINTL{conn_->width(), conn_->height()}; }

// --- X11Backend: messages ---------------------------------------------------------------------

MRESULT X11Backend::sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kRelayMessage || msg == kTabClick) {
    // The reader's errands, on the window's own thread.
    if (!isOwn(hwnd)) return 0;
    OwnDisplay* d = ownDisplay();
    if (d == nullptr) return 0;
    if (msg == kTabClick) {
      MRESULT page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, 0, BKA_FIRST);
      for (MPARAM i = 0; i < mp1 && page != 0; ++i) {
        page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, page, BKA_NEXT);
      }
      if (page != 0 && page != BOOKERR_INVALID_PARAMETERS) {
        sendMsg(hwnd, BKM_TURNTOPAGE, page, 0);
      }
      return 0;
    }
    OwnDisplay::Carried c{};
    if (!d->redeem(static_cast<uint32_t>(mp1), &c)) return 0;
    MRESULT r = sendMsg(hwnd, c.msg, c.mp1, c.mp2);
    if (c.msg == BKM_QUERYPAGEWINDOWHWND) r = ownXid(r);  // handles are this process's
    d->reply(c.xid, c.serial, static_cast<uint32_t>(r));
    return 0;
  }
  const MRESULT r = WindowCore::sendMsg(hwnd, msg, mp1, mp2);
  if (changesLook(msg) && isOwn(hwnd)) {
    const std::string cls = classOf(hwnd);
    if (cls == WC_BUTTON || cls == WC_NOTEBOOK || cls == WC_ENTRYFIELD) {
      invalidateRect(hwnd, nullptr, false);
    }
  }
  return r;
}

bool X11Backend::setOwner(HWND hwnd, HWND owner) {
  if (!WindowCore::setOwner(hwnd, owner)) return false;
  // A shown frame learns its new owner at once; one still hidden when shown.
  if (nodeShown(hwnd)) nodeSetShown(hwnd, true);
  return true;
}

std::optional<MRESULT> X11Backend::sendAcross(xcb_window_t xid, uint32_t msg, MPARAM mp1,
                                              MPARAM mp2) {
  if (!carried(msg) || !fitsQueueParam(mp1) || !fitsQueueParam(mp2)) return std::nullopt;
  xcb_connection_t* c = conn_->raw();
  {
    static std::mutex internMu;
    std::lock_guard lock(internMu);
    if (messageAtom_ == 0) {
      messageAtom_ = intern(c, "_VRN_MESSAGE");
      replyAtom_ = intern(c, "_VRN_REPLY");
      answersAtom_ = intern(c, "_VRN_MESSAGES");
    }
  }
  // Only windows that say they answer are asked: any other would leave the
  // caller waiting for nothing.
  auto answers = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, xid, answersAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!answers || answers->format != 32 || xcb_get_property_value_length(answers.get()) < 4) {
    return std::nullopt;
  }
  static std::atomic<uint32_t> counter{0};
  const uint32_t serial = (static_cast<uint32_t>(getpid()) << 12) ^ ++counter;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = xid;
  e.type = messageAtom_;
  e.data.data32[0] = msg;
  e.data.data32[1] = static_cast<uint32_t>(mp1);
  e.data.data32[2] = static_cast<uint32_t>(mp2);
  e.data.data32[3] = serial;
  // An empty event mask: X hands the event to the window's creator alone.
  xcb_send_event(c, 0, xid, 0, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = makeReply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xid, replyAtom_, XCB_ATOM_CARDINAL, 0, 2), nullptr));
    if (!r) return std::nullopt;  // the window is gone
    if (r->format == 32 && xcb_get_property_value_length(r.get()) >= 8) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
      if (v[0] == serial) {
        return v[1] == 0xFFFFFFFFu ? BOOKERR_INVALID_PARAMETERS : static_cast<MRESULT>(v[1]);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return MRESULT{0};
}

// --- X11Backend: answers for own windows -------------------------------------------------------

HENUM X11Backend::beginOwnEnum(HWND parent) {
  Enumeration e;
  {
    std::lock_guard own(ownMu_);
    if (ownDisplay_) {
      if (parent == HWND_OBJECT) {
        e.windows = ownDisplay_->siblingsOf(HWND_OBJECT);
      } else if (const OwnNode* n = ownDisplay_->node(parent)) {
        e.windows = n->children;
      }
    }
  }
  std::lock_guard lock(mu_);
  HENUM h = enums_.add(std::move(e));
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

HWND X11Backend::ownWindowFromId(HWND parent, uint32_t id) {
  std::lock_guard own(ownMu_);
  const OwnNode* p = ownDisplay_ ? ownDisplay_->node(parent) : nullptr;
  if (p == nullptr) return 0;
  for (HWND c : p->children) {
    if (const OwnNode* n = ownDisplay_->node(c); n != nullptr && n->id == id) return c;
  }
  return 0;
}

HWND X11Backend::ownQueryWindow(HWND hwnd, int32_t relation) {
  if (relation == QW_OWNER) return ownerOf(hwnd);
  std::lock_guard own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  const std::vector<HWND>& s = ownDisplay_->siblingsOf(n->parent);
  const auto at = std::find(s.begin(), s.end(), hwnd);
  switch (relation) {
    case QW_NEXT:
      return at != s.end() && at + 1 != s.end() ? *(at + 1) : 0;
    case QW_PREV:
      return at != s.end() && at != s.begin() ? *(at - 1) : 0;
    case QW_TOP:
      return n->children.empty() ? 0 : n->children.front();
    case QW_BOTTOM:
      return n->children.empty() ? 0 : n->children.back();
    case QW_PARENT:
      return n->parent;
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

POINTL X11Backend::ownOrigin(HWND hwnd) {
  POINTL o{0, 0};
  std::lock_guard own(ownMu_);
  for (HWND h = hwnd; ownDisplay_;) {
    const OwnNode* n = ownDisplay_->node(h);
    if (n == nullptr) break;
    o.x += n->x;
    o.y += n->y;
    h = n->parent;
  }
  return o;
}

bool X11Backend::ownMapPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  const POINTL a = from == HWND_DESKTOP ? POINTL{0, 0} : ownOrigin(from);
  const POINTL b = to == HWND_DESKTOP ? POINTL{0, 0} : ownOrigin(to);
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = pm::saturate(int64_t{points[i].x} + a.x - b.x);
    points[i].y = pm::saturate(int64_t{points[i].y} + a.y - b.y);
  }
  return true;
}

bool X11Backend::ownSetFocus(HWND hwnd) {
  HWND from = 0;
  xcb_window_t xid = 0;
  {
    std::lock_guard own(ownMu_);
    const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
    if (n == nullptr) {
      pm::setLastError(PMERR_INVALID_HWND);
      return false;
    }
    xid = n->xid;
    from = ownFocus_;
    ownFocus_ = hwnd;
    // What this process asked of its own connection (the frame mapped, the
    // control made) is done before the other connection sets the focus.
    if (ownDisplay_) ownDisplay_->connection().sync();
  }
  // The X focus as for any window: the frame first, then the control.
  if (xid != 0) {
    std::lock_guard lock(mu_);
    const xcb_window_t top = topLevelOf(xid);
    if (top != 0) {
      xcb_connection_t* c = conn_->raw();
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      if (ewmhManager()) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = top;
        e.type = conn_->atoms()._NET_ACTIVE_WINDOW;
        e.data.data32[0] = 2;
        xcb_send_event(c, 0, conn_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
      } else {
        xcb_configure_window(c, top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      }
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME);
      conn_->sync();
    }
  }
  // The windows are told now, as PM tells them inside WinSetFocus; the X
  // notices that follow name what the model has already.
  focusMoved(from, hwnd);
  if (from != 0 && isOwn(from)) invalidateRect(from, nullptr, false);
  invalidateRect(hwnd, nullptr, false);
  return true;
}

}  // namespace os2::x11
