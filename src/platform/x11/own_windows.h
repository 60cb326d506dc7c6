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
//   _VRN_MESSAGE        a message of another process for the window (below)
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
// Messages across processes: a process that sends one of the notebook or
// button messages to a window that is one of ours (its _VRN_MESSAGES
// property says so) sends it a ClientMessage _VRN_MESSAGE {msg, mp1, mp2,
// serial} with an empty event mask, which X hands to the window's creator
// alone; the reader posts it to the window's thread, which runs the message
// there and writes the result as the window's _VRN_REPLY property {serial,
// result}; page window handles travel as X window ids. Only messages with
// plain numbers for parameters are carried (kCarried); anything else, from
// whoever sent it, is answered 0 without being run.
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

#include "vrnuser/platform/gpi.h"
#include "vrnuser/platform/win.h"
#include "platform/x11/connection.h"
#include "platform/x11/control_drawing.h"
#include "platform/x11/key_mapper.h"

namespace os2::x11 {

class X11Backend;

// The messages carried across processes: all take and give plain numbers.
inline constexpr std::array<uint32_t, 6> kCarried{BKM_QUERYPAGEID, BKM_QUERYPAGEWINDOWHWND,
                                                  BKM_TURNTOPAGE,  BKM_QUERYPAGECOUNT,
                                                  BM_CLICK,        BM_QUERYCHECK};
constexpr bool carried(uint32_t msg) {
  for (uint32_t m : kCarried) {
    if (m == msg) return true;
  }
  return false;
}

// Messages the reader posts for the window's own thread to carry out there;
// the backend takes them in its sendMsg before any procedure sees them.
// Below WM_USER (0x1000) and beside no PM message.
inline constexpr uint32_t kRelayMessage = 0x0FF0;  // mp1: a carried message's ticket
inline constexpr uint32_t kTabClick = 0x0FF1;      // mp1: the tab's index

// A window's pixels: 32-bit pels, top row first, put to the window (ZPixmap)
// after each drawing call.
class WindowImage final : public pm::PixelSurface {
 public:
  WindowImage(xcb_connection_t* c, xcb_window_t xid, xcb_gcontext_t gc, uint8_t depth,
              int32_t width, int32_t height);
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  uint32_t* pixels() override { return pels_.data(); }
  int32_t stride() const override { return width_; }
  void flush(const RECTL& rect) override;
  // Puts the part `rect` (PM coordinates) of the image to the window.
  void put(const RECTL& rect);
  void kill() { dead_ = true; }  // the window is gone

 private:
  xcb_connection_t* c_;
  xcb_window_t xid_;
  xcb_gcontext_t gc_;
  uint8_t depth_;
  int32_t width_, height_;
  std::vector<uint32_t> pels_;
  std::atomic<bool> dead_{false};
};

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
  void onConfigure(const xcb_configure_notify_event_t& e);
  void onClientMessage(const xcb_client_message_event_t& e);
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
