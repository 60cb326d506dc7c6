// What vrn-inspect learns of the desktop: the top-level windows a title
// pattern matches, and below each the controls as the package names them.
//
// The matching is the package's own (queryWindowText and matchText of the
// window selection), and the control specifications come from the package's
// own walk (collectControls of the control lookup), so what is listed is what
// VORNA_SELECT_WINDOW and findControl see, never a second reading of them.
//
// Everything is read through the Win... calls of the window system the
// process has, at the moment of the call; a window that vanishes half-way
// keeps what was read of it before (its rectangle then is unknown).
//
// Thread safety: none of its own; the selection is not touched (the lookup's
// walk is given each window as its root).
#ifndef VRN_TOOLS_VRN_INSPECT_INSPECTED_WINDOW_H_
#define VRN_TOOLS_VRN_INSPECT_INSPECTED_WINDOW_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vrnuser/platform/win.h"

namespace vrninspect {

// A rectangle in desktop coordinates (origin lower left, y up).
struct ScreenRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// One window of a top-level window's tree, the top-level itself first.
struct InspectedControl {
  os2::HWND window = 0;
  uint32_t depth = 0;       // 0 for the top-level window, 1 for its children, ...
  uint16_t id = 0;          // QWS_ID
  uint32_t occurrence = 0;  // in the lookup's order; 0 for a window it does not count
  std::string spec;         // "101", "43:2"; empty for a window the lookup does not count
  std::string className;    // WinQueryClassName; empty when the window system does not say
  std::string text;         // the window text
  std::string name;         // the description's name (described desktops only)
  bool visible = false;
  std::optional<ScreenRect> rect;
};

struct InspectedWindow {
  os2::HWND window = 0;
  std::string title;      // the text as the matching reads it (with " - atom")
  bool visible = false;   // hidden ones are listed only when asked for
  bool selected = false;  // the one VORNA_SELECT_WINDOW(pattern) selects
  std::vector<InspectedControl> controls;
};

struct ListingOptions {
  // Also hidden top-level windows and hidden controls (which the lookup
  // does not count and no specification names).
  bool all = false;
  // The description's name of a window, for a described desktop.
  std::function<std::string(os2::HWND)> nameOf;
};

// The specification that names the entry of `id` and `occurrence`: the ID
// alone for its first occurrence, "id:occurrence" after that.
std::string controlSpec(uint32_t id, uint32_t occurrence);

// The top-level windows whose text matches `pattern`, in z-order from the
// top, each with its tree in the lookup's order (depth first, pre-order).
std::vector<InspectedWindow> listWindows(const char* pattern, const ListingOptions& options);

}  // namespace vrninspect

#endif  // VRN_TOOLS_VRN_INSPECT_INSPECTED_WINDOW_H_
