// Which X keys type a keysym: the key, and the modifier keys to hold with it.
//
// KeyLayout answers from an xkbcommon keymap alone (no display): it finds a
// key that has the keysym in the layout the keyboard is in now, lowest shift
// level first, then lowest keycode, and the modifiers that reach that level.
// The modifiers are checked against the keyboard's state (the modifiers
// locked now, those this playback already holds) with an xkb_state, so that
// Caps Lock or Num Lock do not change the text: the level's masks are tried
// as they are and with Shift toggled, and the first that gives the keysym
// is taken. Lock modifiers are never pressed to reach a level.
//
// The message's own modifiers (KC_SHIFT, KC_CTRL, KC_ALT) are held on top,
// except that for a character (`text`) Shift yields to the character: an
// upper-case letter comes out upper case whether or not Caps Lock is on,
// and Shift stays held only where it does not change the character
// ("shift-space" keeps it, a Shift flag on "a" does not make "A"). A key
// that is a modifier itself (Shift_L with KC_SHIFT) is not doubled by its
// own modifier key.
//
// KeyMapper is the display's side: the core keyboard's keymap read through
// xkbcommon-x11 (open also selects XKB's map and new-keyboard events on the
// connection: a client that speaks XKB hears of keymap changes through
// those only; Connection::keyboardMapChanges counts them), the device's
// locked modifiers and layout (XKB GetState),
// and keysyms bound to spare keycodes (keycodes with no symbols) when no key
// has them. A binding puts the keysym on levels 1 and 2 of its key with
// ChangeKeyboardMapping and reloads the keymap; it stays until unbindAll
// (the end of the playback) puts NoSymbol back where the key still carries
// it. Bindings are never
// undone per key: a client that reads the map late would see a changed one.
// When the spare keycodes are used up, rebind gives a bound key another
// keysym, which its user does only once the key's last character is read.
//
// Ownership: KeyLayout holds a reference to its keymap; KeyMapper owns its
// context, keymap and bindings (its destructor unbinds what is still
// bound). Failures are answers: null / nullopt / false; a failed request
// never ends the process. One thread at a time.
#ifndef VRN_PLATFORM_X11_KEY_MAPPER_H_
#define VRN_PLATFORM_X11_KEY_MAPPER_H_

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os2::x11 {

// What decides the level a key gives, beside the key's own modifiers.
struct KeyboardState {
  xkb_mod_mask_t depressed = 0;  // real modifiers held (by this playback's keys)
  xkb_mod_mask_t locked = 0;     // real modifiers locked now (Caps Lock, Num Lock)
  xkb_layout_index_t baseLayout = 0;
  xkb_layout_index_t latchedLayout = 0;
  xkb_layout_index_t lockedLayout = 0;
};

// A key and the modifier keys to press before it (in this order) and
// release after it (in reverse).
struct Chord {
  xkb_keycode_t key = 0;
  std::vector<xkb_keycode_t> modifiers;
};

class KeyLayout {
 public:
  explicit KeyLayout(xkb_keymap* keymap);  // takes its own reference
  ~KeyLayout();
  KeyLayout(const KeyLayout&) = delete;
  KeyLayout& operator=(const KeyLayout&) = delete;

  // The chord that types `keysym` with the modifiers of `kcFlags` (KC_SHIFT,
  // KC_CTRL, KC_ALT), nullopt when no key of the current layout has it.
  std::optional<Chord> chordFor(uint32_t keysym, uint16_t kcFlags, bool text,
                                const KeyboardState& state) const;

  // The modifier keys that hold the modifiers of `kcFlags`, less those
  // already held (`depressed`); for a pointer button.
  std::vector<xkb_keycode_t> modifierKeysFor(uint16_t kcFlags, xkb_mod_mask_t depressed) const;

  // The real modifiers a key sets while it is held; 0 for keys that set
  // none and for lock keys (Caps Lock sets Lock only by locking it).
  xkb_mod_mask_t modifiersOf(xkb_keycode_t key) const;

  // Keycodes that have no symbol in any layout: free for bindings.
  std::vector<xkb_keycode_t> spareKeys() const;

  xkb_keymap* keymap() const { return keymap_; }

 private:
  xkb_mod_mask_t flagModifiers(uint16_t kcFlags) const;
  std::vector<xkb_keycode_t> keysForModifiers(xkb_mod_mask_t mods) const;

  xkb_keymap* keymap_;
  std::array<xkb_mod_mask_t, 256> modifiersOf_{};
  std::array<xkb_keycode_t, 8> keyForModifier_{};  // by real modifier bit; 0: none
  xkb_mod_mask_t shift_ = 0, control_ = 0, alt_ = 0;
};

class KeyMapper {
 public:
  // The core keyboard of `connection` (which must outlive the mapper).
  // Null when the display has no usable XKB; `why` says so.
  static std::unique_ptr<KeyMapper> open(xcb_connection_t* connection, std::string* why);
  ~KeyMapper();
  KeyMapper(const KeyMapper&) = delete;
  KeyMapper& operator=(const KeyMapper&) = delete;

  const KeyLayout& layout() const { return *layout_; }

  // Reads the keymap again; false (and the old one kept) when it cannot be.
  bool refresh();

  // The device's locked modifiers and layout now (`depressed` is left 0);
  // false when the display does not answer.
  bool readState(KeyboardState* state) const;

  // A spare keycode not bound yet, nullopt when none is left.
  std::optional<xkb_keycode_t> spareKey() const;
  // Binds `keysym` to the spare `key` and reloads the keymap; false when the
  // server refused the change or the keymap does not show it.
  bool bind(xkb_keycode_t key, uint32_t keysym);
  // Puts `keysym` on a key this mapper bound before, in place of the one it
  // carries; false when the key is not ours, another client has rewritten
  // it, or the keymap does not show the change. The caller makes sure that
  // the key's last character has been read.
  bool rebind(xkb_keycode_t key, uint32_t keysym);
  // Puts NoSymbol back on every key this mapper bound that still carries
  // its keysym (another client may have rewritten the map meanwhile).
  void unbindAll();
  // Unbinds a key bound for a playback (a killed player's binding, or one of
  // this mapper's), if it still carries that keysym.
  void unbindLeftover(xkb_keycode_t key, uint32_t keysym);

  struct Binding {
    xkb_keycode_t key;
    uint32_t keysym;
  };
  const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  KeyMapper() = default;
  bool setKeysym(xkb_keycode_t key, uint32_t keysym);
  // Whether the keymap read last has `keysym` on the first level of `key`.
  bool carries(xkb_keycode_t key, uint32_t keysym) const;

  xcb_connection_t* c_ = nullptr;
  int32_t device_ = -1;
  xkb_context* context_ = nullptr;
  std::unique_ptr<KeyLayout> layout_;
  std::vector<Binding> bindings_;
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_KEY_MAPPER_H_
