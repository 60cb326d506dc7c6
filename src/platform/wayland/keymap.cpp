/*
 * Builds an XKB keymap in memory and writes it out as text. A keysym's place in one append-only
 * list decides its keycode, and a hash map answers the reverse question, so add() has to update
 * both together. The table of modifier keys serves three places: the constructor gives its keysyms
 * their keys, modifiersOf() reads the masks, and text() writes the matching modifier and action
 * lines.
 */
#include "platform/wayland/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdio>

#include "platform/pm/virtual_keys.h"

namespace os2::wayland {
namespace {

struct ModifierKey {
  uint32_t keysym;
  const char* modifier;  // the real modifier it sets
  uint32_t mask;
};
constexpr ModifierKey kModifierKeys[] = {
    {XKB_KEY_Shift_L, "Shift", kShiftMask},
    {XKB_KEY_Control_L, "Control", kControlMask},
    {XKB_KEY_Alt_L, "Mod1", kMod1Mask},
    {XKB_KEY_ISO_Level3_Shift, "Mod5", kMod5Mask},
};

}  // namespace

// The modifier keys come first and so get keycodes 9 to 12; InputPlayer reads the codes of
// Shift_L, Control_L and Alt_L without checking that they exist. Space follows at 13, which puts
// 'A' (0x41) at 13 + 33 = 46. Keysyms of the virtual-key table that are already present keep their
// first keycode.
GeneratedKeymap::GeneratedKeymap() {
  for (const ModifierKey& m : kModifierKeys) add(m.keysym);
  for (uint32_t c = 0x20; c <= 0x7E; ++c) add(c);  // Latin-1 keysyms are the characters
  for (uint32_t k :
       {XKB_KEY_Return, XKB_KEY_Tab, XKB_KEY_BackSpace, XKB_KEY_Escape, XKB_KEY_Delete}) {
    add(k);
  }
  for (const pm::VirtualKeyRow& row : pm::kVirtualKeys) {
    if (row.keysym != 0) add(row.keysym);
  }
}

std::optional<uint32_t> GeneratedKeymap::keycodeOf(uint32_t keysym) const {
  auto it = keycodeOf_.find(keysym);
  if (it == keycodeOf_.end()) return std::nullopt;
  return it->second;
}

bool GeneratedKeymap::add(uint32_t keysym) {
  if (keycodeOf_.count(keysym) != 0) return true;
  // The compositor passes the map on as xkbcommon writes it, by names, and
  // a name that begins with a digit (3270_PA1) does not read back: the
  // client would drop the whole map.
  char name[64];
  // The length test lets the digits themselves through: the keysym of '3' has the one-character
  // name "3", while 3270_PA1 is longer and is refused.
  if (xkb_keysym_get_name(keysym, name, sizeof name) > 1 && name[0] >= '0' && name[0] <= '9') {
    return false;
  }
  // The first keysym gets 9 and the 247th gets 255; the next would be 256, so it is refused and
  // the map stays unchanged.
  const uint32_t code = kFirstKeycode + static_cast<uint32_t>(keysyms_.size());
  if (code > kLastKeycode) return false;
  keysyms_.push_back(keysym);
  keycodeOf_[keysym] = code;
  return true;
}

uint32_t GeneratedKeymap::modifiersOf(uint32_t keycode) const {
  // The lower bound is tested first because the unsigned subtraction would wrap for codes below 9.
  // Callers may ask about any code: heldModifiers() runs through 0 to 255.
  if (keycode < kFirstKeycode || keycode - kFirstKeycode >= keysyms_.size()) return 0;
  const uint32_t keysym = keysyms_[keycode - kFirstKeycode];
  for (const ModifierKey& m : kModifierKeys) {
    if (m.keysym == keysym) return m.mask;
  }
  return 0;
}

// Each keysym yields a keycode line and a symbol line, and a modifier key a modifier_map line too.
// 'A' at keycode 46 gives "<K46> = 46;" and "key <K46> { [ 0x00000041 ] };".
std::string GeneratedKeymap::text() const {
  std::string keycodes, symbols, modmaps;
  for (size_t i = 0; i < keysyms_.size(); ++i) {
    const uint32_t code = kFirstKeycode + static_cast<uint32_t>(i);
    // By value: some names (3270_PA1) do not parse as names, and a digit
    // alone would be taken for the digit's keysym.
    char name[16];
    std::snprintf(name, sizeof name, "0x%08x", keysyms_[i]);
    char line[160];
    std::snprintf(line, sizeof line, "    <K%u> = %u;\n", code, code);
    keycodes += line;
    std::snprintf(line, sizeof line, "    key <K%u> { [ %s ] };\n", code, name);
    symbols += line;
    for (const ModifierKey& m : kModifierKeys) {
      if (m.keysym == keysyms_[i]) {
        std::snprintf(line, sizeof line, "    modifier_map %s { <K%u> };\n", m.modifier, code);
        modmaps += line;
      }
    }
  }
  std::string compat;
  // Gives each modifier keysym the action that sets its modifier while held, such as
  // SetMods(modifiers=Shift) for Shift_L. Names are fine here, since none of the four begins with
  // a digit.
  for (const ModifierKey& m : kModifierKeys) {
    char name[64];
    xkb_keysym_get_name(m.keysym, name, sizeof name);
    compat += std::string("    interpret ") + name + " { action = SetMods(modifiers=" + m.modifier +
              "); };\n";
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"vrn\" {\n"
         "    minimum = 8;\n"
         "    maximum = 255;\n" +
         keycodes +
         "  };\n"
         "  xkb_types \"vrn\" {\n"
         "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
         "    type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
         "      level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
         "    type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2;\n"
         "      map[Lock] = Level2; level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; "
         "};\n"
         "  };\n"
         "  xkb_compatibility \"vrn\" {\n" +
         compat +
         "  };\n"
         "  xkb_symbols \"vrn\" {\n" +
         symbols + modmaps +
         "  };\n"
         "};\n";
}

}  // namespace os2::wayland
