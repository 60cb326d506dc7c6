// A window's pixels: the image an own window is drawn into, and its way to
// the X window.
//
// Ownership: the window's node (OwnNode::image) holds it, and so does every
// space drawing into it (as a pm::PixelSurface); a new size gets a new image
// and the old one is killed, as is the image of a window that is gone.
// Thread rules: it is drawn on by the window's thread; kill() may come from
// any thread (the reader, a destroy), after which flush puts nothing.
#ifndef VRN_PLATFORM_X11_WINDOW_IMAGE_H_
#define VRN_PLATFORM_X11_WINDOW_IMAGE_H_

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "vrnuser/platform/gpi.h"

namespace os2::x11 {

// A window's pixels: 32-bit pels, top row first, put to the window (ZPixmap)
// after each drawing call.
class WindowImage final : public pm::PixelSurface {
 public:
  WindowImage(xcb_connection_t* c, xcb_window_t xid, xcb_gcontext_t gc, uint8_t depth,
              int32_t width, int32_t height);
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  uint32_t* pixels() override { return pels_.data(); }
  int32_t stride() const override { return width_; }
  void flush(const RECTL& rect) override;
  // Puts the part `rect` (PM coordinates) of the image to the window.
  void put(const RECTL& rect);
  void kill() { dead_ = true; }  // the window is gone

 private:
  xcb_connection_t* c_;
  xcb_window_t xid_;
  xcb_gcontext_t gc_;
  uint8_t depth_;
  int32_t width_, height_;
  std::vector<uint32_t> pels_;
  std::atomic<bool> dead_{false};
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_WINDOW_IMAGE_H_
