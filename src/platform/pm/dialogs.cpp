// The dialog manager: dialogs made from templates, their modal loop and
// their default procedure (see dialogs.h).
#include "vrnuser/platform/dialogs.h"

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/module_resources.h"

namespace os2 {
namespace {

// What the dialog manager knows of a dialog it made. Fields after `thread`
// change under the table's lock.
struct Dialog {
  PFNWP proc = nullptr;       // the application's dialog procedure
  std::thread::id thread;     // the thread that loaded it, whose queue it has
  PFNWP frameProc = nullptr;  // the frame's own procedure, where WinDefDlgProc goes
  HWND focus = 0;             // the window to focus when the loop shows the dialog
  bool dismissed = false;
  bool destroyed = false;
  bool running = false;  // a WinProcessDlg loop runs for it
  uint32_t result = DID_ERROR;
};

struct DialogTable {
  std::mutex mu;
  std::unordered_map<HWND, std::shared_ptr<Dialog>> dialogs;
};

DialogTable& table() {
  static DialogTable* t = new DialogTable;  // dialogs may die during exit
  return *t;
}

std::shared_ptr<Dialog> dialogOf(HWND hwnd) {
  DialogTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.dialogs.find(hwnd);
  return it == t.dialogs.end() ? nullptr : it->second;
}

void forget(HWND hwnd) {
  DialogTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (auto it = t.dialogs.find(hwnd); it != t.dialogs.end()) {
    it->second->destroyed = true;
    t.dialogs.erase(it);
  }
}

// Drops the dialogs whose windows have gone without the dialog manager
// seeing their WM_DESTROY (a procedure subclassed in front of it).
void forgetVanished() {
  std::vector<HWND> known;
  {
    DialogTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (const auto& [hwnd, d] : t.dialogs) known.push_back(hwnd);
  }
  for (HWND hwnd : known) {
    SWP swp{};
    if (!WinQueryWindowPos(hwnd, &swp)) forget(hwnd);
  }
}

// The procedure every dialog frame has: the application's dialog procedure,
// with the dialog manager learning of the frame's end.
MRESULT dialogFrameProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  const std::shared_ptr<Dialog> d = dialogOf(hwnd);
  const MRESULT r = d ? d->proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
  if (msg == WM_DESTROY) forget(hwnd);
  return r;
}

// A frame being made: destroyed again unless the load succeeds.
class FrameUnderConstruction {
 public:
  explicit FrameUnderConstruction(HWND frame) : frame_(frame) {}
  ~FrameUnderConstruction() {
    if (frame_ == 0) return;
    // The failing call's error is the one to report, not what tearing down
    // the rest may set.
    const uint32_t error = WinGetLastError(0);
    WinDestroyWindow(frame_);
    forget(frame_);
    pm::setLastError(error & 0xFFFF);
  }
  FrameUnderConstruction(const FrameUnderConstruction&) = delete;
  FrameUnderConstruction& operator=(const FrameUnderConstruction&) = delete;
  HWND release() { return std::exchange(frame_, 0); }

 private:
  HWND frame_;
};

bool isSelfOrDescendant(HWND window, HWND ancestor) {
  // Deeper than any dialog is nested; a cycle in a broken tree ends too.
  for (int depth = 0; window != 0 && window != HWND_DESKTOP && depth < 256; ++depth) {
    if (window == ancestor) return true;
    window = WinQueryWindow(window, QW_PARENT);
  }
  return false;
}

bool focusIn(HWND dialog) { return isSelfOrDescendant(WinQueryFocus(HWND_DESKTOP), dialog); }

bool isWindow(HWND hwnd) {
  SWP swp{};
  return WinQueryWindowPos(hwnd, &swp);
}

}  // namespace

bool WinEnableWindow(HWND hwnd, bool enable) {
  SWP swp{};
  if (!WinQueryWindowPos(hwnd, &swp)) return false;  // not a window
  const uint32_t style = WinQueryWindowULong(hwnd, QWL_STYLE);
  const uint32_t next = enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED);
  if (next == style) return true;
  if (!WinSetWindowULong(hwnd, QWL_STYLE, next)) return false;
  WinSendMsg(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return true;
}

bool WinIsWindowEnabled(HWND hwnd) {
  SWP swp{};
  if (!WinQueryWindowPos(hwnd, &swp)) return false;
  return (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_DISABLED) == 0;
}

HWND WinLoadDlg(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module, uint32_t dlgId,
                void* createParams) {
  std::shared_ptr<const pm::ResourceSet> resources;
  const pm::DialogTemplate* t = pm::findDialogTemplate(module, dlgId, &resources);
  if (t == nullptr) return 0;

  // Hidden until WM_INITDLG has been answered, as PM shows a dialog.
  uint32_t flags = t->frameFlags;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(parent, t->style & ~WS_VISIBLE, &flags, nullptr,
                                        t->title.c_str(), 0, NULLHANDLE, 0, &client);
  if (frame == 0) return 0;
  FrameUnderConstruction making(frame);
  if (!WinSetWindowPos(frame, HWND_TOP, t->x, t->y, t->cx, t->cy, SWP_MOVE | SWP_SIZE) ||
      !WinSetWindowUShort(frame, QWS_ID, t->id) || (owner != 0 && !WinSetOwner(frame, owner))) {
    return 0;
  }

  HWND focus = 0;
  HWND first = 0;
  for (const pm::ControlTemplate& c : t->controls) {
    const HWND control =
        WinCreateWindow(frame, c.className.c_str(), c.text.c_str(), c.style, c.x, c.y, c.cx, c.cy,
                        frame, HWND_BOTTOM, c.id, nullptr, nullptr);
    if (control == 0) return 0;
    if (first == 0) first = control;
    constexpr uint32_t kFocusable = WS_TABSTOP | WS_VISIBLE;
    if (focus == 0 && (c.style & (kFocusable | WS_DISABLED)) == kFocusable) focus = control;
  }
  if (focus == 0) focus = first != 0 ? first : frame;

  auto d = std::make_shared<Dialog>();
  forgetVanished();
  d->proc = dlgProc != nullptr ? dlgProc : WinDefDlgProc;
  d->thread = std::this_thread::get_id();
  {
    DialogTable& tab = table();
    std::lock_guard<std::mutex> lock(tab.mu);
    tab.dialogs[frame] = d;
  }
  const PFNWP frameProc = WinSubclassWindow(frame, dialogFrameProc);
  if (frameProc == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(table().mu);
    d->frameProc = frameProc;
  }

  const bool ownFocus =
      WinSendMsg(frame, WM_INITDLG, focus, reinterpret_cast<MPARAM>(createParams)) != 0;
  bool show = false;
  {
    std::lock_guard<std::mutex> lock(table().mu);
    if (d->destroyed) {
      // The procedure destroyed its own dialog.
      making.release();
      pm::setLastError(PMERR_INVALID_HWND);
      return 0;
    }
    d->focus = ownFocus ? 0 : focus;
    show = (t->style & WS_VISIBLE) != 0 && !d->dismissed;
  }
  if (show) {
    WinShowWindow(frame, true);
    if (!ownFocus) WinSetFocus(HWND_DESKTOP, focus);
  }
  return making.release();
}

uint32_t WinProcessDlg(HWND hwnd) {
  const std::shared_ptr<Dialog> d = dialogOf(hwnd);
  if (!d) {
    pm::setLastError(PMERR_INVALID_HWND);
    return DID_ERROR;
  }
  bool dismissed = false;
  {
    std::lock_guard<std::mutex> lock(table().mu);
    // Its messages come only to the queue of the thread that made it.
    if (d->running || d->thread != std::this_thread::get_id()) {
      pm::setLastError(PMERR_CALL_FROM_WRONG_THREAD);
      return DID_ERROR;
    }
    d->running = true;
    dismissed = d->dismissed;
  }
  const HAB hab = WinInitialize(0);  // the thread's own anchor block

  // Modal: the owner takes no input while the dialog runs.
  const HWND owner = WinQueryWindow(hwnd, QW_OWNER);
  const bool ownerDisabled = owner != 0 && owner != HWND_DESKTOP && WinIsWindowEnabled(owner) &&
                             WinEnableWindow(owner, false);
  if (!dismissed) {
    if ((WinQueryWindowULong(hwnd, QWL_STYLE) & WS_VISIBLE) == 0) WinShowWindow(hwnd, true);
    if (d->focus != 0 && !focusIn(hwnd)) WinSetFocus(HWND_DESKTOP, d->focus);
  }

  QMSG qmsg{};
  bool quit = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(table().mu);
      if (d->dismissed || d->destroyed) break;
    }
    qmsg = QMSG{};
    if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) {
      quit = true;
      break;
    }
    WinDispatchMsg(hab, &qmsg);
    // Destroyed by what was dispatched, also behind a procedure that
    // subclassed the dialog and so kept WM_DESTROY from dialogFrameProc.
    if (!isWindow(hwnd)) forget(hwnd);
  }

  uint32_t result = DID_ERROR;
  bool destroyed = false;
  {
    std::lock_guard<std::mutex> lock(table().mu);
    if (d->dismissed) result = d->result;
    destroyed = d->destroyed;
    d->dismissed = false;  // the dialog may be run again
    d->running = false;
  }
  if (quit) {
    if (!destroyed) WinShowWindow(hwnd, false);
    // The thread was told to end: its own loop must see that too.
    if (qmsg.msg == WM_QUIT) WinPostMsg(NULLHANDLE, WM_QUIT, qmsg.mp1, qmsg.mp2);
  }
  if (ownerDisabled) WinEnableWindow(owner, true);
  const HWND focus = WinQueryFocus(HWND_DESKTOP);
  if (owner != 0 && owner != HWND_DESKTOP && (focus == 0 || destroyed || focusIn(hwnd))) {
    WinSetFocus(HWND_DESKTOP, owner);
  }
  return result;
}

bool WinDismissDlg(HWND hwnd, uint32_t result) {
  const std::shared_ptr<Dialog> d = dialogOf(hwnd);
  bool wake = false;
  if (d) {
    std::lock_guard<std::mutex> lock(table().mu);
    d->dismissed = true;
    d->result = result;
    wake = d->running && d->thread != std::this_thread::get_id();
  }
  if (!WinShowWindow(hwnd, false) && !d) return false;
  // A loop waiting in another thread's WinGetMsg looks again.
  if (wake) WinPostMsg(hwnd, WM_NULL, 0, 0);
  return true;
}

uint32_t WinDlgBox(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module, uint32_t dlgId,
                   void* createParams) {
  const HWND dialog = WinLoadDlg(parent, owner, dlgProc, module, dlgId, createParams);
  if (dialog == 0) return DID_ERROR;
  const uint32_t result = WinProcessDlg(dialog);
  WinDestroyWindow(dialog);
  return result;
}

MRESULT WinDefDlgProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_COMMAND:
      if ((mp2 & 0xFFFF) == CMDSRC_PUSHBUTTON) {
        WinDismissDlg(hwnd, static_cast<uint32_t>(mp1 & 0xFFFF));
        return 0;
      }
      break;
    case WM_CLOSE:
      WinDismissDlg(hwnd, DID_CANCEL);
      return 0;
    case WM_INITDLG:
      return 0;  // the focus goes where the dialog manager proposed
    default:
      break;
  }
  PFNWP frameProc = nullptr;
  if (const std::shared_ptr<Dialog> d = dialogOf(hwnd)) {
    std::lock_guard<std::mutex> lock(table().mu);
    frameProc = d->frameProc;
  }
  const MRESULT r =
      frameProc != nullptr ? frameProc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
  if (msg == WM_DESTROY) forget(hwnd);
  return r;
}

}  // namespace os2
