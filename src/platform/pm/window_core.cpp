#include "platform/pm/window_core.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/pm/builtin_controls.h"
#include "vrnuser/platform/gpi.h"

namespace os2::pm {
namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

MPARAM packSize(int32_t cx, int32_t cy) {
  return (static_cast<uint32_t>(cx) & 0xFFFF) | ((static_cast<uint32_t>(cy) & 0xFFFF) << 16);
}

RECTL unite(const RECTL& a, const RECTL& b) {
  return RECTL{std::min(a.xLeft, b.xLeft), std::min(a.yBottom, b.yBottom),
               std::max(a.xRight, b.xRight), std::max(a.yTop, b.yTop)};
}

// Whether `bytes` bytes of window words at `index` lie inside `words`; when
// not, PMERR_PARAMETER_OUT_OF_RANGE is the last error.
bool wordsInRange(const std::vector<uint8_t>& words, int32_t index, size_t bytes) {
  if (index >= 0 && static_cast<size_t>(index) + bytes <= words.size()) return true;
  setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return false;
}

}  // namespace

void placeInZOrder(std::vector<HWND>& siblings, HWND hwnd, HWND insertBehind) {
  std::erase(siblings, hwnd);
  auto behind = std::find(siblings.begin(), siblings.end(), insertBehind);
  if (insertBehind == HWND_BOTTOM) {
    siblings.push_back(hwnd);
  } else if (behind != siblings.end()) {
    siblings.insert(behind + 1, hwnd);
  } else {
    siblings.insert(siblings.begin(), hwnd);  // HWND_TOP and anything else
  }
}

WindowCore::WindowCore() {
  for (const BuiltinClass& c : builtinClasses()) {
    classes_[c.name] = ClassInfo{c.proc, c.style, c.cbWindowData};
  }
}

WindowCore::~WindowCore() {
  for (auto& [hps, ps] : ps_) GpiDestroyPS(hps);
}

// --- Lookups ------------------------------------------------------------------

std::shared_ptr<WindowCore::Own> WindowCore::find(HWND hwnd) {
  util::MutexLock l(mu_);
  auto it = own_.find(hwnd);
  return it == own_.end() ? nullptr : it->second;
}

std::shared_ptr<WindowCore::Own> WindowCore::findOrFail(HWND hwnd) {
  std::shared_ptr<Own> w = find(hwnd);
  if (!w) setLastError(PMERR_INVALID_HWND);
  return w;
}

bool WindowCore::isOwn(HWND hwnd) { return find(hwnd) != nullptr; }

HWND WindowCore::ownerOf(HWND hwnd) {
  util::MutexLock l(mu_);
  auto it = own_.find(hwnd);
  return it == own_.end() ? 0 : it->second->owner;
}

std::thread::id WindowCore::threadOf(HWND hwnd) {
  util::MutexLock l(mu_);
  auto it = own_.find(hwnd);
  return it == own_.end() ? std::thread::id{} : it->second->thread;
}

std::string WindowCore::classOf(HWND hwnd) {
  util::MutexLock l(mu_);
  auto it = own_.find(hwnd);
  return it == own_.end() ? std::string() : it->second->className;
}

// --- Messages -------------------------------------------------------------------

MRESULT WindowCore::callProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc = nullptr;
  {
    util::MutexLock l(mu_);
    auto it = own_.find(hwnd);
    if (it == own_.end()) return 0;  // gone while the message waited
    proc = it->second->proc;
  }
  return proc != nullptr ? proc(hwnd, msg, mp1, mp2) : defWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT WindowCore::takeSent(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return callProc(hwnd, msg, mp1, mp2);
}

MRESULT WindowCore::sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const std::shared_ptr<Own> w = find(hwnd);
  if (!w) return sendForeign(hwnd, msg, mp1, mp2);
  if (w->thread == std::this_thread::get_id()) return callProc(hwnd, msg, mp1, mp2);
  MRESULT result = 0;
  if (!sendToThread(w->thread, hwnd, msg, mp1, mp2, &result)) return 0;
  return result;
}

bool WindowCore::postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (hwnd == 0) return postToCallerQueue(msg, mp1, mp2);
  const std::shared_ptr<Own> w = find(hwnd);
  if (!w) return postForeign(hwnd, msg, mp1, mp2);
  return postToThread(w->thread, hwnd, msg, mp1, mp2);
}

bool WindowCore::postInput(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const std::shared_ptr<Own> w = find(hwnd);
  return w && postToThread(w->thread, hwnd, msg, mp1, mp2);
}

MRESULT WindowCore::dispatchMsg(HAB hab, const QMSG* qmsg) {
  if (!isAnchorBlock(hab) || qmsg == nullptr) {
    setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  if (qmsg->hwnd == 0) return 0;
  return sendMsg(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

void WindowCore::focusMoved(HWND from, HWND to) {
  auto tell = [&](HWND hwnd, HWND other, bool gaining) {
    const std::shared_ptr<Own> w = find(hwnd);
    if (!w) return;
    if (w->thread == std::this_thread::get_id()) {
      callProc(hwnd, WM_SETFOCUS, other, gaining ? 1 : 0);
    } else {
      // Another thread's window learns of it in its own loop: a send would
      // make the mover wait for a thread that may not be looking.
      postToThread(w->thread, hwnd, WM_SETFOCUS, other, gaining ? 1 : 0);
    }
  };
  if (from == to) return;
  tell(from, to, false);
  tell(to, from, true);
}

// --- Classes ----------------------------------------------------------------------

bool WindowCore::registerClass(HAB hab, const char* className, PFNWP proc, uint32_t classStyle,
                               uint32_t cbWindowData) {
  if (!isAnchorBlock(hab)) {
    setLastError(PMERR_INVALID_HAB);
    return false;
  }
  if (className == nullptr || *className == '\0' || proc == nullptr) {
    setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  util::MutexLock l(mu_);
  for (const BuiltinClass& c : builtinClasses()) {
    if (std::strcmp(c.name, className) == 0) {
      setLastError(PMERR_INVALID_PARAMETERS);  // the public classes stay as they are
      return false;
    }
  }
  classes_[className] = ClassInfo{proc, classStyle, cbWindowData};
  return true;
}

int32_t WindowCore::queryClassName(HWND hwnd, int32_t length, char* buffer) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w || length <= 0 || buffer == nullptr) return 0;
  return static_cast<int32_t>(copyOut(w->className, buffer, static_cast<uint32_t>(length)));
}

// --- Creation and destruction --------------------------------------------------------

HWND WindowCore::createWindow(HWND parent, const char* className, const char* text, uint32_t style,
                              int32_t x, int32_t y, int32_t cx, int32_t cy, HWND owner,
                              HWND insertBehind, uint32_t id, void* ctlData, void* presParams) {
  if (className == nullptr) {
    setLastError(PMERR_INVALID_PARAMETERS);
    return 0;
  }
  ClassInfo cls;
  std::string name = className;
  {
    util::MutexLock l(mu_);
    auto it = classes_.find(name);
    if (it == classes_.end()) {
      // Class names are not case-sensitive in PM.
      it = std::find_if(classes_.begin(), classes_.end(),
                        [&](const auto& c) { return equalsIgnoringCase(c.first, name); });
    }
    if (it == classes_.end()) {
      setLastError(PMERR_INVALID_PARAMETERS);
      return 0;
    }
    name = it->first;
    cls = it->second;
  }
  const bool parentOk =
      parent == HWND_DESKTOP || parent == HWND_OBJECT || isOwn(parent) || nodeParent(parent) != 0;
  if (!parentOk ||
      (owner != 0 && owner != HWND_DESKTOP && !isOwn(owner) && nodeParent(owner) == 0)) {
    setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (!threadHasQueue(std::this_thread::get_id())) {
    setLastError(PMERR_NO_MSG_QUEUE);
    return 0;
  }
  NodeSpec spec;
  spec.parent = parent;
  spec.className = name;
  spec.text = text == nullptr ? "" : text;
  spec.id = static_cast<uint16_t>(id);
  spec.tabStop = (style & WS_TABSTOP) != 0;
  const HWND hwnd = nodeCreate(spec, insertBehind);
  if (hwnd == 0) return 0;
  auto w = std::make_shared<Own>();
  w->className = name;
  w->classStyle = cls.style;
  w->proc = cls.proc;
  w->style = style & ~WS_VISIBLE;
  w->owner = owner == HWND_DESKTOP ? 0 : owner;
  w->thread = std::this_thread::get_id();
  w->words.assign(cls.cbWindowData, 0);
  {
    util::MutexLock l(mu_);
    own_[hwnd] = w;
  }

  CREATESTRUCT cs{presParams, ctlData, id,    insertBehind, owner,        cy,    cx,
                  y,          x,       style, text,         name.c_str(), parent};
  if (callProc(hwnd, WM_CREATE, reinterpret_cast<MPARAM>(ctlData), reinterpret_cast<MPARAM>(&cs)) !=
      0) {
    // The window refused to be made.
    destroyWindow(hwnd);
    setLastError(PMERR_INVALID_PARAMETERS);
    return 0;
  }
  if (!isOwn(hwnd)) return 0;  // it destroyed itself
  uint32_t fl = 0;
  if (cx != 0 || cy != 0) fl |= SWP_SIZE;
  if (x != 0 || y != 0) fl |= SWP_MOVE;
  if (style & WS_VISIBLE) fl |= SWP_SHOW;
  if (fl != 0) position(hwnd, 0, x, y, cx, cy, fl);
  return isOwn(hwnd) ? hwnd : 0;
}

HWND WindowCore::createStdWindow(HWND parent, uint32_t frameStyle, uint32_t* createFlags,
                                 const char* clientClass, const char* title, uint32_t clientStyle,
                                 HMODULE, uint32_t resourceId, HWND* client) {
  if (client != nullptr) *client = 0;
  const uint32_t flags = createFlags != nullptr ? *createFlags : 0;
  // The frame styles the creation flags stand for.
  uint32_t style = frameStyle & ~WS_VISIBLE;
  if (flags & FCF_SIZEBORDER) style |= FS_SIZEBORDER;
  if (flags & FCF_DLGBORDER) style |= FS_DLGBORDER;
  if (flags & FCF_BORDER) style |= FS_BORDER;
  if (flags & FCF_TASKLIST) style |= FS_TASKLIST;
  if (flags & FCF_SHELLPOSITION) style |= FS_SHELLPOSITION;
  const HWND frame = createWindow(parent, WC_FRAME, title, style, 0, 0, 0, 0, 0, HWND_TOP,
                                  resourceId, createFlags, nullptr);
  if (frame == 0) return 0;
  auto fail = [&] {
    const uint32_t error = WinGetLastError(0);
    destroyWindow(frame);
    setLastError(error & 0xFFFF);
    return HWND{0};
  };
  constexpr uint32_t kShown = WS_VISIBLE;
  if ((flags & FCF_TITLEBAR) && createWindow(frame, WC_TITLEBAR, title, kShown, 0, 0, 0, 0, frame,
                                             HWND_TOP, FID_TITLEBAR, nullptr, nullptr) == 0) {
    return fail();
  }
  if ((flags & FCF_SYSMENU) && createWindow(frame, WC_MENU, "", kShown, 0, 0, 0, 0, frame, HWND_TOP,
                                            FID_SYSMENU, nullptr, nullptr) == 0) {
    return fail();
  }
  if ((flags & FCF_MINMAX) && createWindow(frame, WC_MENU, "", kShown, 0, 0, 0, 0, frame, HWND_TOP,
                                           FID_MINMAX, nullptr, nullptr) == 0) {
    return fail();
  }
  if (clientClass != nullptr && *clientClass != '\0') {
    const HWND c = createWindow(frame, clientClass, "", clientStyle | WS_VISIBLE, 0, 0, 0, 0, frame,
                                HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
    if (c == 0) return fail();
    if (client != nullptr) *client = c;
  }
  if (flags & FCF_SHELLPOSITION) {
    // The shell's place for a new window: a little in from the lower left,
    // half the screen in size.
    const POINTL screen = screenSize();
    position(frame, 0, screen.x / 8, screen.y / 8, screen.x / 2, screen.y / 2, SWP_MOVE | SWP_SIZE);
  }
  if (frameStyle & WS_VISIBLE) position(frame, 0, 0, 0, 0, 0, SWP_SHOW);
  return isOwn(frame) ? frame : 0;
}

void WindowCore::collectSubtree(HWND hwnd, std::vector<HWND>* out) {
  out->push_back(hwnd);
  for (HWND c : nodeChildren(hwnd)) collectSubtree(c, out);
}

bool WindowCore::destroyWindow(HWND hwnd) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  {
    util::MutexLock l(mu_);
    if (w->destroying) return true;  // a WM_DESTROY handler destroying it again
    w->destroying = true;
  }
  std::vector<HWND> all;
  collectSubtree(hwnd, &all);
  // PM hides the window first, then tells the window and then each of its
  // descendants, parent first.
  nodeSetShown(hwnd, false);
  for (HWND h : all) {
    if (const std::shared_ptr<Own> o = find(h)) {
      {
        util::MutexLock l(mu_);
        o->destroying = true;
      }
      sendMsg(h, WM_DESTROY, 0, 0);
    }
  }
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    {
      util::MutexLock l(mu_);
      own_.erase(*it);
      for (auto p = ps_.begin(); p != ps_.end();) {
        if (p->second.hwnd == *it) {
          GpiDestroyPS(p->first);
          p = ps_.erase(p);
        } else {
          ++p;
        }
      }
    }
    nodeDestroy(*it);
  }
  return true;
}

PFNWP WindowCore::subclassWindow(HWND hwnd, PFNWP proc) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return nullptr;
  if (proc == nullptr) {
    setLastError(PMERR_INVALID_PARAMETERS);
    return nullptr;
  }
  util::MutexLock l(mu_);
  return std::exchange(w->proc, proc);
}

// --- The default procedure ---------------------------------------------------------------

MRESULT WindowCore::defWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const std::shared_ptr<Own> w = find(hwnd);
  switch (msg) {
    case WM_CLOSE:
      // An application's main window closing ends its message loop.
      postToCallerQueue(WM_QUIT, 0, 0);
      return 0;
    case WM_PAINT: {
      // The window is valid again; the backend draws its class's look.
      if (w) {
        {
          util::MutexLock l(mu_);
          w->invalid = false;
        }
        nodePaint(hwnd);
      }
      return 0;
    }
    case WM_CHAR:
    case WM_HELP:
      // Keys a window does not take go to its owner (so a frame sees what
      // its controls leave).
      if (w && w->owner != 0 && w->owner != hwnd) return sendMsg(w->owner, msg, mp1, mp2);
      return 0;
    case WM_ERASEBACKGROUND:
      return 0;
    default:
      (void)mp1, (void)mp2;
      return 0;
  }
}

// --- Window words ------------------------------------------------------------------------

uint32_t WindowCore::queryWindowULong(HWND hwnd, int32_t index) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return 0;
  if (index == QWL_STYLE) {
    const bool shown = nodeShown(hwnd);
    util::MutexLock l(mu_);
    return (w->style & ~WS_VISIBLE) | (shown ? WS_VISIBLE : 0);
  }
  if (index == QWP_PFNWP) {
    util::MutexLock l(mu_);
    const auto address = reinterpret_cast<uintptr_t>(w->proc);
    // A procedure's address answers only where it fits the 32-bit word.
    if (address > 0xFFFFFFFFu) {
      setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
    }
    return static_cast<uint32_t>(address);
  }
  util::MutexLock l(mu_);
  if (!wordsInRange(w->words, index, 4)) return 0;
  uint32_t v = 0;
  std::memcpy(&v, w->words.data() + index, 4);
  return v;
}

bool WindowCore::setWindowULong(HWND hwnd, int32_t index, uint32_t value) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  if (index == QWL_STYLE) {
    // The visibility bit follows the window; WinShowWindow changes it.
    util::MutexLock l(mu_);
    w->style = value & ~WS_VISIBLE;
    return true;
  }
  util::MutexLock l(mu_);
  if (!wordsInRange(w->words, index, 4)) return false;
  std::memcpy(w->words.data() + index, &value, 4);
  return true;
}

uint16_t WindowCore::queryOwnUShort(HWND hwnd, int32_t index) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return 0;
  util::MutexLock l(mu_);
  if (!wordsInRange(w->words, index, 2)) return 0;
  uint16_t v = 0;
  std::memcpy(&v, w->words.data() + index, 2);
  return v;
}

bool WindowCore::setWindowUShort(HWND hwnd, int32_t index, uint16_t value) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  if (index == QWS_ID) {
    nodeSetId(hwnd, value);
    return true;
  }
  util::MutexLock l(mu_);
  if (!wordsInRange(w->words, index, 2)) return false;
  std::memcpy(w->words.data() + index, &value, 2);
  return true;
}

// --- Position, owner, parent ----------------------------------------------------------------

bool WindowCore::position(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx,
                          int32_t cy, uint32_t fl) {
  int32_t ox = 0, oy = 0, ocx = 0, ocy = 0;
  if (!nodeRect(hwnd, &ox, &oy, &ocx, &ocy)) {
    setLastError(PMERR_INVALID_HWND);
    return false;
  }
  uint32_t classStyle = 0;
  if (const std::shared_ptr<Own> w = find(hwnd)) classStyle = w->classStyle;
  SWP swp{fl,
          (fl & SWP_SIZE) ? cy : ocy,
          (fl & SWP_SIZE) ? cx : ocx,
          (fl & SWP_MOVE) ? y : oy,
          (fl & SWP_MOVE) ? x : ox,
          insertBehind,
          hwnd,
          0,
          0};
  if ((fl & (SWP_SIZE | SWP_MOVE)) && !(fl & SWP_NOADJUST)) {
    // The window may change its new position and size.
    sendMsg(hwnd, WM_ADJUSTWINDOWPOS, reinterpret_cast<MPARAM>(&swp), 0);
    if (!isOwn(hwnd)) return false;
  }
  const bool sized = (fl & SWP_SIZE) && (swp.cx != ocx || swp.cy != ocy);
  const bool moved = (fl & SWP_MOVE) && (swp.x != ox || swp.y != oy);
  if (sized || moved) nodeSetRect(hwnd, swp.x, swp.y, swp.cx, swp.cy);
  if (fl & SWP_ZORDER) nodeSetZOrder(hwnd, insertBehind);
  if (sized) {
    sendMsg(hwnd, WM_SIZE, packSize(ocx, ocy), packSize(swp.cx, swp.cy));
    if (!(fl & SWP_NOREDRAW)) invalidateRect(hwnd, nullptr, false);
  }
  if (moved && (classStyle & CS_MOVENOTIFY)) sendMsg(hwnd, WM_MOVE, 0, 0);
  const bool shown = nodeShown(hwnd);
  if ((fl & SWP_SHOW) && !shown) {
    nodeSetShown(hwnd, true);
    sendMsg(hwnd, WM_SHOW, 1, 0);
    if (!(fl & SWP_NOREDRAW)) invalidateRect(hwnd, nullptr, true);
  } else if ((fl & SWP_HIDE) && shown) {
    nodeSetShown(hwnd, false);
    sendMsg(hwnd, WM_SHOW, 0, 0);
  }
  return true;
}

bool WindowCore::setWindowPos(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx,
                              int32_t cy, uint32_t fl) {
  if (!findOrFail(hwnd)) return false;
  return position(hwnd, insertBehind, x, y, cx, cy, fl);
}

bool WindowCore::showOwn(HWND hwnd, bool show) {
  if (!findOrFail(hwnd)) return false;
  return position(hwnd, 0, 0, 0, 0, 0, show ? SWP_SHOW : SWP_HIDE);
}

bool WindowCore::queryWindowPos(HWND hwnd, SWP* swp) {
  if (!findOrFail(hwnd)) return false;
  if (swp == nullptr) {
    setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  *swp = SWP{};
  nodeRect(hwnd, &swp->x, &swp->y, &swp->cx, &swp->cy);
  swp->fl = nodeShown(hwnd) ? SWP_SHOW : SWP_HIDE;
  swp->hwnd = hwnd;
  return true;
}

bool WindowCore::setOwner(HWND hwnd, HWND owner) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  if (owner != 0 && owner != HWND_DESKTOP && !isOwn(owner) && nodeParent(owner) == 0) {
    setLastError(PMERR_INVALID_HWND);
    return false;
  }
  util::MutexLock l(mu_);
  w->owner = owner == HWND_DESKTOP ? 0 : owner;
  return true;
}

bool WindowCore::setParent(HWND hwnd, HWND parent, bool) {
  if (!findOrFail(hwnd)) return false;
  if (parent != HWND_DESKTOP && parent != HWND_OBJECT && !isOwn(parent) &&
      nodeParent(parent) == 0) {
    setLastError(PMERR_INVALID_HWND);
    return false;
  }
  // A window cannot become a child of itself or of one of its descendants.
  for (HWND p = parent; p != 0 && p != HWND_DESKTOP && p != HWND_OBJECT; p = nodeParent(p)) {
    if (p == hwnd) {
      setLastError(PMERR_INVALID_PARAMETERS);
      return false;
    }
  }
  nodeSetParent(hwnd, parent);
  return true;
}

// --- Painting ------------------------------------------------------------------------------

void WindowCore::invalidateLocked(Own& w, const RECTL& r) {
  w.invalidRect = w.invalid ? unite(w.invalidRect, r) : r;
  w.invalid = true;
}

bool WindowCore::invalidateRect(HWND hwnd, const RECTL* rect, bool includeChildren) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  int32_t x, y, cx = 0, cy = 0;
  nodeRect(hwnd, &x, &y, &cx, &cy);
  const RECTL whole{0, 0, cx, cy};
  RECTL r = rect != nullptr ? *rect : whole;
  r = RECTL{std::max(r.xLeft, 0), std::max(r.yBottom, 0), std::min(r.xRight, cx),
            std::min(r.yTop, cy)};
  if (r.xLeft < r.xRight && r.yBottom < r.yTop) {
    util::MutexLock l(mu_);
    invalidateLocked(*w, r);
  }
  if (includeChildren) {
    for (HWND c : nodeChildren(hwnd)) {
      if (isOwn(c)) invalidateRect(c, nullptr, true);
    }
  }
  wakeWaiters();  // the owning thread's loop makes WM_PAINT
  return true;
}

HWND WindowCore::nextPaint(HWND filter) {
  std::vector<HWND> candidates;
  {
    util::MutexLock l(mu_);
    for (const auto& [h, w] : own_) {
      if (w->invalid && !w->destroying && w->thread == std::this_thread::get_id() &&
          (filter == 0 || filter == h)) {
        candidates.push_back(h);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());  // a stable order: oldest first
  for (HWND h : candidates) {
    if (nodeVisible(h)) return h;
  }
  return 0;
}

bool WindowCore::updateWindow(HWND hwnd) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return false;
  std::vector<HWND> all;
  collectSubtree(hwnd, &all);
  for (HWND h : all) {
    const std::shared_ptr<Own> o = find(h);
    if (!o || !nodeVisible(h)) continue;
    bool invalid = false;
    {
      util::MutexLock l(mu_);
      invalid = o->invalid;
    }
    if (invalid) sendMsg(h, WM_PAINT, 0, 0);
  }
  return true;
}

HPS WindowCore::getPS(HWND hwnd) {
  if (!findOrFail(hwnd)) return 0;
  std::shared_ptr<PixelSurface> surface = nodeSurface(hwnd);
  const HPS hps = surface ? gpiCreateSurfacePS(std::move(surface)) : 0;
  if (hps == 0) return 0;
  util::MutexLock l(mu_);
  ps_[hps] = PaintPS{hwnd, false};
  return hps;
}

bool WindowCore::releasePS(HPS hps) {
  {
    util::MutexLock l(mu_);
    auto it = ps_.find(hps);
    if (it == ps_.end() || it->second.painting) {
      setLastError(PMERR_INVALID_PARAMETERS);
      return false;
    }
    ps_.erase(it);
  }
  return GpiDestroyPS(hps);
}

HPS WindowCore::beginPaint(HWND hwnd, HPS hps, RECTL* update) {
  const std::shared_ptr<Own> w = findOrFail(hwnd);
  if (!w) return 0;
  RECTL r{0, 0, 0, 0};
  {
    util::MutexLock l(mu_);
    if (w->invalid) r = w->invalidRect;
    w->invalid = false;
  }
  if (update != nullptr) *update = r;
  if (hps != 0) return hps;  // the caller's own space draws
  const HPS made = getPS(hwnd);
  if (made == 0) return 0;
  util::MutexLock l(mu_);
  ps_[made].painting = true;
  return made;
}

bool WindowCore::endPaint(HPS hps) {
  {
    util::MutexLock l(mu_);
    auto it = ps_.find(hps);
    if (it == ps_.end()) return true;  // a space of the caller's own: nothing to let go
    ps_.erase(it);
  }
  return GpiDestroyPS(hps);
}

// --- System values and text ---------------------------------------------------------------------

int32_t WindowCore::querySysValue(HWND desktop, int32_t index) {
  if (desktop != HWND_DESKTOP) {
    setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  switch (index) {
    case SV_CXSCREEN:
      return screenSize().x;
    case SV_CYSCREEN:
      return screenSize().y;
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER:
      return kSizeBorder;
    case SV_CXBORDER:
    case SV_CYBORDER:
      return kThinBorder;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME:
      return kDialogFrame;
    case SV_CYTITLEBAR:
      return kTitleBarHeight;
    case SV_CXMINMAXBUTTON:
    case SV_CYMINMAXBUTTON:
      return kMinMaxButton;
    case SV_CYMENU:
      return kMenuHeight;
    default:
      setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool WindowCore::setOwnText(HWND hwnd, const char* text) {
  if (!findOrFail(hwnd)) return false;
  const std::string next = text == nullptr ? "" : text;
  if (nodeText(hwnd) == next) return true;
  nodeSetText(hwnd, next);
  // Controls tell their owner (entry fields: EN_CHANGE), and a frame's title
  // bar shows the new title.
  builtinTextChanged(hwnd, classOf(hwnd));
  invalidateRect(hwnd, nullptr, false);
  return true;
}

}  // namespace os2::pm
