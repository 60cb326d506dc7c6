// WinMessageBox on the X display: a real, modal box of our own.
//
// The box is a top-level window (a dialog to the window manager) in the
// centre of the screen, titled `title`, showing `text` (line breaks kept)
// and one push button per answer of the style: MB_OK (OK), MB_OKCANCEL,
// MB_RETRYCANCEL, MB_ABORTRETRYIGNORE, MB_YESNO, MB_YESNOCANCEL, MB_CANCEL
// (Cancel alone), MB_ENTER, MB_ENTERCANCEL. A click on a button, Enter (the
// first button), Escape (Cancel where the box has one) or the window
// manager's close (likewise) dismisses it.
//
// Unattended runs: when VRN_MESSAGEBOX is set in the environment the box is
// not shown and the answer comes at once: "ok", "cancel", "abort", "retry",
// "ignore", "yes", "no", "enter" (any case) name the button, an empty or
// unknown value takes the box's default (its first button). The text still
// goes to standard error, so the run's log says what the box said.
//
// The box has a connection of its own, so it never sees the backend's
// events, and works from any thread.
#ifndef VRN_PLATFORM_X11_MESSAGE_BOX_H_
#define VRN_PLATFORM_X11_MESSAGE_BOX_H_

#include <cstdint>
#include <string>

namespace os2::x11 {

// The MBID_ of the button that dismissed the box; MBID_ERROR (0xFFFF) when
// no box could be shown.
uint32_t showMessageBox(const std::string& displayName, const char* text, const char* title,
                        uint32_t style);

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_MESSAGE_BOX_H_
