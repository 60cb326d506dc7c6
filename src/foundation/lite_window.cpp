#include "vrnuser/foundation/lite_window.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>
#include <vector>

#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace vrn {
namespace {

static_assert(std::is_same_v<LiteWindowProc, os2::PFNWP>,
              "a LiteWindowProc is the window system's procedure type");

// Every window of this class keeps the token in its first word.
constexpr int32_t kObjectWord = 0;
static_assert(kObjectWord == os2::QWL_USER);
// registerClass reserves this much window data for the token.
constexpr uint32_t kWindowDataBytes = 4;
static_assert(kWindowDataBytes == sizeof(uint32_t));

// The dialog creation block: the size word, then the token, without a gap.
constexpr size_t kDialogSizeOffset = 0;
constexpr size_t kDialogTokenOffset = 2;
static_assert(kDialogTokenOffset + sizeof(uint32_t) == LiteWindow::dialogParamsSize);

constexpr const char kReInit[] = "Attempt to ReInit Window";
constexpr const char kNoToken[] = "Too many LiteWindow objects";

// --- Tokens --------------------------------------------------------------------
// A token is (generation << 16) | (slot + 1): never 0 (which an object gets
// when every slot is taken, and which names nothing), and a slot's
// generation moves on each time its object goes, so a token kept past its
// object's life names nothing. Freed slots are reused oldest first, which
// spreads the generations over all slots.
constexpr uint32_t kSlotBits = 16;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kMaxSlots = kSlotMask;  // slot + 1 must fit the low half
static_assert(kMaxSlots == LiteWindow::maxObjects);

struct Slot {
  LiteWindow* object = nullptr;
  uint16_t generation = 0;
};

class TokenTable {
 public:
  uint32_t enter(LiteWindow* object) {
    std::lock_guard<std::mutex> g(mu_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.front();
      free_.pop_front();
    } else if (slots_.size() < kMaxSlots) {
      slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      return 0;
    }
    slots_[slot].object = object;
    return (static_cast<uint32_t>(slots_[slot].generation) << kSlotBits) | (slot + 1);
  }

  void retire(uint32_t token) {
    std::lock_guard<std::mutex> g(mu_);
    Slot* s = find(token);
    if (s == nullptr) return;
    s->object = nullptr;
    ++s->generation;
    free_.push_back((token & kSlotMask) - 1);
  }

  LiteWindow* object(uint32_t token) {
    std::lock_guard<std::mutex> g(mu_);
    Slot* s = find(token);
    return s != nullptr ? s->object : nullptr;
  }

 private:
  Slot* find(uint32_t token) {
    const uint32_t index = token & kSlotMask;
    if (index == 0 || index > slots_.size()) return nullptr;
    Slot& s = slots_[index - 1];
    if (s.object == nullptr || s.generation != (token >> kSlotBits)) return nullptr;
    return &s;
  }

  std::mutex mu_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

// Never destroyed: windows may still send messages while statics go away.
TokenTable& tokens() {
  static TokenTable* table = new TokenTable;
  return *table;
}

// Whether an object has a token; the fatal report when it has none, for
// without one no window could ever find the object.
bool tokenCheck(uint32_t token, const char* where) {
  if (token != 0) return true;
  reportError(ErrorCategory::Application, 1, kNoToken,
              static_cast<int32_t>(os2::ERROR_NOT_ENOUGH_MEMORY), where, 0);
  return false;
}

uint32_t readToken(const uint8_t* block) {
  uint32_t token;
  std::memcpy(&token, block + kDialogTokenOffset, sizeof token);
  return token;
}

}  // namespace

// --- Window procedures ------------------------------------------------------------

uintptr_t LiteWindow::dispatch(uint32_t window, uint32_t msg, uintptr_t mp1, uintptr_t mp2,
                               bool dialog) {
  const os2::PFNWP fallback = dialog ? os2::WinDefDlgProc : os2::WinDefWindowProc;
  uint32_t token = os2::WinQueryWindowULong(window, kObjectWord);
  LiteWindow* object = nullptr;
  uint8_t* consumed = nullptr;  // our dialog block, freed once the handler has seen it
  if (token != 0) {
    object = fromToken(token);
  } else if (msg == attachMessage && mp1 != 0 && mp1 <= UINT32_MAX) {
    token = static_cast<uint32_t>(mp1);
    object = fromToken(token);
    if (object != nullptr) os2::WinSetWindowULong(window, kObjectWord, token);
  } else if (msg == os2::WM_INITDLG && mp2 != 0) {
    auto* block = reinterpret_cast<uint8_t*>(mp2);
    token = readToken(block);
    object = fromToken(token);
    if (object != nullptr) {
      if (object->pendingDialogParams_ == block) {
        consumed = block;
        object->pendingDialogParams_ = nullptr;
      }
      os2::WinSetWindowULong(window, kObjectWord, token);
      if (object->hwnd == 0) object->hwnd = window;
    }
  }
  // No object yet, or the one the word named has gone.
  if (object == nullptr) return fallback(window, msg, mp1, mp2);

  object->lastHwnd = window;
  object->lastMsg = msg;
  object->lastMp1 = mp1;
  object->lastMp2 = mp2;
  const uintptr_t result = object->handleMessage(window, msg, mp1, mp2);
  delete[] consumed;
  // The handler may have ended the object; only a living one is told that PM
  // destroyed its frame.
  if (msg == os2::WM_DESTROY) {
    LiteWindow* still = fromToken(token);
    if (still != nullptr && window == still->frame) {
      still->frame = 0;
      still->destroyWindow();
    }
  }
  return result;
}

uintptr_t liteWindowProc(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2) {
  return LiteWindow::dispatch(hwnd, msg, mp1, mp2, false);
}

uintptr_t liteDialogProc(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2) {
  return LiteWindow::dispatch(hwnd, msg, mp1, mp2, true);
}

// --- Object ------------------------------------------------------------------------

// A full token table leaves the object without a token; that is reported
// where a window is asked for (tokenCheck), as a refused window is.
LiteWindow::LiteWindow() : defaultProc(os2::WinDefWindowProc), token_(tokens().enter(this)) {}

LiteWindow::~LiteWindow() {
  // Late messages must not reach a handler whose object is half gone.
  if (hwnd != 0) os2::WinSetWindowULong(hwnd, kObjectWord, 0);
  tokens().retire(token_);
  if (frame != 0) os2::WinDestroyWindow(frame);
  delete[] pendingDialogParams_;
}

LiteWindow* LiteWindow::fromToken(uint32_t token) { return tokens().object(token); }

void LiteWindow::reinitCheck(const char* where) {
  if (hwnd != 0) reportError(ErrorCategory::Application, 1, kReInit, 0, where, 0);
}

void LiteWindow::windowInit(const char* title, uint32_t createFlags, uint32_t style,
                            const char* clientClass, uint32_t classStyle) {
  initThreadResources(0);
  reinitCheck("LiteWindow::windowInit");
  if (hwnd != 0 || !tokenCheck(token_, "LiteWindow::windowInit")) return;
  const bool withClient = clientClass != nullptr && *clientClass != 0;
  if (withClient) registerClass(clientClass, classStyle);

  uint32_t flags = createFlags;
  os2::HWND newClient = 0;
  frame = os2::WinCreateStdWindow(parent, style, &flags, withClient ? clientClass : nullptr, title,
                                  0, os2::NULLHANDLE, 0, &newClient);
  if (frame == 0) {
    reportPmError(1, "WinCreateStdWindow", "LiteWindow::windowInit", 0);
    return;
  }
  client = withClient ? newClient : 0;
  hwnd = client != 0 ? client : frame;
  if (owner != 0) os2::WinSetOwner(frame, owner);

  if (!withClient) {
    const os2::PFNWP previous = os2::WinSubclassWindow(frame, liteWindowProc);
    if (previous == nullptr) {
      reportPmError(1, "WinSubclassWindow", "LiteWindow::windowInit", 0);
      return;
    }
    defaultProc = previous;
  }
  postMsg(attachMessage, token_, 0);

  if (client != 0) {
    int32_t xIndex = 0, yIndex = 0;
    if (flags & os2::FCF_BORDER) {
      xIndex = os2::SV_CXBORDER, yIndex = os2::SV_CYBORDER;
    } else if (flags & os2::FCF_DLGBORDER) {
      xIndex = os2::SV_CXDLGFRAME, yIndex = os2::SV_CYDLGFRAME;
    } else if (flags & os2::FCF_SIZEBORDER) {
      xIndex = os2::SV_CXSIZEBORDER, yIndex = os2::SV_CYSIZEBORDER;
    }
    if (xIndex != 0) {
      borderX = os2::WinQuerySysValue(os2::HWND_DESKTOP, xIndex);
      borderY = os2::WinQuerySysValue(os2::HWND_DESKTOP, yIndex);
    }
  }
}

void LiteWindow::objectWindowInit() {
  reinitCheck("LiteWindow::objectWindowInit");
  if (hwnd != 0 || !tokenCheck(token_, "LiteWindow::objectWindowInit")) return;
  setParent(os2::HWND_OBJECT);
  windowInit("", 0, 0, nullptr, 0);
}

void LiteWindow::dialogInit(uint32_t module, uint32_t dialogId) {
  initThreadResources(0);
  reinitCheck("LiteWindow::dialogInit");
  if (hwnd != 0 || !tokenCheck(token_, "LiteWindow::dialogInit")) return;
  defaultProc = os2::WinDefDlgProc;

  delete[] pendingDialogParams_;
  pendingDialogParams_ = new uint8_t[dialogParamsSize];
  const uint16_t size = dialogParamsSize;
  std::memcpy(pendingDialogParams_ + kDialogSizeOffset, &size, sizeof size);
  std::memcpy(pendingDialogParams_ + kDialogTokenOffset, &token_, sizeof token_);

  frame = os2::WinLoadDlg(parent, owner, liteDialogProc, module, dialogId, pendingDialogParams_);
  // The dialog procedure frees the block at WM_INITDLG; whatever it did not
  // take is ours to free.
  delete[] pendingDialogParams_;
  pendingDialogParams_ = nullptr;
  if (frame == 0) {
    reportPmError(1, "WinLoadDlg", "LiteWindow::dialogInit", 0);
    return;
  }
  client = 0;
  hwnd = frame;
  postMsg(attachMessage, token_, 0);
}

uint32_t LiteWindow::modalDialogRun(uint32_t module, uint32_t dialogId, uint32_t newOwner) {
  reinitCheck("LiteWindow::modalDialogRun");
  if (hwnd != 0 || !tokenCheck(token_, "LiteWindow::modalDialogRun")) return os2::DID_ERROR;
  if (newOwner != 0) owner = newOwner;
  dialogInit(module, dialogId);
  const uint32_t result = processDlg();
  destroyWindow();
  return result;
}

void LiteWindow::destroyWindow() {
  const os2::HWND f = frame;
  if (f != 0 && !os2::WinDestroyWindow(f)) {
    reportPmError(1, "WinDestroyWindow", "LiteWindow::destroyWindow", 0);
  }
  hwnd = 0;
  client = 0;
  frame = 0;
  defaultProc = os2::WinDefWindowProc;
  borderY = 0;
  borderX = 0;
}

// --- Position ----------------------------------------------------------------------

void LiteWindow::setWindowPos(uint32_t flags, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  int32_t w = 0, h = 0;
  screenSize(&w, &h);
  if (x < 0) x = w;
  if (y < 0) y = h;
  if ((flags & os2::SWP_MOVE) && !(flags & os2::SWP_SIZE)) {
    os2::RECTL r{};
    if (!os2::WinQueryWindowRect(frame, &r)) {
      reportPmError(1, "WinQueryWindowRect", "LiteWindow::setWindowPos", 0);
      return;
    }
    cx = r.xRight - r.xLeft;
    cy = r.yTop - r.yBottom;
  }
  if (client != 0) {
    cx += borderX;
    cy += borderY;
    x -= borderX;
    y -= borderY;
  }
  x = std::min(std::max(x, 0), w - cx);
  y = std::min(std::max(y, 0), h - cy);
  if (!os2::WinSetWindowPos(frame, os2::HWND_TOP, x, y, cx, cy, flags)) {
    reportPmError(1, "WinSetWindowPos", "LiteWindow::setWindowPos", 0);
  }
}

void LiteWindow::setRelativeWindowPos(int32_t xPercent, int32_t yPercent) {
  int32_t w = 0, h = 0;
  screenSize(&w, &h);
  os2::RECTL r{};
  if (!os2::WinQueryWindowRect(frame, &r)) {
    reportPmError(1, "WinQueryWindowRect", "LiteWindow::setRelativeWindowPos", 0);
    return;
  }
  const int32_t fw = r.xRight - r.xLeft;
  const int32_t fh = r.yTop - r.yBottom;
  xPercent = std::clamp(xPercent, 0, 100);
  yPercent = std::clamp(yPercent, 0, 100);
  int32_t x = xPercent * w / 100 - fw / 2;
  int32_t y = yPercent * h / 100 - fh / 2;
  x = std::min(std::max(x, 0), w - fw);
  y = std::min(std::max(y, 0), h - fh);
  if (!os2::WinSetWindowPos(frame, os2::HWND_TOP, x, y, 0, 0, os2::SWP_MOVE)) {
    reportPmError(1, "WinSetWindowPos", "LiteWindow::setRelativeWindowPos", 0);
  }
}

bool LiteWindow::trackMove() {
  os2::SWP swp{};
  os2::RECTL r{};
  if (!os2::WinQueryWindowPos(frame, &swp) || !os2::WinQueryWindowRect(frame, &r)) return false;
  int32_t w = 0, h = 0;
  screenSize(&w, &h);
  const os2::POINTL size{r.xRight - r.xLeft, r.yTop - r.yBottom};

  os2::TRACKINFO track{};
  track.cxBorder = 1;
  track.cyBorder = 1;
  track.cxGrid = 0;
  track.cyGrid = 0;
  track.cxKeyboard = 4;
  track.cyKeyboard = 4;
  track.rclTrack = {swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  track.rclBoundary = {0, 0, w, h};
  track.ptlMinTrackSize = size;  // the size cannot change
  track.ptlMaxTrackSize = size;
  track.fs = os2::TF_MOVE;  // all four edges move together
  if (!os2::WinTrackRect(os2::HWND_DESKTOP, os2::NULLHANDLE, &track)) return false;
  return os2::WinSetWindowPos(frame, os2::HWND_TOP, track.rclTrack.xLeft, track.rclTrack.yBottom,
                              track.rclTrack.xRight - track.rclTrack.xLeft,
                              track.rclTrack.yTop - track.rclTrack.yBottom, os2::SWP_MOVE);
}

// --- Thin operations -----------------------------------------------------------------

uint32_t LiteWindow::windowFromID(uint32_t id) {
  const os2::HWND child = os2::WinWindowFromID(hwnd, id);
  if (child == 0) {
    reportPmError(1, "WinWindowFromID", "LiteWindow::windowFromID", static_cast<int32_t>(id));
  }
  return child;
}

bool LiteWindow::dismissDlg(uint32_t result) {
  if (os2::WinDismissDlg(hwnd, result)) return true;
  reportPmError(1, "WinDismissDlg", "LiteWindow::dismissDlg", static_cast<int32_t>(result));
  return false;
}

bool LiteWindow::postMsg(uint32_t msg, uintptr_t mp1, uintptr_t mp2) {
  if (os2::WinPostMsg(hwnd, msg, mp1, mp2)) return true;
  reportPmError(1, "WinPostMsg", "LiteWindow::postMsg", static_cast<int32_t>(msg));
  return false;
}

uintptr_t LiteWindow::sendMsg(uint32_t msg, uintptr_t mp1, uintptr_t mp2) {
  return os2::WinSendMsg(hwnd, msg, mp1, mp2);
}

uint32_t LiteWindow::processDlg() { return os2::WinProcessDlg(hwnd); }

bool LiteWindow::update() { return os2::WinUpdateWindow(frame); }

bool LiteWindow::show(bool visible) { return os2::WinShowWindow(frame, visible); }

void LiteWindow::setOwner(uint32_t newOwner) {
  owner = newOwner;
  if (frame != 0 && !os2::WinSetOwner(frame, owner)) {
    reportPmError(1, "WinSetOwner", "LiteWindow::setOwner", 0);
  }
}

void LiteWindow::setParent(uint32_t newParent) {
  parent = newParent;
  if (frame != 0 && !os2::WinSetParent(frame, parent, true)) {
    reportPmError(1, "WinSetParent", "LiteWindow::setParent", 0);
  }
}

void LiteWindow::queryWindowSize(int32_t* cx, int32_t* cy) {
  os2::SWP swp{};
  if (!os2::WinQueryWindowPos(hwnd, &swp)) {
    reportPmError(1, "WinQueryWindowPos", "LiteWindow::queryWindowSize", 0);
    return;
  }
  if (cx != nullptr) *cx = swp.cx;
  if (cy != nullptr) *cy = swp.cy;
}

bool LiteWindow::registerClass(const char* name, uint32_t style) {
  if (os2::WinRegisterClass(threadHab(), name, liteWindowProc, style, kWindowDataBytes)) {
    return true;
  }
  reportPmError(1, "WinRegisterClass", "LiteWindow::registerClass", 0);
  return false;
}

bool LiteWindow::peekMsg(uint32_t first, uint32_t last) {
  os2::QMSG qmsg{};
  return os2::WinPeekMsg(threadHab(), &qmsg, hwnd, first, last == 0 ? first : last,
                         os2::PM_NOREMOVE);
}

bool LiteWindow::loadString(uint32_t id, char* buffer, int32_t max, uint32_t module) {
  // No room, not even for the terminator: nothing may be written.
  if (buffer == nullptr || max <= 0) return false;
  if (os2::WinLoadString(threadHab(), module, id, max, buffer) > 0) return true;
  buffer[0] = 0;
  return false;
}

uint32_t LiteWindow::moduleHandle(const char* name) {
  if (name == nullptr || *name == 0) return 0;
  os2::HMODULE module = 0;
  if (os2::DosQueryModuleHandle(name, &module) != os2::NO_ERROR) return 0;
  return module;
}

void LiteWindow::screenSize(int32_t* cx, int32_t* cy) {
  if (cx != nullptr) *cx = os2::WinQuerySysValue(os2::HWND_DESKTOP, os2::SV_CXSCREEN);
  if (cy != nullptr) *cy = os2::WinQuerySysValue(os2::HWND_DESKTOP, os2::SV_CYSCREEN);
}

}  // namespace vrn
