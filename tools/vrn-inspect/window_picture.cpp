#include "window_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/printable.h"
#include "platform/pm/window_pixels.h"
#include "vrnuser/platform/gpi.h"

namespace vrninspect {
namespace {

// A blank canvas is white: the boxes read on it as on a light window.
constexpr uint32_t kBlankCanvas = 0xFFFFFF;
constexpr double kLabelFontPx = 11;
constexpr int32_t kLabelPadX = 2, kLabelPadY = 1;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

void setColour(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

int64_t overlapArea(const PictureRect& a, const PictureRect& b) {
  const int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `r` moved inside a picture of `width` x `height` (its upper left corner
// wins where it is larger than the picture).
PictureRect inside(PictureRect r, int32_t width, int32_t height) {
  r.x = std::max(0, std::min(r.x, width - r.width));
  r.y = std::max(0, std::min(r.y, height - r.height));
  return r;
}

// Whether `r` lies beside `box`: touching it, or at most `reach` away.
bool beside(const PictureRect& r, const PictureRect& box, int32_t reach) {
  const int32_t gapX = std::max({box.x - (r.x + r.width), r.x - (box.x + box.width), 0});
  const int32_t gapY = std::max({box.y - (r.y + r.height), r.y - (box.y + box.height), 0});
  return gapX <= reach && gapY <= reach;
}

// Where a label of `w` x `h` may go beside `box`, best first: above its top
// left corner, inside it, below it, above its right end, inside its lower and
// right corners, to its left and right; then further down its left edge
// inside, a label's height at a time, for crowded corners.
std::vector<PictureRect> labelPlaces(const PictureRect& box, int32_t w, int32_t h) {
  const int32_t right = box.x + box.width - w, bottom = box.y + box.height;
  std::vector<PictureRect> places{{box.x, box.y - h, w, h},  {box.x, box.y, w, h},
                                  {box.x, bottom, w, h},     {right, box.y - h, w, h},
                                  {box.x, bottom - h, w, h}, {right, box.y, w, h},
                                  {box.x - w, box.y, w, h},  {box.x + box.width, box.y, w, h}};
  for (int32_t step = 1; step * h < box.height; ++step) {
    places.push_back({box.x, box.y + step * h, w, h});
    places.push_back({right, box.y + step * h, w, h});
  }
  return places;
}

// The first place of labelPlaces, moved inside the picture and still beside
// the box, that overlaps no label placed so far; where each one does, the one
// that overlaps least. Other boxes' outlines may be covered: a predictable
// place reads better than a wandering one.
PictureRect placeLabel(const PictureRect& box, int32_t w, int32_t h, int32_t width, int32_t height,
                       const std::vector<DrawnControl>& placed) {
  PictureRect best = inside(labelPlaces(box, w, h).front(), width, height);
  int64_t bestOverlap = -1;
  for (const PictureRect& candidate : labelPlaces(box, w, h)) {
    const PictureRect r = inside(candidate, width, height);
    if (!beside(r, box, h)) continue;
    int64_t overlap = 0;
    for (const DrawnControl& d : placed) overlap += overlapArea(r, d.label);
    if (overlap == 0) return r;
    if (bestOverlap < 0 || overlap < bestOverlap) {
      best = r;
      bestOverlap = overlap;
    }
  }
  return best;
}

// The window's pixels into a new image surface; a blank one when the window
// system has none. Null with `picture->blank` untouched when the window is gone.
Surface takePixels(const InspectedWindow& window, const ScreenRect& rect, Picture* picture) {
  os2::pm::WindowPixels pixels;
  const os2::pm::PixelsResult taken = os2::pm::queryWindowPixels(window.window, &pixels);
  if (taken == os2::pm::PixelsResult::kGone) return nullptr;
  picture->blank = taken != os2::pm::PixelsResult::kTaken;
  if (picture->blank) {
    pixels.width = rect.width;
    pixels.height = rect.height;
    pixels.pels.assign(static_cast<size_t>(std::max(rect.width, 0)) *
                           static_cast<size_t>(std::max(rect.height, 0)),
                       kBlankCanvas);
  }
  // A PNG has at least one pel each way.
  picture->width = std::max(pixels.width, 1);
  picture->height = std::max(pixels.height, 1);
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture->width, picture->height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s.get());
  // RGB24 holds each pel as a native 32-bit 0x00RRGGBB, as the pixels come.
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int32_t y = 0; y < pixels.height; ++y) {
    std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                pixels.pels.data() + static_cast<size_t>(y) * static_cast<size_t>(pixels.width),
                static_cast<size_t>(pixels.width) * 4);
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// The controls the listing shows as visible, in picture coordinates.
std::vector<DrawnControl> boxesOf(const InspectedWindow& window, const ScreenRect& top) {
  std::vector<DrawnControl> out;
  for (const InspectedControl& c : window.controls) {
    if (!c.visible || c.spec.empty() || !c.rect) continue;
    // PM's y runs up from the screen's bottom; the picture's rows run down
    // from the window's top.
    out.push_back(DrawnControl{
        c.spec,
        PictureRect{c.rect->x - top.x, (top.y + top.height) - (c.rect->y + c.rect->height),
                    c.rect->width, c.rect->height},
        {}});
  }
  return out;
}

void drawOutlines(cairo_t* cr, const std::vector<DrawnControl>& drawn) {
  setColour(cr, kOutlineColour);
  cairo_set_line_width(cr, 1);
  for (const DrawnControl& d : drawn) {
    if (d.box.width <= 0 || d.box.height <= 0) continue;
    // Half a pel in, so the line covers the edge pels exactly.
    cairo_rectangle(cr, d.box.x + 0.5, d.box.y + 0.5, d.box.width - 1, d.box.height - 1);
    cairo_stroke(cr);
  }
}

void drawLabels(cairo_t* cr, std::vector<DrawnControl>& drawn, int32_t width, int32_t height) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, kLabelFontPx);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const int32_t h = static_cast<int32_t>(std::ceil(font.ascent + font.descent)) + 2 * kLabelPadY;
  std::vector<DrawnControl> placed;
  for (DrawnControl& d : drawn) {
    cairo_text_extents_t text;
    cairo_text_extents(cr, d.spec.c_str(), &text);
    const int32_t w = static_cast<int32_t>(std::ceil(text.x_advance)) + 2 * kLabelPadX;
    d.label = placeLabel(d.box, w, h, width, height, placed);
    placed.push_back(d);
    setColour(cr, kOutlineColour);
    cairo_rectangle(cr, d.label.x, d.label.y, d.label.width, d.label.height);
    cairo_fill(cr);
    setColour(cr, 0x000000);
    cairo_move_to(cr, d.label.x + kLabelPadX, d.label.y + kLabelPadY + font.ascent);
    cairo_show_text(cr, d.spec.c_str());
  }
}

cairo_status_t toStdout(void*, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, stdout) == length ? CAIRO_STATUS_SUCCESS
                                                        : CAIRO_STATUS_WRITE_ERROR;
}

PictureStatus drawAndWrite(const InspectedWindow& window, const std::string& path, Picture* picture,
                           std::string* error) {
  *picture = Picture{};
  picture->title = window.title;
  if (window.controls.empty() || window.controls[0].depth != 0 || !window.controls[0].rect) {
    return PictureStatus::kGone;
  }
  const ScreenRect top = *window.controls[0].rect;
  // Within cairo's limit for an image side and a bitmap's size (gpi.h): a
  // window larger than that is no picture to look at, and is not allocated.
  constexpr int32_t kMaxSide = 32767;
  if (top.width > kMaxSide || top.height > kMaxSide ||
      int64_t{top.width} * top.height * 4 > os2::kMaxBitmapBytes) {
    *error = "the window is too large for a picture (" + std::to_string(top.width) + "x" +
             std::to_string(top.height) + ")";
    return PictureStatus::kWriteFailed;
  }
  Surface surface = takePixels(window, top, picture);
  if (!surface) return PictureStatus::kGone;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    *error = cairo_status_to_string(cairo_surface_status(surface.get()));
    return PictureStatus::kWriteFailed;
  }
  picture->drawn = boxesOf(window, top);
  Context cr(cairo_create(surface.get()));
  // Crisp one-pel outlines, and labels that keep their colour to the edge.
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  drawOutlines(cr.get(), picture->drawn);
  drawLabels(cr.get(), picture->drawn, picture->width, picture->height);
  cr.reset();
  cairo_surface_flush(surface.get());

  const cairo_status_t written =
      path == "-" ? cairo_surface_write_to_png_stream(surface.get(), toStdout, nullptr)
                  : cairo_surface_write_to_png(surface.get(), path.c_str());
  if (path == "-" && std::fflush(stdout) != 0 && written == CAIRO_STATUS_SUCCESS) {
    *error = "standard output: " + std::string(std::strerror(errno));
    return PictureStatus::kWriteFailed;
  }
  if (written != CAIRO_STATUS_SUCCESS) {
    *error = (path == "-" ? std::string("standard output") : vrntools::printable(path)) + ": " +
             cairo_status_to_string(written);
    return PictureStatus::kWriteFailed;
  }
  return PictureStatus::kWritten;
}

}  // namespace

PictureStatus writePicture(const InspectedWindow& window, const std::string& path, Picture* picture,
                           std::string* error) {
  const PictureStatus status = drawAndWrite(window, path, picture, error);
  // Every surface and context is gone: cairo lets go of its font caches (and
  // fontconfig's patterns with them), so a leak checker sees none.
  cairo_debug_reset_static_data();
  return status;
}

std::string pictureRecord(const Picture& picture) {
  auto rect = [](const PictureRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  };
  std::string out = "picture " + std::to_string(picture.width) + "x" +
                    std::to_string(picture.height) + (picture.blank ? " blank " : " pixels ") +
                    vrntools::quoted(picture.title) + "\n";
  for (const DrawnControl& d : picture.drawn) out += "box " + d.spec + " " + rect(d.box) + "\n";
  for (const DrawnControl& d : picture.drawn) {
    out += "label " + d.spec + " " + rect(d.label) + "\n";
  }
  return out;
}

}  // namespace vrninspect
