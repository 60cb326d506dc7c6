// Window-system calls under their Presentation Manager names.
//
// Each call is dispatched to the active backend (see backend.h): the in-memory
// desktop of src/platform/sim when one is installed, otherwise the one the
// environment chooses (VRN_WINDOW_SYSTEM, else the X display of DISPLAY).
// With none, WinInitialize answers 0 and WinGetLastError tells why; every
// other call fails the way PM fails on an invalid handle.
//
// Coordinates are PM's: the origin is the lower left corner, y grows upwards,
// window rectangles are inclusive-exclusive (xRight and yTop are the width and
// height of a window's own rectangle).
#ifndef VRN_PLATFORM_PM_WIN_H_
#define VRN_PLATFORM_PM_WIN_H_

#include <cstdint>

#include "platform/base/dos.h"
#include "vrnuser/export.h"

namespace os2 {

// --- Handles and parameters -------------------------------------------------
using HAB = uint32_t;
using HMQ = uint32_t;
using HWND = uint32_t;
using HENUM = uint32_t;
using HATOMTBL = uint32_t;
using ATOM = uint32_t;
using MPARAM = uintptr_t;   // message parameters are pointer-sized
using MRESULT = uintptr_t;  // so are replies

constexpr uint32_t NULLHANDLE = 0;
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_OBJECT = 2;
constexpr HMQ HMQ_CURRENT = 1;

// Frame control ids.
constexpr uint32_t FID_SYSMENU = 0x8002;
constexpr uint32_t FID_TITLEBAR = 0x8003;
constexpr uint32_t FID_MENU = 0x8005;
constexpr uint32_t FID_CLIENT = 0x8008;

// WinQueryWindowUShort / WinQueryWindow indices.
constexpr int32_t QWS_ID = -1;
constexpr int32_t QW_NEXT = 0;
constexpr int32_t QW_PREV = 1;
constexpr int32_t QW_TOP = 2;
constexpr int32_t QW_BOTTOM = 3;
constexpr int32_t QW_OWNER = 4;
constexpr int32_t QW_PARENT = 5;

// Messages.
constexpr uint32_t WM_QUIT = 0x002A;
constexpr uint32_t WM_MOUSEMOVE = 0x0070;
constexpr uint32_t WM_BUTTON1DOWN = 0x0071;
constexpr uint32_t WM_BUTTON1UP = 0x0072;
constexpr uint32_t WM_BUTTON1DBLCLK = 0x0073;
constexpr uint32_t WM_BUTTON2DOWN = 0x0074;
constexpr uint32_t WM_BUTTON2UP = 0x0075;
constexpr uint32_t WM_BUTTON2DBLCLK = 0x0076;
constexpr uint32_t WM_CHAR = 0x007A;
constexpr uint32_t WM_BUTTON1CLICK = 0x0413;
constexpr uint32_t WM_BUTTON2CLICK = 0x0416;
// Asked of a frame's title bar: the low 16 bits of the reply are an atom of the
// system atom table whose name completes the title, or 0.
constexpr uint32_t TBM_QUERYTITLEATOM = 0x0444;

// Notebook messages and their parameters.
constexpr uint32_t BKM_TURNTOPAGE = 0x0357;
constexpr uint32_t BKM_QUERYPAGEID = 0x0359;
constexpr uint32_t BKM_QUERYPAGEWINDOWHWND = 0x035B;
constexpr uint32_t BKA_FIRST = 0x0004;
constexpr uint32_t BKA_NEXT = 0x0008;
constexpr MRESULT BOOKERR_INVALID_PARAMETERS = static_cast<MRESULT>(-1);

// Key flags of WM_CHAR (low 16 bits of mp1).
constexpr uint16_t KC_CHAR = 0x0001;
constexpr uint16_t KC_VIRTUALKEY = 0x0002;
constexpr uint16_t KC_SCANCODE = 0x0004;
constexpr uint16_t KC_SHIFT = 0x0008;
constexpr uint16_t KC_CTRL = 0x0010;
constexpr uint16_t KC_ALT = 0x0020;
constexpr uint16_t KC_KEYUP = 0x0040;
constexpr uint16_t KC_PREVDOWN = 0x0080;
constexpr uint16_t KC_LONEKEY = 0x0100;

// WinPeekMsg options.
constexpr uint32_t PM_NOREMOVE = 0x0000;
constexpr uint32_t PM_REMOVE = 0x0001;

// Hooks.
constexpr int32_t HK_JOURNALPLAYBACK = 4;

// Message box styles and answers.
// The button set of a style is its low 4 bits; the other bits (icons, the
// default button, modality) are hints.
constexpr uint32_t MB_OK = 0x0000;
constexpr uint32_t MB_OKCANCEL = 0x0001;
constexpr uint32_t MB_RETRYCANCEL = 0x0002;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x0003;
constexpr uint32_t MB_YESNO = 0x0004;
constexpr uint32_t MB_YESNOCANCEL = 0x0005;
constexpr uint32_t MB_CANCEL = 0x0006;
constexpr uint32_t MB_ENTER = 0x0007;
constexpr uint32_t MB_ENTERCANCEL = 0x0008;
constexpr uint32_t MB_BUTTON_SET = 0x000F;
constexpr uint32_t MBID_OK = 1;
constexpr uint32_t MBID_CANCEL = 2;
constexpr uint32_t MBID_ABORT = 3;
constexpr uint32_t MBID_RETRY = 4;
constexpr uint32_t MBID_IGNORE = 5;
constexpr uint32_t MBID_YES = 6;
constexpr uint32_t MBID_NO = 7;
constexpr uint32_t MBID_ENTER = 9;
constexpr uint32_t MBID_ERROR = 0xFFFF;

// Error codes of WinGetLastError (low 16 bits).
constexpr uint32_t PMERR_INVALID_HWND = 0x1001;
constexpr uint32_t PMERR_INVALID_HMQ = 0x1002;
constexpr uint32_t PMERR_PARAMETER_OUT_OF_RANGE = 0x1003;
constexpr uint32_t PMERR_INVALID_HAB = 0x1004;  // also: no window system
constexpr uint32_t PMERR_NO_MSG_QUEUE = 0x1005;
constexpr uint32_t PMERR_INVALID_FLAG = 0x1019;
constexpr uint32_t PMERR_NOT_IN_A_PM_SESSION = 0x1051;
constexpr uint32_t PMERR_MSG_QUEUE_ALREADY_EXISTS = 0x1052;
constexpr uint32_t PMERR_HOOK_NOT_INSTALLED = 0x1206;
constexpr uint32_t PMERR_INVALID_ATOM = 0x1016;

// --- Records ------------------------------------------------------------------
struct POINTL {
  int32_t x;
  int32_t y;
};
struct RECTL {
  int32_t xLeft;
  int32_t yBottom;
  int32_t xRight;
  int32_t yTop;
};

// PM's queue message. Queue messages carry 32-bit parameters, as PM's do; a
// posted parameter that does not fit in 32 bits is refused.
struct QMSG {
  HWND hwnd;
  uint32_t msg;
  uint32_t mp1;
  uint32_t mp2;
  uint32_t time;
  POINTL ptl;
  uint32_t reserved;
};
static_assert(sizeof(QMSG) == 32, "QMSG is PM's 32-byte queue message");

// Queue information (WinQueryQueueInfo); `reserved` holds the queue handle.
struct MQINFO {
  uint32_t cb;
  uint32_t pid;
  uint32_t tid;
  uint32_t cmsgs;
  uint32_t reserved;
};
static_assert(sizeof(MQINFO) == 20, "MQINFO is PM's 20-byte queue information");

// The journal playback hook procedure: with `skip` false it copies the current
// message into *qmsg (whose time field holds the current time) and returns
// how many ms to wait before it is processed; with `skip` true it moves on to
// the next message (qmsg may be null).
using JournalPlaybackHook = uint32_t (*)(HAB hab, bool skip, QMSG* qmsg);

// --- Anchor blocks and queues ------------------------------------------------
VRN_EXPORT HAB WinInitialize(uint32_t options);
VRN_EXPORT bool WinTerminate(HAB hab);
VRN_EXPORT HMQ WinCreateMsgQueue(HAB hab, int32_t size);
VRN_EXPORT bool WinDestroyMsgQueue(HMQ hmq);
VRN_EXPORT bool WinQueryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size);
VRN_EXPORT bool WinCancelShutdown(HMQ hmq, bool cancelAlways);
// The last error of the calling thread: severity in the high 16 bits, the
// PMERR_ code in the low 16 bits. It stays until the thread's next failure;
// reading it does not clear it.
VRN_EXPORT uint32_t WinGetLastError(HAB hab);

VRN_EXPORT bool WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last);
VRN_EXPORT bool WinPeekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
                           uint32_t options);
VRN_EXPORT MRESULT WinDispatchMsg(HAB hab, const QMSG* qmsg);
VRN_EXPORT bool WinPostQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2);
VRN_EXPORT bool WinPostMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
VRN_EXPORT MRESULT WinSendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);

// An unsigned 32-bit millisecond counter.
VRN_EXPORT uint32_t WinGetCurrentTime(HAB hab);

// --- Window tree ------------------------------------------------------------------
// Enumerations give the immediate children of a window in z-order from the
// top, then 0.
VRN_EXPORT HENUM WinBeginEnumWindows(HWND parent);
VRN_EXPORT HWND WinGetNextWindow(HENUM henum);
VRN_EXPORT bool WinEndEnumWindows(HENUM henum);

// True only when the window and all its ancestors are visible.
VRN_EXPORT bool WinIsWindowVisible(HWND hwnd);
VRN_EXPORT bool WinShowWindow(HWND hwnd, bool show);
// Copies at most length - 1 characters and a terminator; returns the number
// of characters copied (0 for no text).
VRN_EXPORT int32_t WinQueryWindowText(HWND hwnd, int32_t length, char* buffer);
VRN_EXPORT bool WinSetWindowText(HWND hwnd, const char* text);
VRN_EXPORT HWND WinWindowFromID(HWND parent, uint32_t id);
VRN_EXPORT uint16_t WinQueryWindowUShort(HWND hwnd, int32_t index);
VRN_EXPORT HWND WinQueryWindow(HWND hwnd, int32_t relation);
VRN_EXPORT bool WinIsWindow(HAB hab, HWND hwnd);

VRN_EXPORT bool WinQueryWindowRect(HWND hwnd, RECTL* rect);
VRN_EXPORT bool WinMapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count);

// --- Focus and pointer ---------------------------------------------------------------
VRN_EXPORT bool WinSetFocus(HWND desktop, HWND hwnd);
VRN_EXPORT HWND WinQueryFocus(HWND desktop);
VRN_EXPORT bool WinSetPointerPos(HWND desktop, int32_t x, int32_t y);
VRN_EXPORT bool WinQueryPointerPos(HWND desktop, POINTL* point);

// --- Atoms ------------------------------------------------------------------------------
VRN_EXPORT HATOMTBL WinQuerySystemAtomTable();
VRN_EXPORT ATOM WinAddAtom(HATOMTBL table, const char* name);
// Copies the atom's name (integer atoms render as "#<number>"); returns its
// length, 0 when the atom is unknown.
VRN_EXPORT uint32_t WinQueryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length);

// --- Hooks ----------------------------------------------------------------------
// Only HK_JOURNALPLAYBACK system-wide hooks (hmq 0) are supported.
VRN_EXPORT bool WinSetHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                           HMODULE module);
VRN_EXPORT bool WinReleaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                               HMODULE module);

// --- Message box --------------------------------------------------------------------
// Modal; returns the MBID_ of the button that dismissed it, MBID_ERROR on failure.
VRN_EXPORT uint32_t WinMessageBox(HWND parent, HWND owner, const char* text, const char* title,
                                  uint32_t id, uint32_t style);

}  // namespace os2

#endif  // VRN_PLATFORM_PM_WIN_H_
