// Dispatch of the Win... calls to the installed window system.
#include "vrnuser/platform/win.h"

#include <mutex>
#include <utility>

#include "platform/pm/backend.h"

namespace os2::pm {
namespace {

// The slot and its lock are never destroyed. A desktop may live in any
// storage (a static object, a static unique_ptr filled in main, a local of
// main, one never freed) and uninstalls itself whenever its destructor runs,
// which at exit may be after every static made later is gone; a destroyed
// slot would still hold its old pointer, and releasing that a second time
// freed the backend under its desktop.
std::mutex& backendMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<WindowSystem>& backendSlot() {
  static auto* slot = new std::shared_ptr<WindowSystem>;
  return *slot;
}

thread_local uint32_t tLastError = 0;

}  // namespace

std::shared_ptr<WindowSystem> installWindowSystem(std::shared_ptr<WindowSystem> backend) {
  std::lock_guard<std::mutex> lock(backendMutex());
  return std::exchange(backendSlot(), std::move(backend));
}

void uninstallWindowSystem(const WindowSystem* backend) {
  std::shared_ptr<WindowSystem> old;  // released after the lock
  std::lock_guard<std::mutex> lock(backendMutex());
  if (backendSlot().get() == backend) old = std::exchange(backendSlot(), nullptr);
}

std::shared_ptr<WindowSystem> activeWindowSystem() {
  std::lock_guard<std::mutex> lock(backendMutex());
  return backendSlot();
}

bool haveWindowSystem() {
  return activeWindowSystem() != nullptr || defaultWindowSystem() != nullptr;
}

void setLastError(uint32_t code) { tLastError = (SEVERITY_ERROR << 16) | (code & 0xFFFF); }

// --- Own windows: what a backend without them answers ------------------------
namespace {
template <typename R>
R notImplemented(R failure) {
  setLastError(PMERR_NOT_IMPLEMENTED);
  return failure;
}
}  // namespace

bool WindowSystem::registerClass(HAB, const char*, PFNWP, uint32_t, uint32_t) {
  return notImplemented(false);
}
int32_t WindowSystem::queryClassName(HWND, int32_t, char*) { return notImplemented<int32_t>(0); }
HWND WindowSystem::createStdWindow(HWND, uint32_t, uint32_t*, const char*, const char*, uint32_t,
                                   HMODULE, uint32_t, HWND*) {
  return notImplemented<HWND>(0);
}
HWND WindowSystem::createWindow(HWND, const char*, const char*, uint32_t, int32_t, int32_t, int32_t,
                                int32_t, HWND, HWND, uint32_t, void*, void*) {
  return notImplemented<HWND>(0);
}
bool WindowSystem::destroyWindow(HWND) { return notImplemented(false); }
PFNWP WindowSystem::subclassWindow(HWND, PFNWP) { return notImplemented<PFNWP>(nullptr); }
MRESULT WindowSystem::defWindowProc(HWND, uint32_t, MPARAM, MPARAM) {
  return notImplemented<MRESULT>(0);
}
uint32_t WindowSystem::queryWindowULong(HWND, int32_t) { return notImplemented<uint32_t>(0); }
bool WindowSystem::setWindowULong(HWND, int32_t, uint32_t) { return notImplemented(false); }
bool WindowSystem::setWindowUShort(HWND, int32_t, uint16_t) { return notImplemented(false); }
bool WindowSystem::setWindowPos(HWND, HWND, int32_t, int32_t, int32_t, int32_t, uint32_t) {
  return notImplemented(false);
}
bool WindowSystem::queryWindowPos(HWND, SWP*) { return notImplemented(false); }
bool WindowSystem::setOwner(HWND, HWND) { return notImplemented(false); }
bool WindowSystem::setParent(HWND, HWND, bool) { return notImplemented(false); }
bool WindowSystem::updateWindow(HWND) { return notImplemented(false); }
bool WindowSystem::invalidateRect(HWND, const RECTL*, bool) { return notImplemented(false); }
int32_t WindowSystem::querySysValue(HWND, int32_t) { return notImplemented<int32_t>(0); }
HPS WindowSystem::getPS(HWND) { return notImplemented<HPS>(0); }
bool WindowSystem::releasePS(HPS) { return notImplemented(false); }
HPS WindowSystem::beginPaint(HWND, HPS, RECTL*) { return notImplemented<HPS>(0); }
bool WindowSystem::endPaint(HPS) { return notImplemented(false); }
bool WindowSystem::trackRect(HWND, HPS, TRACKINFO*) { return notImplemented(false); }

}  // namespace os2::pm

namespace os2 {

using pm::WindowSystem;

HAB WinInitialize(uint32_t options) {
  return pm::dispatchWindowCall<HAB>(0, PMERR_NOT_IN_A_PM_SESSION,
                                     [&](WindowSystem& ws) { return ws.initialize(options); });
}
bool WinTerminate(HAB hab) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB,
                                [&](WindowSystem& ws) { return ws.terminate(hab); });
}
HMQ WinCreateMsgQueue(HAB hab, int32_t size) {
  return pm::dispatchWindowCall<HMQ>(
      0, PMERR_INVALID_HAB, [&](WindowSystem& ws) { return ws.createMsgQueue(hab, size); });
}
bool WinDestroyMsgQueue(HMQ hmq) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HMQ,
                                [&](WindowSystem& ws) { return ws.destroyMsgQueue(hmq); });
}
bool WinQueryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HMQ, [&](WindowSystem& ws) {
    return ws.queryQueueInfo(hmq, info, size);
  });
}
bool WinCancelShutdown(HMQ hmq, bool cancelAlways) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HMQ, [&](WindowSystem& ws) {
    return ws.cancelShutdown(hmq, cancelAlways);
  });
}
uint32_t WinGetLastError(HAB) {
  // Per thread, whatever the anchor block: PM keeps the error with the thread.
  return pm::tLastError;
}

bool WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.getMsg(hab, qmsg, filter, first, last);
  });
}
bool WinPeekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last, uint32_t options) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.peekMsg(hab, qmsg, filter, first, last, options);
  });
}
MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg) {
  return pm::dispatchWindowCall<MRESULT>(
      0, PMERR_INVALID_HAB, [&](WindowSystem& ws) { return ws.dispatchMsg(hab, qmsg); });
}
bool WinPostQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HMQ, [&](WindowSystem& ws) {
    return ws.postQueueMsg(hmq, msg, mp1, mp2);
  });
}
bool WinPostMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.postMsg(hwnd, msg, mp1, mp2); });
}
MRESULT WinSendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return pm::dispatchWindowCall<MRESULT>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.sendMsg(hwnd, msg, mp1, mp2); });
}
uint32_t WinGetCurrentTime(HAB hab) {
  return pm::dispatchWindowCall<uint32_t>(0, PMERR_INVALID_HAB,
                                          [&](WindowSystem& ws) { return ws.currentTime(hab); });
}

HENUM WinBeginEnumWindows(HWND parent) {
  return pm::dispatchWindowCall<HENUM>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.beginEnumWindows(parent); });
}
HWND WinGetNextWindow(HENUM henum) {
  return pm::dispatchWindowCall<HWND>(0, PMERR_INVALID_HWND,
                                      [&](WindowSystem& ws) { return ws.getNextWindow(henum); });
}
bool WinEndEnumWindows(HENUM henum) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.endEnumWindows(henum); });
}
bool WinIsWindowVisible(HWND hwnd) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.isWindowVisible(hwnd); });
}
bool WinShowWindow(HWND hwnd, bool show) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.showWindow(hwnd, show); });
}
int32_t WinQueryWindowText(HWND hwnd, int32_t length, char* buffer) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return pm::dispatchWindowCall<int32_t>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.queryWindowText(hwnd, length, buffer);
  });
}
bool WinSetWindowText(HWND hwnd, const char* text) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.setWindowText(hwnd, text); });
}
HWND WinWindowFromID(HWND parent, uint32_t id) {
  return pm::dispatchWindowCall<HWND>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.windowFromId(parent, id); });
}
uint16_t WinQueryWindowUShort(HWND hwnd, int32_t index) {
  return pm::dispatchWindowCall<uint16_t>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.queryWindowUShort(hwnd, index); });
}
HWND WinQueryWindow(HWND hwnd, int32_t relation) {
  return pm::dispatchWindowCall<HWND>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.queryWindow(hwnd, relation); });
}
bool WinIsWindow(HAB hab, HWND hwnd) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.isWindow(hab, hwnd); });
}
bool WinQueryWindowRect(HWND hwnd, RECTL* rect) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.queryWindowRect(hwnd, rect); });
}
bool WinMapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.mapWindowPoints(from, to, points, count);
  });
}

bool WinSetFocus(HWND desktop, HWND hwnd) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.setFocus(desktop, hwnd); });
}
HWND WinQueryFocus(HWND desktop) {
  return pm::dispatchWindowCall<HWND>(0, PMERR_INVALID_HWND,
                                      [&](WindowSystem& ws) { return ws.queryFocus(desktop); });
}
bool WinSetPointerPos(HWND desktop, int32_t x, int32_t y) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.setPointerPos(desktop, x, y); });
}
bool WinQueryPointerPos(HWND desktop, POINTL* point) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.queryPointerPos(desktop, point);
  });
}

HATOMTBL WinQuerySystemAtomTable() {
  return pm::dispatchWindowCall<HATOMTBL>(
      0, PMERR_INVALID_HAB, [&](WindowSystem& ws) { return ws.querySystemAtomTable(); });
}
ATOM WinAddAtom(HATOMTBL table, const char* name) {
  return pm::dispatchWindowCall<ATOM>(0, PMERR_INVALID_ATOM,
                                      [&](WindowSystem& ws) { return ws.addAtom(table, name); });
}
uint32_t WinQueryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return pm::dispatchWindowCall<uint32_t>(0, PMERR_INVALID_ATOM, [&](WindowSystem& ws) {
    return ws.queryAtomName(table, atom, buffer, length);
  });
}

bool WinSetHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.setHook(hab, hmq, type, proc, module);
  });
}
bool WinReleaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.releaseHook(hab, hmq, type, proc, module);
  });
}
bool WinPlaybackLostInput(HAB hab) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB,
                                [&](WindowSystem& ws) { return ws.playbackLostInput(hab); });
}

uint32_t WinMessageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                       uint32_t style) {
  return pm::dispatchWindowCall<uint32_t>(MBID_ERROR, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.messageBox(parent, owner, text, title, id, style);
  });
}

bool WinRegisterClass(HAB hab, const char* className, PFNWP proc, uint32_t classStyle,
                      uint32_t cbWindowData) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.registerClass(hab, className, proc, classStyle, cbWindowData);
  });
}
int32_t WinQueryClassName(HWND hwnd, int32_t length, char* buffer) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return pm::dispatchWindowCall<int32_t>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.queryClassName(hwnd, length, buffer);
  });
}
HWND WinCreateStdWindow(HWND parent, uint32_t frameStyle, uint32_t* createFlags,
                        const char* clientClass, const char* title, uint32_t clientStyle,
                        HMODULE module, uint32_t resourceId, HWND* client) {
  if (client != nullptr) *client = 0;
  return pm::dispatchWindowCall<HWND>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.createStdWindow(parent, frameStyle, createFlags, clientClass, title, clientStyle,
                              module, resourceId, client);
  });
}
HWND WinCreateWindow(HWND parent, const char* className, const char* text, uint32_t style,
                     int32_t x, int32_t y, int32_t cx, int32_t cy, HWND owner, HWND insertBehind,
                     uint32_t id, void* ctlData, void* presParams) {
  return pm::dispatchWindowCall<HWND>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.createWindow(parent, className, text, style, x, y, cx, cy, owner, insertBehind, id,
                           ctlData, presParams);
  });
}
bool WinDestroyWindow(HWND hwnd) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.destroyWindow(hwnd); });
}
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
  return pm::dispatchWindowCall<PFNWP>(
      nullptr, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.subclassWindow(hwnd, proc); });
}
MRESULT WinDefWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return pm::dispatchWindowCall<MRESULT>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.defWindowProc(hwnd, msg, mp1, mp2);
  });
}
uint32_t WinQueryWindowULong(HWND hwnd, int32_t index) {
  return pm::dispatchWindowCall<uint32_t>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.queryWindowULong(hwnd, index); });
}
bool WinSetWindowULong(HWND hwnd, int32_t index, uint32_t value) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.setWindowULong(hwnd, index, value);
  });
}
bool WinSetWindowUShort(HWND hwnd, int32_t index, uint16_t value) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.setWindowUShort(hwnd, index, value);
  });
}
bool WinSetWindowPos(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx, int32_t cy,
                     uint32_t fl) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.setWindowPos(hwnd, insertBehind, x, y, cx, cy, fl);
  });
}
bool WinQueryWindowPos(HWND hwnd, SWP* swp) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.queryWindowPos(hwnd, swp); });
}
bool WinSetOwner(HWND hwnd, HWND owner) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.setOwner(hwnd, owner); });
}
bool WinSetParent(HWND hwnd, HWND parent, bool redraw) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.setParent(hwnd, parent, redraw);
  });
}
bool WinUpdateWindow(HWND hwnd) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.updateWindow(hwnd); });
}
bool WinInvalidateRect(HWND hwnd, const RECTL* rect, bool includeChildren) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.invalidateRect(hwnd, rect, includeChildren);
  });
}
int32_t WinQuerySysValue(HWND desktop, int32_t index) {
  return pm::dispatchWindowCall<int32_t>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.querySysValue(desktop, index); });
}
HPS WinGetPS(HWND hwnd) {
  return pm::dispatchWindowCall<HPS>(0, PMERR_INVALID_HWND,
                                     [&](WindowSystem& ws) { return ws.getPS(hwnd); });
}
bool WinReleasePS(HPS hps) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.releasePS(hps); });
}
HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* update) {
  return pm::dispatchWindowCall<HPS>(
      0, PMERR_INVALID_HWND, [&](WindowSystem& ws) { return ws.beginPaint(hwnd, hps, update); });
}
bool WinEndPaint(HPS hps) {
  return pm::dispatchWindowCall(false, PMERR_INVALID_HWND,
                                [&](WindowSystem& ws) { return ws.endPaint(hps); });
}

}  // namespace os2
