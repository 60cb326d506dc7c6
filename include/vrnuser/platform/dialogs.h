// Dialogs from templates, as PM's dialog manager makes and runs them, on the
// window calls of win.h alone, so that every backend with own windows has
// them (the calls themselves are declared in win.h).
//
// WinLoadDlg finds the template (module_resources.h; a missing one fails
// with PMERR_RESOURCE_NOT_FOUND), makes the frame with WinCreateStdWindow
// (hidden; frame flags, style, title of the template; then its rectangle,
// its ID the dialog's ID, its owner), makes the controls with
// WinCreateWindow as children of the frame owned by it, in template order at
// the bottom of the z-order (so the first is topmost and first in tab
// order), then lets `dlgProc` (null: WinDefDlgProc) have the frame and sends
// WM_INITDLG: mp1 the window meant for the focus (the first visible, enabled
// tab stop; else the first control; else the frame), mp2 `createParams`.
// A reply of false gives that window the focus; a template with WS_VISIBLE
// is shown then, unless the procedure dismissed the dialog meanwhile. Any
// failure destroys what was made and answers 0, the failing call's error
// standing.
//
// WinProcessDlg runs the modal loop on the calling thread, which must be the
// one that loaded the dialog: it disables the owner (if it was enabled),
// shows the dialog and gives it the focus if needed, then gets and
// dispatches the thread's messages until WinDismissDlg. It answers the
// dismissal's result, after enabling the owner again and giving it back the
// focus if the focus was in the dialog. Fetching WM_QUIT (or a failing
// WinGetMsg) ends the loop too: the dialog is hidden, WM_QUIT is posted back
// to the thread's queue so that its own loop ends as well, and the result is
// DID_ERROR; so is it when the dialog is destroyed meanwhile. A window that no
// WinLoadDlg made answers DID_ERROR with PMERR_INVALID_HWND; a second loop on
// the same dialog, or one on another thread, DID_ERROR with
// PMERR_CALL_FROM_WRONG_THREAD.
//
// WinDismissDlg hides the dialog and keeps the result; the loop (if one runs,
// on whatever thread) returns it. For a window that is not a dialog it only
// hides it, as PM does; an invalid handle answers false.
//
// WinDefDlgProc: WM_COMMAND from a push button (CMDSRC_PUSHBUTTON) dismisses
// with the command, WM_CLOSE with DID_CANCEL, WM_INITDLG answers false (focus
// as proposed); the rest goes to the frame's own procedure, or to
// WinDefWindowProc for a window that is not a dialog.
//
// WinDlgBox: WinLoadDlg, WinProcessDlg, WinDestroyWindow; DID_ERROR when the
// dialog cannot be loaded.
//
// Thread safety: any call from any thread; the dialog table has a lock of its
// own that is never held while a window procedure or a Win... call runs.
#ifndef VRNUSER_PLATFORM_DIALOGS_H_
#define VRNUSER_PLATFORM_DIALOGS_H_

#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2 {

constexpr uint32_t PMERR_CALL_FROM_WRONG_THREAD = 0x1009;

// Enables or disables a window for input (its WS_DISABLED style bit); a
// change sends WM_ENABLE (mp1 the new state). False for an invalid window.
VRN_EXPORT bool WinEnableWindow(HWND hwnd, bool enable);
// Whether the window itself is enabled; false for an invalid window.
VRN_EXPORT bool WinIsWindowEnabled(HWND hwnd);

}  // namespace os2

#endif  // VRNUSER_PLATFORM_DIALOGS_H_
