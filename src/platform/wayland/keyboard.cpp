/*
 * Feeds one virtual keyboard of the compositor. sendKeymap() writes the map's text into an
 * anonymous memory file and passes its descriptor on; key() and modifiers() turn into one request
 * each. Two fields tie the calls together: the time of the last map, which key() waits on, and the
 * last modifier mask, which each new map is followed by. A map has to be sent before the first
 * key.
 */
#include "platform/wayland/keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/wayland/keymap.h"
#include "platform/wayland/protocols/virtual-keyboard.h"

namespace os2::wayland {
namespace {

constexpr uint32_t kKeymapFormatXkbV1 = 1;  // wl_keyboard's keymap format
constexpr uint32_t kPressed = 1, kReleased = 0;

// Milliseconds of the steady clock cut to 32 bits, so the value wraps after about 49.7 days.
uint32_t nowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat)
    : keyboard_(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat)) {}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
}

bool VirtualKeyboard::sendKeymap(const GeneratedKeymap& keymap, std::string* why) {
  const std::string text = keymap.text();
  const int fd = memfd_create("vrn-keymap", MFD_CLOEXEC);
  if (fd < 0) {
    *why = std::string("memfd_create: ") + std::strerror(errno);
    return false;
  }
  // With its terminating zero, as wl_keyboard's keymaps come.
  const size_t size = text.size() + 1;
  size_t done = 0;
  // write() may take only part of the text, so each pass goes on from `done`; an interrupted call
  // is simply repeated.
  while (done < size) {
    const ssize_t w = write(fd, text.c_str() + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *why = std::string("cannot write the keymap: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  // The request carries a copy of the descriptor.
  zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, static_cast<uint32_t>(size));
  close(fd);
  // Repeats the stored mask, so a map that grows while Shift is held does not drop Shift.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed_, 0, 0, 0);
  keymapSent_ = std::chrono::steady_clock::now();
  return true;
}

void VirtualKeyboard::key(uint32_t keycode, bool down) {
  // With a map sent at 100 ms, a key at 105 ms sleeps until 120 ms and one at 130 ms goes out at
  // once.
  const auto ready = keymapSent_ + kKeymapSettle;
  if (std::chrono::steady_clock::now() < ready) std::this_thread::sleep_until(ready);
  // The protocol speaks evdev codes: XKB's less 8.
  zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), keycode - 8, down ? kPressed : kReleased);
}

void VirtualKeyboard::modifiers(uint32_t depressed) {
  depressed_ = depressed;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
}

}  // namespace os2::wayland
