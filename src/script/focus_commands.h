// Focus and notebook commands: VORNA_SET_FOCUS, VORNA_NOTEBOOK_SET_PAGE and
// VORNA_NOTEBOOK_SET_INFOPAGE act on one control of the selected window;
// movePointerInto is the pointer placement they share with the mouse
// commands.
//
// Thread safety: no state of their own; they read selectedWindow.
#ifndef VRN_SCRIPT_FOCUS_COMMANDS_H_
#define VRN_SCRIPT_FOCUS_COMMANDS_H_

#include <cstdint>

#include "vrnuser/platform/win.h"

namespace vrn::script {

// Pause after every notebook command that found its notebook, so that the
// application can show the page before the script goes on.
constexpr uint32_t kNotebookPauseMs = 150;

// A coordinate in a window as scripts give it: a value of 0 or more is
// pixels from the lower left corner; a negative one, -p, is p percent of
// `extent` (the window's width or height), rounded towards zero. Worked in
// 64 bits and kept within the 32-bit range, so that no argument overflows.
int32_t pointCoordinate(int32_t given, int32_t extent);

// Puts the mouse pointer on a point of `window`. A coordinate of 0 or more is
// read by pointCoordinate against the window's width (x) and height (y).
// Does nothing when the window's rectangle cannot be had.
void movePointerInto(os2::HWND window, int32_t x, int32_t y);

}  // namespace vrn::script

#endif  // VRN_SCRIPT_FOCUS_COMMANDS_H_
