// WinTrackRect: the user drags a rectangle's outline (moving it, or moving
// some of its edges) until the drag ends.
//
// The backend carries out the interactive part (WindowSystem::trackRect: the
// rectangle the user ended with; the sim answers what its desktop was
// scripted to). The rules of the tracking record are kept here, the same on
// every backend, over what the backend answers:
//   - edges: with all four of TF_MOVE the rectangle moves and keeps its size
//     (the answer's lower left corner counts); otherwise only the edges named
//     in fs take the answer's place, the others stay;
//   - size: width and height are kept within ptlMinTrackSize and
//     ptlMaxTrackSize, by moving a moving edge (the right or top one when both
//     of a pair move);
//   - boundary: a non-empty rclBoundary holds the whole rectangle (moved
//     back inside, or its moving edges stopped at the boundary; the boundary
//     wins over the minimum size), with TF_PARTINBOUNDARY at least one pel of
//     it. TF_GRID and the keyboard steps are not applied: the backend's
//     answer is taken as where the user let go.
// On success *info's rclTrack is the final rectangle (in the coordinates of
// `hwnd`, as rclTrack was given). False when the user cancelled (rclTrack
// unchanged), and with PMERR_INVALID_PARAMETERS for a null record, an
// inverted rectangle, or a minimum size above the maximum.
//
// Thread safety: no state of its own.
#ifndef VRN_PLATFORM_PM_TRACK_RECT_H_
#define VRN_PLATFORM_PM_TRACK_RECT_H_

#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2 {

// Tracking flags beside the edges of win.h (PM values).
constexpr uint32_t TF_SETPOINTERPOS = 0x0010;
constexpr uint32_t TF_GRID = 0x0020;
constexpr uint32_t TF_STANDARD = 0x0040;
constexpr uint32_t TF_ALLINBOUNDARY = 0x0080;
constexpr uint32_t TF_VALIDATETRACKRECT = 0x0100;
constexpr uint32_t TF_PARTINBOUNDARY = 0x0200;

namespace pm {

// The final rectangle of a tracking that started at info.rclTrack and that
// the user ended at `answer`, under the rules above.
RECTL trackedRect(const TRACKINFO& info, const RECTL& answer);

}  // namespace pm
}  // namespace os2

#endif  // VRN_PLATFORM_PM_TRACK_RECT_H_
