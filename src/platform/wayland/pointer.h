// The virtual pointer of a Wayland backend (zwlr_virtual_pointer_v1): made
// at the first need and kept until the backend goes, never one per click
// (sway 1.7 has crashed when a virtual pointer was destroyed right after a
// click). Motion is absolute over the layout's extent; buttons are evdev's.
//
// Thread safety: the caller holds the connection's lock.
#ifndef VRN_PLATFORM_WAYLAND_POINTER_H_
#define VRN_PLATFORM_WAYLAND_POINTER_H_

#include <cstdint>

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct wl_seat;

namespace os2::wayland {

struct Extent;

class VirtualPointer {
 public:
  VirtualPointer(zwlr_virtual_pointer_manager_v1* manager, wl_seat* seat);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // To (x, y) of the layout (origin top left), clamped to it.
  void moveTo(int32_t x, int32_t y, const Extent& extent);
  // X's button numbers: 1 left, 2 middle, 3 right.
  void button(uint8_t xButton, bool down);

 private:
  zwlr_virtual_pointer_v1* pointer_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_POINTER_H_
