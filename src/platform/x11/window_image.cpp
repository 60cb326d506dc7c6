// A window's pixels and their way to the X window (see window_image.h).
#include "platform/x11/window_image.h"

#include <algorithm>

namespace os2::x11 {

// Holds a window's picture as width times height pels, zeroed at first, and copies parts of it to
// the X window. flush() sends nothing once the image is killed; otherwise put() clips the
// rectangle to the image, turns PM's upward y into X rows counted from the top, and sends the part
// in bands small enough for one request each.
WindowImage::WindowImage(xcb_connection_t* c, xcb_window_t xid, xcb_gcontext_t gc, uint8_t depth,
                         int32_t width, int32_t height)
    : c_(c),
      xid_(xid),
      gc_(gc),
      depth_(depth),
      width_(width),
      height_(height),
      pels_(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

void WindowImage::flush(const RECTL& rect) {
  if (!dead_) put(rect);
}

void WindowImage::put(const RECTL& rect) {
  // With height_ 100, yBottom 10 and yTop 30 become the X rows 70 up to, but not including, 90.
  const int32_t left = std::max(rect.xLeft, 0), right = std::min(rect.xRight, width_);
  const int32_t top = height_ - std::min(rect.yTop, height_);  // X rows
  const int32_t bottom = height_ - std::max(rect.yBottom, 0);
  if (left >= right || top >= bottom) return;
  const int32_t w = right - left;
  // One request holds at most the server's maximum (in 4-byte units), less
  // the request's own header.
  const uint64_t maxBytes = uint64_t{xcb_get_maximum_request_length(c_)} * 4 - 64;
  const int32_t rowsPerPut =
      std::max<int32_t>(1, static_cast<int32_t>(maxBytes / (static_cast<uint64_t>(w) * 4)));
  std::vector<uint32_t> band;
  for (int32_t y = top; y < bottom; y += rowsPerPut) {
    const int32_t rows = std::min(rowsPerPut, bottom - y);
    band.resize(static_cast<size_t>(w) * static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
      // Rows lie width_ pels apart in the image but must follow each other without gaps in the
      // request, so each one is copied on its own.
      std::copy_n(pels_.data() + static_cast<size_t>(y + r) * width_ + left, w,
                  band.data() + static_cast<size_t>(r) * w);
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, xid_, gc_, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(rows), static_cast<int16_t>(left), static_cast<int16_t>(y),
                  0, depth_, static_cast<uint32_t>(band.size() * 4),
                  reinterpret_cast<const uint8_t*>(band.data()));
  }
  xcb_flush(c_);
}

}  // namespace os2::x11
