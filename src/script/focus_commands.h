// Focus and notebook commands: VORNA_SET_FOCUS, VORNA_NOTEBOOK_SET_PAGE and
// VORNA_NOTEBOOK_SET_INFOPAGE act on one control of the selected window;
// movePointerInto is the pointer placement they share with the mouse
// commands.
//
// Thread safety: no state of their own; they read selectedWindow.
#ifndef VRN_SCRIPT_FOCUS_COMMANDS_H_
#define VRN_SCRIPT_FOCUS_COMMANDS_H_

#include <cstdint>

#include "platform/pm/win.h"

namespace vrn::script {

// Pause after every notebook command that found its notebook, so that the
// application can show the page before the script goes on.
constexpr uint32_t kNotebookPauseMs = 150;

// Puts the mouse pointer on a point of `window`. A coordinate of 0 or more is
// a distance in pixels from the window's lower left corner; a negative one,
// -p, is p percent of the window's width (x) or height (y), rounded towards
// zero. Does nothing when the window's rectangle cannot be had.
void movePointerInto(os2::HWND window, int32_t x, int32_t y);

}  // namespace vrn::script

#endif  // VRN_SCRIPT_FOCUS_COMMANDS_H_
