// What the tree knows of one application at one moment: its objects as one
// enumeration sees them, for the accessibility code's .cpp files only.
//
// A snapshot is filled in as few round trips as the bus allows:
//   objects     the application's cache (org.a11y.atspi.Cache.GetItems:
//               path, parent, index, child count, interfaces, name, role,
//               states in one reply) where it offers one; else, level by
//               level from the application's root, one batch per level
//               (children, states, role, name, interfaces of every object
//               of the level), descending only into objects that show
//   places      of the frames (their windows' places), and of the objects
//               that show below showing ancestors where a place can hide
//               them: below a scroll pane, a viewport, a combo box or a
//               menu (elsewhere a toolkit lays its controls out inside
//               their parents), in one batch (dbus_calls.h): sent at once,
//               then awaited
//   ids         the accessible ids, asked when the walk first wants one:
//               of that object and those after it in pre-order, in one
//               batch whose size doubles each time
// A walk never enters an object twice (the seen set) nor goes deeper than
// kMaxDepth, so an application whose objects list themselves or their
// ancestors as children, or nest without end, cannot make one endless.
//
//   visible     SHOWING, below a visible parent (the application's root
//               counts as visible), and within the place its ancestors
//               leave it: the centre of a control without children (where
//               the pointer goes and clicks land) must lie within the
//               intersection of the extents of its ancestors (the frame's
//               among them); an object with children must overlap it, and
//               leaves its children only the part of it that it covers
//               (save page tabs, combo boxes and menus, whose children lie
//               elsewhere: theirs is the clip they were given).
//               Objects without a place (no extents, or an empty one) are
//               neither clipped nor clip. So a control scrolled out of its
//               view, and the items of a closed combo box, are not visible.
//   GTK 4       sets SHOWING on frames only (4.8): in its applications an
//               object that is VISIBLE shows where SHOWING is asked for,
//               and it is visible when it also has an area or no place at
//               all (a notebook page never shown yet reports an empty one);
//               the places of all its showing objects are asked for that.
//               Its extents count from the frame's window, the frame's own
//               (0,0 and the window's size) among them: the clipping above
//               takes place in that one space, which the window's origin
//               moves as a whole (accessibility_tree.h adds it on output).
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_SNAPSHOT_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_SNAPSHOT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/atspi/dbus_calls.h"
#include "platform/atspi/window_facts.h"

namespace os2::atspi {

constexpr int kMaxDepth = 64;
constexpr int kMaxChildren = 4096;
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

// The interfaces the package uses, as bits.
enum Interface : uint32_t {
  kComponent = 1,
  kText = 2,
  kEditableText = 4,
  kSelection = 8,
  kAction = 16,
  kInterfacesKnown = 0x80000000u,
};
uint32_t interfaceBit(const std::string& name);

struct Item {
  std::string parent;  // path; "" for none
  std::vector<std::string> children;
  bool childrenKnown = false;
  uint32_t role = 0;
  std::string name;
  uint64_t states = 0;
  uint32_t interfaces = 0;
  std::optional<std::string> accessibleId;
  bool idAsked = false;
  std::optional<ScreenRect> extents;  // top-down screen coordinates
  bool extentsAsked = false;
  bool visible = false;
};

// The bus's state numbers the package relies on.
constexpr int kStateDefunct = 6;
constexpr int kStateSelected = 23;
constexpr int kStateShowing = 25;
constexpr int kStateVisible = 30;
inline bool hasState(uint64_t states, int s) { return ((states >> s) & 1) != 0; }

struct Snapshot {
  std::unordered_map<std::string, Item> items;  // by path
  bool complete = false;                        // from the cache: every object is in it
  bool showingOnFramesOnly = false;             // GTK 4 (see above)
  size_t idBatch = 16;                          // the next batch of ids
};

// What a snapshot's calls wait for: the application's deadline, and whether
// it answered (a call that got no answer of its type makes it not answering).
struct Waiting {
  Clock::time_point deadline;
  bool answered = true;
};

// The snapshot of application `bus`, or nullopt when it did not answer;
// `showingOnFramesOnly` for a GTK 4 application (toolkit_quirks.h).
std::optional<Snapshot> takeSnapshot(DBusConnection* c, const std::string& bus,
                                     bool showingOnFramesOnly, Waiting* w);

// The toolkit's name and version as the application's root publishes them
// (org.a11y.atspi.Application); empty for one that publishes none, nullopt
// when it did not answer.
struct Toolkit {
  std::string name, version;
};
std::optional<Toolkit> askToolkit(DBusConnection* c, const std::string& bus, Waiting* w);
// Adds the children of `path` (known not to be in the snapshot yet) and
// their facts; false when the application did not answer.
bool expandChildren(DBusConnection* c, const std::string& bus, Snapshot* s, const std::string& path,
                    Waiting* w);
// The accessible ids of `path` and of the shown objects after it in
// pre-order that have none yet; false when the application did not answer.
bool fetchIds(DBusConnection* c, const std::string& bus, Snapshot* s, const std::string& path,
              Waiting* w);
// The facts of single objects not yet in the snapshot (an object found
// through a relation); those that are gone stay out.
bool addObjects(DBusConnection* c, const std::string& bus, Snapshot* s,
                const std::vector<std::string>& paths, Waiting* w);

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_SNAPSHOT_H_
