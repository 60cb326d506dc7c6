// Device contexts, presentation spaces and bitmaps under their Presentation
// Manager names: memory device contexts with a micro presentation space each,
// bitmaps of 32-bit pels, and block transfers with all 256 raster operations.
//
// Every backend draws the same way, so this lives once, here, and needs no
// window system: a memory DC can be opened in any process. A presentation
// space draws on a bitmap selected into it, or on a PixelSurface that a
// backend provides for a window (gpiCreateSurfacePS; WinGetPS and
// WinBeginPaint hand those out).
//
// Pels are 0x00RRGGBB. Bitmaps of 1, 4, 8, 16, 24 or 32 bits per pel may be
// asked for; all are held as 32-bit pels, so no colour is lost to a format and
// DevQueryCaps of a memory DC answers 1 plane of 32 bits. Colours given to
// GpiSetColor are RGB values (CLR_BLACK, CLR_WHITE and CLR_DEFAULT are
// understood too).
//
// Coordinates are PM's device coordinates: the origin is the lower left pel,
// y grows upwards, and a rectangle's upper right corner is exclusive. Drawing
// is clipped to the surface; nothing is written outside it.
//
// Handles are validated table indices with a generation (handle_table.h), of
// a kind of their own for each of HDC, HPS and HBITMAP: a handle that was
// closed, deleted or destroyed, one of another kind, or one never issued
// answers the call's failure value, never touches freed memory.
//
// Errors: a failure returns the call's error value (DEV_ERROR, GPI_ERROR,
// HBM_ERROR, GPI_ALTERROR, CLR_ERROR, false) and sets the calling thread's last
// error (WinGetLastError) to the PMERR_ code PM gives for it.
//
// Thread safety: any thread may call; one lock serialises every call. A
// surface's pixels are touched only during a call that draws on or reads
// from it, and its flush hook runs after the lock has been let go.
#ifndef VRNUSER_PLATFORM_GPI_H_
#define VRNUSER_PLATFORM_GPI_H_

#include <cstdint>
#include <memory>

#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2 {

// --- Records ---------------------------------------------------------------------
struct SIZEL {
  int32_t cx;
  int32_t cy;
};

struct RGB2 {
  uint8_t bBlue;
  uint8_t bGreen;
  uint8_t bRed;
  uint8_t fcOptions;
};

// PM's bitmap information header. Only the first 16 bytes (cbFix, cx, cy,
// cPlanes, cBitCount) are read; cbFix must be 16 to 64.
struct BITMAPINFOHEADER2 {
  uint32_t cbFix;
  uint32_t cx;
  uint32_t cy;
  uint16_t cPlanes;
  uint16_t cBitCount;
  uint32_t ulCompression;
  uint32_t cbImage;
  uint32_t cxResolution;
  uint32_t cyResolution;
  uint32_t cclrUsed;
  uint32_t cclrImportant;
  uint16_t usUnits;
  uint16_t usReserved;
  uint16_t usRecording;
  uint16_t usRendering;
  uint32_t cSize1;
  uint32_t cSize2;
  uint32_t ulColorEncoding;
  uint32_t ulIdentifier;
};
static_assert(sizeof(BITMAPINFOHEADER2) == 64, "BITMAPINFOHEADER2 is PM's 64-byte header");

// The header followed by a colour table (unused: pels carry their colour).
struct BITMAPINFO2 {
  uint32_t cbFix;
  uint32_t cx;
  uint32_t cy;
  uint16_t cPlanes;
  uint16_t cBitCount;
  uint32_t ulCompression;
  uint32_t cbImage;
  uint32_t cxResolution;
  uint32_t cyResolution;
  uint32_t cclrUsed;
  uint32_t cclrImportant;
  uint16_t usUnits;
  uint16_t usReserved;
  uint16_t usRecording;
  uint16_t usRendering;
  uint32_t cSize1;
  uint32_t cSize2;
  uint32_t ulColorEncoding;
  uint32_t ulIdentifier;
  RGB2 argbColor[1];
};
static_assert(sizeof(BITMAPINFO2) == 68, "BITMAPINFO2 is the header and one colour");

// --- Constants (PM's values) --------------------------------------------------------
// DevOpenDC types: only memory device contexts exist here.
constexpr int32_t OD_QUEUED = 2;
constexpr int32_t OD_DIRECT = 5;
constexpr int32_t OD_INFO = 6;
constexpr int32_t OD_METAFILE = 3;
constexpr int32_t OD_MEMORY = 8;

constexpr uint32_t DEV_ERROR = 0;
constexpr uint32_t DEV_OK = 1;

// DevQueryCaps indices.
constexpr int32_t CAPS_FAMILY = 0;
constexpr int32_t CAPS_WIDTH = 4;
constexpr int32_t CAPS_HEIGHT = 5;
constexpr int32_t CAPS_COLORS = 14;
constexpr int32_t CAPS_COLOR_PLANES = 15;
constexpr int32_t CAPS_COLOR_BITCOUNT = 16;

// GpiCreatePS options.
constexpr uint32_t PU_ARBITRARY = 0x0004;
constexpr uint32_t PU_PELS = 0x0008;
constexpr uint32_t PS_UNITS = 0x00FC;
constexpr uint32_t GPIF_DEFAULT = 0x0000;
constexpr uint32_t GPIT_NORMAL = 0x0000;
constexpr uint32_t GPIT_MICRO = 0x1000;
constexpr uint32_t GPIA_NOASSOC = 0x0000;
constexpr uint32_t GPIA_ASSOC = 0x4000;
static_assert((PU_PELS | GPIT_MICRO | GPIA_ASSOC) == 0x5008);

// Results.
constexpr int32_t GPI_ERROR = 0;
constexpr int32_t GPI_OK = 1;
constexpr int32_t GPI_ALTERROR = -1;
constexpr HBITMAP HBM_ERROR = 0xFFFFFFFF;
constexpr int32_t CLR_ERROR = -255;

// Colours beside RGB values.
constexpr int32_t CLR_DEFAULT = -3;
constexpr int32_t CLR_WHITE = -2;
constexpr int32_t CLR_BLACK = -1;

// GpiCreateBitmap options.
constexpr uint32_t CBM_INIT = 0x0004;

// GpiBitBlt options (how rows that a compression drops are merged; blits are
// never compressed here, so the three behave alike).
constexpr uint32_t BBO_OR = 0;
constexpr uint32_t BBO_AND = 1;
constexpr uint32_t BBO_IGNORE = 2;

// The named raster operations (their numbers are their truth tables, see
// raster_ops.h).
constexpr int32_t ROP_SRCCOPY = 0xCC;
constexpr int32_t ROP_SRCPAINT = 0xEE;
constexpr int32_t ROP_SRCAND = 0x88;
constexpr int32_t ROP_SRCINVERT = 0x66;
constexpr int32_t ROP_SRCERASE = 0x44;
constexpr int32_t ROP_NOTSRCCOPY = 0x33;
constexpr int32_t ROP_NOTSRCERASE = 0x11;
constexpr int32_t ROP_MERGECOPY = 0xC0;
constexpr int32_t ROP_MERGEPAINT = 0xBB;
constexpr int32_t ROP_PATCOPY = 0xF0;
constexpr int32_t ROP_PATPAINT = 0xFB;
constexpr int32_t ROP_PATINVERT = 0x5A;
constexpr int32_t ROP_DSTINVERT = 0x55;
constexpr int32_t ROP_ZERO = 0x00;
constexpr int32_t ROP_ONE = 0xFF;

// Error codes of the GPI (low 16 bits of WinGetLastError).
constexpr uint32_t PMERR_BITMAP_IN_USE = 0x2008;       // selected into another PS
constexpr uint32_t PMERR_BITMAP_IS_SELECTED = 0x2009;  // deleting a selected bitmap
constexpr uint32_t PMERR_BITMAP_NOT_SELECTED = 0x200B;
constexpr uint32_t PMERR_DC_IS_ASSOCIATED = 0x2017;
constexpr uint32_t PMERR_INCORRECT_DC_TYPE = 0x203C;
constexpr uint32_t PMERR_INSUFFICIENT_MEMORY = 0x203E;
constexpr uint32_t PMERR_INV_BITBLT_MIX = 0x2046;
constexpr uint32_t PMERR_INV_BITBLT_STYLE = 0x2047;
constexpr uint32_t PMERR_INV_BITMAP_DIMENSION = 0x2048;
constexpr uint32_t PMERR_INV_COLOR_ATTR = 0x2053;
constexpr uint32_t PMERR_INV_COORDINATE = 0x205B;
constexpr uint32_t PMERR_INV_DC_TYPE = 0x2060;
constexpr uint32_t PMERR_INV_HBITMAP = 0x207B;
constexpr uint32_t PMERR_INV_HDC = 0x207C;
constexpr uint32_t PMERR_INV_HPS = 0x207F;
constexpr uint32_t PMERR_INV_INFO_TABLE = 0x208F;
constexpr uint32_t PMERR_INV_LENGTH_OR_COUNT = 0x2092;
constexpr uint32_t PMERR_INV_OR_INCOMPAT_OPTIONS = 0x20A9;
constexpr uint32_t PMERR_INV_PS_SIZE = 0x20BA;
constexpr uint32_t PMERR_INV_SCAN_START = 0x20C4;
constexpr uint32_t PMERR_PEL_IS_CLIPPED = 0x20EF;

// Bitmap limits: a side of at most 32768 pels, at most 256 MiB of pels.
constexpr int64_t kMaxBitmapSide = 32768;
constexpr int64_t kMaxBitmapBytes = int64_t{256} << 20;

// --- Device contexts ------------------------------------------------------------------
// Only OD_MEMORY; `token`, `count` and `data` are not needed for it.
// `compatible` is 0 or an open DC. Answers DEV_ERROR (0) on failure.
VRN_EXPORT HDC DevOpenDC(HAB hab, int32_t type, const char* token, int32_t count, void* data,
                         HDC compatible);
// PM answers a metafile handle; here DEV_OK on success, DEV_ERROR on failure
// (a DC still associated with a presentation space is not closed). A bitmap
// selected into it is deselected.
VRN_EXPORT uint32_t DevCloseDC(HDC hdc);
// Fills array[0..count) with the capabilities start, start+1, ...; ones this
// device has no figure for answer 0.
VRN_EXPORT bool DevQueryCaps(HDC hdc, int32_t start, int32_t count, int32_t* array);

// --- Presentation spaces -----------------------------------------------------------------
// Needs GPIA_ASSOC with an open DC that has no presentation space yet; units
// must be pels (PU_PELS, or PU_ARBITRARY with a page of 0 x 0, which is pels).
VRN_EXPORT HPS GpiCreatePS(HAB hab, HDC hdc, SIZEL* size, uint32_t options);
// Deselects its bitmap and frees its DC for closing.
VRN_EXPORT bool GpiDestroyPS(HPS hps);

// --- Bitmaps ----------------------------------------------------------------------
// A new bitmap of header->cx x header->cy pels, all 0 unless CBM_INIT gives
// `init` in the format `info` describes (24 or 32 bits per pel, bottom row
// first). It is not selected anywhere.
VRN_EXPORT HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER2* header, uint32_t options,
                                   const uint8_t* init, const BITMAPINFO2* info);
// Selects `hbm` (0: none) into the memory presentation space and answers the
// bitmap selected before (0 for none). A bitmap selected into another
// presentation space is refused (PMERR_BITMAP_IN_USE), as PM refuses it.
VRN_EXPORT HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm);
// Refused while the bitmap is selected (PMERR_BITMAP_IS_SELECTED).
VRN_EXPORT bool GpiDeleteBitmap(HBITMAP hbm);

// Copies between presentation spaces. points: target lower left, target upper
// right (exclusive), source lower left; count 2 (no source) when the
// operation does not use one. rop is a raster operation 0..255 over the
// source, the target and the target's current colour as a solid pattern.
// Source and target may be the same space; overlapping rectangles copy as if
// through a buffer. The rectangles are clipped to both surfaces; an empty or
// inverted target rectangle draws nothing. Answers GPI_OK or GPI_ERROR.
VRN_EXPORT int32_t GpiBitBlt(HPS target, HPS source, int32_t count, const POINTL* points,
                             int32_t rop, uint32_t options);

// Read-back and fill of the selected bitmap's (or the surface's) scan lines,
// scan 0 being the bottom row; info->cBitCount 32 (B, G, R, 0 per pel) or 24
// (B, G, R), rows padded to 4 bytes. Answers the number of scan lines moved,
// GPI_ALTERROR on failure. Query also sets info->cx and info->cy.
VRN_EXPORT int32_t GpiQueryBitmapBits(HPS hps, int32_t scanStart, int32_t scans, uint8_t* buffer,
                                      BITMAPINFO2* info);
VRN_EXPORT int32_t GpiSetBitmapBits(HPS hps, int32_t scanStart, int32_t scans,
                                    const uint8_t* buffer, BITMAPINFO2* info);

// The current colour: of pels set and of the pattern of block transfers.
VRN_EXPORT bool GpiSetColor(HPS hps, int32_t color);
VRN_EXPORT int32_t GpiQueryColor(HPS hps);  // CLR_ERROR on failure
// A point outside the surface is clipped: GPI_OK, nothing drawn.
VRN_EXPORT int32_t GpiSetPel(HPS hps, const POINTL* point);
// The pel's colour; CLR_ERROR on failure (PMERR_PEL_IS_CLIPPED outside).
VRN_EXPORT int32_t GpiQueryPel(HPS hps, const POINTL* point);

}  // namespace os2

namespace os2::pm {

// Pixels that a backend lets presentation spaces draw on: a window's image.
// Rows are stored from the top row down (as in X images), `stride` pels
// apart; the GPI turns PM's y-up coordinates into rows. The memory must stay
// valid and the size fixed while a presentation space over it exists.
class PixelSurface {
 public:
  virtual ~PixelSurface() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual uint32_t* pixels() = 0;
  virtual int32_t stride() const = 0;
  // Called after a drawing call has changed pels of the surface; `rect` is the
  // changed rectangle in PM coordinates, clipped to the surface. Runs outside
  // the GPI's lock, on the drawing thread.
  virtual void flush(const RECTL& rect) { (void)rect; }
};

// A presentation space that draws on `surface` (a window's). It has no DC and
// takes no bitmap (GpiSetBitmap answers PMERR_INCORRECT_DC_TYPE); GpiDestroyPS
// lets go of the surface. Answers 0 for a null or empty surface.
VRN_EXPORT HPS gpiCreateSurfacePS(std::shared_ptr<PixelSurface> surface);

// Failures for tests of callers: the next `times` calls of the kind fail with
// PMERR_INSUFFICIENT_MEMORY (the one failure a memory DC can meet that its
// caller cannot cause). clearGpiFaults() drops pending ones.
enum class GpiFault { OpenDC, CreatePS, CreateBitmap };
VRN_EXPORT void injectGpiFault(GpiFault fault, int times = 1);
VRN_EXPORT void clearGpiFaults();

// Live objects, for tests that check nothing leaks.
struct GpiCounts {
  uint32_t dcs, spaces, bitmaps;
};
VRN_EXPORT GpiCounts gpiCounts();

}  // namespace os2::pm

#endif  // VRNUSER_PLATFORM_GPI_H_
