// What a playback holds down, the same for every display: keys and buttons
// pressed as chords (a key with the modifier keys pressed for it), counted
// per keycode, so that a modifier that two chords need is pressed once and
// let go when the last of them lets go.
//
// A player (the X11 injector, the Wayland player) names each chord by what
// it stands for (a keysym, or a button) and hands the keycodes; the class
// calls `send` only when a count goes from 0 to 1 (down) or from 1 to 0
// (up), in the order a keyboard would: the modifier keys before the key,
// and after it in reverse. takeAll gives what is still down, in press order,
// for the end of a playback, which lets go of it as the display needs.
//
// Keycodes are 8 bits (X keycodes; Wayland keymaps of ours stop at 255), X
// buttons are below 32. A plain value; one thread at a time (the playing
// thread).
#ifndef VRN_PLATFORM_PM_PRESSED_KEYS_H_
#define VRN_PLATFORM_PM_PRESSED_KEYS_H_

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace os2::pm {

class PressedKeys {
 public:
  // A key or button whose count went from 0 to 1 (`down`) or from 1 to 0.
  using Send = std::function<void(bool button, uint32_t code, bool down)>;
  struct Pressed {
    bool button;
    uint32_t code;
  };

  explicit PressedKeys(Send send) : send_(std::move(send)) {}

  // Whether the chord `id` (a keysym, or a button) is down by this playback.
  bool held(bool button, uint32_t id) const;
  // Whether this playback holds the key `code` down, by any chord.
  bool keyDown(uint32_t code) const { return code < keyOwners_.size() && keyOwners_[code] > 0; }

  // Presses the chord `id`: each of `modifiers`, then `code`. Nothing when it
  // is down already.
  void press(bool button, uint32_t id, uint32_t code, const std::vector<uint32_t>& modifiers);
  // Lets go of the chord `id`: `code`, then its modifiers in reverse. False
  // when this playback did not press it (nothing is sent).
  bool letGo(bool button, uint32_t id);

  // What is down, in press order, and forgets it all without sending.
  std::vector<Pressed> takeAll();

 private:
  struct Held {
    bool button;
    uint32_t id;
    uint32_t code;
    std::vector<uint32_t> modifiers;
  };
  uint16_t& owners(bool button, uint32_t code) {
    return button ? buttonOwners_[code % buttonOwners_.size()]
                  : keyOwners_[code % keyOwners_.size()];
  }
  void acquire(bool button, uint32_t code);
  void release(bool button, uint32_t code);

  Send send_;
  std::array<uint16_t, 256> keyOwners_{};
  std::array<uint16_t, 32> buttonOwners_{};
  std::vector<Pressed> order_;  // down now, in press order
  std::vector<Held> held_;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_PRESSED_KEYS_H_
