// X input as PM messages: what a key, a button or a pointer motion on one of
// our own windows becomes in its thread's queue.
//
// Keys are played backwards: the X keysym goes through the virtual key table
// (virtual_keys.h) to PM's virtual key, and the key name table (the one the
// key strings use) gives the scan code and, for keys that type a control
// character of their own (Enter, Tab, Backspace, the space bar), that
// character; a key that types text carries it as KC_CHAR. Where two rows
// describe one key, the row whose scan code is the X key's own (keycode - 8 on
// PC keyboards) decides, so the right-hand Shift is r_shift's 0x36. A key no
// row names has the PC scan code of the main block (keycode - 8 up to 0x58),
// else none.
//
// Text is UTF-8, one WM_CHAR press per byte, each with the key's flags: the
// built-in entry field puts the bytes back together and takes the character
// whole, and takes a whole sequence back with Backspace. A release is one
// WM_CHAR with KC_KEYUP (KC_CHAR only for a one-byte character).
//
// Modifiers come from the event's core state as it was before the key
// (Shift, Control, Mod1 as KC_SHIFT, KC_CTRL, KC_ALT); a press of a key
// already down is a repeat (KC_PREVDOWN); a release of the only key pressed
// since it went down is KC_LONEKEY.
//
// Buttons: X button 1 is PM's button 1, X button 3 (the right one) PM's
// button 2, X button 2 (the middle one) PM's button 3, as playback maps them;
// the wheel (4 to 7) is no PM button. Points are PM's: y counts up from the
// window's bottom row.
//
// Pure functions of their arguments; any thread.
#ifndef VRN_PLATFORM_X11_X11_EVENTS_H_
#define VRN_PLATFORM_X11_X11_EVENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "vrnuser/platform/win.h"

namespace os2::x11 {

struct PmMessage {
  uint32_t msg;
  MPARAM mp1;
  MPARAM mp2;
};

// What an X key event says.
struct KeyFacts {
  uint32_t keysym = 0;
  uint8_t keycode = 0;
  uint16_t state = 0;  // the event's core modifier state
  bool release = false;
  bool repeat = false;  // a press of a key that is down already
  bool lone = false;    // a release with no other key pressed since this one
  std::string text;     // what the keysym types, UTF-8 ("" for none)
};

// The WM_CHAR messages of a key event (none for a key PM has no word for).
std::vector<PmMessage> keyMessages(const KeyFacts& key);

// WM_BUTTONnDOWN / UP / DBLCLK of an X button, 0 for one PM has none of.
uint32_t buttonMessage(uint8_t xButton, bool press, bool doubleClick);

// A mouse message's first parameter: x in the low, y in the high 16 bits.
constexpr MPARAM pointParam(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16);
}
// The second: the hit-test code (0) and the KC_ modifiers of the state.
MPARAM mouseFlags(uint16_t state);

// KC_SHIFT, KC_CTRL, KC_ALT of a core modifier state.
uint16_t modifierFlags(uint16_t state);

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_X11_EVENTS_H_
