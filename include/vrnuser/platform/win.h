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
#ifndef VRNUSER_PLATFORM_WIN_H_
#define VRNUSER_PLATFORM_WIN_H_

#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/platform/dos.h"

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
using HPS = uint32_t;       // presentation spaces (gpi.h)
using HDC = uint32_t;       // device contexts (gpi.h)
using HBITMAP = uint32_t;   // bitmaps (gpi.h)

// A window procedure.
using PFNWP = MRESULT (*)(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);

constexpr uint32_t NULLHANDLE = 0;
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_OBJECT = 2;
constexpr HMQ HMQ_CURRENT = 1;
// Z-order places (WinSetWindowPos, WinCreateWindow).
constexpr HWND HWND_TOP = 3;
constexpr HWND HWND_BOTTOM = 4;

// Public window classes, under PM's "#n" names.
constexpr const char* WC_FRAME = "#1";
constexpr const char* WC_BUTTON = "#3";
constexpr const char* WC_STATIC = "#5";
constexpr const char* WC_ENTRYFIELD = "#6";
constexpr const char* WC_NOTEBOOK = "#40";
constexpr const char* WC_MENU = "#4";      // a frame's system menu and min/max buttons
constexpr const char* WC_TITLEBAR = "#9";  // a frame's title bar

// Window styles.
constexpr uint32_t WS_VISIBLE = 0x80000000;
constexpr uint32_t WS_DISABLED = 0x40000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x20000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x10000000;
constexpr uint32_t WS_PARENTCLIP = 0x08000000;
constexpr uint32_t WS_SAVEBITS = 0x04000000;
constexpr uint32_t WS_SYNCPAINT = 0x02000000;
constexpr uint32_t WS_MINIMIZED = 0x01000000;
constexpr uint32_t WS_MAXIMIZED = 0x00800000;
constexpr uint32_t WS_MULTISELECT = 0x00040000;
constexpr uint32_t WS_TABSTOP = 0x00020000;
constexpr uint32_t WS_GROUP = 0x00010000;

// Frame creation flags (WinCreateStdWindow).
constexpr uint32_t FCF_TITLEBAR = 0x00000001;
constexpr uint32_t FCF_SYSMENU = 0x00000002;
constexpr uint32_t FCF_MENU = 0x00000004;
constexpr uint32_t FCF_SIZEBORDER = 0x00000008;
constexpr uint32_t FCF_MINBUTTON = 0x00000010;
constexpr uint32_t FCF_MAXBUTTON = 0x00000020;
constexpr uint32_t FCF_MINMAX = 0x00000030;
constexpr uint32_t FCF_VERTSCROLL = 0x00000040;
constexpr uint32_t FCF_HORZSCROLL = 0x00000080;
constexpr uint32_t FCF_DLGBORDER = 0x00000100;
constexpr uint32_t FCF_BORDER = 0x00000200;
constexpr uint32_t FCF_SHELLPOSITION = 0x00000400;
constexpr uint32_t FCF_TASKLIST = 0x00000800;
constexpr uint32_t FCF_NOBYTEALIGN = 0x00001000;
constexpr uint32_t FCF_NOMOVEWITHOWNER = 0x00002000;
constexpr uint32_t FCF_ICON = 0x00004000;
constexpr uint32_t FCF_ACCELTABLE = 0x00008000;
constexpr uint32_t FCF_STANDARD = 0x0000CC3F;
static_assert(FCF_STANDARD == (FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX |
                               FCF_SHELLPOSITION | FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE),
              "FCF_STANDARD is PM's set");

// Frame styles (the low 16 bits of a frame's style).
constexpr uint32_t FS_ICON = 0x00000001;
constexpr uint32_t FS_ACCELTABLE = 0x00000002;
constexpr uint32_t FS_SHELLPOSITION = 0x00000004;
constexpr uint32_t FS_TASKLIST = 0x00000008;
constexpr uint32_t FS_NOBYTEALIGN = 0x00000010;
constexpr uint32_t FS_NOMOVEWITHOWNER = 0x00000020;
constexpr uint32_t FS_SYSMODAL = 0x00000040;
constexpr uint32_t FS_DLGBORDER = 0x00000080;
constexpr uint32_t FS_BORDER = 0x00000100;
constexpr uint32_t FS_SCREENALIGN = 0x00000200;
constexpr uint32_t FS_MOUSEALIGN = 0x00000400;
constexpr uint32_t FS_SIZEBORDER = 0x00000800;

// Class styles (WinRegisterClass).
constexpr uint32_t CS_MOVENOTIFY = 0x00000001;
constexpr uint32_t CS_SIZEREDRAW = 0x00000004;
constexpr uint32_t CS_HITTEST = 0x00000008;
constexpr uint32_t CS_PUBLIC = 0x00000010;
constexpr uint32_t CS_FRAME = 0x00000020;
constexpr uint32_t CS_CLIPCHILDREN = 0x20000000;
constexpr uint32_t CS_CLIPSIBLINGS = 0x10000000;
constexpr uint32_t CS_PARENTCLIP = 0x08000000;
constexpr uint32_t CS_SAVEBITS = 0x04000000;
constexpr uint32_t CS_SYNCPAINT = 0x02000000;

// Control styles.
constexpr uint32_t SS_TEXT = 0x0001;  // WC_STATIC
constexpr uint32_t SS_GROUPBOX = 0x0002;
constexpr uint32_t ES_LEFT = 0x0000;  // WC_ENTRYFIELD
constexpr uint32_t ES_AUTOSCROLL = 0x0004;
constexpr uint32_t ES_MARGIN = 0x0008;
constexpr uint32_t ES_READONLY = 0x0040;
constexpr uint32_t BS_PUSHBUTTON = 0x0000;  // WC_BUTTON
constexpr uint32_t BS_CHECKBOX = 0x0001;
constexpr uint32_t BS_AUTOCHECKBOX = 0x0002;
constexpr uint32_t BS_RADIOBUTTON = 0x0003;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x0004;
constexpr uint32_t BS_DEFAULT = 0x0400;

// WinSetWindowPos flags.
constexpr uint32_t SWP_SIZE = 0x0001;
constexpr uint32_t SWP_MOVE = 0x0002;
constexpr uint32_t SWP_ZORDER = 0x0004;
constexpr uint32_t SWP_SHOW = 0x0008;
constexpr uint32_t SWP_HIDE = 0x0010;
constexpr uint32_t SWP_NOREDRAW = 0x0020;
constexpr uint32_t SWP_NOADJUST = 0x0040;
constexpr uint32_t SWP_ACTIVATE = 0x0080;
constexpr uint32_t SWP_DEACTIVATE = 0x0100;
constexpr uint32_t SWP_MINIMIZE = 0x0400;
constexpr uint32_t SWP_MAXIMIZE = 0x0800;
constexpr uint32_t SWP_RESTORE = 0x1000;

// Frame control ids.
constexpr uint32_t FID_SYSMENU = 0x8002;
constexpr uint32_t FID_TITLEBAR = 0x8003;
constexpr uint32_t FID_MINMAX = 0x8004;
constexpr uint32_t FID_MENU = 0x8005;
constexpr uint32_t FID_CLIENT = 0x8008;

// Window words (WinQueryWindowULong/UShort and their Set... calls): 0 and up
// index the class's window data (cbWindowData bytes; frames have QWL_USER),
// the negative ones the system's words. QWP_PFNWP is read-only here: change a
// procedure with WinSubclassWindow.
constexpr int32_t QWL_USER = 0;
constexpr int32_t QWS_USER = 0;
constexpr int32_t QWS_ID = -1;
constexpr int32_t QWL_STYLE = -2;
constexpr int32_t QWP_PFNWP = -3;
constexpr int32_t QWL_HMQ = -4;

// WinQueryWindow relations.
constexpr int32_t QW_NEXT = 0;
constexpr int32_t QW_PREV = 1;
constexpr int32_t QW_TOP = 2;
constexpr int32_t QW_BOTTOM = 3;
constexpr int32_t QW_OWNER = 4;
constexpr int32_t QW_PARENT = 5;

// Messages.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_ENABLE = 0x0004;
constexpr uint32_t WM_SHOW = 0x0005;
constexpr uint32_t WM_MOVE = 0x0006;
constexpr uint32_t WM_SIZE = 0x0007;
constexpr uint32_t WM_ADJUSTWINDOWPOS = 0x0008;
constexpr uint32_t WM_CALCVALIDRECTS = 0x0009;
constexpr uint32_t WM_SETWINDOWPARAMS = 0x000A;
constexpr uint32_t WM_QUERYWINDOWPARAMS = 0x000B;
constexpr uint32_t WM_HITTEST = 0x000C;
constexpr uint32_t WM_ACTIVATE = 0x000D;
constexpr uint32_t WM_SETFOCUS = 0x000F;
constexpr uint32_t WM_SETSELECTION = 0x0010;
constexpr uint32_t WM_COMMAND = 0x0020;
constexpr uint32_t WM_SYSCOMMAND = 0x0021;
constexpr uint32_t WM_HELP = 0x0022;
constexpr uint32_t WM_PAINT = 0x0023;
constexpr uint32_t WM_TIMER = 0x0024;
constexpr uint32_t WM_CLOSE = 0x0029;
constexpr uint32_t WM_QUIT = 0x002A;
constexpr uint32_t WM_CONTROL = 0x0030;
constexpr uint32_t WM_QUERYDLGCODE = 0x003A;
constexpr uint32_t WM_INITDLG = 0x003B;
constexpr uint32_t WM_FOCUSCHANGE = 0x0043;
constexpr uint32_t WM_ERASEBACKGROUND = 0x004F;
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

// WM_COMMAND sources (low 16 bits of mp2).
constexpr uint16_t CMDSRC_OTHER = 0;
constexpr uint16_t CMDSRC_PUSHBUTTON = 1;
constexpr uint16_t CMDSRC_MENU = 2;
constexpr uint16_t CMDSRC_ACCELERATOR = 3;

// WM_CONTROL notification codes (high 16 bits of mp1).
constexpr uint16_t EN_SETFOCUS = 0x0001;  // entry fields
constexpr uint16_t EN_KILLFOCUS = 0x0002;
constexpr uint16_t EN_CHANGE = 0x0004;
constexpr uint16_t BN_CLICKED = 1;          // buttons other than push buttons
constexpr uint16_t BKN_PAGESELECTED = 130;  // notebooks

// What BKN_PAGESELECTED's mp2 points to.
struct PAGESELECTNOTIFY {
  HWND hwndBook;
  uint32_t ulPageIdCur;
  uint32_t ulPageIdNew;
};

// Button messages.
constexpr uint32_t BM_CLICK = 0x0120;
constexpr uint32_t BM_QUERYCHECK = 0x0124;
constexpr uint32_t BM_SETCHECK = 0x0125;

// Notebook messages and their parameters.
constexpr uint32_t BKM_INSERTPAGE = 0x0355;
constexpr uint32_t BKM_TURNTOPAGE = 0x0357;
constexpr uint32_t BKM_QUERYPAGECOUNT = 0x0358;
constexpr uint32_t BKM_QUERYPAGEID = 0x0359;
constexpr uint32_t BKM_QUERYPAGEWINDOWHWND = 0x035B;
constexpr uint32_t BKM_SETPAGEWINDOWHWND = 0x0360;
constexpr uint32_t BKA_LAST = 0x0002;
constexpr uint32_t BKA_FIRST = 0x0004;
constexpr uint32_t BKA_NEXT = 0x0008;
constexpr uint32_t BKA_PREV = 0x0010;
constexpr uint32_t BKA_TOP = 0x0020;
constexpr uint32_t BKA_MAJOR = 0x0040;
constexpr uint32_t BKA_MINOR = 0x0080;
constexpr uint32_t BKA_AUTOPAGESIZE = 0x0100;
constexpr uint32_t BKA_END = 0x0200;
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

// Virtual keys of WM_CHAR (high 16 bits of mp2) that the built-in controls
// act on.
constexpr uint16_t VK_BACKSPACE = 0x05;
constexpr uint16_t VK_TAB = 0x06;
constexpr uint16_t VK_BACKTAB = 0x07;
constexpr uint16_t VK_NEWLINE = 0x08;
constexpr uint16_t VK_ESC = 0x0F;
constexpr uint16_t VK_SPACE = 0x10;
constexpr uint16_t VK_ENTER = 0x1E;

// Dialog results.
constexpr uint32_t DID_OK = 1;
constexpr uint32_t DID_CANCEL = 2;
constexpr uint32_t DID_ERROR = 0xFFFF;

// System values (WinQuerySysValue).
constexpr int32_t SV_CXSIZEBORDER = 4;
constexpr int32_t SV_CYSIZEBORDER = 5;
constexpr int32_t SV_CXSCREEN = 20;
constexpr int32_t SV_CYSCREEN = 21;
constexpr int32_t SV_CXBORDER = 26;
constexpr int32_t SV_CYBORDER = 27;
constexpr int32_t SV_CXDLGFRAME = 28;
constexpr int32_t SV_CYDLGFRAME = 29;
constexpr int32_t SV_CYTITLEBAR = 30;
constexpr int32_t SV_CXMINMAXBUTTON = 33;
constexpr int32_t SV_CYMINMAXBUTTON = 34;
constexpr int32_t SV_CYMENU = 35;

// WinTrackRect flags.
constexpr uint32_t TF_LEFT = 0x0001;
constexpr uint32_t TF_TOP = 0x0002;
constexpr uint32_t TF_RIGHT = 0x0004;
constexpr uint32_t TF_BOTTOM = 0x0008;
constexpr uint32_t TF_MOVE = 0x000F;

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
constexpr uint32_t PMERR_RESOURCE_NOT_FOUND = 0x100A;
constexpr uint32_t PMERR_INVALID_PARAMETERS = 0x1208;  // null, malformed, unknown class
// The window system behind the call cannot do it (a backend without own
// windows); not a PM code.
constexpr uint32_t PMERR_NOT_IMPLEMENTED = 0x12FF;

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

// A window's size, position and place in the z-order (WinQueryWindowPos);
// also what WM_ADJUSTWINDOWPOS carries (mp1 points to one).
struct SWP {
  uint32_t fl;
  int32_t cy;
  int32_t cx;
  int32_t y;
  int32_t x;
  HWND hwndInsertBehind;
  HWND hwnd;
  uint32_t ulReserved1;
  uint32_t ulReserved2;
};
static_assert(sizeof(SWP) == 36, "SWP is PM's 36-byte window position");

// What WM_CREATE's mp2 points to (PM's layout; the pointers are native).
struct CREATESTRUCT {
  void* pPresParams;
  void* pCtlData;
  uint32_t id;
  HWND hwndInsertBehind;
  HWND hwndOwner;
  int32_t cy;
  int32_t cx;
  int32_t y;
  int32_t x;
  uint32_t flStyle;
  const char* pszText;
  const char* pszClass;
  HWND hwndParent;
};

// WinTrackRect's parameters.
struct TRACKINFO {
  int32_t cxBorder;
  int32_t cyBorder;
  int32_t cxGrid;
  int32_t cyGrid;
  int32_t cxKeyboard;
  int32_t cyKeyboard;
  RECTL rclTrack;
  RECTL rclBoundary;
  POINTL ptlMinTrackSize;
  POINTL ptlMaxTrackSize;
  uint32_t fs;
};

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
//
// How long a playback waits for another one of the user that does not move
// on (its player stopped by a signal or a debugger, or hung) before it gives
// up: the package's playback lock, and a backend that plays into a real
// input stream (the X display's guard), count it from the last change of the
// other playback's record they saw.
constexpr uint32_t kStalledPlaybackMs = 10000;
VRN_EXPORT bool WinSetHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                           HMODULE module);
VRN_EXPORT bool WinReleaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                               HMODULE module);
// Not PM's: whether the playback of the latest hook `hab` set lost input,
// read after the hook is released. A window system whose keyboard cannot
// type every character (an X display with no key and no spare keycode for
// it, an ill-formed UTF-8 sequence, a display that went away) plays the rest
// and says so here, after a line on standard error; PM itself loses nothing.
// False for an unknown anchor block (PMERR_INVALID_HAB).
VRN_EXPORT bool WinPlaybackLostInput(HAB hab);

// --- Message box --------------------------------------------------------------------
// Modal; returns the MBID_ of the button that dismissed it, MBID_ERROR on failure.
VRN_EXPORT uint32_t WinMessageBox(HWND parent, HWND owner, const char* text, const char* title,
                                  uint32_t id, uint32_t style);

// --- Own windows --------------------------------------------------------------
// Classes are per process: a name registered once (again: the new procedure,
// style and size replace the old for windows made after). WC_FRAME,
// WC_STATIC, WC_ENTRYFIELD, WC_BUTTON and WC_NOTEBOOK are built in. Every
// window belongs to the queue of the thread that made it (which must have
// one): WinSendMsg to it from that thread calls its procedure directly, from
// another thread waits until the owning thread takes the send inside its
// WinGetMsg, WinPeekMsg or WinSendMsg (sends to the waiting thread are taken
// meanwhile); WinPostMsg queues to the owning thread; WinDispatchMsg calls
// the procedure. A destroyed window's handle answers PMERR_INVALID_HWND.
VRN_EXPORT bool WinRegisterClass(HAB hab, const char* className, PFNWP proc, uint32_t classStyle,
                                 uint32_t cbWindowData);
// Copies the class name of the window (PM's "#n" for the public classes),
// at most length - 1 characters and a terminator; the number copied, 0 on
// failure.
VRN_EXPORT int32_t WinQueryClassName(HWND hwnd, int32_t length, char* buffer);
// The frame (WC_FRAME) with the frame controls *createFlags asks for
// (FID_TITLEBAR carrying `title`, FID_SYSMENU, FID_MINMAX) and, with a
// clientClass, its client FID_CLIENT (*client receives it, 0 without).
VRN_EXPORT HWND WinCreateStdWindow(HWND parent, uint32_t frameStyle, uint32_t* createFlags,
                                   const char* clientClass, const char* title, uint32_t clientStyle,
                                   HMODULE module, uint32_t resourceId, HWND* client);
// WM_CREATE (mp1 ctlData, mp2 the CREATESTRUCT) comes before the window is
// visible; a reply of nonzero refuses the window (it is destroyed, 0 comes
// back).
VRN_EXPORT HWND WinCreateWindow(HWND parent, const char* className, const char* text,
                                uint32_t style, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                HWND owner, HWND insertBehind, uint32_t id, void* ctlData,
                                void* presParams);
// WM_DESTROY to the window, then to its children (parent first); then the
// handles are gone.
VRN_EXPORT bool WinDestroyWindow(HWND hwnd);
// Returns the previous procedure, null on failure.
VRN_EXPORT PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc);
VRN_EXPORT MRESULT WinDefWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
VRN_EXPORT uint32_t WinQueryWindowULong(HWND hwnd, int32_t index);
VRN_EXPORT bool WinSetWindowULong(HWND hwnd, int32_t index, uint32_t value);
VRN_EXPORT bool WinSetWindowUShort(HWND hwnd, int32_t index, uint16_t value);
VRN_EXPORT bool WinSetWindowPos(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx,
                                int32_t cy, uint32_t fl);
VRN_EXPORT bool WinQueryWindowPos(HWND hwnd, SWP* swp);
VRN_EXPORT bool WinSetOwner(HWND hwnd, HWND owner);
// HWND_OBJECT as the parent makes an object window: off the desktop, never
// visible, still taking messages.
VRN_EXPORT bool WinSetParent(HWND hwnd, HWND parent, bool redraw);
// Sends WM_PAINT now if part of the window is invalid.
VRN_EXPORT bool WinUpdateWindow(HWND hwnd);
// Adds `rect` (null: the whole window) to the invalid region; WM_PAINT comes
// from the owning thread's WinGetMsg/WinPeekMsg when its queue is empty.
VRN_EXPORT bool WinInvalidateRect(HWND hwnd, const RECTL* rect, bool includeChildren);
VRN_EXPORT int32_t WinQuerySysValue(HWND desktop, int32_t index);

// Presentation spaces over a window's pixels (drawn with the Gpi... calls).
VRN_EXPORT HPS WinGetPS(HWND hwnd);
VRN_EXPORT bool WinReleasePS(HPS hps);
// *update (may be null) receives the invalid rectangle, which becomes valid.
VRN_EXPORT HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* update);
VRN_EXPORT bool WinEndPaint(HPS hps);

// --- Dialogs, strings, tracking (pm/ dialog and resource files) -------------------
VRN_EXPORT bool WinTrackRect(HWND hwnd, HPS hps, TRACKINFO* info);
VRN_EXPORT HWND WinLoadDlg(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module, uint32_t dlgId,
                           void* createParams);
VRN_EXPORT uint32_t WinProcessDlg(HWND hwndDlg);
VRN_EXPORT bool WinDismissDlg(HWND hwndDlg, uint32_t result);
VRN_EXPORT uint32_t WinDlgBox(HWND parent, HWND owner, PFNWP dlgProc, HMODULE module,
                              uint32_t dlgId, void* createParams);
VRN_EXPORT MRESULT WinDefDlgProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
VRN_EXPORT int32_t WinLoadString(HAB hab, HMODULE module, uint32_t id, int32_t max, char* buffer);

}  // namespace os2

#endif  // VRNUSER_PLATFORM_WIN_H_
