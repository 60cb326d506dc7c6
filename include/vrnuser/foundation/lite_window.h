// LiteWindow: the base of a program's own windows and dialogs.
//
// A LiteWindow creates one window (a standard frame with or without a
// client, an object window, or a dialog loaded from a module's resources),
// ties it to the object so that every message the window receives from then
// on reaches the one virtual handler, handleMessage, and offers thin
// operations on the window (messages, owner, parent, position, size,
// visibility). A derived class supplies the handler and sends what it does
// not handle itself to `defaultProc`.
//
// How a window finds its object: the window's first window word (offset 0)
// holds the object's token, a 32-bit value that names the object in a
// process-wide table (slot index and generation). Addresses do not fit a
// 32-bit word, a posted message parameter or PM's 6-byte dialog block on a
// 64-bit system; the token does, and a token whose object has gone finds
// nothing instead of a dangling object. The init operations post
// attachMessage (mp1 the token, mp2 0) to the new main window; dialogs learn
// their object at WM_INITDLG from the 6-byte creation block (a 16-bit size,
// 6, then the 32-bit token, no gap). Until then the window's messages go to
// the default procedure, never to the handler: a frame's WM_CREATE, for
// instance, never reaches it. From the attach message on (it included), the
// handler sees every message of the main window.
//
// Lifecycle: constructed without a window; exactly one init operation gives
// it one (calling another while it has a window is an application error that
// ends the process); destroyWindow(), PM destroying the frame, or the
// destructor takes it away. The destructor first detaches the window (clears
// the word, retires the token), so late messages go to the default procedure;
// a derived class that must see its own WM_DESTROY calls destroyWindow() in
// its destructor.
//
// Limit: at most maxObjects (65,535) objects live at once, since the token's
// low half numbers their slots. One made past that is constructed all the
// same, without a token (token() is 0), and cannot be tied to a window: each
// init operation on it fails as a refused window does, with the fatal report
// "Too many LiteWindow objects" (category "Application Error", RC 8, not
// enough memory, the operation as where). Objects that never get a window
// are not hurt by the limit, and a slot serves again once its object goes.
//
// Failure: every failed window-system call is reported with reportPmError
// (category "Presentation Manager Error", the call's name, the operation as
// "LiteWindow::<name>") and the report is fatal: the console line, a beep,
// the "Fatal Error" box, the end of the process. Should a fatal report ever
// return, the operation answers its failure value.
//
// Ownership and threads: an object and its window belong to the thread that
// created the window (its queue receives the window's messages). Objects are
// not copyable. The token table is safe for any thread.
#ifndef VRNUSER_FOUNDATION_LITE_WINDOW_H_
#define VRNUSER_FOUNDATION_LITE_WINDOW_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace vrn {

// A window procedure with the window system's calling convention: window,
// message, two pointer-sized parameters, a pointer-sized result.
using LiteWindowProc = uintptr_t (*)(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2);

// The procedure of frames and of the classes registerClass makes.
VRN_EXPORT uintptr_t liteWindowProc(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2);
// The procedure of dialogs; as liteWindowProc, with the dialog default.
VRN_EXPORT uintptr_t liteDialogProc(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2);

class VRN_EXPORT LiteWindow {
 public:
  // Posted to a new main window; mp1 is the object's token, mp2 is 0.
  static constexpr uint32_t attachMessage = 0x1FFFF001;
  // The dialog creation block: a 16-bit size (this value), the 32-bit token.
  static constexpr uint16_t dialogParamsSize = 6;
  // How many objects may live at once (see Limit above).
  static constexpr uint32_t maxObjects = 0xFFFF;

  LiteWindow();
  virtual ~LiteWindow();
  LiteWindow(const LiteWindow&) = delete;
  LiteWindow& operator=(const LiteWindow&) = delete;

  // Every message of the main window from the attach message on.
  virtual uintptr_t handleMessage(uint32_t hwnd, uint32_t msg, uintptr_t mp1, uintptr_t mp2) = 0;

  // --- Creation and destruction ------------------------------------------------
  // A standard frame on `parent` (HWND_DESKTOP unless setParent said
  // otherwise). With a client class (registered here with `classStyle`), the
  // client is the main window; without one the frame is subclassed and is
  // the main window. createFlags are PM's FCF_ flags; the border they ask
  // for sets borderX and borderY when there is a client.
  void windowInit(const char* title, uint32_t createFlags, uint32_t style, const char* clientClass,
                  uint32_t classStyle);
  // An invisible frame under HWND_OBJECT that only receives messages.
  void objectWindowInit();
  // The dialog `dialogId` of `module` (0: the program's own resources),
  // modeless; run it with processDlg().
  void dialogInit(uint32_t module, uint32_t dialogId);
  // Loads the dialog (owned by `owner` when nonzero), runs it modally until
  // dismissDlg, destroys it and answers the dismissal's result.
  uint32_t modalDialogRun(uint32_t module, uint32_t dialogId, uint32_t owner);
  // Destroys the frame, if any, and forgets the window.
  void destroyWindow();

  // --- Position ------------------------------------------------------------------
  // Desktop coordinates; a negative x or y puts the frame against the right
  // or top edge. With SWP_MOVE alone the size is the frame's own. The frame
  // is kept on the screen.
  void setWindowPos(uint32_t flags, int32_t x, int32_t y, int32_t cx, int32_t cy);
  // Centres the frame on the point at xPercent, yPercent of the screen (each
  // clamped to 0..100), kept on the screen.
  void setRelativeWindowPos(int32_t xPercent, int32_t yPercent);
  // Lets the user drag the frame's outline (size fixed, inside the screen)
  // and moves the frame there when the drag completes. Answers whether it
  // moved; nothing is reported.
  bool trackMove();

  // --- Thin operations on the window ------------------------------------------
  uint32_t windowFromID(uint32_t id);  // the child with that id of the main window
  bool dismissDlg(uint32_t result);
  bool postMsg(uint32_t msg, uintptr_t mp1, uintptr_t mp2);
  uintptr_t sendMsg(uint32_t msg, uintptr_t mp1, uintptr_t mp2);
  uint32_t processDlg();
  bool update();
  bool show(bool visible);
  // The owner and parent are stored in any case and applied to the frame
  // when there is one.
  void setOwner(uint32_t newOwner);
  void setParent(uint32_t newParent);
  void queryWindowSize(int32_t* cx, int32_t* cy);
  bool registerClass(const char* name, uint32_t style);
  // Whether a message numbered first..last (last 0: first alone) waits for
  // the main window; it stays in the queue.
  bool peekMsg(uint32_t first, uint32_t last);
  // The string `id` of `module` into buffer (at most max bytes with its
  // terminator); "" when nothing was loaded. With max 0 or less nothing is
  // written. Answers whether a string was loaded.
  bool loadString(uint32_t id, char* buffer, int32_t max, uint32_t module);
  // The module's handle; 0 for a null or empty name (asking nothing) or an
  // unknown module.
  static uint32_t moduleHandle(const char* name);
  static void screenSize(int32_t* cx, int32_t* cy);

  // --- Tokens --------------------------------------------------------------------
  // This object's token (0 only past the limit; retired by the destructor).
  uint32_t token() const { return token_; }
  // The living object a token names, or null.
  static LiteWindow* fromToken(uint32_t token);

 protected:
  uint32_t frame = 0;          // the frame or the dialog
  uint32_t client = 0;         // a frame's client, 0 when none
  uint32_t hwnd = 0;           // client, else frame; 0 without a window
  LiteWindowProc defaultProc;  // where unhandled messages go
  uint32_t parent = 1;         // HWND_DESKTOP
  uint32_t owner = 0;          // 0: none
  int32_t borderX = 0;         // the frame's border, from the system values
  int32_t borderY = 0;
  uint32_t lastHwnd = 0;  // the message being handled
  uint32_t lastMsg = 0;
  uintptr_t lastMp1 = 0;
  uintptr_t lastMp2 = 0;

 private:
  friend uintptr_t liteWindowProc(uint32_t, uint32_t, uintptr_t, uintptr_t);
  friend uintptr_t liteDialogProc(uint32_t, uint32_t, uintptr_t, uintptr_t);
  // The two procedures' common steps; `dialog` picks the default procedure.
  static uintptr_t dispatch(uint32_t window, uint32_t msg, uintptr_t mp1, uintptr_t mp2,
                            bool dialog);
  // Ends the process when the object has a window already.
  void reinitCheck(const char* where);

  uint32_t token_;
  // The dialog creation block while WinLoadDlg has not consumed it.
  uint8_t* pendingDialogParams_ = nullptr;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_LITE_WINDOW_H_
