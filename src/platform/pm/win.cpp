// Dispatch of the Win... calls to the installed window system.
#include "platform/pm/win.h"

#include <mutex>
#include <utility>

#include "platform/pm/backend.h"

namespace os2::pm {
namespace {

std::mutex& backendMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<WindowSystem>& backendSlot() {
  static std::shared_ptr<WindowSystem> slot;
  return slot;
}

thread_local uint32_t tLastError = 0;

// Runs `call` on the installed backend, else on the process's default one;
// with neither, the call fails the way PM fails on an invalid handle:
// `failure` comes back and the thread's last error is `error`.
template <typename R, typename F>
R dispatch(R failure, uint32_t error, F&& call) {
  std::shared_ptr<WindowSystem> ws = activeWindowSystem();
  if (!ws) ws = defaultWindowSystem();
  if (!ws) {
    setLastError(error);
    return failure;
  }
  return std::forward<F>(call)(*ws);
}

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

void setLastError(uint32_t code) { tLastError = (SEVERITY_ERROR << 16) | (code & 0xFFFF); }

}  // namespace os2::pm

namespace os2 {

using pm::dispatch;
using pm::WindowSystem;

HAB WinInitialize(uint32_t options) {
  return dispatch<HAB>(0, PMERR_NOT_IN_A_PM_SESSION,
                       [&](WindowSystem& ws) { return ws.initialize(options); });
}
bool WinTerminate(HAB hab) {
  return dispatch(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) { return ws.terminate(hab); });
}
HMQ WinCreateMsgQueue(HAB hab, int32_t size) {
  return dispatch<HMQ>(0, PMERR_INVALID_HAB,
                       [&](WindowSystem& ws) { return ws.createMsgQueue(hab, size); });
}
bool WinDestroyMsgQueue(HMQ hmq) {
  return dispatch(false, PMERR_INVALID_HMQ,
                  [&](WindowSystem& ws) { return ws.destroyMsgQueue(hmq); });
}
bool WinQueryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) {
  return dispatch(false, PMERR_INVALID_HMQ,
                  [&](WindowSystem& ws) { return ws.queryQueueInfo(hmq, info, size); });
}
bool WinCancelShutdown(HMQ hmq, bool cancelAlways) {
  return dispatch(false, PMERR_INVALID_HMQ,
                  [&](WindowSystem& ws) { return ws.cancelShutdown(hmq, cancelAlways); });
}
uint32_t WinGetLastError(HAB) {
  // Per thread, whatever the anchor block: PM keeps the error with the thread.
  return pm::tLastError;
}

bool WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) {
  return dispatch(false, PMERR_INVALID_HAB,
                  [&](WindowSystem& ws) { return ws.getMsg(hab, qmsg, filter, first, last); });
}
bool WinPeekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last, uint32_t options) {
  return dispatch(false, PMERR_INVALID_HAB, [&](WindowSystem& ws) {
    return ws.peekMsg(hab, qmsg, filter, first, last, options);
  });
}
MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg) {
  return dispatch<MRESULT>(0, PMERR_INVALID_HAB,
                           [&](WindowSystem& ws) { return ws.dispatchMsg(hab, qmsg); });
}
bool WinPostQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return dispatch(false, PMERR_INVALID_HMQ,
                  [&](WindowSystem& ws) { return ws.postQueueMsg(hmq, msg, mp1, mp2); });
}
bool WinPostMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.postMsg(hwnd, msg, mp1, mp2); });
}
MRESULT WinSendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return dispatch<MRESULT>(0, PMERR_INVALID_HWND,
                           [&](WindowSystem& ws) { return ws.sendMsg(hwnd, msg, mp1, mp2); });
}
uint32_t WinGetCurrentTime(HAB hab) {
  return dispatch<uint32_t>(0, PMERR_INVALID_HAB,
                            [&](WindowSystem& ws) { return ws.currentTime(hab); });
}

HENUM WinBeginEnumWindows(HWND parent) {
  return dispatch<HENUM>(0, PMERR_INVALID_HWND,
                         [&](WindowSystem& ws) { return ws.beginEnumWindows(parent); });
}
HWND WinGetNextWindow(HENUM henum) {
  return dispatch<HWND>(0, PMERR_INVALID_HWND,
                        [&](WindowSystem& ws) { return ws.getNextWindow(henum); });
}
bool WinEndEnumWindows(HENUM henum) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.endEnumWindows(henum); });
}
bool WinIsWindowVisible(HWND hwnd) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.isWindowVisible(hwnd); });
}
bool WinShowWindow(HWND hwnd, bool show) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.showWindow(hwnd, show); });
}
int32_t WinQueryWindowText(HWND hwnd, int32_t length, char* buffer) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return dispatch<int32_t>(0, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.queryWindowText(hwnd, length, buffer);
  });
}
bool WinSetWindowText(HWND hwnd, const char* text) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.setWindowText(hwnd, text); });
}
HWND WinWindowFromID(HWND parent, uint32_t id) {
  return dispatch<HWND>(0, PMERR_INVALID_HWND,
                        [&](WindowSystem& ws) { return ws.windowFromId(parent, id); });
}
uint16_t WinQueryWindowUShort(HWND hwnd, int32_t index) {
  return dispatch<uint16_t>(0, PMERR_INVALID_HWND,
                            [&](WindowSystem& ws) { return ws.queryWindowUShort(hwnd, index); });
}
HWND WinQueryWindow(HWND hwnd, int32_t relation) {
  return dispatch<HWND>(0, PMERR_INVALID_HWND,
                        [&](WindowSystem& ws) { return ws.queryWindow(hwnd, relation); });
}
bool WinIsWindow(HAB hab, HWND hwnd) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.isWindow(hab, hwnd); });
}
bool WinQueryWindowRect(HWND hwnd, RECTL* rect) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.queryWindowRect(hwnd, rect); });
}
bool WinMapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.mapWindowPoints(from, to, points, count); });
}

bool WinSetFocus(HWND desktop, HWND hwnd) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.setFocus(desktop, hwnd); });
}
HWND WinQueryFocus(HWND desktop) {
  return dispatch<HWND>(0, PMERR_INVALID_HWND,
                        [&](WindowSystem& ws) { return ws.queryFocus(desktop); });
}
bool WinSetPointerPos(HWND desktop, int32_t x, int32_t y) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.setPointerPos(desktop, x, y); });
}
bool WinQueryPointerPos(HWND desktop, POINTL* point) {
  return dispatch(false, PMERR_INVALID_HWND,
                  [&](WindowSystem& ws) { return ws.queryPointerPos(desktop, point); });
}

HATOMTBL WinQuerySystemAtomTable() {
  return dispatch<HATOMTBL>(0, PMERR_INVALID_HAB,
                            [&](WindowSystem& ws) { return ws.querySystemAtomTable(); });
}
ATOM WinAddAtom(HATOMTBL table, const char* name) {
  return dispatch<ATOM>(0, PMERR_INVALID_ATOM,
                        [&](WindowSystem& ws) { return ws.addAtom(table, name); });
}
uint32_t WinQueryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return dispatch<uint32_t>(0, PMERR_INVALID_ATOM, [&](WindowSystem& ws) {
    return ws.queryAtomName(table, atom, buffer, length);
  });
}

bool WinSetHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) {
  return dispatch(false, PMERR_INVALID_HAB,
                  [&](WindowSystem& ws) { return ws.setHook(hab, hmq, type, proc, module); });
}
bool WinReleaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) {
  return dispatch(false, PMERR_INVALID_HAB,
                  [&](WindowSystem& ws) { return ws.releaseHook(hab, hmq, type, proc, module); });
}

uint32_t WinMessageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                       uint32_t style) {
  return dispatch<uint32_t>(MBID_ERROR, PMERR_INVALID_HWND, [&](WindowSystem& ws) {
    return ws.messageBox(parent, owner, text, title, id, style);
  });
}

}  // namespace os2
