#include "vrnuser/foundation/lite_bitmap.h"

#include <cstddef>
#include <limits>

#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/gpi.h"

namespace vrn {
namespace {

static_assert(sizeof(LitePoint) == sizeof(os2::POINTL) &&
              offsetof(LitePoint, y) == offsetof(os2::POINTL, y));
static_assert(sizeof(LiteRect) == sizeof(os2::RECTL) &&
              offsetof(LiteRect, yBottom) == offsetof(os2::RECTL, yBottom) &&
              offsetof(LiteRect, xRight) == offsetof(os2::RECTL, xRight) &&
              offsetof(LiteRect, yTop) == offsetof(os2::RECTL, yTop));

// A corner plus an extent, held to the coordinate range: a far corner that
// does not fit is clipped away by the transfer anyway.
int32_t offset(int32_t base, int64_t extent) {
  const int64_t v = int64_t{base} + extent;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The Parm of a failed creation: width x height as a 32-bit number.
int32_t area(int32_t width, int32_t height) {
  return static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
}

}  // namespace

LiteBitmap::LiteBitmap(int32_t width, int32_t height, uint16_t bitCount) {
  hbm_ = 0;
  ownsBitmap_ = 0;
  create(width, height, bitCount);
}

// The owned bitmap goes with the object; a caller's is deselected so that it
// can be selected elsewhere or deleted.
LiteBitmap::~LiteBitmap() { releaseBitmap(); }

void LiteBitmap::create(int32_t width, int32_t height, uint16_t bitCount) {
  if (hbm_ != 0 && ownsBitmap_ != 0) {
    os2::GpiSetBitmap(hps_, 0);
    os2::GpiDeleteBitmap(hbm_);
  }
  hbm_ = 0;
  ownsBitmap_ = 0;
  width_ = width;
  height_ = height;

  os2::BITMAPINFOHEADER2 header{};
  header.cbFix = sizeof header;
  header.cx = static_cast<uint32_t>(width);
  header.cy = static_cast<uint32_t>(height);
  if (bitCount != 0) {
    header.cPlanes = 1;
    header.cBitCount = bitCount;
  } else {
    int32_t planes = 0, bits = 0;
    os2::DevQueryCaps(hdc_, os2::CAPS_COLOR_PLANES, 1, &planes);
    os2::DevQueryCaps(hdc_, os2::CAPS_COLOR_BITCOUNT, 1, &bits);
    header.cPlanes = static_cast<uint16_t>(planes);
    header.cBitCount = static_cast<uint16_t>(bits);
  }
  hbm_ = os2::GpiCreateBitmap(hps_, &header, 0, nullptr, nullptr);
  if (hbm_ == 0) reportPmError(1, "GpiCreateBitmap", "LiteBitmap", area(width, height));
  if (os2::GpiSetBitmap(hps_, hbm_) == os2::HBM_ERROR) {
    reportPmError(1, "GpiSetBitmap", "LiteBitmap", 0);
  }
  ownsBitmap_ = 1;
}

void LiteBitmap::SetBitmap(uint32_t hbm, int32_t width, int32_t height) {
  if (os2::GpiSetBitmap(hps_, hbm) == os2::HBM_ERROR) {
    reportPmError(1, "GpiSetBitmap", "LiteBitmap::SetBitmap", static_cast<int32_t>(hbm));
    return;
  }
  // The bitmap held already stays as it is, owned or not: deleting it now
  // would leave the space with a deleted bitmap selected, and disowning it
  // would leak it.
  const bool same = hbm == hbm_;
  if (!same && hbm_ != 0 && ownsBitmap_ != 0) os2::GpiDeleteBitmap(hbm_);
  hbm_ = hbm;
  width_ = width;
  height_ = height;
  if (!same) ownsBitmap_ = 0;
}

void LiteBitmap::adoptBitmap(uint32_t hbm, int32_t width, int32_t height) {
  SetBitmap(hbm, width, height);
  ownsBitmap_ = hbm_ != 0 ? 1 : 0;
}

void LiteBitmap::releaseBitmap() {
  os2::GpiSetBitmap(hps_, 0);
  if (hbm_ != 0 && ownsBitmap_ != 0) os2::GpiDeleteBitmap(hbm_);
  hbm_ = 0;
  ownsBitmap_ = 0;
}

bool LiteBitmap::blit(uint32_t target, uint32_t source, const LitePoint (&points)[3], int32_t rop,
                      const char* where) {
  const os2::POINTL pts[3] = {
      {points[0].x, points[0].y}, {points[1].x, points[1].y}, {points[2].x, points[2].y}};
  if (os2::GpiBitBlt(target, source, 3, pts, rop, os2::BBO_IGNORE) != os2::GPI_OK) {
    reportPmError(0, "GpiBitBlt", where, rop);
    return false;
  }
  return true;
}

bool LiteBitmap::BitBltPut(uint32_t target, const LitePoint& point, const LiteRect& sourceRect,
                           int32_t rop) {
  const LitePoint points[3] = {{point.x, point.y},
                               {offset(point.x, int64_t{sourceRect.xRight} - sourceRect.xLeft),
                                offset(point.y, int64_t{sourceRect.yTop} - sourceRect.yBottom)},
                               {sourceRect.xLeft, sourceRect.yBottom}};
  return blit(target, hps_, points, rop, "LiteBitmap::BitBltPut");
}

bool LiteBitmap::BitBltPut(uint32_t target, const LitePoint& point, int32_t rop) {
  const LitePoint points[3] = {
      {point.x, point.y}, {offset(point.x, width_), offset(point.y, height_)}, {0, 0}};
  return blit(target, hps_, points, rop, "LiteBitmap::BitBltPut");
}

bool LiteBitmap::BitBltGet(uint32_t source, const LitePoint& point, const LiteRect& targetRect,
                           int32_t rop) {
  const LitePoint points[3] = {{targetRect.xLeft, targetRect.yBottom},
                               {targetRect.xRight, targetRect.yTop},
                               {point.x, point.y}};
  return blit(hps_, source, points, rop, "LiteBitmap::BitBltGet");
}

bool LiteBitmap::BitBltGet(uint32_t source, const LitePoint& point, int32_t rop) {
  const LitePoint points[3] = {{0, 0}, {width_, height_}, {point.x, point.y}};
  return blit(hps_, source, points, rop, "LiteBitmap::BitBltGet");
}

}  // namespace vrn
