// A Wayland session: the window system behind the Win... calls on wlroots
// compositors.
//
// Anchor blocks, queues, atoms and journal playback come from the shared core
// (pm/message_core.h); this backend adds what the compositor has to say:
//
//   top-levels          zwlr_foreign_toplevel_manager_v1's (toplevels.h):
//                       the activated one first, then the rest in the
//                       compositor's order
//   window text         the title, cut at a character boundary
//   visible             not minimized
//   window ID           0 (no Wayland client carries ours)
//   title bars          none: no frame has a title atom
//   controls of GTK     accessible objects below the frame of a top-level's
//   and Qt              accessible counterpart (atspi/accessibility_tree.h,
//                       accessible_windows.h): frames matched by title (and
//                       process where the IPC tells it), extents placed with
//                       the window's origin from the IPC; without an
//                       accessibility bus there are none
//   focus               activate on the seat, then wait (bounded) until the
//                       compositor says it is activated; a control: its
//                       top-level first, then grab focus (a text field that
//                       refuses it, as GTK 4's do, gets a click where the
//                       window's origin is known)
//   BM_CLICK            to a control: its click action (1 when done), for a
//                       click where no point of it can be had
//   class name          the app id; an accessible object's role name
//   playback            each played message becomes virtual keyboard and
//                       pointer requests; one playback per display
//   own windows         none (WinCreateWindow fails PMERR_NOT_IMPLEMENTED)
//
// Handles are entries of a handle table with a generation, never protocol
// objects: a top-level that closes loses its handle, and calls on it fail
// with PMERR_INVALID_HWND.
//
// Thread safety: every call may come from any thread; the connection's lock
// guards the model (the event thread updates it under that lock).
#ifndef VRN_PLATFORM_WAYLAND_WAYLAND_BACKEND_H_
#define VRN_PLATFORM_WAYLAND_WAYLAND_BACKEND_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pm/handle_table.h"
#include "platform/pm/message_core.h"
#include "platform/wayland/compositor.h"

namespace os2::atspi {
class AccessibilityTree;
}  // namespace os2::atspi

namespace os2::wayland {

class AccessibleWindows;
class Connection;
class InputPlayer;
class Registry;
class TopLevels;
class VirtualPointer;

class WaylandBackend final : public pm::MessageCore {
 public:
  // Opens the display (null or empty: $WAYLAND_DISPLAY); null with `why`
  // filled when it cannot be used (not there, or not a compositor this
  // backend knows).
  static std::shared_ptr<WaylandBackend> open(const char* displayName, std::string* why);
  ~WaylandBackend() override;

  const Compositor& compositor() const { return compositor_; }

  // --- Messages ------------------------------------------------------------------------
  MRESULT dispatchMsg(HAB hab, const QMSG* qmsg) override;
  bool postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;

  // --- Window tree (window_tree.cpp) ---------------------------------------------------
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

  // --- Focus and pointer (focus.cpp) -----------------------------------------------------
  bool setFocus(HWND desktop, HWND hwnd) override;
  HWND queryFocus(HWND desktop) override;
  bool setPointerPos(HWND desktop, int32_t x, int32_t y) override;
  bool queryPointerPos(HWND desktop, POINTL* point) override;

  uint32_t messageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                      uint32_t style) override;

 protected:
  bool deliverPlayed(const QMSG& message) override;
  bool hookInstalling() override;
  bool hookReleased() override;

 private:
  struct Entry {
    uint32_t serial = 0;  // the top-level's (toplevels.h)
  };
  struct Enumeration {
    std::vector<HWND> windows;
    size_t next = 0;
  };

  WaylandBackend(std::unique_ptr<Connection> conn);

  // All with the connection's lock held (`held`).
  HWND handleOf(uint32_t serial);
  // The top-level's serial, or nullopt with PMERR_INVALID_HWND (its handle
  // goes when the top-level has gone).
  std::optional<uint32_t> serialOf(HWND hwnd);
  std::vector<HWND> topLevelHandles();
  // The lower left corner on the layout in PM desktop coordinates, and the
  // size: the desktop's extent, or a top-level's content from the
  // compositor's IPC; nullopt (PMERR_INVALID_HWND, and once a line under
  // VRN_DEBUG saying why) when it cannot be told.
  struct Placement {
    int32_t x, y, width, height;
  };
  std::optional<Placement> placementOf(HWND hwnd);
  // The accessibility view, made at the first question about controls.
  atspi::AccessibilityTree& accessibility();
  // The accessible children of a top-level; none without a bus.
  std::vector<HWND> accessibleChildren(uint32_t serial);
  // Says once under VRN_DEBUG that points in windows cannot be had, and why.
  void sayNoGeometry(const std::string& title);
  // A click at the middle of an accessible text field, in a window whose
  // origin is known (accessibility_hookup.cpp).
  void clickToFocus(HWND control);
  // The messages an accessible object answers.
  MRESULT accessibleMessage(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  // The backend's one virtual pointer, made at the first need; null when
  // the compositor offers none.
  VirtualPointer* pointer();
  friend class InputPlayer;
  // One round trip, so that what the compositor said before this call is
  // known; a compositor that is gone answers false.
  bool catchUp(std::unique_lock<std::mutex>& held);

  std::unique_ptr<Connection> conn_;
  std::unique_ptr<TopLevels> toplevels_;
  std::unique_ptr<Registry> registry_;
  Compositor compositor_;
  pm::HandleTable<Entry> windows_{pm::HandleKind::kWindow};
  pm::HandleTable<Enumeration> enums_{pm::HandleKind::kEnumeration};
  std::unordered_map<uint32_t, HWND> handleOfSerial_;

  std::unique_ptr<AccessibleWindows> accessibleWindows_;
  std::unique_ptr<atspi::AccessibilityTree> accessibility_;

  std::unique_ptr<VirtualPointer> pointer_;
  POINTL lastPointer_{0, 0};  // where we put it: Wayland lets no client ask
  bool saidNoGeometry_ = false;

  std::mutex inputMu_;  // before the connection's lock when both are held
  std::unique_ptr<InputPlayer> player_;
  int hooks_ = 0;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_WAYLAND_BACKEND_H_
