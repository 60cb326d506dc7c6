// The backend's members for its own windows (see own_windows.h): the node
// members pm::WindowCore calls to make, place, show and draw them, and the
// answers of the window calls (enumeration, WinQueryWindow, WinMapWindowPoints,
// WinSetFocus) for windows that are ours.
//
// Ownership: the backend owns the OwnDisplay (opened at the first own
// window) and through it the model.
// Thread rules: each member takes ownMu_ for the model, and mu_ after it
// where it touches the backend's tables (ownMu_ before mu_); none holds
// either while it sends a message to a window.
#include <algorithm>

#include "platform/pm/screen_coordinates.h"
#include "platform/x11/own_windows.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {
namespace {

// The button kind sits in the low four bits of the style, so the flags above them are masked off:
// 0x80000000 | BS_AUTOCHECKBOX still gives CheckBox. A button of another kind is drawn as
// PushButton, and a class not named here falls through to Static.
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

// kindOf answers Static for unknown classes too, so this list alone tells a built-in static text
// from a window of the application's class. A new built-in look needs an entry in both functions.
bool builtinLook(const std::string& className) {
  return className == WC_TITLEBAR || className == WC_ENTRYFIELD || className == WC_NOTEBOOK ||
         className == WC_BUTTON || className == WC_STATIC;
}

}  // namespace

// --- Node members ----------------------------------------------------------------------------

OwnDisplay* X11Backend::ownDisplay() {
  // This member takes ownMu_ itself, so callers such as nodeCreate and nodePaint call it before
  // they take the lock or after they have let it go.
  util::MutexLock lock(ownMu_);
  if (!ownDisplay_ && !ownFailed_) {
    std::string why;
    ownDisplay_ = OwnDisplay::open(*this, conn_->displayName(), &why);
    // A failed open is remembered: later calls return null at once instead of trying to connect
    // again for each window.
    ownFailed_ = !ownDisplay_;
  }
  return ownDisplay_.get();
}

xcb_window_t X11Backend::ownXid(HWND hwnd) {
  util::MutexLock lock(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->xid : 0;
}

HWND X11Backend::nodeCreate(const pm::NodeSpec& spec, HWND insertBehind) {
  OwnDisplay* d = ownDisplay();
  if (d == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  util::MutexLock own(ownMu_);
  // The desktop and the object window have no node of their own, so they are let through by name;
  // any other parent must be in the model already, because create reads its X window and its
  // height.
  if (spec.parent != HWND_DESKTOP && spec.parent != HWND_OBJECT &&
      d->node(spec.parent) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  OwnNode n;
  n.parent = spec.parent;
  n.x = spec.x;
  n.y = spec.y;
  // The model keeps a size of 0 as it is, while create and configure give X at least 1, the
  // smallest size X accepts. Negative sizes become 0 here.
  n.cx = std::max(spec.cx, 0);
  n.cy = std::max(spec.cy, 0);
  n.id = spec.id;
  n.text = spec.text;
  n.className = spec.className;
  // One handle per X window, from the table the walks of every window use;
  // object windows get one without an X window.
  HWND h = 0;
  {
    util::MutexLock lock(mu_);
    // The handle has to exist before create, which files the node under it, but the X window is
    // only made there. The entry therefore starts with no X window and is completed below.
    h = windows_.add(Entry{0, false});
  }
  if (h == 0) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  d->create(h, std::move(n), insertBehind);
  // An object window has xid 0 and so gets no entry in handleOfWindow_; its handle leads only to
  // the node.
  if (const xcb_window_t xid = d->node(h)->xid) {
    util::MutexLock lock(mu_);
    if (Entry* e = windows_.find(h)) e->xid = xid;
    handleOfWindow_[xid] = h;
  }
  return h;
}

void X11Backend::nodeDestroy(HWND hwnd) {
  xcb_window_t xid = 0;
  {
    util::MutexLock own(ownMu_);
    if (!ownDisplay_) return;
    // The X id is read first because destroy erases the node, and the id is still needed to clear
    // handleOfWindow_.
    if (const OwnNode* n = ownDisplay_->node(hwnd)) xid = n->xid;
    ownDisplay_->destroy(hwnd);
    if (ownFocus_ == hwnd) ownFocus_ = 0;
    util::MutexLock lock(mu_);
    if (xid != 0) handleOfWindow_.erase(xid);
    facts_.erase(hwnd);
    windows_.remove(hwnd);
  }
}

std::vector<HWND> X11Backend::nodeChildren(HWND hwnd) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->children : std::vector<HWND>{};
}

HWND X11Backend::nodeParent(HWND hwnd) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->parent : 0;
}

// Gives the rectangle as PM has it: x and y run from the parent's lower left corner. For an
// unknown window the four outputs are left untouched.
bool X11Backend::nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return false;
  *x = n->x;
  *y = n->y;
  *cx = n->cx;
  *cy = n->cy;
  return true;
}

void X11Backend::nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  util::MutexLock own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  // Compared before cy is overwritten, and with the clamped value. X places children from the top,
  // so a new height moves them all: a child with y 10 and cy 20 lies at row 70 in a parent 100
  // high and at row 120 once it is 150 high. A change of width or position alone leaves their rows
  // as they were.
  const bool heightChanged = std::max(cy, 0) != n->cy;
  n->x = x;
  n->y = y;
  n->cx = std::max(cx, 0);
  n->cy = std::max(cy, 0);
  ownDisplay_->configure(hwnd, heightChanged);
  xcb_flush(ownDisplay_->raw());
}

void X11Backend::nodeSetZOrder(HWND hwnd, HWND insertBehind) {
  util::MutexLock own(ownMu_);
  // place looks the node up with at(), which throws for a missing key, so unknown windows are
  // turned away here.
  if (!ownDisplay_ || ownDisplay_->node(hwnd) == nullptr) return;
  ownDisplay_->place(hwnd, insertBehind);
  xcb_flush(ownDisplay_->raw());
}

bool X11Backend::nodeShown(HWND hwnd) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr && n->shown;
}

void X11Backend::nodeSetShown(HWND hwnd, bool shown) {
  const HWND owner = shown ? ownerOf(hwnd) : 0;
  util::MutexLock own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  if (shown && n->topLevel && owner != 0) {
    // An owned frame is a transient of its owner's frame, which window
    // managers keep above it.
    HWND top = owner;
    // The owner may be a control, so the walk climbs to the frame that holds it, since the hint
    // has to name a top-level window. If the chain ends without a frame, as under the object
    // window, no hint is set. The hint is written before the mapping below, so a window manager
    // finds it when the frame appears.
    while (const OwnNode* o = ownDisplay_->node(top)) {
      if (o->topLevel) {
        if (o->xid != 0 && n->xid != 0) ownDisplay_->setTransientFor(n->xid, o->xid);
        break;
      }
      top = o->parent;
    }
  }
  // The wish is stored even if the window has no area. applyMapping then leaves it unmapped, and a
  // later nodeSetRect with a positive size maps it.
  n->shown = shown;
  ownDisplay_->applyMapping(*n);
  xcb_flush(ownDisplay_->raw());
}

// A window is visible only if it and each ancestor up to the desktop are shown; one hidden parent
// is enough for false. Size plays no part, so a shown window of size 0 counts as visible though X
// has it unmapped.
bool X11Backend::nodeVisible(HWND hwnd) {
  util::MutexLock own(ownMu_);
  if (!ownDisplay_) return false;
  for (HWND h = hwnd;;) {
    const OwnNode* n = ownDisplay_->node(h);
    if (n == nullptr || !n->shown || n->object) return false;
    if (n->parent == HWND_DESKTOP) return true;
    h = n->parent;
  }
}

void X11Backend::nodeSetParent(HWND hwnd, HWND parent) {
  util::MutexLock own(ownMu_);
  OwnDisplay* d = ownDisplay_.get();
  OwnNode* n = d ? d->node(hwnd) : nullptr;
  if (n == nullptr || n->parent == parent) return;
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && d->node(parent) == nullptr) return;
  // Must come before n->parent changes, as the old parent names the list to leave.
  std::erase(d->siblingsOf(n->parent), hwnd);
  n->parent = parent;
  n->topLevel = parent == HWND_DESKTOP;
  // The front of the list is the top of the Z order, which matches X: a reparented window lands
  // above its new siblings.
  d->siblingsOf(parent).insert(d->siblingsOf(parent).begin(), hwnd);
  if (n->xid == 0) return;  // an object window stays one without an X window
  const OwnNode* p = d->node(parent);
  if (parent == HWND_OBJECT || (p != nullptr && p->object)) {
    // Under the object window: out of sight for good.
    n->object = true;
    // Clearing shown is what makes applyMapping unmap the window; the reparenting after it then
    // moves a window that is no longer on screen.
    n->shown = false;
    d->applyMapping(*n);
    xcb_reparent_window(d->raw(), n->xid, d->connection().root(), 0, 0);
  } else {
    const xcb_window_t px = p != nullptr ? p->xid : d->connection().root();
    // parentHeight reads n->parent, which is the new parent by now. With a parent 200 high, y 10
    // and cy 50, the X row is 200 - 10 - 50 = 140.
    const int32_t ph = d->parentHeight(*n);
    xcb_reparent_window(d->raw(), n->xid, px, static_cast<int16_t>(n->x),
                        static_cast<int16_t>(ph - n->y - std::max(n->cy, 1)));
    n->mapped = n->mapped && n->shown;  // reparenting keeps the map state
  }
  xcb_flush(d->raw());
}

void X11Backend::nodeSetId(HWND hwnd, uint16_t id) {
  util::MutexLock own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) return;
  n->id = id;
  if (n->xid != 0) {
    ownDisplay_->setCardinal(n->xid, conn_->atoms()._VRN_WINDOW_ID, id);
    xcb_flush(ownDisplay_->raw());
  }
}

uint16_t X11Backend::nodeId(HWND hwnd) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->id : 0;
}

std::string X11Backend::nodeText(HWND hwnd) {
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  return n != nullptr ? n->text : std::string();
}

void X11Backend::nodeSetText(HWND hwnd, const std::string& text) {
  util::MutexLock own(ownMu_);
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
  util::MutexLock own(ownMu_);
  OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  // There is nothing to draw on for an object window, for a frame whose X window is gone, or for
  // an empty rectangle.
  if (n == nullptr || n->xid == 0 || n->cx <= 0 || n->cy <= 0) return nullptr;
  // A new size gets a new image; spaces over the old one keep theirs.
  if (!n->image || n->image->width() != n->cx || n->image->height() != n->cy) {
    // Whoever still holds the old image keeps the object through its shared pointer, but its flush
    // no longer reaches the window. The new image starts with all pixels 0; the old contents are
    // not carried over.
    if (n->image) n->image->kill();
    n->image = std::make_shared<WindowImage>(ownDisplay_->raw(), n->xid, ownDisplay_->imageGc(),
                                             conn_->screen().root_depth, n->cx, n->cy);
  }
  return n->image;
}

// Works in two steps: the facts are copied under ownMu_, then the control is asked for the rest by
// message with no lock held. A handler may call node members, which take ownMu_ themselves.
void X11Backend::nodePaint(HWND hwnd) {
  ControlLook look;
  xcb_window_t xid = 0;
  std::shared_ptr<WindowImage> image;
  std::string className;
  {
    util::MutexLock own(ownMu_);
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
  // Such a window has its pixels kept in the image from nodeSurface; without one, nothing is put
  // back.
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
    // Stays -1 if no page in the walk is the top one. With three pages and the second on top it
    // becomes 1.
    look.topPage = -1;
    MRESULT page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, 0, BKA_FIRST);
    // Both conditions are needed: the count bounds the walk even if the replies never reach 0, and
    // a reply of 0 ends it early.
    for (int i = 0; i < look.pages && page != 0; ++i) {
      if (page == top) look.topPage = i;
      page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, page, BKA_NEXT);
    }
  }
  OwnDisplay* d = ownDisplay();
  if (d != nullptr) d->painter().paint(xid, look);
}

POINTL X11Backend::screenSize() { return POINTL{conn_->width(), conn_->height()}; }

// nodeSetShown is called here for its side effect: on a window already shown it leaves the map
// state alone and writes the transient hint for the new owner.
bool X11Backend::setOwner(HWND hwnd, HWND owner) {
  if (!WindowCore::setOwner(hwnd, owner)) return false;
  // A shown frame learns its new owner at once; one still hidden when shown.
  if (nodeShown(hwnd)) nodeSetShown(hwnd, true);
  return true;
}

// --- Answers for own windows -----------------------------------------------------------------

HENUM X11Backend::beginOwnEnum(HWND parent) {
  // The enumeration holds a copy of the list, topmost first, so windows made, moved or destroyed
  // later do not disturb a walk in progress. An unknown parent gives an empty enumeration, not an
  // error.
  Enumeration e;
  {
    util::MutexLock own(ownMu_);
    if (ownDisplay_) {
      if (parent == HWND_OBJECT) {
        e.windows = ownDisplay_->siblingsOf(HWND_OBJECT);
      } else if (const OwnNode* n = ownDisplay_->node(parent)) {
        e.windows = n->children;
      }
    }
  }
  util::MutexLock lock(mu_);
  HENUM h = enums_.add(std::move(e));
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

// Looks at direct children only, from the top of the Z order down, so of two children with the
// same id the upper one is found.
HWND X11Backend::ownWindowFromId(HWND parent, uint32_t id) {
  util::MutexLock own(ownMu_);
  const OwnNode* p = ownDisplay_ ? ownDisplay_->node(parent) : nullptr;
  if (p == nullptr) return 0;
  for (HWND c : p->children) {
    if (const OwnNode* n = ownDisplay_->node(c); n != nullptr && n->id == id) return c;
  }
  return 0;
}

HWND X11Backend::ownQueryWindow(HWND hwnd, int32_t relation) {
  // Owners are not part of the node model, so this is answered before ownMu_ is taken.
  if (relation == QW_OWNER) return ownerOf(hwnd);
  util::MutexLock own(ownMu_);
  const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
  if (n == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  // The list runs from top to bottom. With siblings A, B, C, QW_NEXT of B is C and QW_PREV is A;
  // QW_NEXT of C is 0, with no error set.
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
  util::MutexLock own(ownMu_);
  // Each position is relative to the parent's lower left corner, so the sum up the chain is the
  // place on the desktop: a button at (10, 20) in a client at (4, 4) of a frame at (100, 200)
  // gives (114, 224). The walk ends at the first handle without a node, which is the desktop or
  // the object window; an unknown window gives (0, 0).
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
  // Points go through desktop coordinates, whose origin is zero. From a window at (114, 224) to
  // one at (100, 200), the point (5, 5) becomes (19, 29).
  const POINTL a = from == HWND_DESKTOP ? POINTL{0, 0} : ownOrigin(from);
  const POINTL b = to == HWND_DESKTOP ? POINTL{0, 0} : ownOrigin(to);
  for (int32_t i = 0; i < count; ++i) {
    // The sum is made in 64 bits because a coordinate near the 32-bit limit plus an origin could
    // overflow before it is brought back into range.
    points[i].x = pm::saturate(int64_t{points[i].x} + a.x - b.x);
    points[i].y = pm::saturate(int64_t{points[i].y} + a.y - b.y);
  }
  return true;
}

bool X11Backend::ownSetFocus(HWND hwnd) {
  HWND from = 0;
  xcb_window_t xid = 0;
  {
    util::MutexLock own(ownMu_);
    const OwnNode* n = ownDisplay_ ? ownDisplay_->node(hwnd) : nullptr;
    if (n == nullptr) {
      pm::setLastError(PMERR_INVALID_HWND);
      return false;
    }
    xid = n->xid;
    from = ownFocus_;
    // The model changes before X is asked. When the reader later gets the FocusIn for this window,
    // it finds the focus here already and does not call focusMoved a second time.
    ownFocus_ = hwnd;
    // What this process asked of its own connection (the frame mapped, the
    // control made) is done before the other connection sets the focus.
    if (ownDisplay_) ownDisplay_->connection().sync();
  }
  // The X focus as for any window: the frame first, then the control.
  if (xid != 0) {
    util::MutexLock lock(mu_);
    const xcb_window_t top = topLevelOf(xid);
    if (top != 0) {
      xcb_connection_t* c = conn_->raw();
      const uint32_t above = XCB_STACK_MODE_ABOVE;
      // An EWMH window manager decides on stacking and activation itself, so it is asked through a
      // message to the root window, with the event mask that reaches managers. Without one the
      // frame is raised directly.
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
      // Should the control's X window go away while it has the focus, X passes the focus to its
      // parent instead of dropping it.
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME);
      conn_->sync();
    }
  }
  // The windows are told now, as PM tells them inside WinSetFocus; the X
  // notices that follow name what the model has already.
  focusMoved(from, hwnd);
  // Both windows are redrawn because nodePaint takes the focused look from ownFocus_. The old one
  // is checked again, as the focus messages just sent may have led to its destruction.
  if (from != 0 && isOwn(from)) invalidateRect(from, nullptr, false);
  invalidateRect(hwnd, nullptr, false);
  return true;
}

}  // namespace os2::x11
