// The accessibility view of a window system's top-level windows: the
// controls of GTK and Qt applications, which are drawn inside one window and
// are no windows of their own, as PM windows below that top-level. What the
// tree knows of the top-levels comes from the backend (window_facts.h).
//
//   counterpart   a top-level stands for the accessible frame (role frame,
//                 dialog, window, ...) of the application whose process id
//                 is the window's owner, chosen as frame_choice.h says: the
//                 frame whose extents contain the window's rectangle on the
//                 screen; where frames report extents relative to their
//                 window (Wayland, GTK 4 on X11), the frame named as the
//                 window's title, whose controls are then placed with the
//                 window's origin; without extents, the frame named as the
//                 title. A window whose owner is unknown has no counterpart,
//                 unless the window system says so of every window
//                 (pid 0): then the title alone decides.
//   children      the frame's accessible children are children of the
//                 top-level, after its own children; below them the
//                 accessible tree, in its own order
//   visible       the object has the SHOWING state; in GTK 4, which sets it
//                 on frames only, VISIBLE and an area (or no place at all)
//   window ID     the accessible id when it is a decimal number from 1 to
//                 65535, else the AT-SPI role number (accessibility_roles.h)
//   text          the contents of editable text, else the accessible name
//   class name    the AT-SPI role name ("push button")
//   rectangles    the extents on the screen, in PM coordinates
//   focus         grab focus, after the top-level has been activated
//   notebooks     a page tab list answers BKM_QUERYPAGEID,
//                 BKM_QUERYPAGEWINDOWHWND and BKM_TURNTOPAGE: its page tabs
//                 are its pages (page ID: child index + 1), a page's window
//                 is the tab's first child, a turn selects the tab
//
// Handles are entries of a table with a generation and a tag of their own
// (HandleKind::kAccessible), never pointers; the same object keeps its handle from walk
// to walk. The tree changes while a script walks it: an object that is
// defunct, or a call to it that fails, loses its handle at once and the call
// fails with PMERR_INVALID_HWND; a handle of an object that is gone finds
// nothing, and an enumeration skips it. When the top-level goes, every
// handle below it goes. An application that lets a call run into the bus's
// time-out is taken as hung, not gone, for kHungPauseMs: its handles stay,
// and calls into it fail at once meanwhile, so a walk of a hung dialog costs
// one time-out, not one per control.
//
// Answers come from libatspi, whose cache the bus's signals keep current
// (AccessibilityBus::pump, and libatspi while it waits for a reply); the
// states, on which visibility and liveness depend, are always asked anew.
//
// Nothing here runs before a caller asks about a window's controls; where
// the bus is unreachable (accessibility_bus.h) every question has the
// answer "nothing" and the backend's windows are all there is.
//
// Thread safety: none of its own; the backend's tree lock guards it, and
// every call into libatspi also holds the bus's process-wide lock.
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/atspi/window_facts.h"
#include "platform/pm/handle_table.h"
#include "vrnuser/platform/win.h"

namespace os2::atspi {

// A counted reference to a libatspi object (a GObject), held as void* so that
// GLib stays out of the backend's headers. Letting go takes the bus's lock.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(void* adopted) : p_(adopted) {}
  ~ObjectRef();
  ObjectRef(ObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& o) noexcept;
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

class AccessibilityTree {
 public:
  static constexpr int kHungPauseMs = 2000;
  static bool isHandle(uint32_t handle) {
    return pm::kindOf(handle) == pm::HandleKind::kAccessible;
  }

  explicit AccessibilityTree(WindowFacts& windows);
  ~AccessibilityTree();
  AccessibilityTree(const AccessibilityTree&) = delete;
  AccessibilityTree& operator=(const AccessibilityTree&) = delete;

  // Whether the accessibility bus answers (probed once per process).
  bool available();

  // The children of the top-level `top`'s accessible frame; none when it
  // has no counterpart or the bus is unreachable.
  std::vector<HWND> childrenOfTopLevel(TopLevel top);

  // Questions about one object; nullopt (last error PMERR_INVALID_HWND) when
  // the handle is none of a living object.
  bool valid(HWND h);                                             // asks the application
  bool known(HWND h) const { return nodes_.find(h) != nullptr; }  // asks nobody
  std::optional<std::vector<HWND>> children(HWND h);
  std::optional<bool> showing(HWND h);
  std::optional<uint16_t> windowId(HWND h);
  std::optional<std::string> text(HWND h);
  std::optional<std::string> roleName(HWND h);
  // The top-level the object lies in.
  std::optional<TopLevel> topLevelOf(HWND h);
  // Lower left corner on the screen in PM desktop coordinates, and size.
  struct Extents {
    int32_t x, y, width, height;
  };
  std::optional<Extents> extents(HWND h);
  // The size alone (x and y 0), also where the window's origin is not known.
  std::optional<Extents> size(HWND h);
  // False with PMERR_INVALID_HWND when the object is gone; a refusal counts
  // as done, and sets *refused where a text field answered the grab with an
  // error (GTK 4 takes no grab: a click gives the field the focus).
  bool grabFocus(HWND h, bool* refused = nullptr);
  // A click on the object where no point of it can be had: its "click",
  // "press" or "activate" action (accessibility_action.cpp). False when it
  // has none (PMERR_INVALID_PARAMETERS) or is gone (PMERR_INVALID_HWND).
  bool clickByAction(HWND h);
  // QW_TOP, QW_BOTTOM, QW_NEXT, QW_PREV, QW_PARENT. The parent of the
  // frame's children is the top-level: *parentIsTop is set and 0 returned.
  HWND related(HWND h, int32_t relation, bool* parentIsTop);
  // The notebook messages of a page tab list (accessibility_notebook.cpp);
  // 0 for every other object and message.
  MRESULT notebookMessage(HWND h, uint32_t msg, MPARAM mp1, MPARAM mp2);

  // The top-level `top` is gone: so is everything found below it.
  void forgetTopLevel(TopLevel top);

 private:
  struct Node {
    ObjectRef object;  // AtspiAccessible
    TopLevel top = 0;
  };

  // All with the bus's lock held.
  Node* lookup(HWND h);
  HWND handleOf(void* object, TopLevel top);  // takes over the reference
  void drop(HWND h);
  // A call into `h` that began at `started` failed: the object is dropped,
  // unless the call ran into the time-out (its application is then taken as
  // hung). Sets PMERR_INVALID_HWND; returns false.
  bool failed(HWND h, std::chrono::steady_clock::time_point started);
  // Whether the object's application is taken as hung now (then with
  // PMERR_INVALID_HWND set).
  bool hung(const Node& n);
  bool appHung(void* app);  // AtspiApplication*
  // Whether a call that began at `started` ran into the time-out; if so the
  // application is taken as hung for kHungPauseMs.
  bool timedOut(void* app, std::chrono::steady_clock::time_point started);
  // The counterpart of `top` (an AtspiAccessible*, not owned), or null; then
  // `why` says why when it does not answer "hung".
  void* frameFor(TopLevel top, std::string* why);
  // New references to the children of an AtspiAccessible; nullopt when it
  // does not answer.
  std::optional<std::vector<void*>> childObjects(void* object);
  std::optional<std::vector<HWND>> pageTabs(HWND list);
  // extents(), or with `placed` false the extents without the window's
  // origin.
  std::optional<Extents> extentsOf(HWND h, bool placed);
  // Whether the object's application leaves SHOWING unset below its frames
  // (toolkit_quirks.h); asked once per application.
  bool showingUnreported(void* object);

  WindowFacts& windows_;
  pm::HandleTable<Node> nodes_{pm::HandleKind::kAccessible};
  std::unordered_map<void*, HWND> handleOfObject_;
  std::unordered_map<TopLevel, ObjectRef> frames_;  // counterparts found
  std::unordered_map<void*, std::chrono::steady_clock::time_point> hungUntil_;
  std::unordered_set<TopLevel> reportedBare_;
  std::unordered_map<std::string, bool> showingUnreported_;  // by bus name
  // Top-levels whose frame reports extents relative to the window.
  std::unordered_set<TopLevel> relativeFrames_;
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_
