// GPI on 32-bit pel buffers: raster operations checked pel by pel against
// their truth tables, PM's y-up coordinates, clipping at every edge, handle
// validation, bitmap selection rules, sizes, read-back formats and surfaces
// that a backend provides.
#include "vrnuser/platform/gpi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace os2;

// Keeps the error code in the low word and drops the severity above it.
uint32_t lastError() { return WinGetLastError(0) & 0xFFFF; }

// A cbFix of 16 covers the header only up to cBitCount: three 4-byte fields and two 2-byte ones.
// cx and cy stay 0 because the query calls fill them in.
BITMAPINFO2 info32() {
  BITMAPINFO2 info{};
  info.cbFix = 16;
  info.cPlanes = 1;
  info.cBitCount = 32;
  return info;
}

// A memory DC with its presentation space and a bitmap selected into it.
struct Space {
  // The order matters: the space needs the DC, the bitmap needs the space, and the selection needs
  // both. Failures are reported with EXPECT because gtest's fatal macros return from the function
  // and cannot be used in a constructor.
  Space(int32_t w, int32_t h) : cx(w), cy(h) {
    hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    SIZEL size{0, 0};
    hps = GpiCreatePS(0, hdc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    BITMAPINFOHEADER2 header{};
    header.cbFix = sizeof header;
    header.cx = static_cast<uint32_t>(w);
    header.cy = static_cast<uint32_t>(h);
    header.cPlanes = 1;
    header.cBitCount = 32;
    hbm = GpiCreateBitmap(hps, &header, 0, nullptr, nullptr);
    EXPECT_NE(hdc, 0u);
    EXPECT_NE(hps, 0u);
    EXPECT_NE(hbm, 0u);
    // GpiSetBitmap answers the bitmap selected before; 0 means that the new space had none.
    EXPECT_EQ(GpiSetBitmap(hps, hbm), 0u);
  }
  // Releases in the reverse order. A selected bitmap cannot be deleted, so it is deselected first,
  // and a DC cannot be closed while its space exists.
  ~Space() {
    GpiSetBitmap(hps, 0);
    GpiDeleteBitmap(hbm);
    GpiDestroyPS(hps);
    DevCloseDC(hdc);
  }
  // A copy would release the same four objects a second time, so copying is ruled out.
  Space(const Space&) = delete;
  Space& operator=(const Space&) = delete;

  // Pels indexed [y * cx + x], y counted from the bottom as PM counts it.
  std::vector<uint32_t> read() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(cx) * cy * 4);
    BITMAPINFO2 info = info32();
    EXPECT_EQ(GpiQueryBitmapBits(hps, 0, cy, bytes.data(), &info), cy);
    std::vector<uint32_t> pels(static_cast<size_t>(cx) * cy);
    for (size_t i = 0; i < pels.size(); ++i) {
      // The bytes lie in the order B, G, R, so this builds 0x00RRGGBB: the bytes 56 34 12 give
      // 0x123456.
      pels[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16;
      EXPECT_EQ(bytes[4 * i + 3], 0) << "the fourth byte of a 32-bit pel is 0";
    }
    return pels;
  }
  // Takes pels in the layout that read() returns, cx * cy of them. The fourth byte of each pel
  // stays 0 from the vector's initialisation. The ASSERT below leaves only this method, not the
  // calling test.
  void write(const std::vector<uint32_t>& pels) const {
    std::vector<uint8_t> bytes(pels.size() * 4);
    for (size_t i = 0; i < pels.size(); ++i) {
      bytes[4 * i] = pels[i] & 0xFF;
      bytes[4 * i + 1] = (pels[i] >> 8) & 0xFF;
      bytes[4 * i + 2] = (pels[i] >> 16) & 0xFF;
    }
    BITMAPINFO2 info = info32();
    ASSERT_EQ(GpiSetBitmapBits(hps, 0, cy, bytes.data(), &info), cy);
  }
  // Every pel a value of its own: 0x00yyxx plus a tag.
  std::vector<uint32_t> numbered(uint32_t tag) const {
    std::vector<uint32_t> pels(static_cast<size_t>(cx) * cy);
    for (int32_t y = 0; y < cy; ++y) {
      // With tag 1, the pel at (2, 1) is 0x010102. The values tell the pels apart only while both
      // coordinates stay below 256, which the small spaces here keep.
      for (int32_t x = 0; x < cx; ++x) pels[y * cx + x] = tag << 16 | y << 8 | x;
    }
    return pels;
  }

  int32_t cx, cy;
  HDC hdc = 0;
  HPS hps = 0;
  HBITMAP hbm = 0;
};

// The truth-table definition, bit by bit: bit i of rop is the result for
// pattern, source and destination bits with i = P*4 + S*2 + D.
uint32_t ropReference(int rop, uint32_t p, uint32_t s, uint32_t d) {
  // Only 24 bits are worked out, so the top byte of the result is 0, as it is in each pel read
  // back.
  uint32_t r = 0;
  for (int b = 0; b < 24; ++b) {
    // For the operation 0xCC the set bits are 2, 3, 6 and 7, which are just the indexes with S =
    // 1, so the result is the source.
    const int i = ((p >> b) & 1) << 2 | ((s >> b) & 1) << 1 | ((d >> b) & 1);
    r |= static_cast<uint32_t>((rop >> i) & 1) << b;
  }
  return r;
}

TEST(GpiRasterOperationTest, AllOperationsMatchTheirTruthTables) {
  // Each pattern, source and destination meets the others in all eight bit
  // combinations; with P F0, S CC, D AA every byte of the result is the
  // operation's own number.
  struct Set {
    uint32_t pattern;
    std::vector<uint32_t> src, dst;
  };
  const Set sets[] = {
      {0xF0F0F0, {0xCCCCCC, 0xCCCCCC}, {0xAAAAAA, 0xAAAAAA}},
      {0x0F33C5,
       {0x000000, 0xFFFFFF, 0x5A3C96, 0x123456},
       {0xFFFFFF, 0x000000, 0x69C3A5, 0xFEDCBA}},
  };
  // Both spaces are four pels wide to fit the larger set; the smaller one fills only two of them.
  Space src(4, 1), dst(4, 1);
  for (const Set& set : sets) {
    const auto n = static_cast<int32_t>(set.src.size());
    std::vector<uint32_t> s = set.src, d = set.dst;
    // The padding gives write() the four pels it needs. In the first set n is 2, so target pels 2
    // and 3 hold 0x777777 outside the rectangle and must survive each operation.
    s.resize(4, 0), d.resize(4, 0x777777);
    src.write(s);
    // The pattern of a blit is the target space's current colour, so one call covers all 256
    // operations of the set.
    ASSERT_TRUE(GpiSetColor(dst.hps, static_cast<int32_t>(set.pattern)));
    for (int rop = 0; rop < 256; ++rop) {
      // The target is an input too, and the previous operation changed it, so it is written afresh
      // each time.
      dst.write(d);
      // The points are the target's lower left, its upper right (exclusive) and the source's lower
      // left.
      const POINTL pts[3] = {{0, 0}, {n, 1}, {0, 0}};
      ASSERT_EQ(GpiBitBlt(dst.hps, src.hps, 3, pts, rop, BBO_IGNORE), GPI_OK) << rop;
      const std::vector<uint32_t> got = dst.read();
      for (int32_t x = 0; x < 4; ++x) {
        const uint32_t want = x < n ? ropReference(rop, set.pattern, s[x], d[x]) : d[x];
        ASSERT_EQ(got[x], want) << "rop 0x" << std::hex << rop << " pel " << x;
      }
      if (set.pattern == 0xF0F0F0) {
        // Bit i of F0, CC and AA is the P, S and D bit of index i, so result bit i is bit i of
        // rop. Operation 0x5A must give 0x5A5A5A. This checks the blit without relying on
        // ropReference.
        ASSERT_EQ(got[0], uint32_t(rop) * 0x010101) << rop;
      }
    }
  }
}

TEST(GpiRasterOperationTest, OperationsWithoutSourceTakeTwoPoints) {
  Space dst(3, 2);
  dst.write(std::vector<uint32_t>(6, 0x00FF00));
  ASSERT_TRUE(GpiSetColor(dst.hps, 0x0000FF));
  // The rectangle covers x 1 and 2 of the bottom row, which are elements 1 and 2 of read(). There
  // the colour 0x0000FF is XORed into 0x00FF00 and gives 0x00FFFF; the other four pels stay as
  // they were.
  const POINTL pts[2] = {{1, 0}, {3, 1}};
  EXPECT_EQ(GpiBitBlt(dst.hps, 0, 2, pts, ROP_PATINVERT, BBO_OR), GPI_OK);
  EXPECT_EQ(dst.read(),
            (std::vector<uint32_t>{0x00FF00, 0x00FFFF, 0x00FFFF, 0x00FF00, 0x00FF00, 0x00FF00}));
  // An operation that reads a source needs its point.
  EXPECT_EQ(GpiBitBlt(dst.hps, dst.hps, 2, pts, ROP_SRCCOPY, BBO_OR), GPI_ERROR);
  // The source handle was a valid one, so the refusal is for the count of two points.
  EXPECT_EQ(lastError(), PMERR_INV_LENGTH_OR_COUNT);
}

TEST(GpiBitBltTest, CoordinatesAreYUpWithExclusiveUpperRight) {
  Space src(4, 3), dst(10, 8);
  src.write(src.numbered(1));
  dst.write(std::vector<uint32_t>(80, 0xEEEEEE));
  // A pel set at PM (1, 0) is the first scan line's second pel: the bottom row.
  ASSERT_TRUE(GpiSetColor(src.hps, 0x123456));
  const POINTL pel{1, 0};
  ASSERT_EQ(GpiSetPel(src.hps, &pel), GPI_OK);
  // Index 1 is y 0, x 1: the second pel of the first scan, which read() delivers from the bottom
  // up.
  EXPECT_EQ(src.read()[1], 0x123456u);
  EXPECT_EQ(GpiQueryPel(src.hps, &pel), 0x123456);

  // Source (1, 0)..(4, 2) lands at (5, 4)..(8, 6) of the target.
  const POINTL pts[3] = {{5, 4}, {8, 6}, {1, 0}};
  ASSERT_EQ(GpiBitBlt(dst.hps, src.hps, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  const std::vector<uint32_t> s = src.read(), got = dst.read();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 5 && x < 8 && y >= 4 && y < 6;
      // The source rectangle starts at (1, 0), so target (x, y) takes source (x - 5 + 1, y - 4),
      // and 4 is the source's width. Target (7, 5) takes source (3, 1).
      const uint32_t want = inside ? s[(y - 4) * 4 + (x - 5 + 1)] : 0xEEEEEE;
      ASSERT_EQ(got[y * 10 + x], want) << x << "," << y;
    }
  }
  EXPECT_EQ(got[4 * 10 + 5], 0x123456u) << "the bottom-left source pel is the bottom-left target";
}

// What a clipped copy must give: every target pel whose source pel exists on
// both surfaces is copied, nothing else changes.
std::vector<uint32_t> clippedCopy(const Space& dst, const std::vector<uint32_t>& before,
                                  const Space& src, const std::vector<uint32_t>& s,
                                  const POINTL (&p)[3]) {
  std::vector<uint32_t> want = before;
  // 64-bit counters keep the sums below from overflowing when the points lie near the ends of the
  // 32-bit range. This plain loop visits each pel of the rectangle, so it suits small rectangles
  // only.
  for (int64_t y = p[0].y; y < p[1].y; ++y) {
    for (int64_t x = p[0].x; x < p[1].x; ++x) {
      const int64_t sx = p[2].x + (x - p[0].x), sy = p[2].y + (y - p[0].y);
      // Target and source are tested separately, because a pel can lie inside one surface and
      // outside the other. Skipped pels keep the value they have in before.
      if (x < 0 || y < 0 || x >= dst.cx || y >= dst.cy) continue;
      if (sx < 0 || sy < 0 || sx >= src.cx || sy >= src.cy) continue;
      want[y * dst.cx + x] = s[sy * src.cx + sx];
    }
  }
  return want;
}

TEST(GpiBitBltTest, ClippedAtEveryEdgeOfBothSurfaces) {
  // Each row names the edge that the rectangle crosses. In "all sides at once" target (x, y) takes
  // source (x + 2, y + 1), so only the four pels with x and y of 0 or 1 are copied. In "far
  // source" the source position plus the offset passes INT32_MAX, which 32-bit arithmetic could
  // wrap back. Empty and inverted rectangles are no errors: the call succeeds and changes nothing.
  struct Case {
    const char* name;
    POINTL points[3];
  };
  // Target 6 x 5, source 4 x 3.
  const Case cases[] = {
      {"target left", {{-2, 1}, {2, 3}, {0, 0}}},
      {"target right", {{4, 1}, {8, 3}, {0, 0}}},
      {"target bottom", {{1, -2}, {4, 1}, {0, 0}}},
      {"target top", {{1, 3}, {4, 7}, {0, 0}}},
      {"source left", {{1, 1}, {5, 3}, {-2, 0}}},
      {"source right", {{1, 1}, {5, 3}, {2, 0}}},
      {"source bottom", {{1, 1}, {4, 4}, {0, -2}}},
      {"source top", {{1, 1}, {4, 4}, {0, 2}}},
      {"all sides at once", {{-3, -3}, {9, 8}, {-1, -2}}},
      {"entirely outside the target", {{6, 0}, {9, 3}, {0, 0}}},
      {"entirely outside the source", {{0, 0}, {3, 3}, {4, 0}}},
      {"empty", {{2, 2}, {2, 4}, {0, 0}}},
      {"inverted", {{4, 4}, {1, 1}, {0, 0}}},
      {"far corners", {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}}},
      {"far source", {{0, 0}, {6, 5}, {INT32_MAX - 2, INT32_MAX - 1}}},
  };
  Space src(4, 3), dst(6, 5);
  // The source carries tag 1 and the target tag 2, so the top byte of a wrong pel tells which
  // surface it came from.
  src.write(src.numbered(1));
  const std::vector<uint32_t> s = src.read();
  for (const Case& c : cases) {
    // The target is restored for each case, so a case cannot pass on pels left by the one before.
    dst.write(dst.numbered(2));
    const std::vector<uint32_t> before = dst.read();
    ASSERT_EQ(GpiBitBlt(dst.hps, src.hps, 3, c.points, ROP_SRCCOPY, BBO_IGNORE), GPI_OK) << c.name;
    // clippedCopy would have to walk nearly 2^32 pels each way for this case, so the expected
    // picture comes from an equivalent small rectangle.
    if (std::string(c.name) == "far corners") {
      // Both rectangles start as far down and left: clipped, they start at
      // both origins, and what fits is copied.
      const POINTL fit[3] = {{0, 0}, {6, 5}, {0, 0}};
      EXPECT_EQ(dst.read(), clippedCopy(dst, before, src, s, fit)) << c.name;
      continue;
    }
    EXPECT_EQ(dst.read(), clippedCopy(dst, before, src, s, c.points)) << c.name;
  }
  EXPECT_EQ(src.read(), s) << "the source is only read";
}

TEST(GpiBitBltTest, OverlappingCopyWithinOneBitmapReadsTheSourceFirst) {
  Space b(5, 4);
  // Each pel has a value of its own, so a pel taken from an already overwritten place is noticed.
  const std::vector<uint32_t> before = b.numbered(3);
  b.write(before);
  // Up and to the right by one: a row-by-row copy in place would smear.
  const POINTL pts[3] = {{1, 1}, {5, 4}, {0, 0}};
  ASSERT_EQ(GpiBitBlt(b.hps, b.hps, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  std::vector<uint32_t> want = before;
  for (int y = 1; y < 4; ++y) {
    // Each expected pel comes from the saved state: (4, 3) takes (3, 2), which is 0x030203. Row 0
    // and column 0 lie outside the target and keep their values.
    for (int x = 1; x < 5; ++x) want[y * 5 + x] = before[(y - 1) * 5 + (x - 1)];
  }
  EXPECT_EQ(b.read(), want);
}

TEST(GpiBitBltTest, RefusesBadArguments) {
  Space a(2, 2), b(2, 2);
  HDC bareDc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{0, 0};
  HPS bare = GpiCreatePS(0, bareDc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);  // no bitmap
  const POINTL pts[3] = {{0, 0}, {2, 2}, {0, 0}};
  // Source and target are the same 2 x 2 rectangle, so no stretching would be needed; the count of
  // four is itself what is refused.
  const POINTL four[4] = {{0, 0}, {2, 2}, {0, 0}, {2, 2}};
  // The calls are stored as functions and run in the loop below, so the last error is read
  // straight after the call that set it.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint32_t error;
  };
  // Each row has a single fault, since the error code shows only one. The last two hand in live
  // handles of the wrong kind, a bitmap and a DC, where a space is expected.
  const Case cases[] = {
      {"rop above 255", [&] { return GpiBitBlt(a.hps, b.hps, 3, pts, 0x100, BBO_OR); },
       PMERR_INV_BITBLT_MIX},
      {"negative rop", [&] { return GpiBitBlt(a.hps, b.hps, 3, pts, -1, BBO_OR); },
       PMERR_INV_BITBLT_MIX},
      {"unknown option", [&] { return GpiBitBlt(a.hps, b.hps, 3, pts, ROP_SRCCOPY, 3); },
       PMERR_INV_BITBLT_STYLE},
      {"stretching", [&] { return GpiBitBlt(a.hps, b.hps, 4, four, ROP_SRCCOPY, BBO_OR); },
       PMERR_INV_LENGTH_OR_COUNT},
      {"no points", [&] { return GpiBitBlt(a.hps, b.hps, 3, nullptr, ROP_SRCCOPY, BBO_OR); },
       PMERR_INV_COORDINATE},
      {"target without bitmap", [&] { return GpiBitBlt(bare, b.hps, 3, pts, ROP_SRCCOPY, BBO_OR); },
       PMERR_BITMAP_NOT_SELECTED},
      {"source without bitmap", [&] { return GpiBitBlt(a.hps, bare, 3, pts, ROP_SRCCOPY, BBO_OR); },
       PMERR_BITMAP_NOT_SELECTED},
      {"target not a space", [&] { return GpiBitBlt(a.hbm, b.hps, 3, pts, ROP_SRCCOPY, 0); },
       PMERR_INV_HPS},
      {"source not a space", [&] { return GpiBitBlt(a.hps, b.hdc, 3, pts, ROP_SRCCOPY, 0); },
       PMERR_INV_HPS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), GPI_ERROR) << c.name;
    EXPECT_EQ(lastError(), c.error) << c.name;
  }
  // The source is not looked at when the operation ignores it.
  EXPECT_EQ(GpiBitBlt(a.hps, 0xDEAD, 3, pts, ROP_DSTINVERT, BBO_OR), GPI_OK);
  // The bare space and its DC have no Space object to release them, so it is done here, the space
  // before its DC.
  GpiDestroyPS(bare);
  DevCloseDC(bareDc);
}

// Bitmap, space and DC are released one after the other, and after each release the dead handle is
// tried again with the calls that take it.
TEST(GpiHandleTest, DeadAndForeignHandlesAnswerFailure) {
  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  ASSERT_NE(hdc, 0u);
  SIZEL size{0, 0};
  HPS hps = GpiCreatePS(0, hdc, &size, 0x5008);
  ASSERT_NE(hps, 0u);
  BITMAPINFOHEADER2 header{};
  header.cbFix = 16;
  header.cx = header.cy = 2;
  header.cPlanes = 1;
  header.cBitCount = 24;
  HBITMAP hbm = GpiCreateBitmap(hps, &header, 0, nullptr, nullptr);
  ASSERT_NE(hbm, 0u);

  // Handles of one kind are not taken for another.
  EXPECT_EQ(GpiSetBitmap(hps, hps), HBM_ERROR);
  // The space handle is good and the bitmap handle is not, so the code must name the bitmap. The
  // next call is the reverse: the bitmap is good, and its use as a space is what the code reports.
  EXPECT_EQ(lastError(), PMERR_INV_HBITMAP);
  EXPECT_EQ(GpiSetBitmap(hbm, hbm), HBM_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HPS);
  EXPECT_EQ(DevCloseDC(hps), DEV_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HDC);

  // This bitmap was never selected, so it can be deleted while the space still exists.
  ASSERT_TRUE(GpiDeleteBitmap(hbm));
  EXPECT_EQ(GpiSetBitmap(hps, hbm), HBM_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HBITMAP);
  EXPECT_FALSE(GpiDeleteBitmap(hbm));
  EXPECT_EQ(lastError(), PMERR_INV_HBITMAP);

  ASSERT_TRUE(GpiDestroyPS(hps));
  const POINTL pts[3] = {{0, 0}, {1, 1}, {0, 0}};
  const POINTL origin{0, 0};
  EXPECT_EQ(GpiBitBlt(hps, hps, 3, pts, ROP_SRCCOPY, BBO_OR), GPI_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HPS);
  EXPECT_EQ(GpiQueryPel(hps, &origin), CLR_ERROR);
  EXPECT_FALSE(GpiSetColor(hps, 0));
  EXPECT_FALSE(GpiDestroyPS(hps));
  EXPECT_EQ(lastError(), PMERR_INV_HPS);
  // A bitmap cannot be made through a dead space, even with the header that worked above; the
  // answer is 0, not an error value of another kind.
  EXPECT_EQ(GpiCreateBitmap(hps, &header, 0, nullptr, nullptr), 0u);

  ASSERT_EQ(DevCloseDC(hdc), DEV_OK);
  EXPECT_EQ(DevCloseDC(hdc), DEV_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HDC);
  EXPECT_EQ(GpiCreatePS(0, hdc, &size, 0x5008), 0u);
  EXPECT_EQ(lastError(), PMERR_INV_HDC);
  int32_t caps = 0;
  EXPECT_FALSE(DevQueryCaps(hdc, CAPS_COLOR_PLANES, 1, &caps));

  // A new object in the freed slot has a handle of its own; the old one stays dead.
  HDC again = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  ASSERT_NE(again, 0u);
  // If the new DC had the old value, the stale hdc would close it. The check after this one closes
  // through the old handle and must fail, while the new handle still works.
  EXPECT_NE(again, hdc);
  EXPECT_EQ(DevCloseDC(hdc), DEV_ERROR);
  EXPECT_EQ(DevCloseDC(again), DEV_OK);

  // Values that were never handed out, among them 0 and all ones, must be refused by each of the
  // three release calls.
  for (uint32_t bogus : {0u, 1u, 0xFFFFFFFFu, 0xB0010000u}) {
    EXPECT_FALSE(GpiDestroyPS(bogus)) << bogus;
    EXPECT_FALSE(GpiDeleteBitmap(bogus)) << bogus;
    EXPECT_EQ(DevCloseDC(bogus), DEV_ERROR) << bogus;
  }
}

TEST(GpiSelectionTest, ABitmapLivesInOneSpaceAndIsNotDeletedWhileThere) {
  Space a(2, 2), b(2, 2);
  // Selecting again what is selected answers it; another space may not have it.
  EXPECT_EQ(GpiSetBitmap(a.hps, a.hbm), a.hbm);
  // A bitmap has at most one space at a time. The refusal leaves the selection in a as it was,
  // which the moves below rely on.
  EXPECT_EQ(GpiSetBitmap(b.hps, a.hbm), HBM_ERROR);
  EXPECT_EQ(lastError(), PMERR_BITMAP_IN_USE);
  EXPECT_FALSE(GpiDeleteBitmap(a.hbm));
  EXPECT_EQ(lastError(), PMERR_BITMAP_IS_SELECTED);

  // Moved from a to b: a answers it as its previous bitmap, b has it now.
  EXPECT_EQ(GpiSetBitmap(a.hps, 0), a.hbm);
  // The second deselection answers 0, which shows that the first one really emptied the space.
  EXPECT_EQ(GpiSetBitmap(a.hps, 0), 0u);
  // Selecting into a space that already has a bitmap swaps the two: the answer is b's own bitmap,
  // which is then free.
  EXPECT_EQ(GpiSetBitmap(b.hps, a.hbm), b.hbm);
  // This call and the next give each space its own bitmap back, so that the Space destructors find
  // the state they expect.
  EXPECT_EQ(GpiSetBitmap(b.hps, b.hbm), a.hbm);
  EXPECT_EQ(GpiSetBitmap(a.hps, a.hbm), 0u);

  // A DC is closed only without its space, and takes one space.
  EXPECT_EQ(DevCloseDC(a.hdc), DEV_ERROR);
  EXPECT_EQ(lastError(), PMERR_DC_IS_ASSOCIATED);
  SIZEL size{0, 0};
  EXPECT_EQ(GpiCreatePS(0, a.hdc, &size, 0x5008), 0u);
  EXPECT_EQ(lastError(), PMERR_DC_IS_ASSOCIATED);

  // Destroying a space lets go of its bitmap and of its DC.
  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  HPS hps = GpiCreatePS(0, hdc, &size, 0x5008);
  // b's bitmap is freed and lent to a second space, which is then destroyed without deselecting
  // it.
  ASSERT_EQ(GpiSetBitmap(b.hps, 0), b.hbm);
  ASSERT_EQ(GpiSetBitmap(hps, b.hbm), 0u);
  ASSERT_TRUE(GpiDestroyPS(hps));
  // This would fail with PMERR_BITMAP_IN_USE if the destroyed space still held the bitmap. The DC
  // closing below shows the same for the association.
  EXPECT_EQ(GpiSetBitmap(b.hps, b.hbm), 0u);
  EXPECT_EQ(DevCloseDC(hdc), DEV_OK);
}

TEST(GpiCreationTest, OptionsAndDeviceCapabilities) {
  SIZEL size{0, 0};
  EXPECT_EQ(DevOpenDC(0, OD_QUEUED, "*", 0, nullptr, 0), DEV_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_DC_TYPE);
  // The last argument names a DC to be compatible with. A value that is not a live DC is refused,
  // while 0 is accepted.
  EXPECT_EQ(DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0xA0010005), DEV_ERROR);
  EXPECT_EQ(lastError(), PMERR_INV_HDC);

  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  // The -1 filling makes an entry that was not written visible. The query starts at CAPS_COLORS
  // and fills consecutive capabilities, so planes and bits per pel land in entries 1 and 2.
  int32_t caps[3] = {-1, -1, -1};
  ASSERT_TRUE(DevQueryCaps(hdc, CAPS_COLORS, 3, caps));
  EXPECT_EQ(caps[1], 1) << "planes";
  EXPECT_EQ(caps[2], 32) << "bits per pel";
  EXPECT_FALSE(DevQueryCaps(hdc, -1, 1, caps));
  EXPECT_EQ(lastError(), PMERR_INV_LENGTH_OR_COUNT);

  EXPECT_EQ(GpiCreatePS(0, hdc, &size, PU_PELS | GPIT_MICRO), 0u) << "a micro PS is associated";
  EXPECT_EQ(lastError(), PMERR_INV_OR_INCOMPAT_OPTIONS);
  EXPECT_EQ(GpiCreatePS(0, hdc, &size, 0x000C | GPIT_MICRO | GPIA_ASSOC), 0u) << "not pels";
  EXPECT_EQ(lastError(), PMERR_INV_OR_INCOMPAT_OPTIONS);
  SIZEL negative{-1, 10};
  EXPECT_EQ(GpiCreatePS(0, hdc, &negative, 0x5008), 0u);
  EXPECT_EQ(lastError(), PMERR_INV_PS_SIZE);
  // The refused attempts must not leave the DC associated; if one did, this valid call would fail.
  HPS hps = GpiCreatePS(0, hdc, &size, 0x5008);
  ASSERT_NE(hps, 0u);
  EXPECT_TRUE(GpiDestroyPS(hps));
  EXPECT_EQ(DevCloseDC(hdc), DEV_OK);
}

TEST(GpiCreationTest, BitmapSizesAndFormats) {
  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{0, 0};
  HPS hps = GpiCreatePS(0, hdc, &size, 0x5008);
  struct Case {
    // Sizes are unsigned in the header, so a negative size arrives as a huge number and must be
    // refused as a dimension, not taken as a height counted downwards.
    uint32_t cx, cy;
    uint16_t planes, bits;
    uint32_t error;  // 0: made
  };
  // A side may be at most 32768, and the pels, at 4 bytes each, at most 256 MiB. 8192 x 8192 would
  // be exactly that much; one more column adds 32768 bytes and is refused. 32768 x 32768 needs
  // 2^32 bytes, which would wrap to 0 in 32-bit arithmetic. Planes must be 1, and the bit count
  // one of 1, 4, 8, 16, 24 or 32.
  const Case cases[] = {
      {0, 1, 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {1, 0, 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {static_cast<uint32_t>(-1), 5, 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {5, static_cast<uint32_t>(-5), 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {32769, 1, 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {32768, 32768, 1, 32, PMERR_INV_BITMAP_DIMENSION},
      {8193, 8192, 1, 32, PMERR_INV_BITMAP_DIMENSION},  // just over 256 MiB
      {32768, 1, 1, 32, 0},
      {1, 32768, 1, 32, 0},
      {3, 3, 1, 1, 0},
      {3, 3, 1, 4, 0},
      {3, 3, 1, 8, 0},
      {3, 3, 1, 16, 0},
      {3, 3, 1, 24, 0},
      {3, 3, 1, 2, PMERR_INV_INFO_TABLE},
      {3, 3, 1, 0, PMERR_INV_INFO_TABLE},
      {3, 3, 4, 8, PMERR_INV_INFO_TABLE},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER2 header{};
    header.cbFix = 64;
    header.cx = c.cx;
    header.cy = c.cy;
    header.cPlanes = c.planes;
    header.cBitCount = c.bits;
    const HBITMAP hbm = GpiCreateBitmap(hps, &header, 0, nullptr, nullptr);
    if (c.error == 0) {
      EXPECT_NE(hbm, 0u) << c.cx << "x" << c.cy << " bits " << c.bits;
      // Each bitmap is deleted at once, so the space below is destroyed with none left over.
      EXPECT_TRUE(GpiDeleteBitmap(hbm));
    } else {
      EXPECT_EQ(hbm, 0u) << c.cx << "x" << c.cy << " bits " << c.bits;
      EXPECT_EQ(lastError(), c.error) << c.cx << "x" << c.cy << " bits " << c.bits;
    }
  }
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
}

TEST(GpiBitmapBitsTest, TwentyFourBitScansArePaddedAndBottomUp) {
  Space s(3, 2);
  ASSERT_NE(s.hbm, 0u);
  // Two scans of three B, G, R pels, each padded from 9 to 12 bytes.
  const std::vector<uint8_t> in = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                                   10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  BITMAPINFO2 info{};
  info.cbFix = 16;
  info.cPlanes = 1;
  info.cBitCount = 24;
  // Three pels of 24 bits are 9 bytes, rounded up to a multiple of 4: 12. A reader that took the
  // padding for pels would shift the second scan by three bytes.
  ASSERT_EQ(GpiSetBitmapBits(s.hps, 0, 2, in.data(), &info), 2);
  const POINTL bottomLeft{0, 0}, topRight{2, 1};
  // The first three bytes 1, 2, 3 are B, G, R and give 0x030201, at the bottom because the first
  // scan is the lowest. The last pel, 16, 17, 18, is 0x121110 at the top right.
  EXPECT_EQ(GpiQueryPel(s.hps, &bottomLeft), 0x030201);
  EXPECT_EQ(GpiQueryPel(s.hps, &topRight), 0x121110);

  // The 0x55 filling shows how far the query writes.
  std::vector<uint8_t> out(24, 0x55);
  // Cleared so that the values checked below can come only from the query, which reports the
  // bitmap's size.
  info.cx = info.cy = 0;
  // Five scans are asked for from scan 1, but the bitmap has two, so one is delivered and the
  // answer is the number of scans, not of bytes.
  ASSERT_EQ(GpiQueryBitmapBits(s.hps, 1, 5, out.data(), &info), 1) << "one scan from 1 up";
  EXPECT_EQ(info.cx, 3u);
  EXPECT_EQ(info.cy, 2u);
  // The padding comes back as 0, although 0xEE was written: it is no part of the bitmap.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
            (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}));
  EXPECT_EQ(out[12], 0x55) << "nothing beyond the scans read";

  EXPECT_EQ(GpiQueryBitmapBits(s.hps, 3, 1, out.data(), &info), GPI_ALTERROR);
  EXPECT_EQ(lastError(), PMERR_INV_SCAN_START);
  // Reading back with 8 bits per pel is refused, although a bitmap may be created with that count.
  info.cBitCount = 8;
  EXPECT_EQ(GpiQueryBitmapBits(s.hps, 0, 1, out.data(), &info), GPI_ALTERROR);
  EXPECT_EQ(lastError(), PMERR_INV_INFO_TABLE);
  const POINTL outside{3, 0};
  EXPECT_EQ(GpiQueryPel(s.hps, &outside), CLR_ERROR);
  EXPECT_EQ(lastError(), PMERR_PEL_IS_CLIPPED);
  EXPECT_EQ(GpiSetPel(s.hps, &outside), GPI_OK) << "clipped, not an error";
  // A colour has 24 bits, so this is the first value too large.
  EXPECT_FALSE(GpiSetColor(s.hps, 0x1000000));
  EXPECT_EQ(lastError(), PMERR_INV_COLOR_ATTR);
}

// A window's pixels as a backend holds them: rows from the top, wider than
// the window, with the flushes it was asked for.
class TestSurface : public pm::PixelSurface {
 public:
  // The buffer is stride * h pels, more than the window shows, and filled with one value so that
  // each written pel stands out.
  TestSurface(int32_t w, int32_t h, int32_t stride)
      : w_(w), h_(h), stride_(stride), pels_(static_cast<size_t>(stride) * h, 0xABCDEF) {}
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  uint32_t* pixels() override { return pels_.data(); }
  int32_t stride() const override { return stride_; }
  void flush(const RECTL& r) override { flushes.push_back(r); }

  // Reads the buffer by memory row, counted from the top. col may run up to the stride, so pels
  // right of the window can be looked at too.
  uint32_t at(int32_t row, int32_t col) const { return pels_[row * stride_ + col]; }
  std::vector<RECTL> flushes;

 private:
  int32_t w_, h_, stride_;
  std::vector<uint32_t> pels_;
};

TEST(GpiSurfaceTest, BlitsLandInTheBackendsRowsAndAreFlushed) {
  auto surface = std::make_shared<TestSurface>(4, 3, 6);
  // The weak pointer does not keep the surface alive, so it can tell later when the last owner has
  // gone.
  std::weak_ptr<TestSurface> watch = surface;
  HPS window = pm::gpiCreateSurfacePS(surface);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(GpiSetBitmap(window, 0), HBM_ERROR) << "a window takes no bitmap";
  EXPECT_EQ(lastError(), PMERR_INCORRECT_DC_TYPE);

  Space src(3, 3);
  src.write(src.numbered(5));
  // Two pels hang over the right edge and one row over the top.
  const POINTL pts[3] = {{2, 1}, {5, 4}, {0, 0}};
  ASSERT_EQ(GpiBitBlt(window, src.hps, 3, pts, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  // One blit causes one flush, and its rectangle is in PM coordinates, y up with the upper right
  // exclusive, not in memory rows.
  ASSERT_EQ(surface->flushes.size(), 1u);
  const RECTL r = surface->flushes[0];
  EXPECT_EQ((std::vector<int32_t>{r.xLeft, r.yBottom, r.xRight, r.yTop}),
            (std::vector<int32_t>{2, 1, 4, 3}))
      << "the changed rectangle, clipped to the window";
  // PM row y is memory row height - 1 - y.
  EXPECT_EQ(surface->at(1, 2), 0x050000u) << "PM (2, 1), memory row 1, is source (0, 0)";
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t col = 0; col < 6; ++col) {
      // The window is 3 high, so memory row 0 is PM row 2.
      const int32_t y = 2 - row;
      // Columns 4 and 5 lie between the width and the stride. They must keep the filling, or a
      // blit would be writing past the window's edge.
      const bool drawn = col >= 2 && col < 4 && y >= 1;
      const uint32_t want = drawn ? (5u << 16 | (y - 1) << 8 | (col - 2)) : 0xABCDEF;
      EXPECT_EQ(surface->at(row, col), want) << "row " << row << " col " << col;
    }
  }
  // Read-back works on a window too.
  const POINTL p{3, 2};
  // Window (3, 2) is one right and one up from the target's corner (2, 1), so it shows source (1,
  // 1) with tag 5.
  EXPECT_EQ(GpiQueryPel(window, &p), 0x050101);

  // Drops the test's own reference; from here on the space alone keeps the surface alive.
  surface.reset();
  EXPECT_FALSE(watch.expired()) << "the space holds the surface";
  ASSERT_TRUE(GpiDestroyPS(window));
  EXPECT_TRUE(watch.expired()) << "and lets go of it when destroyed";
  EXPECT_EQ(pm::gpiCreateSurfacePS(nullptr), 0u);
}

TEST(GpiThreadTest, SpacesMadeAndUsedOnManyThreadsAtOnce) {
  // The counts are compared with this starting state and not with zero, so objects that exist for
  // other reasons do not matter.
  const pm::GpiCounts before = pm::gpiCounts();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads make 200 rounds with two spaces each, 1600 in all, so creation, use and
      // release keep overlapping between the threads.
      for (int i = 0; i < 200; ++i) {
        Space a(8, 8), b(8, 8);
        // The colours differ from thread to thread and round to round, at most 3199, which is well
        // within 24 bits.
        GpiSetColor(b.hps, t * 1000 + i);
        const POINTL pts[3] = {{0, 0}, {8, 8}, {0, 0}};
        // ROP_MERGECOPY combines source and pattern, so each blit uses both spaces and the colour
        // just set.
        EXPECT_EQ(GpiBitBlt(b.hps, a.hps, 3, pts, ROP_MERGECOPY, BBO_OR), GPI_OK);
      }
    });
  }
  // The counts may be read only after all threads are done; before that, live spaces would still
  // be counted.
  for (std::thread& t : threads) t.join();
  const pm::GpiCounts after = pm::gpiCounts();
  // Each Space releases what it made, so a difference in one of the three counts means that a
  // creation or release was lost between threads.
  EXPECT_EQ(after.dcs, before.dcs);
  EXPECT_EQ(after.spaces, before.spaces);
  EXPECT_EQ(after.bitmaps, before.bitmaps);
}

}  // namespace
