// The picture of a window, from whichever window system the process has
// (see window_pixels.h).
#include "platform/pm/window_pixels.h"

#include "platform/pm/backend.h"

namespace os2::pm {

PixelsResult WindowSystem::windowPixels(HWND, WindowPixels*) { return PixelsResult::kNoPixels; }

PixelsResult queryWindowPixels(HWND hwnd, WindowPixels* pixels) {
  return dispatchWindowCall(PixelsResult::kNoPixels, PMERR_NOT_IMPLEMENTED,
                            [&](WindowSystem& ws) { return ws.windowPixels(hwnd, pixels); });
}

}  // namespace os2::pm
