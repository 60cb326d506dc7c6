#include "vrnuser/platform/gpi.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/handle_table.h"
#include "platform/pm/raster_ops.h"

namespace os2 {
namespace {

using pm::applyRop;
using pm::kRopD;
using pm::kRopP;
using pm::kRopS;
using pm::setLastError;

// Each named operation is the function of its name, and its number is its
// truth table.
constexpr uint32_t P = 0x0F0F3355, S = 0x00FF5A0F, D = 0x3C3C6699;
static_assert(applyRop(ROP_SRCCOPY, P, S, D) == S);
static_assert(applyRop(ROP_SRCPAINT, P, S, D) == (S | D));
static_assert(applyRop(ROP_SRCAND, P, S, D) == (S & D));
static_assert(applyRop(ROP_SRCINVERT, P, S, D) == (S ^ D));
static_assert(applyRop(ROP_SRCERASE, P, S, D) == (S & ~D));
static_assert(applyRop(ROP_NOTSRCCOPY, P, S, D) == ~S);
static_assert(applyRop(ROP_NOTSRCERASE, P, S, D) == ~(S | D));
static_assert(applyRop(ROP_MERGECOPY, P, S, D) == (P & S));
static_assert(applyRop(ROP_MERGEPAINT, P, S, D) == (~S | D));
static_assert(applyRop(ROP_PATCOPY, P, S, D) == P);
static_assert(applyRop(ROP_PATPAINT, P, S, D) == (P | ~S | D));
static_assert(applyRop(ROP_PATINVERT, P, S, D) == (P ^ D));
static_assert(applyRop(ROP_DSTINVERT, P, S, D) == ~D);
static_assert(applyRop(ROP_ZERO, P, S, D) == 0);
static_assert(applyRop(ROP_ONE, P, S, D) == 0xFFFFFFFF);
static_assert(applyRop(0x96, kRopP, kRopS, kRopD) == 0x96, "numbers are truth tables");
static_assert(!pm::ropUsesSource(ROP_PATINVERT) && pm::ropUsesSource(ROP_MERGECOPY));
static_assert(!pm::ropUsesPattern(ROP_SRCCOPY) && pm::ropUsesPattern(ROP_MERGECOPY));

constexpr uint32_t kPelMask = 0x00FFFFFF;

struct Bitmap {
  int32_t cx = 0, cy = 0;
  std::vector<uint32_t> pels;  // top row first, cx pels a row
  HPS selectedIn = 0;
};

struct DeviceContext {
  HPS ps = 0;
};

struct PresentationSpace {
  HDC dc = 0;
  HBITMAP bitmap = 0;
  std::shared_ptr<pm::PixelSurface> surface;
  uint32_t color = 0;
};

// Where a presentation space draws: rows from the top, `stride` pels apart.
struct View {
  uint32_t* pels = nullptr;
  int32_t cx = 0, cy = 0;
  int64_t stride = 0;
  uint32_t* row(int64_t pmY) const { return pels + (cy - 1 - pmY) * stride; }
};

struct Gpi {
  std::mutex lock;
  pm::HandleTable<DeviceContext> dcs{pm::HandleKind::kDeviceContext};
  pm::HandleTable<PresentationSpace> spaces{pm::HandleKind::kPresentationSpace};
  pm::HandleTable<Bitmap> bitmaps{pm::HandleKind::kBitmap};
  int faults[3] = {0, 0, 0};
};

// Never destroyed: a call from a static destructor still finds its tables.
Gpi& gpi() {
  static Gpi* g = new Gpi;
  return *g;
}

bool takeFault(Gpi& g, pm::GpiFault f) {
  int& n = g.faults[static_cast<int>(f)];
  if (n == 0) return false;
  --n;
  setLastError(PMERR_INSUFFICIENT_MEMORY);
  return true;
}

PresentationSpace* findPs(Gpi& g, HPS hps) {
  PresentationSpace* ps = g.spaces.find(hps);
  if (ps == nullptr) setLastError(PMERR_INV_HPS);
  return ps;
}

// The surface the space draws on; false (with the error set) without one.
bool viewOf(Gpi& g, const PresentationSpace& ps, View* view) {
  if (ps.surface) {
    view->pels = ps.surface->pixels();
    view->cx = ps.surface->width();
    view->cy = ps.surface->height();
    view->stride = ps.surface->stride();
    return true;
  }
  Bitmap* bm = g.bitmaps.find(ps.bitmap);
  if (bm == nullptr) {
    setLastError(PMERR_BITMAP_NOT_SELECTED);
    return false;
  }
  view->pels = bm->pels.data();
  view->cx = bm->cx;
  view->cy = bm->cy;
  view->stride = bm->cx;
  return true;
}

bool validDimensions(int64_t cx, int64_t cy) {
  return cx > 0 && cy > 0 && cx <= kMaxBitmapSide && cy <= kMaxBitmapSide &&
         cx * cy * 4 <= kMaxBitmapBytes;
}

// PM colours as pels.
bool colorToPel(int32_t color, uint32_t* pel) {
  switch (color) {
    case CLR_DEFAULT:
    case CLR_BLACK:
      *pel = 0;
      return true;
    case CLR_WHITE:
      *pel = kPelMask;
      return true;
    default:
      if (color < 0 || static_cast<uint32_t>(color) > kPelMask) return false;
      *pel = static_cast<uint32_t>(color);
      return true;
  }
}

// The scan-line format of GpiQuery/SetBitmapBits: 24 or 32 bits per pel.
int64_t scanBytes(const BITMAPINFO2* info, int32_t cx) {
  if (info == nullptr || info->cbFix < 16 || info->cbFix > 64 || info->cPlanes != 1 ||
      (info->cBitCount != 24 && info->cBitCount != 32)) {
    return 0;
  }
  return (int64_t{info->cBitCount} * cx + 31) / 32 * 4;
}

void pelsToScan(const uint32_t* pels, int32_t cx, uint16_t bits, uint8_t* out) {
  for (int32_t x = 0; x < cx; ++x) {
    const uint32_t p = pels[x];
    *out++ = static_cast<uint8_t>(p);
    *out++ = static_cast<uint8_t>(p >> 8);
    *out++ = static_cast<uint8_t>(p >> 16);
    if (bits == 32) *out++ = 0;
  }
}

void scanToPels(const uint8_t* in, int32_t cx, uint16_t bits, uint32_t* pels) {
  for (int32_t x = 0; x < cx; ++x) {
    pels[x] = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16;
    in += bits / 8;
  }
}

// Runs a surface's flush hook once the lock is let go.
struct PendingFlush {
  std::shared_ptr<pm::PixelSurface> surface;
  RECTL rect{};
  void run() {
    if (surface) surface->flush(rect);
  }
};

}  // namespace

// --- Device contexts ------------------------------------------------------------

HDC DevOpenDC(HAB, int32_t type, const char*, int32_t, void*, HDC compatible) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  if (type != OD_MEMORY) {
    setLastError(PMERR_INV_DC_TYPE);
    return DEV_ERROR;
  }
  if (compatible != 0 && g.dcs.find(compatible) == nullptr) {
    setLastError(PMERR_INV_HDC);
    return DEV_ERROR;
  }
  if (takeFault(g, pm::GpiFault::OpenDC)) return DEV_ERROR;
  const HDC hdc = g.dcs.add(DeviceContext{});
  if (hdc == 0) setLastError(PMERR_INSUFFICIENT_MEMORY);
  return hdc;
}

uint32_t DevCloseDC(HDC hdc) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  DeviceContext* dc = g.dcs.find(hdc);
  if (dc == nullptr) {
    setLastError(PMERR_INV_HDC);
    return DEV_ERROR;
  }
  if (dc->ps != 0) {
    setLastError(PMERR_DC_IS_ASSOCIATED);
    return DEV_ERROR;
  }
  g.dcs.remove(hdc);
  return DEV_OK;
}

bool DevQueryCaps(HDC hdc, int32_t start, int32_t count, int32_t* array) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  DeviceContext* dc = g.dcs.find(hdc);
  if (dc == nullptr) {
    setLastError(PMERR_INV_HDC);
    return false;
  }
  if (start < 0 || count < 0 || (count > 0 && array == nullptr)) {
    setLastError(PMERR_INV_LENGTH_OR_COUNT);
    return false;
  }
  int32_t cx = 0, cy = 0;
  if (PresentationSpace* ps = g.spaces.find(dc->ps)) {
    if (Bitmap* bm = g.bitmaps.find(ps->bitmap)) cx = bm->cx, cy = bm->cy;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int64_t cap = int64_t{start} + i;
    int32_t v = 0;
    if (cap == CAPS_FAMILY) v = OD_MEMORY;
    if (cap == CAPS_WIDTH) v = cx;
    if (cap == CAPS_HEIGHT) v = cy;
    if (cap == CAPS_COLORS) v = 1 << 24;
    if (cap == CAPS_COLOR_PLANES) v = 1;
    if (cap == CAPS_COLOR_BITCOUNT) v = 32;
    array[i] = v;
  }
  return true;
}

// --- Presentation spaces ---------------------------------------------------------------

HPS GpiCreatePS(HAB, HDC hdc, SIZEL* size, uint32_t options) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  const uint32_t units = options & PS_UNITS;
  if ((options & GPIA_ASSOC) == 0 || (units != 0 && units != PU_PELS && units != PU_ARBITRARY)) {
    setLastError(PMERR_INV_OR_INCOMPAT_OPTIONS);
    return 0;
  }
  if (size != nullptr && (size->cx < 0 || size->cy < 0)) {
    setLastError(PMERR_INV_PS_SIZE);
    return 0;
  }
  DeviceContext* dc = g.dcs.find(hdc);
  if (dc == nullptr) {
    setLastError(PMERR_INV_HDC);
    return 0;
  }
  if (dc->ps != 0) {
    setLastError(PMERR_DC_IS_ASSOCIATED);
    return 0;
  }
  if (takeFault(g, pm::GpiFault::CreatePS)) return 0;
  PresentationSpace ps;
  ps.dc = hdc;
  const HPS hps = g.spaces.add(std::move(ps));
  if (hps == 0) {
    setLastError(PMERR_INSUFFICIENT_MEMORY);
    return 0;
  }
  g.dcs.find(hdc)->ps = hps;
  return hps;
}

bool GpiDestroyPS(HPS hps) {
  Gpi& g = gpi();
  std::shared_ptr<pm::PixelSurface> surface;  // let go of after the lock
  {
    std::lock_guard<std::mutex> hold(g.lock);
    PresentationSpace* ps = findPs(g, hps);
    if (ps == nullptr) return false;
    if (Bitmap* bm = g.bitmaps.find(ps->bitmap)) bm->selectedIn = 0;
    if (DeviceContext* dc = g.dcs.find(ps->dc)) dc->ps = 0;
    surface = std::move(ps->surface);
    g.spaces.remove(hps);
  }
  return true;
}

namespace pm {

HPS gpiCreateSurfacePS(std::shared_ptr<PixelSurface> surface) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  if (!surface || surface->width() <= 0 || surface->height() <= 0 ||
      surface->stride() < surface->width() || surface->pixels() == nullptr) {
    setLastError(PMERR_INV_OR_INCOMPAT_OPTIONS);
    return 0;
  }
  PresentationSpace ps;
  ps.surface = std::move(surface);
  const HPS hps = g.spaces.add(std::move(ps));
  if (hps == 0) setLastError(PMERR_INSUFFICIENT_MEMORY);
  return hps;
}

void injectGpiFault(GpiFault fault, int times) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  g.faults[static_cast<int>(fault)] = std::max(times, 0);
}

void clearGpiFaults() {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  for (int& n : g.faults) n = 0;
}

GpiCounts gpiCounts() {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  GpiCounts c{0, 0, 0};
  g.dcs.forEach([&](uint32_t, DeviceContext&) { ++c.dcs; });
  g.spaces.forEach([&](uint32_t, PresentationSpace&) { ++c.spaces; });
  g.bitmaps.forEach([&](uint32_t, Bitmap&) { ++c.bitmaps; });
  return c;
}

}  // namespace pm

// --- Bitmaps ------------------------------------------------------------------------

HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER2* header, uint32_t options,
                        const uint8_t* init, const BITMAPINFO2* info) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  if (findPs(g, hps) == nullptr) return GPI_ERROR;
  if (header == nullptr || header->cbFix < 16 || header->cbFix > 64 || header->cPlanes != 1) {
    setLastError(PMERR_INV_INFO_TABLE);
    return GPI_ERROR;
  }
  switch (header->cBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      setLastError(PMERR_INV_INFO_TABLE);
      return GPI_ERROR;
  }
  // The header's sizes are unsigned; a negative size reaches us as a huge one.
  if (!validDimensions(header->cx, header->cy)) {
    setLastError(PMERR_INV_BITMAP_DIMENSION);
    return GPI_ERROR;
  }
  if ((options & ~CBM_INIT) != 0) {
    setLastError(PMERR_INV_OR_INCOMPAT_OPTIONS);
    return GPI_ERROR;
  }
  const auto cx = static_cast<int32_t>(header->cx), cy = static_cast<int32_t>(header->cy);
  const int64_t lineBytes = (options & CBM_INIT) ? scanBytes(info, cx) : 0;
  if ((options & CBM_INIT) && (lineBytes == 0 || init == nullptr)) {
    setLastError(PMERR_INV_INFO_TABLE);
    return GPI_ERROR;
  }
  if (takeFault(g, pm::GpiFault::CreateBitmap)) return GPI_ERROR;
  Bitmap bm;
  bm.cx = cx;
  bm.cy = cy;
  try {
    bm.pels.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
  } catch (const std::bad_alloc&) {
    setLastError(PMERR_INSUFFICIENT_MEMORY);
    return GPI_ERROR;
  }
  if (options & CBM_INIT) {
    for (int32_t scan = 0; scan < cy; ++scan) {
      scanToPels(init + scan * lineBytes, cx, info->cBitCount,
                 bm.pels.data() + static_cast<int64_t>(cy - 1 - scan) * cx);
    }
  }
  const HBITMAP hbm = g.bitmaps.add(std::move(bm));
  if (hbm == 0) setLastError(PMERR_INSUFFICIENT_MEMORY);
  return hbm;
}

HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  PresentationSpace* ps = findPs(g, hps);
  if (ps == nullptr) return HBM_ERROR;
  if (ps->surface) {
    setLastError(PMERR_INCORRECT_DC_TYPE);
    return HBM_ERROR;
  }
  Bitmap* next = nullptr;
  if (hbm != 0) {
    next = g.bitmaps.find(hbm);
    if (next == nullptr) {
      setLastError(PMERR_INV_HBITMAP);
      return HBM_ERROR;
    }
    if (next->selectedIn != 0 && next->selectedIn != hps) {
      setLastError(PMERR_BITMAP_IN_USE);
      return HBM_ERROR;
    }
  }
  const HBITMAP previous = ps->bitmap;
  if (Bitmap* old = g.bitmaps.find(previous)) old->selectedIn = 0;
  ps->bitmap = hbm;
  if (next != nullptr) next->selectedIn = hps;
  return previous;
}

bool GpiDeleteBitmap(HBITMAP hbm) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  Bitmap* bm = g.bitmaps.find(hbm);
  if (bm == nullptr) {
    setLastError(PMERR_INV_HBITMAP);
    return false;
  }
  if (bm->selectedIn != 0) {
    setLastError(PMERR_BITMAP_IS_SELECTED);
    return false;
  }
  g.bitmaps.remove(hbm);
  return true;
}

// --- Block transfers ------------------------------------------------------------------

int32_t GpiBitBlt(HPS target, HPS source, int32_t count, const POINTL* points, int32_t rop,
                  uint32_t options) {
  Gpi& g = gpi();
  PendingFlush flush;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    PresentationSpace* tps = findPs(g, target);
    if (tps == nullptr) return GPI_ERROR;
    if (rop < 0 || rop > 0xFF) {
      setLastError(PMERR_INV_BITBLT_MIX);
      return GPI_ERROR;
    }
    if ((options & 0xFFFF) > BBO_IGNORE) {
      setLastError(PMERR_INV_BITBLT_STYLE);
      return GPI_ERROR;
    }
    const auto op = static_cast<uint8_t>(rop);
    const bool needSource = pm::ropUsesSource(op);
    // Stretching (a fourth point) is not offered: every blit here is 1:1.
    if (count != 2 && count != 3) {
      setLastError(PMERR_INV_LENGTH_OR_COUNT);
      return GPI_ERROR;
    }
    if (needSource && count < 3) {
      setLastError(PMERR_INV_LENGTH_OR_COUNT);
      return GPI_ERROR;
    }
    if (points == nullptr) {
      setLastError(PMERR_INV_COORDINATE);
      return GPI_ERROR;
    }
    View dst, src;
    if (!viewOf(g, *tps, &dst)) return GPI_ERROR;
    if (needSource) {
      PresentationSpace* sps = findPs(g, source);
      if (sps == nullptr || !viewOf(g, *sps, &src)) return GPI_ERROR;
    }

    // Clip in 64 bits: the corners may be anywhere in the 32-bit plane.
    int64_t tx = points[0].x, ty = points[0].y;
    int64_t w = int64_t{points[1].x} - tx, h = int64_t{points[1].y} - ty;
    int64_t sx = needSource ? points[2].x : 0, sy = needSource ? points[2].y : 0;
    if (w <= 0 || h <= 0) return GPI_OK;
    int64_t skip = std::max<int64_t>(-tx, needSource ? -sx : 0);
    if (skip > 0) tx += skip, sx += skip, w -= skip;
    skip = std::max<int64_t>(-ty, needSource ? -sy : 0);
    if (skip > 0) ty += skip, sy += skip, h -= skip;
    w = std::min<int64_t>(w, dst.cx - tx);
    h = std::min<int64_t>(h, dst.cy - ty);
    if (needSource) {
      w = std::min<int64_t>(w, src.cx - sx);
      h = std::min<int64_t>(h, src.cy - sy);
    }
    if (w <= 0 || h <= 0) return GPI_OK;

    // A source that shares the target's pels is read in full before any row is
    // written, so overlapping rectangles copy as if through a buffer.
    std::vector<uint32_t> copy;
    const bool buffered = needSource && src.pels == dst.pels;
    if (buffered) {
      copy.resize(static_cast<size_t>(w * h));
      for (int64_t y = 0; y < h; ++y) {
        std::copy_n(src.row(sy + y) + sx, w, copy.data() + y * w);
      }
    }
    const pm::RasterRow row = pm::kRasterRows[op];
    for (int64_t y = 0; y < h; ++y) {
      const uint32_t* s = nullptr;
      if (needSource) s = buffered ? copy.data() + y * w : src.row(sy + y) + sx;
      row(dst.row(ty + y) + tx, s, w, tps->color, kPelMask);
    }
    if (tps->surface) {
      flush.surface = tps->surface;
      flush.rect = RECTL{static_cast<int32_t>(tx), static_cast<int32_t>(ty),
                         static_cast<int32_t>(tx + w), static_cast<int32_t>(ty + h)};
    }
  }
  flush.run();
  return GPI_OK;
}

// --- Read-back and pels -----------------------------------------------------------------

namespace {

// The scan lines [scanStart, scanStart + n) of the space's surface, checked.
int32_t scanRange(Gpi& g, HPS hps, int32_t scanStart, int32_t scans, const BITMAPINFO2* info,
                  View* view, int64_t* lineBytes) {
  PresentationSpace* ps = findPs(g, hps);
  if (ps == nullptr || !viewOf(g, *ps, view)) return GPI_ALTERROR;
  *lineBytes = scanBytes(info, view->cx);
  if (*lineBytes == 0) {
    setLastError(PMERR_INV_INFO_TABLE);
    return GPI_ALTERROR;
  }
  if (scanStart < 0 || scanStart > view->cy) {
    setLastError(PMERR_INV_SCAN_START);
    return GPI_ALTERROR;
  }
  if (scans < 0) {
    setLastError(PMERR_INV_LENGTH_OR_COUNT);
    return GPI_ALTERROR;
  }
  return std::min(scans, view->cy - scanStart);
}

}  // namespace

int32_t GpiQueryBitmapBits(HPS hps, int32_t scanStart, int32_t scans, uint8_t* buffer,
                           BITMAPINFO2* info) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  View v;
  int64_t lineBytes = 0;
  const int32_t n = scanRange(g, hps, scanStart, scans, info, &v, &lineBytes);
  if (n < 0) return GPI_ALTERROR;
  info->cx = static_cast<uint32_t>(v.cx);
  info->cy = static_cast<uint32_t>(v.cy);
  if (buffer == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* line = buffer + i * lineBytes;
    std::fill_n(line, lineBytes, 0);
    pelsToScan(v.row(scanStart + i), v.cx, info->cBitCount, line);
  }
  return n;
}

int32_t GpiSetBitmapBits(HPS hps, int32_t scanStart, int32_t scans, const uint8_t* buffer,
                         BITMAPINFO2* info) {
  Gpi& g = gpi();
  PendingFlush flush;
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    View v;
    int64_t lineBytes = 0;
    n = scanRange(g, hps, scanStart, scans, info, &v, &lineBytes);
    if (n < 0) return GPI_ALTERROR;
    if (buffer == nullptr && n > 0) {
      setLastError(PMERR_INV_LENGTH_OR_COUNT);
      return GPI_ALTERROR;
    }
    for (int32_t i = 0; i < n; ++i) {
      scanToPels(buffer + i * lineBytes, v.cx, info->cBitCount, v.row(scanStart + i));
    }
    PresentationSpace* ps = g.spaces.find(hps);
    if (ps->surface && n > 0) {
      flush.surface = ps->surface;
      flush.rect = RECTL{0, scanStart, v.cx, scanStart + n};
    }
  }
  flush.run();
  return n;
}

bool GpiSetColor(HPS hps, int32_t color) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  PresentationSpace* ps = findPs(g, hps);
  if (ps == nullptr) return false;
  uint32_t pel = 0;
  if (!colorToPel(color, &pel)) {
    setLastError(PMERR_INV_COLOR_ATTR);
    return false;
  }
  ps->color = pel;
  return true;
}

int32_t GpiQueryColor(HPS hps) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  PresentationSpace* ps = findPs(g, hps);
  return ps == nullptr ? CLR_ERROR : static_cast<int32_t>(ps->color);
}

int32_t GpiSetPel(HPS hps, const POINTL* point) {
  Gpi& g = gpi();
  PendingFlush flush;
  {
    std::lock_guard<std::mutex> hold(g.lock);
    PresentationSpace* ps = findPs(g, hps);
    View v;
    if (ps == nullptr || !viewOf(g, *ps, &v)) return GPI_ERROR;
    if (point == nullptr) {
      setLastError(PMERR_INV_COORDINATE);
      return GPI_ERROR;
    }
    if (point->x < 0 || point->y < 0 || point->x >= v.cx || point->y >= v.cy) return GPI_OK;
    v.row(point->y)[point->x] = ps->color;
    if (ps->surface) {
      flush.surface = ps->surface;
      flush.rect = RECTL{point->x, point->y, point->x + 1, point->y + 1};
    }
  }
  flush.run();
  return GPI_OK;
}

int32_t GpiQueryPel(HPS hps, const POINTL* point) {
  Gpi& g = gpi();
  std::lock_guard<std::mutex> hold(g.lock);
  PresentationSpace* ps = findPs(g, hps);
  View v;
  if (ps == nullptr || !viewOf(g, *ps, &v)) return CLR_ERROR;
  if (point == nullptr) {
    setLastError(PMERR_INV_COORDINATE);
    return CLR_ERROR;
  }
  if (point->x < 0 || point->y < 0 || point->x >= v.cx || point->y >= v.cy) {
    setLastError(PMERR_PEL_IS_CLIPPED);
    return CLR_ERROR;
  }
  return static_cast<int32_t>(v.row(point->y)[point->x] & kPelMask);
}

}  // namespace os2
