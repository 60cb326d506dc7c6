// The real display: the window system behind the Win... calls on X11.
//
// Anchor blocks, queues, atoms and journal playback come from the shared core
// (pm/message_core.h); this backend adds what an X display has to say:
//
//   top-level windows   root's children from the top; a window manager's frame
//                       stands for the client inside it that carries WM_STATE
//                       (also an override-redirect frame, as fluxbox and icewm
//                       make them); input-only windows, and override-redirect
//                       ones that hold no client (menus, tooltips), are not
//                       top-levels
//   window text         _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1, made UTF-8),
//                       cut at a character boundary
//   visible             map state Viewable (mapped with every ancestor), and for
//                       top-levels no _NET_WM_STATE_HIDDEN
//   window ID           the _VRN_WINDOW_ID property (CARDINAL/32, low 16 bits) of
//                       our own windows; 0 elsewhere
//   title atom          a frame with a _VRN_TITLE_ATOM text has a title bar
//                       (WinWindowFromID(frame, FID_TITLEBAR)) that answers
//                       TBM_QUERYTITLEATOM with that name's PM atom; title
//                       bars are drawn by window managers, never X windows
//                       of the client, so no child window stands for one
//   coordinates         PM's: origin lower left, y up (pm/screen_coordinates.h)
//   focus               _NET_ACTIVE_WINDOW (source 2) with an EWMH window
//                       manager, else raise and SetInputFocus; a child: its
//                       top-level first, then the child (focus.cpp)
//   pointer             WarpPointer / QueryPointer on the root
//   notebook messages   windows of other programs are no notebooks: 0
//   controls of GTK     accessible objects below the frame of a top-level's
//   and Qt              accessible counterpart, after its X children
//                       (atspi/accessibility_tree.h); without an accessibility bus
//                       there are none
//   class name          WM_CLASS's class; an accessible object's role name
//   playback            each played message becomes XTest events
//                       (input_injector.h); one playback per display
//   message box         a real box (message_box.h), or VRN_MESSAGEBOX's answer
//   a window's picture  GetImage of the window's part on the screen, grey
//                       beyond the screen's edge (window_capture.cpp)
//
// Handles are entries of a handle table with a generation, never raw XIDs
// (XIDs are reused): a window that is destroyed loses its handle, and a
// window that vanishes between two requests makes the call fail with
// PMERR_INVALID_HWND, never the end of the process.
//
// An enumeration reads what the selection and the control lookup ask of
// each window it lists (attributes, text, ID, state) in one pipelined round,
// and answers those questions from that snapshot until it ends, so a walk of
// 200 windows costs a few round trips instead of hundreds.
//
// Own windows (WinCreateWindow, WinCreateStdWindow; pm::WindowCore keeps
// their classes, procedures and words) are X windows of a second connection
// of the process (own_windows.h): frames are top-level windows, clients and
// controls subwindows carrying _VRN_WINDOW_ID, so every walk above finds them
// as it finds any program's windows, under the same handles. A reader thread
// turns that connection's events into the windows' PM messages (keys, buttons,
// motion, expose, size, focus, close; x11_events.h) in their threads' queues,
// and answers the notebook and button messages other processes send them
// (_VRN_MESSAGE, see carried_messages.h). Built-in controls are drawn with core
// X requests (control_drawing.h); a window's presentation space draws into a
// client-side image put to the window after each drawing call.
//
// Thread safety: every call may come from any thread; the tree has one lock,
// own windows another (taken before the tree's, never after).
#ifndef VRN_PLATFORM_X11_X11_BACKEND_H_
#define VRN_PLATFORM_X11_X11_BACKEND_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pm/handle_table.h"
#include "platform/pm/window_core.h"
#include "platform/util/mutex.h"
#include "platform/x11/connection.h"

namespace os2::atspi {
class AccessibilityTree;
}  // namespace os2::atspi

namespace os2::x11 {

using atspi::AccessibilityTree;
class AccessibleWindows;
class InputInjector;
class OwnDisplay;

class X11Backend final : public pm::WindowCore {
 public:
  // Opens the display (null or empty: $DISPLAY); null with `why` filled when
  // it cannot be used.
  static std::shared_ptr<X11Backend> open(const char* displayName, std::string* why);
  ~X11Backend() override;

  Connection& connection() { return *conn_; }

  // --- Messages (own windows: pm::WindowCore; carried_messages.cpp) ----------
  MRESULT sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  bool setOwner(HWND hwnd, HWND owner) override;

  // --- Window tree (window_tree.cpp, top_levels.cpp, window_facts.cpp) -------
  HENUM beginEnumWindows(HWND parent) override;
  HWND getNextWindow(HENUM henum) override;
  bool endEnumWindows(HENUM henum) override;
  bool isWindowVisible(HWND hwnd) override;
  bool showWindow(HWND hwnd, bool show) override;
  int32_t queryWindowText(HWND hwnd, int32_t length, char* buffer) override;
  bool setWindowText(HWND hwnd, const char* text) override;
  HWND windowFromId(HWND parent, uint32_t id) override;
  uint16_t queryWindowUShort(HWND hwnd, int32_t index) override;
  HWND queryWindow(HWND hwnd, int32_t relation) override;
  bool isWindow(HAB hab, HWND hwnd) override;
  bool queryWindowRect(HWND hwnd, RECTL* rect) override;
  bool mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) override;
  int32_t queryClassName(HWND hwnd, int32_t length, char* buffer) override;

  // --- Focus and pointer (focus.cpp) ---------------------------------------------
  bool setFocus(HWND desktop, HWND hwnd) override;
  HWND queryFocus(HWND desktop) override;
  bool setPointerPos(HWND desktop, int32_t x, int32_t y) override;
  bool queryPointerPos(HWND desktop, POINTL* point) override;

  uint32_t messageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                      uint32_t style) override;

  // --- Pixels (window_capture.cpp) ----------------------------------------------
  pm::PixelsResult windowPixels(HWND hwnd, pm::WindowPixels* pixels) override;

 protected:
  bool deliverPlayed(const QMSG& message) override;
  bool hookInstalling() override;
  bool hookReleased() override;

  // --- pm::WindowCore: own windows as X windows (own_nodes.cpp) ---------------
  HWND nodeCreate(const pm::NodeSpec& spec, HWND insertBehind) override;
  void nodeDestroy(HWND hwnd) override;
  std::vector<HWND> nodeChildren(HWND hwnd) override;
  HWND nodeParent(HWND hwnd) override;
  bool nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) override;
  void nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) override;
  void nodeSetZOrder(HWND hwnd, HWND insertBehind) override;
  bool nodeShown(HWND hwnd) override;
  void nodeSetShown(HWND hwnd, bool shown) override;
  bool nodeVisible(HWND hwnd) override;
  void nodeSetParent(HWND hwnd, HWND parent) override;
  void nodeSetId(HWND hwnd, uint16_t id) override;
  uint16_t nodeId(HWND hwnd) override;
  std::string nodeText(HWND hwnd) override;
  void nodeSetText(HWND hwnd, const std::string& text) override;
  std::shared_ptr<pm::PixelSurface> nodeSurface(HWND hwnd) override;
  void nodePaint(HWND hwnd) override;
  POINTL screenSize() override;
  MRESULT sendForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  bool postForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;

 private:
  // What a handle stands for.
  struct Entry {
    xcb_window_t xid = 0;
    bool titleBar = false;  // the title bar of the frame `xid`
  };
  // What an enumeration learnt of a window, answered until it ends.
  struct Facts {
    bool viewable = false;
    bool hidden = false;  // _NET_WM_STATE_HIDDEN
    uint16_t id = 0;
    std::string text;
    bool titleAtomRead = false;            // read for top-levels only
    std::optional<std::string> titleAtom;  // _VRN_TITLE_ATOM
  };
  struct Enumeration {
    std::vector<HWND> windows;
    size_t next = 0;
    // Whether it lists accessible objects: a walk of the accessibility tree
    // is open until it ends, so that the walk's questions share one snapshot.
    bool walk = false;
  };
  // A window of the handle table, or the root for HWND_DESKTOP.
  struct Target {
    xcb_window_t xid = 0;
    bool desktop = false;
    bool titleBar = false;
  };

  explicit X11Backend(std::unique_ptr<Connection> conn);

  // All with mu_ held.
  HWND handleOf(xcb_window_t xid, bool titleBar = false) VRN_REQUIRES(mu_);
  // Drains pending destroy notices first.
  std::optional<Target> resolve(HWND hwnd) VRN_REQUIRES(mu_);
  void forget(xcb_window_t xid) VRN_REQUIRES(mu_);
  void onEvent(const xcb_generic_event_t& e) VRN_REQUIRES(mu_);
  // What a walk learnt of a window on the way: its map state and the
  // properties it has.
  struct KnownWindow {
    uint8_t mapState = 0;
    std::vector<xcb_atom_t> properties;
  };
  using Known = std::unordered_map<xcb_window_t, KnownWindow>;
  // --- Top-levels (top_levels.cpp) ---
  std::vector<xcb_window_t> topLevels(Known* known = nullptr);
  std::vector<xcb_window_t> childrenOf(xcb_window_t parent);  // from the top
  // The steps of topLevels: the root's children that can be top-levels
  // (those that are clients told to `known`), then the clients of frames
  // found through the manager's list of clients, then by searching the
  // frames the list does not explain; `result` holds one window per
  // candidate.
  struct Candidates;
  Candidates topLevelCandidates(Known* known);
  void clientsByList(Candidates& found, std::vector<xcb_window_t>& result);
  void clientsBySearch(const Candidates& found, std::vector<xcb_window_t>& result);
  // --- Facts (window_facts.cpp) ---
  // Reads the facts of the windows in as few requests and rounds as it can
  // and vouches for them once more (endEnumWindows lets go).
  void prefetch(const std::vector<HWND>& handles, bool topLevel, const Known* known = nullptr)
      VRN_REQUIRES(mu_);
  // The steps of prefetch: the handles' windows with what the walk knew of
  // them; the attributes and property lists of the others (those gone into
  // `gone`); the requests for the properties there are; their replies
  // stored as the windows' facts.
  struct PendingWindow;
  std::vector<PendingWindow> pendingWindows(const std::vector<HWND>& handles, const Known* known)
      VRN_REQUIRES(mu_);
  void readPropertyLists(std::vector<PendingWindow>& ws, std::vector<xcb_window_t>* gone);
  void askProperties(std::vector<PendingWindow>& ws, bool topLevel);
  void storeFacts(std::vector<PendingWindow>& ws, bool topLevel) VRN_REQUIRES(mu_);
  const Facts* factsOf(HWND hwnd) const VRN_REQUIRES(mu_);
  std::optional<Facts> readFacts(xcb_window_t xid, bool topLevel) VRN_REQUIRES(mu_);
  // A window's X parent and whether it is a top-level (it carries WM_STATE,
  // or lies on the root), in one round trip; nullopt when it is gone.
  struct Ancestry {
    xcb_window_t parent;
    bool topLevel;
  };
  std::optional<Ancestry> ancestry(xcb_window_t xid);
  xcb_window_t topLevelOf(xcb_window_t xid);
  // The frame's _VRN_TITLE_ATOM, from what an enumeration read when it can.
  std::optional<std::string> titleAtomName(xcb_window_t frame) VRN_REQUIRES(mu_);
  // The window's lower left corner on the screen, in PM desktop coordinates,
  // and its height; nullopt when it is gone.
  struct Placement {
    int32_t x, y, width, height;
  };
  std::optional<Placement> placement(const Target& t) VRN_REQUIRES(mu_);
  // X windows and accessible objects.
  std::optional<Placement> placementOf(HWND hwnd) VRN_REQUIRES(mu_);
  // The accessibility view, made at the first question about controls.
  // Gives an accessible text field that refused the grab the focus by a
  // click at its middle.
  void clickToFocus(HWND hwnd) VRN_REQUIRES(mu_);
  AccessibilityTree& accessibility() VRN_REQUIRES(mu_);
  // The accessible children of `xid` when it is a top-level.
  std::vector<HWND> accessibleChildren(xcb_window_t xid) VRN_REQUIRES(mu_);
  bool ewmhManager();

  // --- Own windows (own_nodes.cpp) -----------------------------------------------
  // The connection and reader of own windows, opened at the first one.
  OwnDisplay* ownDisplay();
  // The X window of an own window, 0 for none (object windows have none).
  xcb_window_t ownXid(HWND hwnd);
  // Answers for own windows of the calls above, in own_nodes.cpp.
  HENUM beginOwnEnum(HWND parent);
  HWND ownWindowFromId(HWND parent, uint32_t id);
  HWND ownQueryWindow(HWND hwnd, int32_t relation);
  bool ownMapPoints(HWND from, HWND to, POINTL* points, int32_t count);
  POINTL ownOrigin(HWND hwnd);  // lower left corner on the desktop
  bool ownSetFocus(HWND hwnd);
  // A message of another process's own window, carried as _VRN_MESSAGE
  // (carried_messages.cpp).
  std::optional<MRESULT> sendAcross(xcb_window_t xid, uint32_t msg, MPARAM mp1, MPARAM mp2);
  friend class OwnDisplay;

  std::unique_ptr<Connection> conn_;
  // The tree lock.
  util::Mutex mu_;
  pm::HandleTable<Entry> windows_ VRN_GUARDED_BY(mu_){pm::HandleKind::kWindow};
  pm::HandleTable<Enumeration> enums_ VRN_GUARDED_BY(mu_){pm::HandleKind::kEnumeration};
  std::unordered_map<xcb_window_t, HWND> handleOfWindow_ VRN_GUARDED_BY(mu_);
  std::unordered_map<xcb_window_t, HWND> handleOfTitleBar_ VRN_GUARDED_BY(mu_);
  // Facts per handle, with the number of open enumerations that vouch for them.
  std::unordered_map<HWND, std::pair<Facts, int>> facts_ VRN_GUARDED_BY(mu_);
  // What accessibility_ asks of X.
  std::unique_ptr<AccessibleWindows> accessibleWindows_ VRN_GUARDED_BY(mu_);
  std::unique_ptr<AccessibilityTree> accessibility_ VRN_GUARDED_BY(mu_);

  // Before mu_ when both are held (the injector reads events).
  util::Mutex inputMu_ VRN_ACQUIRED_BEFORE(mu_);
  std::unique_ptr<InputInjector> injector_ VRN_GUARDED_BY(inputMu_);
  int hooks_ VRN_GUARDED_BY(inputMu_) = 0;

  util::Mutex ownMu_ VRN_ACQUIRED_BEFORE(mu_);
  std::unique_ptr<OwnDisplay> ownDisplay_ VRN_GUARDED_BY(ownMu_);
  bool ownFailed_ VRN_GUARDED_BY(ownMu_) = false;
  HWND ownFocus_ VRN_GUARDED_BY(ownMu_) = 0;  // the own window that has the focus, as last told
  xcb_atom_t messageAtom_ = 0, replyAtom_ = 0, answersAtom_ = 0;  // on conn_
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_X11_BACKEND_H_
