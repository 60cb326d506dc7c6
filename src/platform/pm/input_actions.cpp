#include "platform/pm/input_actions.h"

#include "platform/pm/screen_coordinates.h"
#include "platform/pm/virtual_keys.h"

namespace os2::pm {
namespace {

constexpr uint16_t kModifierFlags = KC_SHIFT | KC_CTRL | KC_ALT;

// The keys of the control bytes that have one of their own; any other
// control byte is Ctrl with the character 0x40 above it.
struct ControlKey {
  uint8_t byte;
  uint32_t keysym;
};
constexpr ControlKey kControlKeys[] = {
    {0x08, XKB_KEY_BackSpace}, {0x09, XKB_KEY_Tab},    {0x0A, XKB_KEY_Return},
    {0x0D, XKB_KEY_Return},    {0x1B, XKB_KEY_Escape}, {0x7F, XKB_KEY_Delete},
};

}  // namespace

PointerAction pointerActionOf(const QMSG& message, int32_t screenWidth, int32_t screenHeight) {
  PointerAction action;
  switch (message.msg) {
    case WM_MOUSEMOVE:
      action.kind = PointerAction::Kind::Move;
      break;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
      action.kind =
          message.msg == WM_BUTTON1DOWN ? PointerAction::Kind::Press : PointerAction::Kind::Release;
      action.button = 1;
      break;
    case WM_BUTTON2DOWN:
    case WM_BUTTON2UP:
      action.kind =
          message.msg == WM_BUTTON2DOWN ? PointerAction::Kind::Press : PointerAction::Kind::Release;
      action.button = 3;  // PM's second button is the right one
      break;
    default:
      return action;
  }
  // The point is two signed 16-bit halves: a point left of or below the
  // screen stays at the nearest edge instead of wrapping to the far one.
  const auto pmX = static_cast<int32_t>(static_cast<int16_t>(message.mp1 & 0xFFFF));
  const auto pmY = static_cast<int32_t>(static_cast<int16_t>(message.mp1 >> 16));
  action.x = toScreen(pmX, screenWidth);
  action.y = toScreen(flipRow(pmY, screenHeight), screenHeight);
  return action;
}

KeyAction KeyMessageDecoder::decode(uint32_t mp1, uint32_t mp2) {
  const auto flags = static_cast<uint16_t>(mp1 & 0xFFFF);
  const bool press = (flags & KC_KEYUP) == 0;
  const auto modifiers = static_cast<uint16_t>(flags & kModifierFlags);

  if (flags & KC_VIRTUALKEY) {
    const VirtualKeyRow* row = findVirtualKey(mp2 >> 16);
    if (row != nullptr && (row->keysym != 0 || row->button != 0)) {
      KeyAction action;
      action.kind = row->button != 0 ? KeyAction::Kind::Button : KeyAction::Kind::Key;
      action.press = press;
      action.keysym = row->keysym;
      action.button = row->button;
      action.modifiers = modifiers;
      return action;
    }
    // A code with no X key of its own yields to the character, if any.
  }
  if (flags & KC_CHAR) return character(press, modifiers, mp2 & 0xFFFF);
  return KeyAction{};
}

KeyAction KeyMessageDecoder::character(bool press, uint16_t modifiers, uint32_t character) {
  KeyAction action;
  action.press = press;
  action.modifiers = modifiers;

  char32_t cp = 0;
  if (character > 0xFF) {
    cp = character;  // a code point already: nothing to put together
  } else if (utf8_) {
    const auto byte = static_cast<uint8_t>(character);
    const std::optional<char32_t> done = press ? assembler_.press(byte) : assembler_.release(byte);
    if (!done) return KeyAction{};
    cp = *done;
  } else {
    cp = character;  // Latin-1: the byte is the code point
  }

  if (cp == 0) return KeyAction{};
  if (cp < 0x20 || cp == 0x7F) {
    for (const ControlKey& k : kControlKeys) {
      if (k.byte == cp) {
        action.kind = KeyAction::Kind::Key;
        action.keysym = k.keysym;
        return action;
      }
    }
    // Ctrl-A is 0x01, Ctrl-\ 0x1C: the character 0x40 above, lower case.
    char32_t base = cp + 0x40;
    if (base >= 'A' && base <= 'Z') base += 'a' - 'A';
    action.kind = KeyAction::Kind::Key;
    action.keysym = keysymOfCodePoint(base);
    action.modifiers |= KC_CTRL;
    action.text = true;
    return action;
  }
  action.kind = KeyAction::Kind::Key;
  action.keysym = keysymOfCodePoint(cp);
  action.text = true;
  return action;
}

}  // namespace os2::pm
