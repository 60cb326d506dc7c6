// Which accessible frame of an application stands for a window system's
// top-level: one decision, made from what the frames and the window say of
// themselves, so that it can be weighed without a bus.
//
//   by place      a frame whose extents contain the window's rectangle
//                 (toolkits report the frame with the window manager's
//                 decorations, a pixel or two around); among several the
//                 smallest, at equal size the one named as the title
//   by title      where frames report extents relative to their window
//                 (every toolkit on Wayland, which says so in the window's
//                 facts; GTK 4 on X11, whose frame lies at 0,0 with the
//                 window's size while the window is elsewhere), the frame
//                 named as the title; among several the one of the
//                 window's size. Its controls are then placed with the
//                 window's origin.
//   by name only  a frame without extents (a toolkit that reports none)
//                 named as the title
//
// Pure functions of their arguments; no lock, no state.
#ifndef VRN_PLATFORM_ATSPI_FRAME_CHOICE_H_
#define VRN_PLATFORM_ATSPI_FRAME_CHOICE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/window_facts.h"

namespace os2::atspi {

// One frame of the window's process, as the bus reports it.
struct FrameCandidate {
  std::string name;
  std::optional<ScreenRect> extents;  // nullopt: it reports none
};

struct FrameChoice {
  size_t index = 0;             // into the candidates
  bool windowRelative = false;  // its extents count from the window's origin
};

// The frame that stands for the window `facts` describes; nullopt when none
// does.
std::optional<FrameChoice> chooseFrame(const std::vector<FrameCandidate>& frames,
                                       const TopLevelFacts& facts);

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_FRAME_CHOICE_H_
