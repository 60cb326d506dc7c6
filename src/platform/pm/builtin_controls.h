// The public window classes every backend has: frames (WC_FRAME, with their
// title bars WC_TITLEBAR and menus WC_MENU), static text (WC_STATIC), entry
// fields (WC_ENTRYFIELD), buttons (WC_BUTTON) and notebooks (WC_NOTEBOOK).
//
// Their procedures use only the Win... calls, so they behave alike on every
// backend:
// - an entry field keeps its text as its window text; a WM_CHAR press of a
//   character (KC_CHAR without KC_CTRL or KC_ALT, not a control character)
//   appends it, VK_BACKSPACE removes the last character (a whole UTF-8
//   sequence); in a UTF-8 locale (of the environment) a character of
//   several bytes, which arrives one byte per press, is appended whole at
//   its last byte, and bytes that make no character are dropped, so every
//   text it reports is UTF-8; each change, WinSetWindowText too, sends its owner
//   WM_CONTROL (id, EN_CHANGE); what it does not take (releases, other keys)
//   goes to WinDefWindowProc and so to its owner; button 1 gives it the focus;
// - a push button posts its owner WM_COMMAND (id, CMDSRC_PUSHBUTTON) when
//   pressed: VK_SPACE, VK_ENTER or VK_NEWLINE while it has the focus, a
//   button-1 release over it after button 1 went down on it, or BM_CLICK;
//   check boxes send WM_CONTROL (id, BN_CLICKED) instead (auto ones toggle);
// - a notebook answers BKM_INSERTPAGE, BKM_SETPAGEWINDOWHWND,
//   BKM_QUERYPAGEID, BKM_QUERYPAGEWINDOWHWND, BKM_TURNTOPAGE and
//   BKM_QUERYPAGECOUNT as PM does, shows only the window of the page turned
//   to, and sends its owner WM_CONTROL (id, BKN_PAGESELECTED) with a
//   PAGESELECTNOTIFY on each turn;
// - a frame lays out its title bar, menus and client (FID_CLIENT) inside its
//   border on WM_SIZE, and its title bar follows its text.
//
// Thread safety: the procedures run on the owning thread of their window;
// their state (notebook pages, a button held down) has a lock of its own.
#ifndef VRN_PLATFORM_PM_BUILTIN_CONTROLS_H_
#define VRN_PLATFORM_PM_BUILTIN_CONTROLS_H_

#include <cstdint>
#include <span>
#include <string>

#include "vrnuser/platform/win.h"

namespace os2::pm {

struct BuiltinClass {
  const char* name;
  PFNWP proc;
  uint32_t style;
  uint32_t cbWindowData;  // frames: 4, for QWL_USER
};

std::span<const BuiltinClass> builtinClasses();

// The window's text was changed by WinSetWindowText: tells whom the class
// tells (an entry field's owner, a frame's title bar).
void builtinTextChanged(HWND hwnd, const std::string& className);

// What a control's key handling shares with the sim's description-built
// controls. Removes the last character: a whole UTF-8 sequence, or one byte
// of text that is not UTF-8.
void eraseLastCharacter(std::string& text);
// The byte a WM_CHAR press types into an entry field, or -1: a character
// (KC_CHAR without KC_CTRL or KC_ALT, not a control character), or a blank
// for VK_SPACE.
int typedCharacter(uint32_t flags, uint32_t character, uint32_t virtualKey);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_BUILTIN_CONTROLS_H_
