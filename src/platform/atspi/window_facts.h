// What the accessibility code needs to know of the window system it serves:
// the one interface a backend implements to see the controls of GTK and Qt
// applications through the accessibility bus.
//
// The accessibility bus knows applications, their frames and their
// controls, but nothing of the window system's top-level windows; the
// backend knows its top-levels, but nothing of the controls drawn inside
// them. A backend names each of its top-levels with a 32-bit value of its
// own (X11: the window's XID) and answers, for one of them, the process that
// owns it, its title and where it lies; AccessibilityTree finds the
// top-level's accessible frame from that.
//
// Thread safety: called only with the bus's lock held, from the thread that
// asks the tree, so no lock of its own is needed.
#ifndef VRN_PLATFORM_ATSPI_WINDOW_FACTS_H_
#define VRN_PLATFORM_ATSPI_WINDOW_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace os2::atspi {

// A top-level window, in the backend's own numbering.
using TopLevel = uint32_t;

// A rectangle in the coordinates the accessibility bus reports "screen"
// extents in: origin top left, y down.
struct ScreenRect {
  int32_t x, y, width, height;
};

struct TopLevelFacts {
  uint32_t pid = 0;  // the process that owns the window; 0: not known
  std::string title;
  ScreenRect rect{};  // where the window lies, decorations excluded
  // Whether rect's origin is known: a window system may tell a window's size
  // but not where it lies (a Wayland compositor without an IPC of its own).
  bool placed = true;
  // Whether the window system's toolkits report extents relative to the
  // window (Wayland), not on the screen: frames are then matched by title
  // and their controls placed with rect's origin (frame_choice.h).
  bool windowRelative = false;
};

class WindowFacts {
 public:
  virtual ~WindowFacts() = default;

  // What is known of `top`: nullopt when it cannot be told (the window is
  // gone, or its owner is unknown where owners are the way to its frame); then `why` says why in a
  // few words ("it has no _NET_WM_PID"), or stays empty when there is nothing to say.
  virtual std::optional<TopLevelFacts> factsOf(TopLevel top, std::string* why) = 0;

  // How diagnostics name `top` ("the X window 0x1a00004").
  virtual std::string nameOf(TopLevel top) = 0;

  // The screen's height in rows, to turn top-down extents into PM's.
  virtual int32_t screenHeight() = 0;

  // The accessibility bus's address as the display publishes it (X11: the
  // AT_SPI_BUS property of the root window), or "" when it publishes none.
  // Asked once per process, when the bus is first looked for.
  virtual std::string busAddressOnDisplay() = 0;
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_WINDOW_FACTS_H_
