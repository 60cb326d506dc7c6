#include "platform/sim/desktop_backend.h"

#include <algorithm>
#include <cstring>

namespace os2::sim {
namespace {

constexpr int32_t kTitleBarHeight = 20;

// Pointer messages: moves and button transitions (0x70 to 0x79), and the
// click and motion messages PM builds from them (0x410 to 0x419).
bool isMouseMessage(uint32_t msg) {
  return (msg >= WM_MOUSEMOVE && msg <= 0x0079) || (msg >= 0x0410 && msg <= 0x0419);
}

}  // namespace

DesktopBackend::DesktopBackend(int32_t width, int32_t height) {
  desktop_.width = width;
  desktop_.height = height;
  object_.visible = false;  // object windows are never shown
}

DesktopBackend::~DesktopBackend() = default;

void DesktopBackend::setInstalled(bool installed) {
  {
    Locked l(*this);
    installed_ = installed;
    if (installed) installedAt_ = std::chrono::steady_clock::now();
  }
  setActive(installed);  // a waiting WinGetMsg of an uninstalled desktop gives up
}

// --- Lookups ------------------------------------------------------------------

DesktopBackend::Window* DesktopBackend::win(HWND hwnd) {
  if (hwnd == HWND_DESKTOP) return &desktop_;
  if (hwnd == HWND_OBJECT) return &object_;
  return windows_.find(hwnd);
}

DesktopBackend::Window* DesktopBackend::child(HWND hwnd) { return windows_.find(hwnd); }

bool DesktopBackend::present(const Window& w) const {
  if (!w.delayed) return true;
  return installed_ && std::chrono::steady_clock::now() - installedAt_ >=
                           std::chrono::milliseconds(w.showAfterMs);
}

bool DesktopBackend::shownItself(HWND hwnd, const Window& w) {
  if (!w.visible || !present(w)) return false;
  if (w.pageOf != 0) {
    // A page window shows only while its page is the one turned to.
    Window* nb = child(w.pageOf);
    if (nb != nullptr && nb->notebook && !nb->notebook->pages.empty()) {
      return nb->notebook->pages[nb->notebook->top].window == hwnd;
    }
  }
  return true;
}

bool DesktopBackend::visible(HWND hwnd) {
  while (hwnd != HWND_DESKTOP) {
    Window* w = win(hwnd);
    if (w == nullptr || !shownItself(hwnd, *w)) return false;
    hwnd = w->parent;
  }
  return true;
}

std::vector<HWND> DesktopBackend::presentChildren(const Window& w) {
  std::vector<HWND> out;
  for (HWND c : w.children) {
    if (present(*child(c))) out.push_back(c);
  }
  return out;
}

POINTL DesktopBackend::origin(HWND hwnd) {
  POINTL p{0, 0};
  while (hwnd != HWND_DESKTOP && hwnd != HWND_OBJECT) {
    Window* w = child(hwnd);
    if (w == nullptr) break;
    p.x += w->x;
    p.y += w->y;
    hwnd = w->parent;
  }
  return p;
}

// The deepest visible window containing the desktop point, 0 for the desktop.
HWND DesktopBackend::windowAt(int32_t x, int32_t y) {
  HWND found = 0;
  Window* node = &desktop_;
  for (bool descended = true; descended;) {
    descended = false;
    for (HWND c : presentChildren(*node)) {
      Window* w = child(c);
      if (!shownItself(c, *w)) continue;
      if (x >= w->x && x < w->x + w->width && y >= w->y && y < w->y + w->height) {
        x -= w->x;
        y -= w->y;
        found = c;
        node = w;
        descended = true;
        break;
      }
    }
  }
  return found;
}

void DesktopBackend::record(Event e) {
  e.time = now32();
  events_.push_back(e);
  if (observer_) outbox_.push_back(std::move(e));
}

void DesktopBackend::movePointer(int32_t x, int32_t y) {
  // The pointer stays on the screen, as PM keeps it.
  pointer_.x = std::clamp(x, 0, std::max(desktop_.width - 1, 0));
  pointer_.y = std::clamp(y, 0, std::max(desktop_.height - 1, 0));
  pointerStamp_.store(uint64_t{static_cast<uint32_t>(pointer_.x)} |
                          (uint64_t{static_cast<uint32_t>(pointer_.y)} << 32),
                      std::memory_order_relaxed);
}

// --- Building -----------------------------------------------------------------

HWND DesktopBackend::createLocked(HWND parent, const WindowSpec& spec) {
  if (win(parent) == nullptr) return 0;
  Window w;
  w.text = spec.text;
  w.id = spec.id;
  w.visible = spec.visible;
  w.x = spec.x;
  w.y = spec.y;
  w.width = spec.width;
  w.height = spec.height;
  w.parent = parent;
  w.windowClass = spec.windowClass;
  w.tabStop = spec.tabStop;
  w.initialText = spec.text;
  HWND h = windows_.add(std::move(w));
  if (h == 0) return 0;
  win(parent)->children.push_back(h);  // below the siblings already there
  if (spec.windowClass == WindowClass::Entry) entries_.push_back(h);
  names_[h] = std::make_unique<std::string>(spec.name);
  return h;
}

HWND DesktopBackend::buildWindow(HWND parent, const WindowSpec& spec) {
  Locked l(*this);
  return createLocked(parent, spec);
}

void DesktopBackend::destroyLocked(HWND hwnd) {
  Window* w = child(hwnd);
  if (w == nullptr) return;
  std::vector<HWND> kids = w->children;
  for (HWND c : kids) destroyLocked(c);
  w = child(hwnd);
  if (Window* p = win(w->parent)) std::erase(p->children, hwnd);
  if (Window* nb = child(w->pageOf); nb != nullptr && nb->notebook) {
    for (Page& page : nb->notebook->pages) {
      if (page.window == hwnd) page.window = 0;
    }
  }
  if (focus_ == hwnd) focus_ = 0;
  if (buttonDown_ == hwnd) buttonDown_ = 0;
  std::erase(entries_, hwnd);
  windows_.remove(hwnd);
}

void DesktopBackend::tearDownWindow(HWND hwnd) {
  Locked l(*this);
  destroyLocked(hwnd);
}

void DesktopBackend::setText(HWND hwnd, const std::string& text) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->text = text;
}

void DesktopBackend::setVisible(HWND hwnd, bool visible) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->visible = visible;
}

void DesktopBackend::setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  Locked l(*this);
  if (Window* w = child(hwnd)) {
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
  }
}

void DesktopBackend::setId(HWND hwnd, uint16_t id) {
  Locked l(*this);
  if (Window* w = child(hwnd)) w->id = id;
}

void DesktopBackend::bringToTop(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) return;
  std::vector<HWND>& siblings = win(w->parent)->children;
  std::erase(siblings, hwnd);
  siblings.insert(siblings.begin(), hwnd);
}

void DesktopBackend::setTitleAtom(HWND frame, const std::string& atomName) {
  Locked l(*this);
  Window* f = child(frame);
  if (f == nullptr) return;
  HWND bar = 0;
  for (HWND c : f->children) {
    if (child(c)->id == FID_TITLEBAR) bar = c;
  }
  if (bar == 0) {
    WindowSpec spec;
    spec.name = names_[frame] ? *names_[frame] + ".titlebar" : "titlebar";
    spec.id = static_cast<uint16_t>(FID_TITLEBAR);
    spec.width = f->width;
    spec.height = std::min(f->height, kTitleBarHeight);
    spec.y = f->height - spec.height;
    bar = createLocked(frame, spec);
    if (bar == 0) return;
  }
  child(bar)->titleAtom = atomName.empty() ? 0 : addSystemAtom(atomName);
}

void DesktopBackend::showAfter(HWND hwnd, uint32_t ms) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr || w->parent != HWND_DESKTOP) return;
  w->delayed = true;
  w->showAfterMs = ms;
}

void DesktopBackend::closeWhenCaptured(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w != nullptr && w->parent == HWND_DESKTOP) w->closesWhenCaptured = true;
}

// --- Observing ------------------------------------------------------------------

HWND DesktopBackend::focus() {
  Locked l(*this);
  return child(focus_) ? focus_ : 0;
}

POINTL DesktopBackend::pointer() {
  Locked l(*this);
  return pointer_;
}

const std::string& DesktopBackend::windowName(HWND hwnd) {
  static const std::string kNone;
  Locked l(*this);
  auto it = names_.find(hwnd);
  return it == names_.end() ? kNone : *it->second;
}

std::vector<Event> DesktopBackend::events() {
  Locked l(*this);
  return events_;
}

void DesktopBackend::clearEvents() {
  Locked l(*this);
  events_.clear();
}

void DesktopBackend::setObserver(std::function<void(const Event&)> observer) {
  Locked l(*this);
  observer_ = std::make_shared<std::function<void(const Event&)>>(std::move(observer));
}

void DesktopBackend::setMessageBoxAnswer(uint32_t mbid) {
  Locked l(*this);
  messageBoxAnswer_ = mbid;
}

std::vector<EntryText> DesktopBackend::changedEntryTexts() {
  Locked l(*this);
  std::vector<EntryText> out;
  for (HWND h : entries_) {
    const Window* w = child(h);
    if (w != nullptr && w->text != w->initialText) out.push_back(EntryText{h, w->text});
  }
  return out;
}

// --- Messages ------------------------------------------------------------------------

// Played input lands where real input would: keys at the focus window,
// pointer moves move the pointer, buttons at the window under the pointer.
// PM takes every message (a key at no focus window is still typed), so none
// is lost; a lost one is the core's injected fault.
bool DesktopBackend::deliverPlayed(const QMSG& m) {
  Locked l(*this);
  Event e = eventOf(Event::Kind::Input);
  e.msg = m.msg;
  e.mp1 = m.mp1;
  e.mp2 = m.mp2;
  if (isMouseMessage(m.msg)) {
    if (m.msg == WM_MOUSEMOVE) {
      // PM's point is two signed 16-bit halves: a point left of or below the
      // screen is negative and is clamped to its edge, not read as a point
      // far to the right or top.
      movePointer(static_cast<int16_t>(m.mp1 & 0xFFFF), static_cast<int16_t>(m.mp1 >> 16));
    }
    e.window = windowAt(pointer_.x, pointer_.y);
  } else {
    e.window = child(focus_) ? focus_ : 0;
  }
  e.x = pointer_.x;
  e.y = pointer_.y;
  record(e);
  Window* target = child(e.window);
  if (target == nullptr || !target->own) {
    controlsTake(e);
    return true;
  }
  // An own window takes it from its thread's queue, as PM would put it there;
  // mouse messages carry the point in the window's coordinates.
  MPARAM mp1 = m.mp1;
  if (isMouseMessage(m.msg)) {
    const POINTL o = origin(e.window);
    mp1 = (static_cast<uint32_t>(pointer_.x - o.x) & 0xFFFF) |
          ((static_cast<uint32_t>(pointer_.y - o.y) & 0xFFFF) << 16);
  }
  postInput(e.window, m.msg, mp1, m.mp2);
  return true;
}

POINTL DesktopBackend::queuePointer() {
  uint64_t stamp = pointerStamp_.load(std::memory_order_relaxed);
  return POINTL{static_cast<int32_t>(stamp & 0xFFFFFFFF), static_cast<int32_t>(stamp >> 32)};
}

bool DesktopBackend::postForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  {
    Locked l(*this);
    if (child(hwnd) == nullptr) {
      pm::setLastError(PMERR_INVALID_HWND);
      return false;
    }
    if (!fitsQueueParam(mp1) || !fitsQueueParam(mp2)) {
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return false;
    }
  }
  // The windows belong to applications that the desktop stands in for; they
  // take a posted message as they would a sent one.
  sendForeign(hwnd, msg, mp1, mp2);
  return true;
}

MRESULT DesktopBackend::sendForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Locked l(*this);
  if (win(hwnd) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return windowProc(hwnd, msg, mp1, mp2);
}

MRESULT DesktopBackend::windowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Window* w = child(hwnd);
  if (w == nullptr) return 0;  // the desktop and object roots answer nothing
  if (msg == TBM_QUERYTITLEATOM) return w->id == FID_TITLEBAR ? w->titleAtom : 0;
  if (w->notebook) return notebookProc(hwnd, *w, msg, mp1, mp2);
  return 0;
}

// --- Window tree --------------------------------------------------------------------

HENUM DesktopBackend::beginEnumWindows(HWND parent) {
  Locked l(*this);
  Window* w = win(parent);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  // PM enumerates a snapshot of the children taken here.
  HENUM h = enums_.add(Enumeration{presentChildren(*w), 0});
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

HWND DesktopBackend::getNextWindow(HENUM henum) {
  Locked l(*this);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  while (e->next < e->windows.size()) {
    HWND h = e->windows[e->next++];
    if (child(h) != nullptr) return h;  // skips windows destroyed since
  }
  return 0;
}

bool DesktopBackend::endEnumWindows(HENUM henum) {
  Locked l(*this);
  if (!enums_.remove(henum)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  return true;
}

bool DesktopBackend::isWindowVisible(HWND hwnd) {
  Locked l(*this);
  if (win(hwnd) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return visible(hwnd);
}

bool DesktopBackend::showWindow(HWND hwnd, bool show) {
  if (isOwn(hwnd)) return showOwn(hwnd, show);
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  w->visible = show;
  return true;
}

int32_t DesktopBackend::queryWindowText(HWND hwnd, int32_t length, char* buffer) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (length <= 0) return 0;
  return static_cast<int32_t>(copyOut(w->text, buffer, static_cast<uint32_t>(length)));
}

bool DesktopBackend::setWindowText(HWND hwnd, const char* text) {
  if (isOwn(hwnd)) return setOwnText(hwnd, text);
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  w->text = text == nullptr ? "" : text;
  return true;
}

HWND DesktopBackend::windowFromId(HWND parent, uint32_t id) {
  Locked l(*this);
  Window* w = win(parent);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  for (HWND c : presentChildren(*w)) {
    if (child(c)->id == id) return c;
  }
  return 0;
}

uint16_t DesktopBackend::queryWindowUShort(HWND hwnd, int32_t index) {
  if (index >= 0 && isOwn(hwnd)) return queryOwnUShort(hwnd, index);
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (index != QWS_ID) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  return w->id;
}

HWND DesktopBackend::queryWindow(HWND hwnd, int32_t relation) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  auto sibling = [&](int step) VRN_REQUIRES(mu_) -> HWND {
    if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return 0;
    std::vector<HWND> s = presentChildren(*win(w->parent));
    auto it = std::find(s.begin(), s.end(), hwnd);
    if (it == s.end()) return 0;
    ptrdiff_t i = (it - s.begin()) + step;
    return i >= 0 && i < static_cast<ptrdiff_t>(s.size()) ? s[static_cast<size_t>(i)] : 0;
  };
  switch (relation) {
    case QW_NEXT:
      return sibling(1);
    case QW_PREV:
      return sibling(-1);
    case QW_TOP: {
      std::vector<HWND> c = presentChildren(*w);
      return c.empty() ? 0 : c.front();
    }
    case QW_BOTTOM: {
      std::vector<HWND> c = presentChildren(*w);
      return c.empty() ? 0 : c.back();
    }
    case QW_OWNER:
      return w->own ? ownerOf(hwnd) : 0;  // the desktop's own windows have none
    case QW_PARENT:
      return w->parent;
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool DesktopBackend::isWindow(HAB, HWND hwnd) {
  Locked l(*this);
  return win(hwnd) != nullptr;
}

bool DesktopBackend::queryWindowRect(HWND hwnd, RECTL* rect) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (w == nullptr || rect == nullptr) {
    pm::setLastError(w == nullptr ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  *rect = RECTL{0, 0, w->width, w->height};
  return true;
}

bool DesktopBackend::mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  Locked l(*this);
  if (win(from) == nullptr || win(to) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  POINTL a = origin(from), b = origin(to);
  // Points far outside the desktop stay at the edge of the coordinate range
  // rather than wrapping round to its other end.
  auto shift = [](int32_t v, int32_t by, int32_t off) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by - off, INT32_MIN, INT32_MAX));
  };
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = shift(points[i].x, a.x, b.x);
    points[i].y = shift(points[i].y, a.y, b.y);
  }
  return true;
}

// --- Focus and pointer ------------------------------------------------------------------

bool DesktopBackend::setFocus(HWND desktop, HWND hwnd) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP || (hwnd != 0 && hwnd != HWND_DESKTOP && child(hwnd) == nullptr)) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  const HWND from = child(focus_) ? focus_ : 0;
  focus_ = hwnd == HWND_DESKTOP ? 0 : hwnd;  // the desktop takes the focus away
  Event e = eventOf(Event::Kind::Focus);
  e.window = focus_;
  record(std::move(e));
  const HWND to = focus_;
  l.unlock();
  focusMoved(from, to);  // own windows get WM_SETFOCUS
  return true;
}

HWND DesktopBackend::queryFocus(HWND desktop) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return child(focus_) ? focus_ : 0;
}

bool DesktopBackend::setPointerPos(HWND desktop, int32_t x, int32_t y) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  movePointer(x, y);
  Event e = eventOf(Event::Kind::Pointer);
  e.x = pointer_.x;
  e.y = pointer_.y;
  record(std::move(e));
  return true;
}

bool DesktopBackend::queryPointerPos(HWND desktop, POINTL* point) {
  Locked l(*this);
  if (desktop != HWND_DESKTOP || point == nullptr) {
    pm::setLastError(desktop != HWND_DESKTOP ? PMERR_INVALID_HWND : PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  *point = pointer_;
  return true;
}

// --- Message box ---------------------------------------------------------------------------

uint32_t DesktopBackend::messageBox(HWND parent, HWND, const char* text, const char* title,
                                    uint32_t, uint32_t style) {
  Locked l(*this);
  if (parent != 0 && win(parent) == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return MBID_ERROR;
  }
  Event e = eventOf(Event::Kind::MessageBox);
  e.window = parent;
  e.text = text == nullptr ? "" : text;
  e.title = title == nullptr ? "" : title;
  e.style = style;
  e.answer = messageBoxAnswer_ ? *messageBoxAnswer_
                               : ((style & 0x000F) == MB_CANCEL ? MBID_CANCEL : MBID_OK);
  uint32_t answer = e.answer;
  record(std::move(e));
  return answer;
}

}  // namespace os2::sim
