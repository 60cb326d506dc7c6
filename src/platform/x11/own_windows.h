// Own windows on the X display: the X side of the windows this process makes
// (pm::WindowCore keeps their classes, procedures, words and threads).
//
// They live on a second connection of the process, so that their events
// never mix with the walks of other programs' windows on the first one (an
// X client selects events per window and connection): a reader thread waits
// on it and turns each event into PM messages posted to the window's thread
// (WindowCore::postInput), in PM's terms:
//
//   KeyPress/Release    WM_CHAR to the own window that has the focus
//                       (x11_events.h), keysyms through xkbcommon
//   ButtonPress/Release WM_BUTTONnDOWN / UP / DBLCLK at the window under the
//                       pointer (or the one that holds the implicit grab), in
//                       its PM coordinates; a tab of a notebook turns to its
//                       page
//   MotionNotify        WM_MOUSEMOVE
//   Expose              the exposed part invalid (WM_PAINT)
//   ConfigureNotify     a frame moved or sized from outside (a window manager,
//                       the user): WM_SIZE / WM_MOVE, its children kept at
//                       their PM places
//   FocusIn             WM_SETFOCUS to the window losing and the one gaining
//   WM_DELETE_WINDOW    WM_CLOSE to the frame
//   _VRN_MESSAGE        a message of another process for the window (carried_messages.h)
//
// The model of each window (its PM rectangle, parent, children in z-order,
// shown flag, ID, text) is kept here and the X windows follow it: PM's
// rectangles count from the parent's lower left corner, X's from its upper
// left, so a window's X position depends on its parent's height and is
// recomputed when that changes. A window of size 0 is unmapped (X has none).
// Object windows (HWND_OBJECT and below) have no X window: they never show
// and never take input, and an X window (even an unmapped InputOnly one)
// would only turn up in other programs' walks of the root's children.
//
// Messages across processes travel as carried messages (carried_messages.h).
//
// The code lies in one file per concern: the window image
// (window_image.cpp), the own display and its reader (own_display.cpp), the
// carried messages (carried_messages.cpp), the model (own_model.cpp), and
// the backend's node members and answers for own windows (own_nodes.cpp).
//
// Ownership: X11Backend owns the OwnDisplay; the OwnDisplay owns its
// connection, painter, keymap and reader thread (joined by its destructor).
// Thread safety: the model is guarded by the backend's ownMu_; the reader
// takes it only to look windows up, never while it posts.
#ifndef VRN_PLATFORM_X11_OWN_WINDOWS_H_
#define VRN_PLATFORM_X11_OWN_WINDOWS_H_

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/x11/carried_messages.h"
#include "platform/x11/connection.h"
#include "platform/x11/control_drawing.h"
#include "platform/x11/key_mapper.h"
#include "platform/x11/window_image.h"
#include "vrnuser/platform/gpi.h"
#include "vrnuser/platform/win.h"

namespace os2::x11 {

class X11Backend;

struct OwnNode {
  xcb_window_t xid = 0;  // 0: an object window
  HWND parent = 0;
  std::vector<HWND> children;  // topmost first
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  bool shown = false;
  bool mapped = false;
  bool object = false;
  bool topLevel = false;
  bool reparented = false;  // a window manager put the frame into one of its own
  uint16_t id = 0;
  std::string text;
  std::string className;
  std::shared_ptr<WindowImage> image;
};

class OwnDisplay {
 public:
  // Null with `why` set when the display cannot be opened a second time.
  static std::unique_ptr<OwnDisplay> open(X11Backend& backend, const std::string& displayName,
                                          std::string* why);
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  xcb_connection_t* raw() const { return conn_->raw(); }
  Connection& connection() { return *conn_; }
  ControlPainter& painter() { return *painter_; }
  xcb_gcontext_t imageGc() const { return imageGc_; }

  // --- The model; all with the backend's ownMu_ held --------------------------
  OwnNode* node(HWND hwnd);
  HWND byXid(xcb_window_t xid) const;
  HWND frameOf(HWND hwnd);  // the top-level it lies in (itself for one), 0 for none
  // Makes the node and its X window; the handle comes from `handleFor`.
  bool create(HWND hwnd, OwnNode node, HWND insertBehind);
  void destroy(HWND hwnd);
  std::vector<HWND>& siblingsOf(HWND parent);  // HWND_DESKTOP, HWND_OBJECT or a node
  void place(HWND hwnd, HWND insertBehind);    // in its siblings and the X stacking order
  // Moves and sizes the X window to the node's PM rectangle (and its
  // children, whose X rows follow the parent's height).
  void configure(HWND hwnd, bool heightChanged);
  void applyMapping(OwnNode& n);
  void setNames(xcb_window_t xid, const std::string& text);
  void setCardinal(xcb_window_t xid, xcb_atom_t property, uint32_t value);
  void setTransientFor(xcb_window_t xid, xcb_window_t owner);
  int32_t parentHeight(const OwnNode& n);

  // --- Carried messages: a ticket for each, redeemed on the window's thread ---
  struct Carried {
    xcb_window_t xid;
    uint32_t msg, mp1, mp2, serial;
  };
  // On the reader: a ticket for `c` posted to `h`'s thread; a message that
  // is not carried, or cannot be posted, is answered 0 at once.
  void relay(HWND h, const Carried& c);
  bool redeem(uint32_t ticket, Carried* out);
  void reply(xcb_window_t xid, uint32_t serial, uint32_t result);

  xcb_atom_t messageAtom() const { return message_; }

 private:
  OwnDisplay(X11Backend& backend, std::unique_ptr<Connection> conn);
  void run();  // the reader
  void onEvent(const xcb_generic_event_t& e);
  // The handle of an event's window (0 when it is none of ours) and its
  // node's height, for turning X rows into PM ones; takes ownMu_ itself.
  HWND eventTarget(xcb_window_t xid, int32_t* cy, bool* notebook = nullptr);
  void onKey(const xcb_key_press_event_t& e, bool release);
  void onButton(const xcb_button_press_event_t& e, bool press);
  void onMotion(const xcb_motion_notify_event_t& m);
  void onExpose(const xcb_expose_event_t& x);
  void onConfigure(const xcb_configure_notify_event_t& e);
  void onReparent(const xcb_reparent_notify_event_t& r);
  // `in`: FocusIn, else FocusOut.
  void onFocus(const xcb_focus_in_event_t& f, bool in);
  void onDestroy(const xcb_destroy_notify_event_t& d);
  void onClientMessage(const xcb_client_message_event_t& e);
  void onMapping(const xcb_mapping_notify_event_t& m);
  void refreshKeys();

  X11Backend& backend_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<ControlPainter> painter_;
  xcb_gcontext_t imageGc_ = 0;
  xcb_window_t wake_ = 0;  // the reader's stop signal goes to it
  xcb_atom_t message_ = 0, reply_ = 0, answers_ = 0;

  std::unordered_map<HWND, OwnNode> nodes_;
  std::unordered_map<xcb_window_t, HWND> byXid_;
  std::vector<HWND> desktopKids_, objectKids_;
  HWND remembered_ = 0;  // the own window that had the focus before it left them all

  // The reader's own state.
  std::unique_ptr<KeyMapper> keys_;
  xkb_state* keyState_ = nullptr;
  uint8_t xkbEvent_ = 0;  // the XKB extension's event code, 0 without
  std::array<bool, 256> down_{};
  uint8_t lastPressed_ = 0;
  struct Click {
    HWND hwnd = 0;
    uint8_t button = 0;
    uint32_t time = 0;
    bool wasDouble = false;
  } lastClick_;

  std::mutex ticketsMu_;
  std::unordered_map<uint32_t, Carried> tickets_;
  uint32_t nextTicket_ = 1;

  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_OWN_WINDOWS_H_
