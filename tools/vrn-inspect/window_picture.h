// vrn-inspect --png: the selected window as a picture, each control that the
// listing shows as visible outlined and labelled with its specification.
//
// The window's pixels come from the window system (platform/pm/
// window_pixels.h): the X display's image of it, the in-memory desktop's
// plain boxes; where the window system gives none (a Wayland compositor
// without a capture protocol) the boxes are drawn on a blank canvas of the
// window's size. Drawing and PNG writing are cairo's.
//
// Outlines and labels are one colour that stands out on light and dark
// grounds alike (magenta, 0xFF00FF); a label is its specification in black
// on a magenta plate. Outlines are drawn first, labels over them, so no
// outline hides a label. Each label sits next to its box (above it, inside
// its top corner, below it, ...) in the first place that overlaps no label
// placed before it, and stays inside the picture.
//
// Coordinates of a Picture are the picture's pixels: origin at the upper
// left, y down, as the PNG's rows are.
//
// Thread safety: none of its own; it reads the window system once per call.
#ifndef VRN_TOOLS_VRN_INSPECT_WINDOW_PICTURE_H_
#define VRN_TOOLS_VRN_INSPECT_WINDOW_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inspected_window.h"

namespace vrninspect {

// The outline and label colour, 0x00RRGGBB.
constexpr uint32_t kOutlineColour = 0xFF00FF;

struct PictureRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct DrawnControl {
  std::string spec;
  PictureRect box;    // the control's rectangle (its outline runs along its edge pixels)
  PictureRect label;  // the plate its specification is written on
};

struct Picture {
  std::string title;
  int32_t width = 0, height = 0;
  bool blank = false;  // the window system gave no pixels: a blank canvas
  std::vector<DrawnControl> drawn;
};

enum class PictureStatus {
  kWritten,
  kGone,         // the window went away (or was hidden) before its pixels were had
  kWriteFailed,  // the PNG could not be written; `error` says why
};

// Draws the picture of `window` (a listed window, its top-level first among
// its controls) and writes it as PNG to `path`, or to standard output for
// "-". `picture` receives what was drawn.
PictureStatus writePicture(const InspectedWindow& window, const std::string& path, Picture* picture,
                           std::string* error);

// The tool's record of what it drew, one line each, ending in a newline:
//   picture WxH pixels|blank "TITLE"
//   box SPEC X,Y WxH
//   label SPEC X,Y WxH
std::string pictureRecord(const Picture& picture);

}  // namespace vrninspect

#endif  // VRN_TOOLS_VRN_INSPECT_WINDOW_PICTURE_H_
