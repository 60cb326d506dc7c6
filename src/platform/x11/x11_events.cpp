#include "platform/x11/x11_events.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>

#include "platform/pm/key_names.h"
#include "platform/pm/virtual_keys.h"

namespace os2::x11 {
namespace {

constexpr uint16_t kShiftMask = 0x0001;    // ShiftMask
constexpr uint16_t kControlMask = 0x0004;  // ControlMask
constexpr uint16_t kMod1Mask = 0x0008;     // Mod1Mask: Alt on PC layouts

// Keys PM names by one virtual key that X tells apart: the right-hand
// modifiers and the keypad's Enter. The virtual key table plays the
// left-hand ones.
struct Alias {
  uint32_t keysym;
  uint16_t virtualKey;
};
constexpr std::array<Alias, 5> kAliases{{
    {XKB_KEY_Shift_R, 0x09},
    {XKB_KEY_Control_R, 0x0A},
    {XKB_KEY_Alt_R, 0x0B},
    {XKB_KEY_Meta_L, 0x0B},
    {XKB_KEY_KP_Enter, 0x1E},
}};

// PC scan codes of the main block, which the key name table shares.
constexpr uint8_t kLastMainBlockScan = 0x58;

uint8_t pcScan(uint8_t keycode) {
  return keycode > 8 && keycode - 8 <= kLastMainBlockScan ? static_cast<uint8_t>(keycode - 8) : 0;
}

// The virtual key of a keysym: a row of the playback's table (of two with the
// same keysym, the one a key name with a scan code stands for: Return is
// "enter", VK_ENTER), else an alias; 0 for none.
uint16_t virtualKeyOf(uint32_t keysym) {
  if (keysym == 0) return 0;
  uint16_t found = 0;
  for (const pm::VirtualKeyRow& row : pm::kVirtualKeys) {
    if (row.keysym != keysym) continue;
    for (const pm::KeyName& k : pm::keyNameTable) {
      if (k.virtualKey == row.virtualKey && (k.flags & KC_SCANCODE)) return row.virtualKey;
    }
    if (found == 0) found = row.virtualKey;
  }
  if (found != 0) return found;
  for (const Alias& a : kAliases) {
    if (a.keysym == keysym) return a.virtualKey;
  }
  return 0;
}

// The key name row of the key: by virtual key, else by character (letters
// stand upper case in the table); of several, the one with the key's own
// scan code, else the last.
const pm::KeyName* rowOf(uint16_t virtualKey, const std::string& text, uint8_t keycode) {
  const pm::KeyName* best = nullptr;
  uint16_t ch = 0;
  if (virtualKey == 0) {
    if (text.size() != 1) return nullptr;
    ch = static_cast<unsigned char>(text[0]);
    if (ch >= 'a' && ch <= 'z') ch = static_cast<uint16_t>(ch - 'a' + 'A');
  }
  for (const pm::KeyName& k : pm::keyNameTable) {
    if ((k.flags & KC_SCANCODE) == 0) continue;
    const bool match = virtualKey != 0 ? k.virtualKey == virtualKey
                                       : ((k.flags & KC_VIRTUALKEY) == 0 && k.character == ch);
    if (!match) continue;
    if (k.scanCode == pcScan(keycode) && pcScan(keycode) != 0) return &k;
    best = &k;
  }
  return best;
}

}  // namespace

uint16_t modifierFlags(uint16_t state) {
  uint16_t f = 0;
  if (state & kShiftMask) f |= KC_SHIFT;
  if (state & kControlMask) f |= KC_CTRL;
  if (state & kMod1Mask) f |= KC_ALT;
  return f;
}

MPARAM mouseFlags(uint16_t state) { return static_cast<MPARAM>(modifierFlags(state)) << 16; }

std::vector<PmMessage> keyMessages(const KeyFacts& key) {
  const uint16_t vk = virtualKeyOf(key.keysym);
  const pm::KeyName* row = rowOf(vk, key.text, key.keycode);
  const uint8_t scan = row != nullptr ? row->scanCode : pcScan(key.keycode);

  // The bytes typed: a key of the table that carries a character of its own
  // (Enter's carriage return) types that; other virtual keys type nothing.
  std::string typed;
  if (vk != 0) {
    if (row != nullptr && (row->flags & KC_CHAR))
      typed.assign(1, static_cast<char>(row->character));
  } else {
    typed = key.text;
  }
  if (vk == 0 && typed.empty() && scan == 0) return {};

  uint16_t flags = modifierFlags(key.state);
  if (scan != 0) flags |= KC_SCANCODE;
  if (vk != 0) flags |= KC_VIRTUALKEY;
  if (key.release) flags |= KC_KEYUP;
  if (key.repeat && !key.release) flags |= KC_PREVDOWN;
  if (key.lone && key.release) flags |= KC_LONEKEY;

  auto message = [&](uint16_t f, uint16_t ch) {
    const MPARAM mp1 = f | (MPARAM{1} << 16) | (static_cast<MPARAM>(scan) << 24);
    const MPARAM mp2 = ch | (static_cast<MPARAM>(vk) << 16);
    return PmMessage{WM_CHAR, mp1, mp2};
  };
  std::vector<PmMessage> out;
  if (key.release || typed.empty()) {
    const bool one = typed.size() == 1;
    out.push_back(
        message(one ? flags | KC_CHAR : flags, one ? static_cast<unsigned char>(typed[0]) : 0));
    return out;
  }
  for (char c : typed) out.push_back(message(flags | KC_CHAR, static_cast<unsigned char>(c)));
  return out;
}

uint32_t buttonMessage(uint8_t xButton, bool press, bool doubleClick) {
  // WM_BUTTONnDOWN, UP and DBLCLK are three apart per button, except button
  // 3's, which PM numbers after WM_BUTTON2DBLCLK.
  uint32_t base = 0;
  switch (xButton) {
    case 1:
      base = WM_BUTTON1DOWN;
      break;
    case 3:
      base = WM_BUTTON2DOWN;
      break;
    case 2:
      base = WM_BUTTON2DBLCLK + 1;  // WM_BUTTON3DOWN
      break;
    default:
      return 0;  // the wheel
  }
  if (!press) return base + 1;
  return doubleClick ? base + 2 : base;
}

}  // namespace os2::x11
