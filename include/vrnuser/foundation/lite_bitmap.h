// LiteBitmap: an off-screen bitmap selected into the memory presentation
// space of its LiteBitmapResource, with block transfers to and from another
// presentation space (a window's, or another bitmap's).
//
// The bitmap is either the object's own (created by the constructor or
// create, or handed over with adoptBitmap: `ownsBitmap` 1) or a caller's that
// the object only selects (SetBitmap: `ownsBitmap` 0). An owned bitmap is
// deleted when the object lets go of it: on create, on SetBitmap or
// adoptBitmap of another bitmap, on releaseBitmap, and when the object dies.
// SetBitmap or adoptBitmap of the bitmap the object holds keeps it (an owned
// one stays owned). The destructor deselects the bitmap in any case, so a
// caller's bitmap is free again afterwards.
//
// Coordinates are the window system's: pels, origin lower left, y up, upper
// right corners exclusive. Block transfers are clipped to both surfaces;
// nothing is drawn outside either.
//
// Failure: sizes that are zero, negative or too large (a side beyond 32768
// pels, or more than 256 MiB of pels), and every failed bitmap call, are fatal
// reports (Presentation Manager category): "GpiCreateBitmap" in procedure
// "LiteBitmap" with Parm width x height, "GpiSetBitmap" in "LiteBitmap" or
// "LiteBitmap::SetBitmap" (Parm the bitmap handle). A failed block transfer is
// not fatal: the report line and a beep ("GpiBitBlt", in procedure
// "LiteBitmap::BitBltPut" or "LiteBitmap::BitBltGet", Parm the raster
// operation), and the call answers false.
//
// Ownership: the object is not copyable. Thread safety: one thread at a time.
#ifndef VRNUSER_FOUNDATION_LITE_BITMAP_H_
#define VRNUSER_FOUNDATION_LITE_BITMAP_H_

#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/foundation/lite_bitmap_resource.h"

namespace vrn {

// A point and a rectangle in the window system's coordinates, laid out as its
// POINTL and RECTL.
struct LitePoint {
  int32_t x;
  int32_t y;
};
struct LiteRect {
  int32_t xLeft;
  int32_t yBottom;
  int32_t xRight;
  int32_t yTop;
};

class VRN_EXPORT LiteBitmap : public LiteBitmapResource {
 public:
  // bitCount 0: the device's planes and bits per pel.
  LiteBitmap(int32_t width, int32_t height, uint16_t bitCount);
  ~LiteBitmap() override;

  // Replaces the bitmap by a new one of its own.
  void create(int32_t width, int32_t height, uint16_t bitCount);
  // Selects the caller's bitmap (0: none); the object does not own it.
  void SetBitmap(uint32_t hbm, int32_t width, int32_t height);
  // Selects the bitmap and takes it over: the object deletes it.
  void adoptBitmap(uint32_t hbm, int32_t width, int32_t height);
  // Deselects the bitmap and deletes it if owned; the object has none then.
  void releaseBitmap();

  // This bitmap's sourceRect (or all of it) to `target` at `point`.
  bool BitBltPut(uint32_t target, const LitePoint& point, const LiteRect& sourceRect, int32_t rop);
  bool BitBltPut(uint32_t target, const LitePoint& point, int32_t rop);
  // From `source` at `point` into this bitmap's targetRect (or all of it).
  bool BitBltGet(uint32_t source, const LitePoint& point, const LiteRect& targetRect, int32_t rop);
  bool BitBltGet(uint32_t source, const LitePoint& point, int32_t rop);

  uint32_t hbm() const { return hbm_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint32_t ownsBitmap() const { return ownsBitmap_; }

 private:
  bool blit(uint32_t target, uint32_t source, const LitePoint (&points)[3], int32_t rop,
            const char* where);

  uint32_t hbm_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t ownsBitmap_ = 0;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_LITE_BITMAP_H_
