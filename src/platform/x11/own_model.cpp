// The model of the own windows and the X windows that follow it (see
// own_windows.h): nodes, their places among their siblings, their X
// rectangles and map state, and the properties other programs read.
//
// Every member here runs with the backend's ownMu_ held; the requests they
// make go out on the own connection, flushed by the caller unless said.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>  // program_invocation_short_name

#include "platform/pm/window_core.h"
#include "platform/x11/own_windows.h"

namespace os2::x11 {
namespace {

constexpr uint32_t kInputMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE |
                                XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr uint32_t kFrameMask = kInputMask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

}  // namespace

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

}  // namespace os2::x11
