// A top-level window's picture from the display: GetImage of the window for
// the part of it that lies on the screen (the server answers BadMatch to a
// rectangle beyond the screen's edge), the rest left a neutral grey. Where
// another window covers it, a server without backing store answers what the
// screen shows there, as the root would.
//
// Pels are read by the visual's channel masks, so any 32-bit TrueColor
// layout and either byte order give 0x00RRGGBB; other pixel sizes answer
// kNoPixels rather than a guess.
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/atspi/accessibility_tree.h"
#include "platform/x11/x11_backend.h"
#include "vrnuser/platform/gpi.h"

namespace os2::x11 {
namespace {

using pm::PixelsResult;

// What is left where the window lies beyond the screen.
constexpr uint32_t kOffScreen = 0x7F7F7F;

struct Channels {
  uint32_t red, green, blue;
};

std::optional<Channels> channelsOf(const xcb_setup_t* setup, xcb_visualid_t visual) {
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
            v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
          return std::nullopt;
        }
        return Channels{v.data->red_mask, v.data->green_mask, v.data->blue_mask};
      }
    }
  }
  return std::nullopt;
}

// Bits per pixel and scan-line pad (bits) of images of `depth`; 0 for none.
std::pair<int, int> formatOf(const xcb_setup_t* setup, uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) return {f.data->bits_per_pixel, f.data->scanline_pad};
  }
  return {0, 0};
}

// The channel of `pel` under `mask`, scaled to 8 bits.
uint32_t channel(uint32_t pel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  return static_cast<uint32_t>((uint64_t{(pel & mask) >> shift} * 255 + max / 2) / max);
}

}  // namespace

pm::PixelsResult X11Backend::windowPixels(HWND hwnd, pm::WindowPixels* out) {
  if (out == nullptr) return PixelsResult::kNoPixels;
  xcb_window_t xid = 0;
  if (isOwn(hwnd)) {
    xid = ownXid(hwnd);
    if (xid == 0) return PixelsResult::kGone;
  } else {
    util::MutexLock lock(mu_);
    // Accessible objects and title bars are drawn inside other windows;
    // only X windows have pictures of their own.
    if (AccessibilityTree::isHandle(hwnd)) return PixelsResult::kNoPixels;
    std::optional<Target> t = resolve(hwnd);
    if (!t) return PixelsResult::kGone;
    if (t->titleBar) return PixelsResult::kNoPixels;
    xid = t->desktop ? conn_->root() : t->xid;
  }

  xcb_connection_t* c = conn_->raw();
  auto attributesCookie = xcb_get_window_attributes(c, xid);
  auto geometryCookie = xcb_get_geometry(c, xid);
  auto translateCookie = xcb_translate_coordinates(c, xid, conn_->root(), 0, 0);
  auto attributes = makeReply(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
  auto geometry = makeReply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  auto at = makeReply(xcb_translate_coordinates_reply(c, translateCookie, nullptr));
  if (!attributes || !geometry || !at || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return PixelsResult::kGone;
  }

  const int32_t width = geometry->width, height = geometry->height;
  // Held to a bitmap's limits, as every picture of the GPI is.
  if (width > kMaxBitmapSide || height > kMaxBitmapSide ||
      int64_t{width} * height * 4 > kMaxBitmapBytes) {
    return PixelsResult::kNoPixels;
  }
  const int32_t left = std::max<int32_t>(at->dst_x, 0), top = std::max<int32_t>(at->dst_y, 0);
  const int32_t right = std::min<int32_t>(at->dst_x + width, conn_->width());
  const int32_t bottom = std::min<int32_t>(at->dst_y + height, conn_->height());
  out->width = width;
  out->height = height;
  out->pels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kOffScreen);
  if (left >= right || top >= bottom) return PixelsResult::kTaken;  // wholly off the screen

  // The part on the screen, in the window's own coordinates.
  const int32_t dx = left - at->dst_x, dy = top - at->dst_y;
  const int32_t w = right - left, h = bottom - top;
  auto image = makeReply(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xid, static_cast<int16_t>(dx),
                                        static_cast<int16_t>(dy), static_cast<uint16_t>(w),
                                        static_cast<uint16_t>(h), ~uint32_t{0}),
                          nullptr));
  // Destroyed or unmapped since the questions above.
  if (!image) return PixelsResult::kGone;

  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_visualid_t visual = image->visual != 0 ? image->visual : attributes->visual;
  const std::optional<Channels> ch = channelsOf(setup, visual);
  const auto [bpp, pad] = formatOf(setup, image->depth);
  if (!ch || bpp != 32 || pad == 0) return PixelsResult::kNoPixels;
  const size_t stride = static_cast<size_t>((w * bpp + pad - 1) / pad * pad / 8);
  const size_t length = static_cast<size_t>(xcb_get_image_data_length(image.get()));
  if (length < stride * static_cast<size_t>(h)) return PixelsResult::kNoPixels;
  const uint8_t* data = xcb_get_image_data(image.get());
  const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = data + stride * static_cast<size_t>(y);
    uint32_t* to = out->pels.data() + static_cast<size_t>(y + dy) * width + dx;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* b = row + 4 * static_cast<size_t>(x);
      const uint32_t pel =
          msbFirst ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                   : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
      to[x] = channel(pel, ch->red) << 16 | channel(pel, ch->green) << 8 | channel(pel, ch->blue);
    }
  }
  return PixelsResult::kTaken;
}

}  // namespace os2::x11
