// The keymap a Wayland playback sends with its virtual keyboard: one key per
// keysym, each keysym on the first level of a key of its own, so that every
// character can be typed whatever the user's own layout is, and no level
// needs a modifier (a modifier the message asks for is held on top, and
// changes nothing but what the client reads as held).
//
// It starts with what every playback may need at once (printable ASCII, the
// keys of the virtual-key table, the modifier keys Shift_L, Control_L, Alt_L
// and ISO_Level3_Shift with the actions that set Shift, Control, Mod1 and
// Mod5) and grows by each other keysym the playback types; a keysym keeps
// its keycode for the whole playback, so a client that reads a key late
// reads it the same under any later version of the map. Keycodes run from 9
// to 255 (clients of X through XWayland know no higher ones).
//
// Keysyms whose names begin with a digit (3270_EraseEOF, 3270_PA1,
// 3270_Attn) are left out: xkbcommon writes a map by keysym names when the
// compositor passes it on, and such a name does not read back, so the
// client would drop the whole map.
//
// A plain value; one thread at a time.
#ifndef VRN_PLATFORM_WAYLAND_KEYMAP_H_
#define VRN_PLATFORM_WAYLAND_KEYMAP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace os2::wayland {

// The real modifiers' masks, as xkbcommon numbers them in every keymap.
constexpr uint32_t kShiftMask = 1u << 0;
constexpr uint32_t kControlMask = 1u << 2;
constexpr uint32_t kMod1Mask = 1u << 3;
constexpr uint32_t kMod5Mask = 1u << 7;

class GeneratedKeymap {
 public:
  static constexpr uint32_t kFirstKeycode = 9;
  static constexpr uint32_t kLastKeycode = 255;

  GeneratedKeymap();

  // The XKB keycode of `keysym`, nullopt when the map has none yet.
  std::optional<uint32_t> keycodeOf(uint32_t keysym) const;
  // Gives `keysym` a key; false when every keycode is taken, or for a
  // keysym whose name begins with a digit (the 3270 keys), which the map
  // cannot carry to clients.
  bool add(uint32_t keysym);
  // The real modifiers a key sets while held (0 for keys that set none).
  uint32_t modifiersOf(uint32_t keycode) const;

  // The map in XKB's text format (v1).
  std::string text() const;
  size_t size() const { return keysyms_.size(); }

 private:
  std::vector<uint32_t> keysyms_;  // index + kFirstKeycode is the keycode
  std::unordered_map<uint32_t, uint32_t> keycodeOf_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_KEYMAP_H_
