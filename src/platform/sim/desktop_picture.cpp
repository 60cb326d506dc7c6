// The in-memory desktop's picture of a window: its windows have no pixels of
// their own, so each visible one is drawn as a plain box, filled and edged,
// children over their parents and later siblings under earlier ones (the
// first child is the top of the z-order). A hidden window and its tree are
// not drawn, as they are not on the screen.
#include <algorithm>

#include "platform/sim/desktop_backend.h"
#include "vrnuser/platform/gpi.h"

namespace os2::sim {
namespace {

constexpr uint32_t kTopFill = 0xECECEC;  // the top-level's own area
constexpr uint32_t kBoxFill = 0xFFFFFF;
constexpr uint32_t kBoxEdge = 0x8C8C8C;

}  // namespace

pm::PixelsResult DesktopBackend::windowPixels(HWND hwnd, pm::WindowPixels* out) {
  Locked l(*this);
  Window* w = win(hwnd);
  if (out == nullptr) return pm::PixelsResult::kNoPixels;
  if (w == nullptr || !visible(hwnd)) return pm::PixelsResult::kGone;
  if (w->closesWhenCaptured) {
    destroyLocked(hwnd);
    return pm::PixelsResult::kGone;
  }
  // Held to a bitmap's limits, as every picture of the GPI is.
  if (w->width > kMaxBitmapSide || w->height > kMaxBitmapSide ||
      int64_t{w->width} * w->height * 4 > kMaxBitmapBytes) {
    return pm::PixelsResult::kNoPixels;
  }
  out->width = std::max(w->width, 0);
  out->height = std::max(w->height, 0);
  out->pels.assign(static_cast<size_t>(out->width) * static_cast<size_t>(out->height), kTopFill);
  const POINTL corner = origin(hwnd);
  paintBoxes(hwnd, POINTL{corner.x, corner.y + w->height}, *out);
  return pm::PixelsResult::kTaken;
}

void DesktopBackend::paintBoxes(HWND hwnd, POINTL top, pm::WindowPixels& pixels) {
  Window* w = win(hwnd);
  if (w == nullptr || !shownItself(hwnd, *w)) return;
  const POINTL corner = origin(hwnd);
  // Rows count down from the picture's top edge.
  const int64_t left = int64_t{corner.x} - top.x;
  const int64_t row0 = int64_t{top.y} - (int64_t{corner.y} + w->height);
  const int64_t right = left + w->width, row1 = row0 + w->height;
  // The top-level's own area is the picture's ground; its children are boxes.
  if (w->parent != HWND_DESKTOP) {
    const int64_t y1 = std::min<int64_t>(row1, pixels.height);
    const int64_t x1 = std::min<int64_t>(right, pixels.width);
    for (int64_t y = std::max<int64_t>(row0, 0); y < y1; ++y) {
      for (int64_t x = std::max<int64_t>(left, 0); x < x1; ++x) {
        const bool edge = x == left || x == right - 1 || y == row0 || y == row1 - 1;
        pixels.pels[static_cast<size_t>(y * pixels.width + x)] = edge ? kBoxEdge : kBoxFill;
      }
    }
  }
  const std::vector<HWND> children = presentChildren(*w);
  for (auto it = children.rbegin(); it != children.rend(); ++it) paintBoxes(*it, top, pixels);
}

}  // namespace os2::sim
