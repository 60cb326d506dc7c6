// The key name table: the 122 key names a key string may end in, with the
// values of PM's character message for each. Window-system data (scan codes,
// flags and virtual keys of PM's keyboard), so it lives here, below both the
// key strings of scripts and the backends that turn messages into keys.
//
// The rows stand in ascending order of their names' bytes (compared unsigned,
// a name that is a prefix of another first); KeyStroke::parse finds a name by
// binary search, so the order is checked at compile time and a row added out
// of place does not build. KeyStroke::format visits the rows from the last to
// the first: where two rows describe the same key, the later one gives the
// name (the digits' word names, the right-hand shift keys).
//
// Constant data, shared by every thread without a lock.
#ifndef VRN_PLATFORM_PM_KEY_NAMES_H_
#define VRN_PLATFORM_PM_KEY_NAMES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace os2::pm {

struct KeyName {
  std::string_view name;  // lower case
  uint16_t flags;         // KC_ bits the key carries by itself
  uint8_t scanCode;       // 0 unless flags has KC_SCANCODE
  uint16_t character;     // 0 unless flags has KC_CHAR
  uint16_t virtualKey;    // 0 unless flags has KC_VIRTUALKEY
};

namespace keyrow {
// The kinds of row, by the flags they carry.
constexpr uint16_t kChar = 0x0005;         // KC_CHAR | KC_SCANCODE
constexpr uint16_t kCharVirtual = 0x0007;  // KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE
constexpr uint16_t kVirtual = 0x0006;      // KC_VIRTUALKEY | KC_SCANCODE
constexpr uint16_t kAlt = 0x0026;          // KC_ALT | KC_VIRTUALKEY | KC_SCANCODE
constexpr uint16_t kCtrl = 0x0016;         // KC_CTRL | KC_VIRTUALKEY | KC_SCANCODE
constexpr uint16_t kShift = 0x000E;        // KC_SHIFT | KC_VIRTUALKEY | KC_SCANCODE
constexpr uint16_t kVirtualOnly = 0x0002;  // KC_VIRTUALKEY

constexpr KeyName ch(std::string_view n, uint16_t c, uint8_t scan) {
  return {n, kChar, scan, c, 0};
}
constexpr KeyName cv(std::string_view n, uint16_t c, uint16_t vk, uint8_t scan) {
  return {n, kCharVirtual, scan, c, vk};
}
constexpr KeyName vk(std::string_view n, uint16_t v, uint8_t scan, uint16_t flags = kVirtual) {
  return {n, flags, scan, 0, v};
}
constexpr KeyName vo(std::string_view n, uint16_t v) { return {n, kVirtualOnly, 0, 0, v}; }
}  // namespace keyrow

inline constexpr std::array<KeyName, 122> keyNameTable = {{
    keyrow::ch("0", 0x30, 0x0B),
    keyrow::ch("1", 0x31, 0x02),
    keyrow::ch("2", 0x32, 0x03),
    keyrow::ch("3", 0x33, 0x04),
    keyrow::ch("4", 0x34, 0x05),
    keyrow::ch("5", 0x35, 0x06),
    keyrow::ch("6", 0x36, 0x07),
    keyrow::ch("7", 0x37, 0x08),
    keyrow::ch("8", 0x38, 0x09),
    keyrow::ch("9", 0x39, 0x0A),
    keyrow::ch("a", 0x41, 0x1E),
    keyrow::vk("alt", 0x0B, 0x38, keyrow::kAlt),
    keyrow::vo("altgraf", 0x0C),
    keyrow::vo("attn", 0x3C),
    keyrow::ch("b", 0x42, 0x30),
    keyrow::ch("backquote", 0x60, 0x29),
    keyrow::ch("backslash", 0x5C, 0x2B),
    keyrow::cv("backspace", 0x08, 0x05, 0x0E),
    keyrow::vk("backtab", 0x07, 0x59, keyrow::kShift),
    keyrow::vk("break", 0x04, 0x6E, keyrow::kCtrl),
    keyrow::vo("button1", 0x01),
    keyrow::vo("button2", 0x02),
    keyrow::vo("button3", 0x03),
    keyrow::ch("c", 0x43, 0x2E),
    keyrow::vk("caps_lock", 0x0E, 0x3A),
    keyrow::vk("clear", 0x39, 0x76),
    keyrow::ch("comma", 0x2C, 0x33),
    keyrow::ch("d", 0x44, 0x20),
    keyrow::vk("delete", 0x1B, 0x69),
    keyrow::ch("double_quote", 0x22, 0x28),
    keyrow::vk("down_arrow", 0x18, 0x66),
    keyrow::ch("e", 0x45, 0x12),
    keyrow::ch("eight", 0x38, 0x09),
    keyrow::vk("end", 0x13, 0x65),
    keyrow::vo("enddrag", 0x38),
    keyrow::cv("enter", 0x0D, 0x1E, 0x1C),
    keyrow::ch("equal", 0x3D, 0x0D),
    keyrow::vk("eraseeof", 0x3A, 0x6D),
    keyrow::vk("esc", 0x0F, 0x01),
    keyrow::ch("f", 0x46, 0x21),
    keyrow::vk("f1", 0x20, 0x3B),
    keyrow::vk("f10", 0x29, 0x44),
    keyrow::vk("f11", 0x2A, 0x57),
    keyrow::vk("f12", 0x2B, 0x58),
    keyrow::vk("f13", 0x2C, 0x81),
    keyrow::vk("f14", 0x2D, 0x82),
    keyrow::vk("f15", 0x2E, 0x83),
    keyrow::vk("f16", 0x2F, 0x89),
    keyrow::vk("f17", 0x30, 0x8A),
    keyrow::vk("f18", 0x31, 0x8B),
    keyrow::vk("f19", 0x32, 0x8C),
    keyrow::vk("f2", 0x21, 0x3C),
    keyrow::vk("f20", 0x33, 0x8D),
    keyrow::vk("f21", 0x34, 0x8E),
    keyrow::vk("f22", 0x35, 0x8F),
    keyrow::vk("f23", 0x36, 0x6A),
    keyrow::vk("f24", 0x37, 0x6B),
    keyrow::vk("f3", 0x22, 0x3D),
    keyrow::vk("f4", 0x23, 0x3E),
    keyrow::vk("f5", 0x24, 0x3F),
    keyrow::vk("f6", 0x25, 0x40),
    keyrow::vk("f7", 0x26, 0x41),
    keyrow::vk("f8", 0x27, 0x42),
    keyrow::vk("f9", 0x28, 0x43),
    keyrow::ch("five", 0x35, 0x06),
    keyrow::ch("four", 0x34, 0x05),
    keyrow::ch("g", 0x47, 0x22),
    keyrow::ch("h", 0x48, 0x23),
    keyrow::vk("home", 0x14, 0x60),
    keyrow::ch("i", 0x49, 0x17),
    keyrow::vk("insert", 0x1A, 0x68),
    keyrow::ch("j", 0x4A, 0x24),
    keyrow::ch("k", 0x4B, 0x25),
    keyrow::ch("l", 0x4C, 0x26),
    keyrow::vk("l_alt", 0x0B, 0x38, keyrow::kAlt),
    keyrow::ch("l_bracket", 0x5B, 0x1A),
    keyrow::vk("l_ctrl", 0x0A, 0x1D, keyrow::kCtrl),
    keyrow::vk("l_shift", 0x09, 0x2A, keyrow::kShift),
    keyrow::vk("left_arrow", 0x15, 0x63),
    keyrow::ch("m", 0x4D, 0x32),
    keyrow::ch("minus", 0x2D, 0x0C),
    keyrow::ch("n", 0x4E, 0x31),
    keyrow::vo("newline", 0x08),
    keyrow::ch("nine", 0x39, 0x0A),
    keyrow::vk("numlock", 0x1D, 0x45),
    keyrow::ch("o", 0x4F, 0x18),
    keyrow::ch("one", 0x31, 0x02),
    keyrow::ch("p", 0x50, 0x19),
    keyrow::vk("pa1", 0x3B, 0x80),
    keyrow::vk("page_down", 0x12, 0x67),
    keyrow::vk("page_up", 0x11, 0x62),
    keyrow::vk("pause", 0x0D, 0x5F),
    keyrow::ch("period", 0x2E, 0x34),
    keyrow::vk("print_screen", 0x19, 0x5D),
    keyrow::ch("q", 0x51, 0x10),
    keyrow::ch("quote", 0x27, 0x28),
    keyrow::ch("r", 0x52, 0x13),
    keyrow::vk("r_alt", 0x0B, 0x5E, keyrow::kAlt),
    keyrow::ch("r_bracket", 0x5D, 0x1B),
    keyrow::vk("r_ctrl", 0x0A, 0x5B, keyrow::kCtrl),
    keyrow::vk("r_shift", 0x09, 0x36, keyrow::kShift),
    keyrow::vk("right_arrow", 0x17, 0x64),
    keyrow::ch("s", 0x53, 0x1F),
    keyrow::vk("scrllock", 0x1C, 0x46),
    keyrow::ch("semicolon", 0x3B, 0x27),
    keyrow::ch("seven", 0x37, 0x08),
    keyrow::ch("six", 0x36, 0x07),
    keyrow::ch("slash", 0x2F, 0x35),
    keyrow::cv("space", 0x20, 0x10, 0x39),
    keyrow::vk("sysrq", 0x1F, 0x54, keyrow::kCtrl),
    keyrow::ch("t", 0x54, 0x14),
    keyrow::cv("tab", 0x09, 0x06, 0x0F),
    keyrow::ch("three", 0x33, 0x04),
    keyrow::ch("two", 0x32, 0x03),
    keyrow::ch("u", 0x55, 0x16),
    keyrow::vk("up_arrow", 0x16, 0x61),
    keyrow::ch("v", 0x56, 0x2F),
    keyrow::ch("w", 0x57, 0x11),
    keyrow::ch("x", 0x58, 0x2D),
    keyrow::ch("y", 0x59, 0x15),
    keyrow::ch("z", 0x5A, 0x2C),
    keyrow::ch("zero", 0x30, 0x0B),
}};

// Byte order of two names, the bytes taken unsigned.
constexpr int compareKeyNames(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace keyrow {
constexpr bool strictlyAscending() {
  for (size_t i = 1; i < keyNameTable.size(); ++i) {
    if (compareKeyNames(keyNameTable[i - 1].name, keyNameTable[i].name) >= 0) return false;
  }
  return true;
}
constexpr bool lowerCase() {
  for (const KeyName& row : keyNameTable) {
    for (char c : row.name) {
      if (c >= 'A' && c <= 'Z') return false;
    }
  }
  return true;
}
// A row carries no value its flags do not announce.
constexpr bool valuesMatchFlags() {
  for (const KeyName& row : keyNameTable) {
    if (!(row.flags & 0x0001) && row.character != 0) return false;
    if (!(row.flags & 0x0002) && row.virtualKey != 0) return false;
    if (!(row.flags & 0x0004) && row.scanCode != 0) return false;
  }
  return true;
}
constexpr size_t rowsWithFlags(uint16_t flags) {
  size_t n = 0;
  for (const KeyName& row : keyNameTable) n += row.flags == flags ? 1 : 0;
  return n;
}
}  // namespace keyrow

static_assert(keyNameTable.size() == 122, "the key name table has 122 rows");
static_assert(keyrow::strictlyAscending(), "key names must stand in ascending byte order");
static_assert(keyrow::lowerCase(), "key names are lower case");
static_assert(keyrow::valuesMatchFlags(), "a row's values must match its flags");
static_assert(keyrow::rowsWithFlags(keyrow::kChar) == 58, "58 character keys");
static_assert(keyrow::rowsWithFlags(keyrow::kCharVirtual) == 4, "4 keys with both halves");
static_assert(keyrow::rowsWithFlags(keyrow::kVirtual) == 43, "43 virtual keys with scan code");
static_assert(keyrow::rowsWithFlags(keyrow::kAlt) + keyrow::rowsWithFlags(keyrow::kCtrl) +
                      keyrow::rowsWithFlags(keyrow::kShift) ==
                  10,
              "10 keys with a shift-state bit of their own");
static_assert(keyrow::rowsWithFlags(keyrow::kVirtualOnly) == 7, "7 virtual keys only");

// The index of the row named exactly `name` (bytes as they are, no case
// folding), or keyNameTable.size() when there is none.
constexpr size_t keyNameIndex(std::string_view name) {
  size_t lo = 0, hi = keyNameTable.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = compareKeyNames(keyNameTable[mid].name, name);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return keyNameTable.size();
}

// The row named exactly `name`, or null.
inline const KeyName* findKeyName(std::string_view name) {
  const size_t i = keyNameIndex(name);
  return i < keyNameTable.size() ? &keyNameTable[i] : nullptr;
}

static_assert(keyNameTable[keyNameIndex("enter")].virtualKey == 0x1E);
static_assert(keyNameIndex("zero") == keyNameTable.size() - 1);
static_assert(keyNameIndex("0") == 0);
static_assert(keyNameIndex("l_alt") == 74);
static_assert(keyNameIndex("Enter") == keyNameTable.size());
static_assert(keyNameIndex("") == keyNameTable.size());

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_KEY_NAMES_H_
