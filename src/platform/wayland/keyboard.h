// The virtual keyboard of one playback (zwp_virtual_keyboard_v1): made on
// the seat when the playback begins, given the playback's keymap
// (keymap.h), and destroyed when it ends.
//
// A keymap sent to the compositor reaches the client with the focus only
// when the seat takes this keyboard for its own, and a key sent right after
// a new keymap is lost by most clients: so every keymap is followed by the
// current modifiers (which makes the seat take the keyboard and pass the map
// on), and the next key waits until kKeymapSettle has passed since. That
// wait stands in the playback's pace for one played message.
//
// Thread safety: one thread at a time (the playing thread); proxies are made
// and destroyed with the connection's lock held, which the caller passes.
#ifndef VRN_PLATFORM_WAYLAND_KEYBOARD_H_
#define VRN_PLATFORM_WAYLAND_KEYBOARD_H_

#include <chrono>
#include <cstdint>
#include <string>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct wl_seat;

namespace os2::wayland {

class GeneratedKeymap;

class VirtualKeyboard {
 public:
  static constexpr std::chrono::milliseconds kKeymapSettle{20};

  // With the connection's lock held.
  VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat);
  ~VirtualKeyboard();  // with the connection's lock held
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Sends the keymap, then the modifiers; false when it cannot be put in
  // shared memory (`why` says why).
  bool sendKeymap(const GeneratedKeymap& keymap, std::string* why);
  // A key (XKB keycode) goes down or up; waits first for the keymap to
  // settle.
  void key(uint32_t keycode, bool down);
  void modifiers(uint32_t depressed);
  // When the last keymap was sent.
  std::chrono::steady_clock::time_point keymapSent() const { return keymapSent_; }

 private:
  zwp_virtual_keyboard_v1* keyboard_;
  uint32_t depressed_ = 0;
  std::chrono::steady_clock::time_point keymapSent_{};
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_KEYBOARD_H_
