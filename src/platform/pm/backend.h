// The window system behind the Win... calls.
//
// A backend implements WindowSystem; win.cpp forwards every Win... call of
// win.h to the backend that is installed at the moment of the call, or, with
// none installed, to the process's default one. The in-memory desktop
// (platform/sim) is one backend, the X display (platform/x11) another; the
// parts that are the same for both live in message_core.h.
//
// Ownership: the dispatcher holds the installed backend by shared_ptr, and
// every call holds its own reference for its duration, so a backend that is
// replaced or uninstalled while a call is running in it lives until that call
// has returned. A backend must make such calls return soon (a blocked
// WinGetMsg answers false once its backend is no longer installed).
//
// Errors: a backend reports a failure by returning the call's failure value
// and setting the calling thread's last error with setLastError; the error
// stays until the next failure of that thread (PM does not clear it on
// success, and callers read it after the failing call, sometimes twice).
//
// Thread safety: install/uninstall and every call may come from any thread.
#ifndef VRN_PLATFORM_PM_BACKEND_H_
#define VRN_PLATFORM_PM_BACKEND_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/pm/window_pixels.h"
#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2::pm {

// Severity of the errors the window system reports (high 16 bits of
// WinGetLastError).
constexpr uint32_t SEVERITY_ERROR = 0x0004;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Anchor blocks and queues.
  virtual HAB initialize(uint32_t options) = 0;
  virtual bool terminate(HAB hab) = 0;
  virtual HMQ createMsgQueue(HAB hab, int32_t size) = 0;
  virtual bool destroyMsgQueue(HMQ hmq) = 0;
  virtual bool queryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) = 0;
  virtual bool cancelShutdown(HMQ hmq, bool cancelAlways) = 0;

  // Messages.
  virtual bool getMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) = 0;
  virtual bool peekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
                       uint32_t options) = 0;
  virtual MRESULT dispatchMsg(HAB hab, const QMSG* qmsg) = 0;
  virtual bool postQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual bool postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual MRESULT sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual uint32_t currentTime(HAB hab) = 0;

  // Window tree.
  virtual HENUM beginEnumWindows(HWND parent) = 0;
  virtual HWND getNextWindow(HENUM henum) = 0;
  virtual bool endEnumWindows(HENUM henum) = 0;
  virtual bool isWindowVisible(HWND hwnd) = 0;
  virtual bool showWindow(HWND hwnd, bool show) = 0;
  virtual int32_t queryWindowText(HWND hwnd, int32_t length, char* buffer) = 0;
  virtual bool setWindowText(HWND hwnd, const char* text) = 0;
  virtual HWND windowFromId(HWND parent, uint32_t id) = 0;
  virtual uint16_t queryWindowUShort(HWND hwnd, int32_t index) = 0;
  virtual HWND queryWindow(HWND hwnd, int32_t relation) = 0;
  virtual bool isWindow(HAB hab, HWND hwnd) = 0;
  virtual bool queryWindowRect(HWND hwnd, RECTL* rect) = 0;
  virtual bool mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) = 0;

  // Focus and pointer.
  virtual bool setFocus(HWND desktop, HWND hwnd) = 0;
  virtual HWND queryFocus(HWND desktop) = 0;
  virtual bool setPointerPos(HWND desktop, int32_t x, int32_t y) = 0;
  virtual bool queryPointerPos(HWND desktop, POINTL* point) = 0;

  // Atoms.
  virtual HATOMTBL querySystemAtomTable() = 0;
  virtual ATOM addAtom(HATOMTBL table, const char* name) = 0;
  virtual uint32_t queryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) = 0;

  // Hooks.
  virtual bool setHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                       HMODULE module) = 0;
  virtual bool releaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                           HMODULE module) = 0;
  virtual bool playbackLostInput(HAB hab) = 0;

  // Message box.
  virtual uint32_t messageBox(HWND parent, HWND owner, const char* text, const char* title,
                              uint32_t id, uint32_t style) = 0;

  // Own windows (window_core.h holds what every backend shares of them).
  // A backend without own windows keeps these defaults: they fail with
  // PMERR_NOT_IMPLEMENTED.
  virtual bool registerClass(HAB hab, const char* className, PFNWP proc, uint32_t classStyle,
                             uint32_t cbWindowData);
  virtual int32_t queryClassName(HWND hwnd, int32_t length, char* buffer);
  virtual HWND createStdWindow(HWND parent, uint32_t frameStyle, uint32_t* createFlags,
                               const char* clientClass, const char* title, uint32_t clientStyle,
                               HMODULE module, uint32_t resourceId, HWND* client);
  virtual HWND createWindow(HWND parent, const char* className, const char* text, uint32_t style,
                            int32_t x, int32_t y, int32_t cx, int32_t cy, HWND owner,
                            HWND insertBehind, uint32_t id, void* ctlData, void* presParams);
  virtual bool destroyWindow(HWND hwnd);
  virtual PFNWP subclassWindow(HWND hwnd, PFNWP proc);
  virtual MRESULT defWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  virtual uint32_t queryWindowULong(HWND hwnd, int32_t index);
  virtual bool setWindowULong(HWND hwnd, int32_t index, uint32_t value);
  virtual bool setWindowUShort(HWND hwnd, int32_t index, uint16_t value);
  virtual bool setWindowPos(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx,
                            int32_t cy, uint32_t fl);
  virtual bool queryWindowPos(HWND hwnd, SWP* swp);
  virtual bool setOwner(HWND hwnd, HWND owner);
  virtual bool setParent(HWND hwnd, HWND parent, bool redraw);
  virtual bool updateWindow(HWND hwnd);
  virtual bool invalidateRect(HWND hwnd, const RECTL* rect, bool includeChildren);
  virtual int32_t querySysValue(HWND desktop, int32_t index);
  virtual HPS getPS(HWND hwnd);
  virtual bool releasePS(HPS hps);
  virtual HPS beginPaint(HWND hwnd, HPS hps, RECTL* update);
  virtual bool endPaint(HPS hps);

  // WinTrackRect's interactive part: the rectangle the user ends the tracking
  // with. A backend answers true with info->rclTrack set to it, false when
  // the tracking was cancelled or cannot be done (last error set). The sim
  // answers what its desktop was scripted to (Desktop::scriptTrackRect).
  virtual bool trackRect(HWND hwnd, HPS hps, TRACKINFO* info);

  // The picture of a top-level window (window_pixels.h). A backend that has
  // no way to a window's pixels keeps this default: kNoPixels.
  virtual PixelsResult windowPixels(HWND hwnd, WindowPixels* pixels);
};

// Makes `backend` the window system of the process (null: none). Returns the
// backend that was installed before.
std::shared_ptr<WindowSystem> installWindowSystem(std::shared_ptr<WindowSystem> backend);
// Uninstalls `backend` if it is the one installed; another backend installed
// in the meantime stays.
void uninstallWindowSystem(const WindowSystem* backend);
std::shared_ptr<WindowSystem> activeWindowSystem();

// The window system of a process in which no backend is installed, chosen
// once, at the first call that needs one (defined above the backends, in
// platform/select/: choose_window_system.cpp in the library, installed_only.cpp
// in programs that link no backend of their own choosing): the one
// VRN_WINDOW_SYSTEM names (x11; sim with the description in VRN_DESKTOP;
// none), else the X display of DISPLAY when it opens, else none (null), in
// which case one line on standard error has said why.
std::shared_ptr<WindowSystem> defaultWindowSystem();

// Whether the process has a window system: an installed one, else the
// default one (chosen now, if no call has chosen it yet).
bool haveWindowSystem();

// Sets the calling thread's last error (severity SEVERITY_ERROR, `code` in the
// low 16 bits).
void setLastError(uint32_t code);

// Runs `call` on the installed window system, else on the process's default
// one; with neither, `failure` comes back and the thread's last error is
// `error`. For the Win... calls that live in pm/ files of their own.
template <typename R, typename F>
R dispatchWindowCall(R failure, uint32_t error, F&& call) {
  std::shared_ptr<WindowSystem> ws = activeWindowSystem();
  if (!ws) ws = defaultWindowSystem();
  if (!ws) {
    setLastError(error);
    return failure;
  }
  return std::forward<F>(call)(*ws);
}

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_BACKEND_H_
