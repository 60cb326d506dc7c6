/*
 * Turns pointer moves and X button numbers into wlr virtual pointer requests, ending each move or
 * button change with a frame so that the compositor takes it as one complete event.
 */
#include "platform/wayland/pointer.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>

#include "platform/wayland/protocols/virtual-pointer.h"
#include "platform/wayland/registry.h"

namespace os2::wayland {
namespace {

// linux/input-event-codes.h
constexpr uint32_t kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;

uint32_t nowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

VirtualPointer::VirtualPointer(zwlr_virtual_pointer_manager_v1* manager, wl_seat* seat)
    : pointer_(zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat)) {}

VirtualPointer::~VirtualPointer() { zwlr_virtual_pointer_v1_destroy(pointer_); }

void VirtualPointer::moveTo(int32_t x, int32_t y, const Extent& extent) {
  // An empty extent would give clamp an upper bound below its lower one, which is undefined.
  if (extent.width <= 0 || extent.height <= 0) return;
  // The protocol counts from the extent's own corner: with extent.x -1920 and width 3840, x = 0
  // becomes 1920 and x = 5000 is clamped to 3839.
  const auto cx = static_cast<uint32_t>(std::clamp(x - extent.x, 0, extent.width - 1));
  const auto cy = static_cast<uint32_t>(std::clamp(y - extent.y, 0, extent.height - 1));
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, nowMs(), cx, cy,
                                          static_cast<uint32_t>(extent.width),
                                          static_cast<uint32_t>(extent.height));
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::button(uint8_t xButton, bool down) {
  // A number other than 2 or 3 is sent as the left button.
  const uint32_t code = xButton == 3 ? kBtnRight : xButton == 2 ? kBtnMiddle : kBtnLeft;
  zwlr_virtual_pointer_v1_button(pointer_, nowMs(), code, down ? 1 : 0);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

}  // namespace os2::wayland
