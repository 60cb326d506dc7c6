// A top-level window's picture as the display shows it: what vrn-inspect
// draws its boxes on. PM has no single call for this (a program there blits
// from a screen presentation space); every window system answers it its own
// way: the X display with the window's image, the in-memory desktop with its
// windows drawn as plain boxes, a compositor without a capture protocol not
// at all.
//
// Thread safety: as every Win... call, from any thread.
#ifndef VRN_PLATFORM_PM_WINDOW_PIXELS_H_
#define VRN_PLATFORM_PM_WINDOW_PIXELS_H_

#include <cstdint>
#include <vector>

#include "vrnuser/platform/win.h"

namespace os2::pm {

// Pels 0x00RRGGBB, the top row first, `width` pels to a row.
struct WindowPixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pels;
};

enum class PixelsResult {
  kTaken,     // `pixels` holds the window's picture
  kNoPixels,  // the window system cannot give pixels (the window is there)
  kGone,      // the window went away, or was hidden, while it was read
};

// The picture of `hwnd` (a top-level window, or HWND_DESKTOP for the whole
// screen) on the installed window system, else the process's default one;
// without either, kNoPixels.
PixelsResult queryWindowPixels(HWND hwnd, WindowPixels* pixels);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_WINDOW_PIXELS_H_
