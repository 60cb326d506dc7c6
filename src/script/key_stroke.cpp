#include "script/key_stroke.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/pm/key_names.h"
#include "vrnuser/foundation/text_string.h"
#include "vrnuser/platform/win.h"

namespace vrn::script {

namespace {

using os2::KC_ALT;
using os2::KC_CHAR;
using os2::KC_CTRL;
using os2::KC_KEYUP;
using os2::KC_SCANCODE;
using os2::KC_SHIFT;
using os2::KC_VIRTUALKEY;
using os2::pm::findKeyName;
using os2::pm::KeyName;
using os2::pm::keyNameTable;

struct ModifierWord {
  std::string_view word;
  uint16_t bits;
};
constexpr ModifierWord kModifierWords[] = {
    {"shift", KC_SHIFT},      {"alt", KC_ALT}, {"ctrl", KC_CTRL}, {"up", kKeyTransition | KC_KEYUP},
    {"down", kKeyTransition},
};
static_assert(std::size(kModifierWords) == 5);

constexpr char kSeparator[] = "-";

// The bits a modifier word adds, or false when `word` (already lower case) is
// none of the five.
bool modifierBits(std::string_view word, uint16_t& bits) {
  for (const ModifierWord& m : kModifierWords) {
    if (m.word == word) {
      bits = m.bits;
      return true;
    }
  }
  return false;
}

}  // namespace

bool KeyStroke::parse(const char* keyString) {
  TextString rest(keyString);
  uint16_t collected = 0;

  for (unsigned p = rest.pos(kSeparator, 1); p > 1; p = rest.pos(kSeparator, 1)) {
    TextString word = TextString::left(rest, static_cast<int>(p - 1), ' ');
    word.lower();
    rest.substr(p + 1, -1, ' ');
    uint16_t bits = 0;
    if (!modifierBits(static_cast<const char*>(word), bits)) return false;
    collected |= bits;
  }

  const std::string_view asWritten = static_cast<const char*>(rest);
  if (asWritten.empty()) return false;
  const bool oneCharacter = asWritten.size() == 1;
  // The character as written, before the name is folded for the lookup: "A"
  // types an upper-case letter, "a" a lower-case one.
  const auto written = static_cast<unsigned char>(asWritten[0]);

  rest.lower();
  const KeyName* row = findKeyName(static_cast<const char*>(rest));
  if (row != nullptr) {
    flags = collected | row->flags;
    character = oneCharacter ? written : row->character;
    scanCode = row->scanCode;
    virtualKey = row->virtualKey;
    return true;
  }
  if (oneCharacter) {
    flags = collected | KC_CHAR;
    character = written;
    scanCode = 0;
    virtualKey = 0;
    return true;
  }
  return false;
}

std::unique_ptr<char[]> KeyStroke::format() const {
  const KeyName* found = nullptr;
  for (auto row = keyNameTable.rbegin(); row != keyNameTable.rend(); ++row) {
    const uint16_t common = flags & row->flags;
    if (((common & KC_VIRTUALKEY) && virtualKey == row->virtualKey) ||
        ((common & KC_CHAR) && character == row->character) ||
        ((common & KC_SCANCODE) && scanCode == row->scanCode)) {
      found = &*row;
      break;
    }
  }
  if (found == nullptr) return nullptr;

  std::string text;
  if (flags & kKeyTransition) text += (flags & KC_KEYUP) ? "up-" : "down-";
  if (flags & KC_SHIFT) text += "shift-";
  if (flags & KC_ALT) text += "alt-";
  if (flags & KC_CTRL) text += "ctrl-";
  text += found->name;

  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

bool KeyStroke::matches(const KeyStroke& other) const {
  const uint16_t common = flags & other.flags;
  uint16_t compared = KC_SHIFT | KC_CTRL | KC_ALT;
  if (common & kKeyTransition) compared |= KC_KEYUP;
  if ((flags ^ other.flags) & compared) return false;

  if (common & KC_VIRTUALKEY) return virtualKey == other.virtualKey;
  if (common & KC_CHAR) return character == other.character;
  if (common & KC_SCANCODE) return scanCode == other.scanCode;
  return false;
}

void KeyStroke::fromCharMessage(uint32_t mp1, uint32_t mp2) {
  flags = static_cast<uint16_t>(mp1 & 0xFFFF) | kKeyTransition;
  scanCode = static_cast<uint8_t>(mp1 >> 24);
  character = static_cast<uint16_t>(mp2 & 0xFFFF);
  virtualKey = static_cast<uint16_t>(mp2 >> 16);
}

}  // namespace vrn::script
