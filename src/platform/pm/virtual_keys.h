// PM's virtual keys as keysyms: the one table that says which X keysym (or
// which pointer button) a played virtual key becomes. X11 and the keymaps of
// Wayland compositors (xkbcommon) use the same keysyms.
//
// Every virtual key PM names from VK_BUTTON1 (0x01) to VK_ATTN (0x3C) has a
// row, in code order, so a code indexes the table directly; a code outside
// that range has no X counterpart and is not played. The choices that are
// not one-to-one:
//  - VK_BUTTON1..3 are the pointer's buttons, not keys: 1 is X button 1,
//    2 (PM's right button) is X button 3, 3 (the middle one) X button 2. A
//    key message of one of them presses or releases that button where the
//    pointer is.
//  - VK_SHIFT, VK_CTRL and VK_ALT stand for both keys of a pair in PM (the
//    right-hand ones differ only in their scan code, which a played message
//    does not carry); they are played as the left-hand keys.
//  - VK_NEWLINE (the main Enter key) and VK_ENTER (the keypad's) are both
//    Return: the text a keypad Enter sends depends on Num Lock in X, and the
//    key stands for "enter" in every script.
//  - VK_BREAK is Break (Ctrl with Pause on a PC keyboard), VK_SYSRQ Sys_Req
//    (Alt with Print); the keyboard's layout says which modifiers reach them.
//  - VK_EREOF, VK_PA1 and VK_ATTN are the 3270 keysyms of those keys; few
//    layouts have them, so they are usually bound to a spare keycode.
//  - VK_ENDDRAG ends a drag in PM and is not a key anywhere: it has no X
//    counterpart (keysym 0, button 0).
//
// Constant data; the checks below make a missing or misplaced row a build
// error.
#ifndef VRN_PLATFORM_PM_VIRTUAL_KEYS_H_
#define VRN_PLATFORM_PM_VIRTUAL_KEYS_H_

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace os2::pm {

struct VirtualKeyRow {
  uint16_t virtualKey;  // PM's VK_ code
  uint32_t keysym;      // X keysym, 0 when the row is a button or has no counterpart
  uint8_t button;       // X pointer button, 0 when the row is a key
};

inline constexpr uint16_t kFirstVirtualKey = 0x01;  // VK_BUTTON1
inline constexpr uint16_t kLastVirtualKey = 0x3C;   // VK_ATTN

inline constexpr std::array<VirtualKeyRow, kLastVirtualKey - kFirstVirtualKey + 1> kVirtualKeys = {{
    {0x01, 0, 1},  // VK_BUTTON1: the left button
    {0x02, 0, 3},  // VK_BUTTON2: PM's right button is X button 3
    {0x03, 0, 2},  // VK_BUTTON3: the middle button
    {0x04, XKB_KEY_Break, 0},
    {0x05, XKB_KEY_BackSpace, 0},
    {0x06, XKB_KEY_Tab, 0},
    {0x07, XKB_KEY_ISO_Left_Tab, 0},  // VK_BACKTAB: Shift with Tab
    {0x08, XKB_KEY_Return, 0},        // VK_NEWLINE
    {0x09, XKB_KEY_Shift_L, 0},
    {0x0A, XKB_KEY_Control_L, 0},
    {0x0B, XKB_KEY_Alt_L, 0},
    {0x0C, XKB_KEY_ISO_Level3_Shift, 0},  // VK_ALTGRAF
    {0x0D, XKB_KEY_Pause, 0},
    {0x0E, XKB_KEY_Caps_Lock, 0},
    {0x0F, XKB_KEY_Escape, 0},
    {0x10, XKB_KEY_space, 0},
    {0x11, XKB_KEY_Prior, 0},  // VK_PAGEUP
    {0x12, XKB_KEY_Next, 0},   // VK_PAGEDOWN
    {0x13, XKB_KEY_End, 0},
    {0x14, XKB_KEY_Home, 0},
    {0x15, XKB_KEY_Left, 0},
    {0x16, XKB_KEY_Up, 0},
    {0x17, XKB_KEY_Right, 0},
    {0x18, XKB_KEY_Down, 0},
    {0x19, XKB_KEY_Print, 0},  // VK_PRINTSCRN
    {0x1A, XKB_KEY_Insert, 0},
    {0x1B, XKB_KEY_Delete, 0},
    {0x1C, XKB_KEY_Scroll_Lock, 0},
    {0x1D, XKB_KEY_Num_Lock, 0},
    {0x1E, XKB_KEY_Return, 0},  // VK_ENTER
    {0x1F, XKB_KEY_Sys_Req, 0},
    {0x20, XKB_KEY_F1, 0},
    {0x21, XKB_KEY_F2, 0},
    {0x22, XKB_KEY_F3, 0},
    {0x23, XKB_KEY_F4, 0},
    {0x24, XKB_KEY_F5, 0},
    {0x25, XKB_KEY_F6, 0},
    {0x26, XKB_KEY_F7, 0},
    {0x27, XKB_KEY_F8, 0},
    {0x28, XKB_KEY_F9, 0},
    {0x29, XKB_KEY_F10, 0},
    {0x2A, XKB_KEY_F11, 0},
    {0x2B, XKB_KEY_F12, 0},
    {0x2C, XKB_KEY_F13, 0},
    {0x2D, XKB_KEY_F14, 0},
    {0x2E, XKB_KEY_F15, 0},
    {0x2F, XKB_KEY_F16, 0},
    {0x30, XKB_KEY_F17, 0},
    {0x31, XKB_KEY_F18, 0},
    {0x32, XKB_KEY_F19, 0},
    {0x33, XKB_KEY_F20, 0},
    {0x34, XKB_KEY_F21, 0},
    {0x35, XKB_KEY_F22, 0},
    {0x36, XKB_KEY_F23, 0},
    {0x37, XKB_KEY_F24, 0},
    {0x38, 0, 0},  // VK_ENDDRAG: no key, no button
    {0x39, XKB_KEY_Clear, 0},
    {0x3A, XKB_KEY_3270_EraseEOF, 0},  // VK_EREOF
    {0x3B, XKB_KEY_3270_PA1, 0},
    {0x3C, XKB_KEY_3270_Attn, 0},
}};

// The row of a virtual key, or null for a code PM does not name.
constexpr const VirtualKeyRow* findVirtualKey(uint32_t virtualKey) {
  if (virtualKey < kFirstVirtualKey || virtualKey > kLastVirtualKey) return nullptr;
  return &kVirtualKeys[virtualKey - kFirstVirtualKey];
}

namespace vkrow {
// Row i holds code kFirstVirtualKey + i, so the lookup above is an index.
constexpr bool inCodeOrder() {
  for (size_t i = 0; i < kVirtualKeys.size(); ++i) {
    if (kVirtualKeys[i].virtualKey != kFirstVirtualKey + i) return false;
  }
  return true;
}
// A row is a key, a button, or (VK_ENDDRAG alone) neither; never both.
constexpr bool oneKindEach() {
  size_t neither = 0;
  for (const VirtualKeyRow& row : kVirtualKeys) {
    if (row.keysym != 0 && row.button != 0) return false;
    if (row.button > 3) return false;
    neither += row.keysym == 0 && row.button == 0 ? 1 : 0;
  }
  return neither == 1;
}
// The function keys are the keysyms F1..F24 in order.
constexpr bool functionKeysInOrder() {
  for (uint32_t n = 0; n < 24; ++n) {
    if (findVirtualKey(0x20 + n)->keysym != XKB_KEY_F1 + n) return false;
  }
  return true;
}
}  // namespace vkrow

static_assert(vkrow::inCodeOrder(), "one row per virtual key, in code order");
static_assert(vkrow::oneKindEach(), "a row is a key or a button; only VK_ENDDRAG is neither");
static_assert(vkrow::functionKeysInOrder(), "VK_F1..VK_F24 are F1..F24");
static_assert(findVirtualKey(0x00) == nullptr && findVirtualKey(0x3D) == nullptr);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_VIRTUAL_KEYS_H_
