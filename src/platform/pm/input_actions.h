// What each played PM message asks of the display, before any display is
// involved: the key or button it presses or releases, with which of the
// message's modifiers, or the point the pointer goes to.
//
// A WM_CHAR message (mp1: key flags in the low 16 bits; mp2: character in
// the low 16 bits, virtual key in the high 16 bits) becomes a KeyAction:
//  - KC_KEYUP makes it a release, else a press;
//  - with KC_VIRTUALKEY and a virtual key that has an X counterpart
//    (virtual_keys.h), that key or button; the character, if the message
//    has one too, is not played (the player puts one byte into both
//    halves, and the virtual key is what the script named);
//  - else, with KC_CHAR, the character: a control byte as its key
//    (BackSpace, Tab, Return for LF and CR, Escape, Delete; any other as
//    Ctrl with its letter), a printable byte as itself, a byte of 0x80 and
//    above through the UTF-8 assembler when the text is UTF-8 and as
//    Latin-1 otherwise; a character above 0xFF is a code point by itself;
//  - else nothing.
// The modifiers are the message's KC_SHIFT, KC_CTRL and KC_ALT; a
// character's key also says that it stands for a character (`text`), so
// whoever presses it may let the character's case win over the Shift flag.
//
// Mouse messages (mp1: x in the low 16 bits, y in the high 16 bits, PM
// desktop coordinates, origin at the lower left) become PointerActions at
// the X root point (row = height - 1 - y, both clamped to the screen):
// WM_MOUSEMOVE a move, WM_BUTTON1DOWN/UP button 1, WM_BUTTON2DOWN/UP
// button 3 (PM's right button). Every other message is nothing.
//
// Pure functions and a decoder that is a plain value (it holds the UTF-8
// sequence under way); one thread at a time per decoder.
#ifndef VRN_PLATFORM_PM_INPUT_ACTIONS_H_
#define VRN_PLATFORM_PM_INPUT_ACTIONS_H_

#include <cstdint>

#include "platform/pm/utf8_assembler.h"
#include "vrnuser/platform/win.h"

namespace os2::pm {

struct KeyAction {
  enum class Kind : uint8_t { None, Key, Button };
  Kind kind = Kind::None;
  bool press = false;
  uint32_t keysym = 0;     // Kind::Key
  uint8_t button = 0;      // Kind::Button: the X button
  uint16_t modifiers = 0;  // KC_SHIFT | KC_CTRL | KC_ALT to hold with it
  bool text = false;       // the keysym stands for a character

  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

struct PointerAction {
  enum class Kind : uint8_t { None, Move, Press, Release };
  Kind kind = Kind::None;
  uint8_t button = 0;  // Press and Release: the X button
  int32_t x = 0;       // X root coordinates
  int32_t y = 0;

  friend bool operator==(const PointerAction&, const PointerAction&) = default;
};

// The X keysym of a Unicode code point: Latin-1 is its own keysym, every
// other code point has the keysym 0x01000000 + code point.
constexpr uint32_t keysymOfCodePoint(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000u + static_cast<uint32_t>(cp);
}

// The pointer action of a mouse message on a screen of the given size.
PointerAction pointerActionOf(const QMSG& message, int32_t screenWidth, int32_t screenHeight);

class KeyMessageDecoder {
 public:
  // `utf8Text`: bytes of 0x80 and above are UTF-8 (else Latin-1).
  explicit KeyMessageDecoder(bool utf8Text) : utf8_(utf8Text) {}

  // The key action of one WM_CHAR message's parameters.
  KeyAction decode(uint32_t mp1, uint32_t mp2);

  // Bytes of UTF-8 text that made no character so far (see Utf8Assembler).
  uint32_t illFormed() const { return assembler_.illFormed(); }
  // A character's first bytes came and its last have not.
  bool unfinished() const { return assembler_.underWay(); }

 private:
  KeyAction character(bool press, uint16_t modifiers, uint32_t character);

  bool utf8_;
  pm::Utf8Assembler assembler_;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_INPUT_ACTIONS_H_
