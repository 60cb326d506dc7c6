// Control lookup: naming a control of the selected window by its window ID.
//
// A control specification is "id" or "id:occurrence": the n-th visible window
// with that 16-bit ID in a depth-first, pre-order walk of the selected
// window's visible tree (the selected window itself first). The walk stops
// at the match; what comes after it in the walk cannot change the answer.
// Nothing is kept between calls: each lookup walks the tree as it is at
// that moment, and the handle it answers is only as good as that moment.
//
// Thread safety: no state of its own; the walk reads selectedWindow.
#ifndef VRN_SCRIPT_CONTROL_LOOKUP_H_
#define VRN_SCRIPT_CONTROL_LOOKUP_H_

#include <cstdint>

#include "vrnuser/foundation/pointer_array.h"
#include "vrnuser/platform/win.h"

namespace vrn::script {

// One visible window of the walk.
struct ControlEntry {
  os2::HWND window;     // the window
  uint32_t id;          // its QWS_ID, zero-extended
  uint32_t occurrence;  // 1 + the entries collected before it with the same id
};

using ControlList = PointerArray<ControlEntry>;

// The window that `spec` names below selectedWindow, or 0 when no window is
// selected or no visible window has that ID and occurrence. `spec` is
// zero-terminated text (may be null: no window).
os2::HWND findControl(const char* spec);

// Clears `list`, collects the visible tree of `root` into it (nothing when
// root is 0) and answers whether it holds at least one entry.
bool collectControls(os2::HWND root, ControlList& list);

// The entry a lookup looks for.
struct Wanted {
  uint32_t id;
  uint32_t occurrence;
};

// Appends `window` and its visible descendants, in pre-order, to `list`; a
// hidden window is left out with everything below it. With `wanted`, the
// walk stops at the entry that matches it (then the last one of `list`) and
// answers true; else it answers false.
bool addVisibleSubtree(os2::HWND window, ControlList& list, const Wanted* wanted = nullptr);

}  // namespace vrn::script

#endif  // VRN_SCRIPT_CONTROL_LOOKUP_H_
