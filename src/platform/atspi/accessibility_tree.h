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
//   visible       SHOWING, below visible ancestors, and within the place
//                 they leave it (accessibility_snapshot.h): a control
//                 scrolled out of view or in a closed combo box is hidden;
//                 in GTK 4, which sets SHOWING on frames only, VISIBLE and
//                 an area (or no place at all) stand for SHOWING
//   window ID     the accessible id when it is a decimal number from 1 to
//                 65535, else the AT-SPI role number (accessibility_roles.h)
//   text          the contents of editable text, else the accessible name
//   class name    the AT-SPI role name ("push button")
//   rectangles    the extents on the screen, in PM coordinates
//   focus         grab focus, after the top-level has been activated; a
//                 text field that refuses it (GTK 4) is the caller's to click
//   click         where no point can be had, the object's own action
//   notebooks     a page tab list answers BKM_QUERYPAGEID,
//                 BKM_QUERYPAGEWINDOWHWND and BKM_TURNTOPAGE: its page tabs
//                 are its pages (page ID: child index + 1), a page's window
//                 is the tab's first child, a turn selects the tab
//
// Handles are entries of a table with a generation and a tag of their own
// (HandleKind::kAccessible), never pointers; the same object (application
// and path) keeps its handle from walk to walk. The tree changes while a
// script walks it: an object that is defunct, missing from its
// application's cache, or refused by it loses its handle at once and the
// call fails with PMERR_INVALID_HWND; a handle of an object that is gone
// finds nothing, and an enumeration skips it. When the top-level goes, every
// handle below it goes; when an application leaves the bus, all of its.
//
// What the tree answers of objects comes from one snapshot per application
// (accessibility_snapshot.h): its cache in one reply, the places that
// visibility needs in one batch, the accessible ids in batches along the
// walk's order. It stays until the application announces a change that
// touches what it holds (children, SHOWING, SELECTED, names, places,
// objects added or removed), as the bus's signals tell; a warm lookup asks
// the application nothing. Focus, text and the notebook's turns are asked
// of the object itself; so is a place the snapshot lacks. A walk
// (beginWalk .. endWalk: the enumerations of a control lookup, a listing)
// counts as one call for the deadlines.
//
// Hostile and hung applications are bounded:
//   deadline      all that one call of the tree (a question, or a whole
//                 walk) asks of one application waits kDeadlineMs in all
//   not answering an application that let that pass, or answered with a
//                 reply of another type than asked for, is skipped at once
//                 (its handles stay; questions fail with
//                 PMERR_INVALID_HWND) until it answers a liveness question
//                 (GetState of its root), sent at most once every
//                 kLivenessEveryMs and awaited kLivenessWaitMs; a reply
//                 that comes later counts at the next question
// so ten calls about a hung dialog cost about one deadline in all.
//
// Nothing here runs before a caller asks about a window's controls; where
// the bus is unreachable (accessibility_bus.h) every question has the
// answer "nothing" and the backend's windows are all there is. Nothing is
// printed but what VRN_DEBUG=1 asks for.
//
// Thread safety: none of its own; the backend's tree lock guards it, and
// every call also holds the bus's process-wide lock.
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/atspi/frame_choice.h"
#include "platform/atspi/window_facts.h"
#include "platform/pm/handle_table.h"
#include "vrnuser/platform/win.h"

struct DBusMessage;

namespace os2::atspi {

struct Snapshot;
struct Item;
enum class Outcome;

class AccessibilityTree {
 public:
  static constexpr int kDeadlineMs = 2000;
  static constexpr int kLivenessEveryMs = 1000;
  static constexpr int kLivenessWaitMs = 50;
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
  bool valid(HWND h);  // asks the application
  // Whether the object is visible (see above).
  bool known(HWND h) const { return nodes_.find(h) != nullptr; }  // asks nobody
  std::optional<std::vector<HWND>> children(HWND h);
  std::optional<bool> visible(HWND h);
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

  // A walk begins and ends (they nest): see above.
  void beginWalk();
  void endWalk();

 private:
  struct Node {
    std::string bus, path;
    TopLevel top = 0;
  };
  struct App;
  class Question;
  friend class Question;

  // All with the bus's lock held.
  Node* lookup(HWND h);
  HWND handleOf(const std::string& bus, const std::string& path, TopLevel top);
  void drop(HWND h);
  void dropApp(const std::string& bus);
  // The changes and departures the bus's signals announced.
  void takeNews();
  // The application `bus`, when it answers (else null with
  // PMERR_INVALID_HWND); its deadline is the current call's.
  App* answering(const std::string& bus);
  // Its snapshot as the current walk sees it, taken when needed; null when
  // it does not answer.
  Snapshot* snapshotOf(const std::string& bus);
  // The snapshot that counts now, without asking: null when there is none.
  Snapshot* currentSnapshot(const std::string& bus);
  // The object's entry in its snapshot; null (the handle dropped when the
  // object is gone, PMERR_INVALID_HWND) when there is none.
  Item* itemOf(HWND h, Node** node = nullptr);
  // Handles of the children of `path`, fetched when the snapshot lacks them.
  std::optional<std::vector<HWND>> childHandles(const Node& n);
  // One call to the object; the reply when it has the signature asked for.
  // A refusal drops the handle, no answer makes its application not
  // answering; both set PMERR_INVALID_HWND.
  // Takes `call`; the reply is the caller's to unref. `outcome` (may be
  // null) says what became of it; missingMethod_ whether a refusal was for
  // want of the interface (the object stays). With `refusalIsGone` false a
  // refusal leaves the handle, for the caller to tell.
  DBusMessage* callObject(HWND h, DBusMessage* call, const char* signature,
                          Outcome* outcome = nullptr, bool refusalIsGone = true);
  void notAnswering(App& a);
  struct Frame {
    std::string bus, path;
  };
  // The frames of the applications of process `pid` (0: of every
  // application), in `where` the object of each (accessibility_frames.cpp).
  std::vector<FrameCandidate> gatherFrames(uint32_t pid, std::vector<Frame>* where);
  // extents(), or with `placed` false the extents without the window's
  // origin.
  std::optional<Extents> extentsOf(HWND h, bool placed);
  // The counterpart of `top`: its path in the application `*bus`, or ""
  // (then `why` says why when there is something to say).
  std::string frameFor(TopLevel top, std::string* bus, std::string* why);
  std::optional<std::vector<HWND>> pageTabs(HWND list);

  WindowFacts& windows_;
  pm::HandleTable<Node> nodes_{pm::HandleKind::kAccessible};
  std::unordered_map<std::string, HWND> handleOfObject_;  // bus + '\n' + path
  std::unordered_map<TopLevel, Frame> frames_;            // counterparts found
  // Top-levels whose frame reports extents relative to the window.
  std::unordered_set<TopLevel> relativeFrames_;
  std::unordered_map<std::string, std::unique_ptr<App>> apps_;
  std::unordered_set<TopLevel> reportedBare_;
  std::unordered_map<std::string, uint32_t> pids_;  // of the applications, by bus name
  int walkDepth_ = 0;
  int asking_ = 0;  // nesting of Questions
  bool missingMethod_ = false;
  uint64_t call_ = 0;  // the current call, for the deadlines
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_TREE_H_
