// The in-memory desktop: a model of the window system for tests, dry runs and
// machines without a display.
//
// A Desktop holds a window tree under HWND_DESKTOP with z-order, ids, texts,
// visibility and rectangles in PM coordinates (origin lower left, each window's
// rectangle relative to its parent), frames with title bars and the system
// atom table, the focus and the pointer, notebooks, per-thread anchor blocks
// and message queues, the journal playback hook and message boxes. Once
// installed it is the backend behind every Win... call of the process (see
// platform/pm/win.h).
//
// Everything a caller can observe happening (focus moves, pointer moves, page
// turns, delivered input, pressed buttons, message boxes) is recorded as an
// Event, in order.
// Failures can be injected for the calls that the library handles errors of.
//
// Journal playback: once WinSetHook(hab, 0, HK_JOURNALPLAYBACK, ...) succeeds,
// the hook is the desktop's only input. It is played inside the message calls
// of the thread that owns `hab` (the desktop starts no threads): whenever that
// thread's WinGetMsg finds nothing in its queue, and once per WinPeekMsg, the
// desktop calls the hook with PM's protocol: get calls (skip false, the time
// field holding WinGetCurrentTime) until one returns a delay of 0, sleeping
// each returned delay in between; then it delivers the message; then one skip
// call (skip true, null message record). A message arriving in the thread's
// queue ends the waiting early (the next round asks again). Delivery: WM_CHAR
// and other key messages land at the focus window; WM_MOUSEMOVE moves the
// pointer to the message's point (mp1: x low 16 bits, y high 16 bits, desktop
// coordinates); every mouse message lands at the deepest visible window under
// the pointer (0 when only the desktop is there); a move's point is read as
// PM reads it, signed, so a point off the screen lands at the nearest edge
// and never wraps round to the other one. Each delivery is one Input event;
// message number 0 is not delivered. The hook goes when it is released, or
// with the anchor block or queue of the thread that set it.
//
// Dialog controls: windows of class Entry and Button react to delivered input
// as PM's entry fields and push buttons do, after the Input event. Presses
// (not releases) of WM_CHAR at an entry field with the focus append their
// character (KC_CHAR without KC_CTRL or KC_ALT, not a control character;
// VK_SPACE types a blank), VK_BACKSPACE removes the last character (a whole
// UTF-8 sequence). VK_TAB moves the focus to the next tab stop of the focus
// window's top-level window in depth-first order, VK_BACKTAB and shift+VK_TAB
// to the previous one, wrapping round (visible tab stops only; each move is a
// Focus event). VK_ENTER, VK_NEWLINE or VK_SPACE at a push button with the
// focus, and a button-1 release over the push button on which button 1 went
// down, press it (a Press event). Button 1 going down over an entry field or
// push button gives it the focus.
//
// Own windows: windows that the process makes with WinCreateWindow and
// WinCreateStdWindow (platform/pm/window_core.h) are windows of this desktop
// too: enumerated, found by id, selected by title (a frame's text), focused.
// Played input that lands at one is not taken by the desktop's controls but
// becomes the PM message in the queue of the thread that made it (mouse
// messages with the point in the window's coordinates); the Input event is
// recorded as for any window. Their presentation spaces draw on a 32-bit
// pixel buffer of the window's size.
//
// Handles are validated table indices with a generation: a destroyed window,
// a terminated anchor block or a handle of another kind answers failure (and
// PMERR_INVALID_...), never a crash.
//
// Thread safety: all members may be called from any thread; the model has one
// lock. Observers are called without it held, on the thread that caused the
// event.
#ifndef VRNUSER_PLATFORM_SIM_DESKTOP_H_
#define VRNUSER_PLATFORM_SIM_DESKTOP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2::sim {

// The controls that react to input themselves (see above). Notebooks are
// made with makeNotebook.
enum class WindowClass { Plain, Entry, Button };

// What a new window is. `rect` is x, y of the lower left corner in the parent's
// coordinates, then width and height.
struct WindowSpec {
  std::string name;  // for event reports; may be empty
  std::string text;  // window text (a frame's title, an entry field's contents)
  uint16_t id = 0;   // QWS_ID
  bool visible = true;
  int32_t x = 0, y = 0, width = 0, height = 0;
  WindowClass windowClass = WindowClass::Plain;
  bool tabStop = false;  // WS_TABSTOP: tab and backtab stop here
};

// An entry field's text at the time it was asked for.
struct EntryText {
  HWND window = 0;
  std::string text;
};

struct Event {
  enum class Kind {
    Focus,       // window: the new focus window
    Pointer,     // x, y: desktop coordinates
    Turn,        // window: the notebook; page: 1-based page number asked for;
                 // answer: 1 turned, 0 refused
    Input,       // window: receiving window (0: none); msg, mp1, mp2; x, y:
                 // the pointer when delivered (played moves record no Pointer)
    MessageBox,  // text, title, style; answer: the button returned
    Press,       // window: the push button pressed by played input
  };
  Kind kind;
  HWND window = 0;
  int32_t x = 0, y = 0;
  uint32_t page = 0;
  uint32_t msg = 0, mp1 = 0, mp2 = 0;
  std::string text, title;
  uint32_t style = 0, answer = 0;
  uint32_t time = 0;  // WinGetCurrentTime when it happened
};

// Calls the library makes whose failures it handles.
enum class Fault {
  Initialize,              // WinInitialize answers 0
  CreateMsgQueue,          // WinCreateMsgQueue answers 0 (PMERR_INVALID_HAB)
  QueueAlreadyExists,      // the thread already has a queue made by its host
                           // program: WinCreateMsgQueue answers 0 with
                           // PMERR_MSG_QUEUE_ALREADY_EXISTS, and
                           // WinQueryQueueInfo(HMQ_CURRENT) reports that queue
  QueryQueueInfo,          // WinQueryQueueInfo fails
  QueueInfoWithoutHandle,  // WinQueryQueueInfo succeeds but reports queue
                           // handle 0 in its reserved word
  SetHook,                 // WinSetHook answers false
  ReleaseHook,             // WinReleaseHook answers false (the hook stays
                           // installed until the desktop removes it)
  PlayedInputLost,         // a played message goes nowhere: no Input event,
                           // and WinPlaybackLostInput says so after the
                           // playback (as a display that cannot type a
                           // character would)
};

class VRN_EXPORT Desktop {
 public:
  // A desktop may live in any storage (static, a static smart pointer filled
  // in main, local, never freed): the dispatcher it installs itself in is
  // never destroyed, so its uninstall at exit is safe whenever it runs.
  explicit Desktop(int32_t width = 1024, int32_t height = 768);
  ~Desktop();  // uninstalls itself when installed
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Makes this desktop the window system of the process. One desktop at a
  // time; installing a second one replaces the first. The clock of
  // showAfter starts here.
  void install();
  void uninstall();

  // --- Building ---------------------------------------------------------------
  // A new window, placed below its existing siblings in z-order (so creating
  // siblings in the order topmost-first gives that z-order).
  HWND createWindow(HWND parent, const WindowSpec& spec);
  void destroyWindow(HWND hwnd);
  void setText(HWND hwnd, const std::string& text);
  void setVisible(HWND hwnd, bool visible);
  void setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
  void setId(HWND hwnd, uint16_t id);
  void bringToTop(HWND hwnd);
  // Gives the frame a title bar (a child with id FID_TITLEBAR) that answers
  // TBM_QUERYTITLEATOM with an atom of the system atom table named `atomName`
  // ("#12" gives the integer atom 12). An empty name removes the answer.
  void setTitleAtom(HWND frame, const std::string& atomName);
  // A top-level window that stays out of the desktop (not enumerated, not
  // visible) until `ms` milliseconds after install().
  void showAfter(HWND hwnd, uint32_t ms);
  // The top-level window `hwnd` closes the moment its picture is taken
  // (vrn-inspect --png): it is destroyed and the picture answers that it
  // went away, as a window closed by its user half-way through a capture.
  void closeWhenCaptured(HWND hwnd);

  // Makes the window a notebook control (it answers BKM_ messages). Only the
  // window of the page turned to is visible; a new notebook is on its first
  // page.
  void makeNotebook(HWND hwnd);
  // Appends a page and returns its page id. `pageWindow` (0: none yet) must
  // be a child of the notebook. When `attachOnTurn` is given, the page has no
  // window until the notebook is turned to it; then that window is created as
  // a child of the notebook and attached.
  uint32_t addPage(HWND notebook, HWND pageWindow);
  uint32_t addPage(HWND notebook, HWND pageWindow, const WindowSpec& attachOnTurn);
  // A notebook that refuses answers BKM_TURNTOPAGE with 0 and stays put.
  void setRefuseTurn(HWND notebook, bool refuse);
  uint32_t topPage(HWND notebook) const;  // 1-based number, 0 without pages

  // --- Observing --------------------------------------------------------------
  HWND focus() const;
  POINTL pointer() const;
  // The name given at creation, also after the window is gone ("" when the
  // handle never named a window). The reference lives as long as the desktop.
  const std::string& windowName(HWND hwnd) const;
  // The events since the last clearEvents, in order.
  std::vector<Event> events() const;
  void clearEvents();
  void setObserver(std::function<void(const Event&)> observer);
  bool hookInstalled() const;
  // The entry fields whose text differs from the one they were created with,
  // in the order they were created (destroyed ones are left out).
  std::vector<EntryText> changedEntryTexts() const;
  // Whether WinCancelShutdown was called for the queue.
  bool shutdownCancelled(HMQ hmq) const;

  // The button a message box answers with (default MBID_CANCEL for MB_CANCEL
  // boxes, else MBID_OK).
  void setMessageBoxAnswer(uint32_t mbid);

  // What the next WinTrackRect ends with, one answer per call in the order
  // scripted: the rectangle the user dragged to (rclTrack), or nullopt for a
  // cancelled tracking. With none scripted, the tracking is cancelled.
  void scriptTrackRect(const std::optional<RECTL>& answer);

  // --- Faults ----------------------------------------------------------------
  // The next `times` calls of the kind fail (times < 0: until cleared).
  void injectFault(Fault fault, int times = 1);
  void clearFaults();

  struct Model;  // the implementation's state

 private:
  std::unique_ptr<Model> model_;
};

}  // namespace os2::sim

#endif  // VRNUSER_PLATFORM_SIM_DESKTOP_H_
