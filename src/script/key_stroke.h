// KeyStroke: one key as PM's character message (WM_CHAR) describes it, and
// the key strings scripts name keys with ("enter", "f1", "ctrl-s",
// "shift-tab", "up-alt-x").
//
// Key string syntax: zero or more modifier words ("shift", "alt", "ctrl",
// "up", "down", any case), each followed by "-", then one key name: a name of
// keyNameTable (any case) or any single character, kept as written. A "-" at
// the start of what is left is part of the key name, so "-" is the hyphen and
// "shift--" a shifted hyphen.
//
// A KeyStroke is a plain value; it owns nothing. parse leaves the record as it
// was when it fails and never fails in any other way; format hands the caller
// a string it owns, or null. No operation reports anything. Distinct records
// may be used on different threads at once; the table is constant.
#ifndef VRN_SCRIPT_KEY_STROKE_H_
#define VRN_SCRIPT_KEY_STROKE_H_

#include <cstdint>
#include <memory>

namespace vrn::script {

// The library's own flag bit beside PM's KC_ bits: the key string named the
// transition ("up" or "down"); a record built from a received message always
// carries it.
constexpr uint16_t kKeyTransition = 0x8000;

struct KeyStroke {
  uint16_t flags = 0;       // KC_ bits, and kKeyTransition
  uint8_t scanCode = 0;     // valid with KC_SCANCODE
  uint16_t character = 0;   // valid with KC_CHAR
  uint16_t virtualKey = 0;  // valid with KC_VIRTUALKEY

  // Reads the zero-terminated key string (null counts as empty). True and
  // every field written when it is valid; false and nothing changed otherwise.
  bool parse(const char* keyString);

  // The key string of this record: the transition ("up-"/"down-") when the
  // record names one, then "shift-", "alt-", "ctrl-" as set, then the name of
  // the last table row that describes the key. Null when no row does.
  std::unique_ptr<char[]> format() const;

  // Whether the two records name the same key: the same Shift, Ctrl and Alt
  // (and key-up, when both name a transition), and the same virtual key,
  // character or scan code, by the strongest kind both carry.
  bool matches(const KeyStroke& other) const;

  // Fills the record from the parameters of a WM_CHAR message. The repeat
  // count (bits 16 to 23 of mp1) is not kept.
  void fromCharMessage(uint32_t mp1, uint32_t mp2);
};

}  // namespace vrn::script

#endif  // VRN_SCRIPT_KEY_STROKE_H_
