// LiteBitmapResource and LiteBitmap on the in-memory desktop: block transfers
// both ways, who deletes which bitmap (counted in the GPI's tables, so a leak
// or a double delete shows without a sanitizer too), the fatal reports of
// failed creation and selection (in child processes) and the non-fatal report
// of a failed block transfer.
#include "vrnuser/foundation/lite_bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/gpi.h"
#include "vrnuser/platform/sim/desktop.h"

namespace {

using os2::sim::Desktop;
using vrn::LiteBitmap;
using vrn::LitePoint;
using vrn::LiteRect;

uint32_t liveBitmaps() { return os2::pm::gpiCounts().bitmaps; }

int32_t pel(uint32_t hps, int32_t x, int32_t y) {
  const os2::POINTL p{x, y};
  return os2::GpiQueryPel(hps, &p);
}

void setPel(uint32_t hps, int32_t x, int32_t y, int32_t color) {
  const os2::POINTL p{x, y};
  ASSERT_TRUE(os2::GpiSetColor(hps, color));
  ASSERT_EQ(os2::GpiSetPel(hps, &p), os2::GPI_OK);
}

// Every pel of the bitmap in `hps` a value of its own: tag, y, x.
void number(uint32_t hps, int32_t w, int32_t h, int32_t tag) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) setPel(hps, x, y, tag << 16 | y << 8 | x);
  }
}

class LiteBitmapTest : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    baseline_ = os2::pm::gpiCounts();
  }
  void TearDown() override {
    const os2::pm::GpiCounts now = os2::pm::gpiCounts();
    EXPECT_EQ(now.bitmaps, baseline_.bitmaps) << "a bitmap leaked or was deleted twice";
    EXPECT_EQ(now.spaces, baseline_.spaces);
    EXPECT_EQ(now.dcs, baseline_.dcs);
    vrn::releaseThreadResources();
    desktop_.uninstall();
  }
  Desktop desktop_;
  os2::pm::GpiCounts baseline_{};
};

TEST_F(LiteBitmapTest, ConstructionSelectsAnOwnedBitmapOfTheSize) {
  for (uint16_t bits : {0, 1, 8, 24, 32}) {
    LiteBitmap b(5, 3, bits);
    EXPECT_EQ(b.ready(), 1u);
    EXPECT_NE(b.hdc(), 0u);
    EXPECT_NE(b.hps(), 0u);
    ASSERT_NE(b.hbm(), 0u) << bits;
    EXPECT_EQ(b.ownsBitmap(), 1u);
    EXPECT_EQ(b.width(), 5);
    EXPECT_EQ(b.height(), 3);
    int32_t size[2] = {0, 0};
    ASSERT_TRUE(os2::DevQueryCaps(b.hdc(), os2::CAPS_WIDTH, 2, size));
    EXPECT_EQ(size[0], 5) << "the bitmap is selected into the object's space";
    EXPECT_EQ(size[1], 3);
  }
}

TEST_F(LiteBitmapTest, TransfersBothWaysInPmCoordinates) {
  LiteBitmap screen(10, 8, 32), sprite(3, 2, 32);
  number(sprite.hps(), 3, 2, 1);
  number(screen.hps(), 10, 8, 2);

  // All of the sprite with its lower left corner at (6, 5).
  ASSERT_TRUE(sprite.BitBltPut(screen.hps(), LitePoint{6, 5}, os2::ROP_SRCCOPY));
  EXPECT_EQ(pel(screen.hps(), 6, 5), 0x010000);
  EXPECT_EQ(pel(screen.hps(), 8, 6), 0x010102);
  EXPECT_EQ(pel(screen.hps(), 9, 6), 0x020609) << "beyond the sprite's width";
  EXPECT_EQ(pel(screen.hps(), 6, 7), 0x020706) << "above its height";

  // The part (1, 1)..(3, 2) of the sprite at (0, 0).
  ASSERT_TRUE(
      sprite.BitBltPut(screen.hps(), LitePoint{0, 0}, LiteRect{1, 1, 3, 2}, os2::ROP_SRCCOPY));
  EXPECT_EQ(pel(screen.hps(), 0, 0), 0x010101);
  EXPECT_EQ(pel(screen.hps(), 1, 0), 0x010102);
  EXPECT_EQ(pel(screen.hps(), 2, 0), 0x020002);
  EXPECT_EQ(pel(screen.hps(), 0, 1), 0x020100);

  // The screen at (4, 3) into all of the sprite, then into a part of it.
  ASSERT_TRUE(sprite.BitBltGet(screen.hps(), LitePoint{4, 3}, os2::ROP_SRCCOPY));
  EXPECT_EQ(pel(sprite.hps(), 0, 0), 0x020304);
  EXPECT_EQ(pel(sprite.hps(), 2, 1), 0x020406);
  ASSERT_TRUE(
      sprite.BitBltGet(screen.hps(), LitePoint{0, 0}, LiteRect{2, 0, 3, 1}, os2::ROP_NOTSRCCOPY));
  EXPECT_EQ(pel(sprite.hps(), 2, 0), 0xFFFFFF ^ 0x010101);
  EXPECT_EQ(pel(sprite.hps(), 1, 0), 0x020305) << "outside the target rectangle";
}

TEST_F(LiteBitmapTest, TransfersAreClippedToBothBitmaps) {
  LiteBitmap screen(4, 4, 32), big(6, 6, 32);
  number(screen.hps(), 4, 4, 3);
  number(big.hps(), 6, 6, 4);
  // Hanging over the screen's top right, and a rectangle far larger than the
  // bitmap: what lies outside is simply not drawn.
  EXPECT_TRUE(big.BitBltPut(screen.hps(), LitePoint{2, 2}, os2::ROP_SRCCOPY));
  EXPECT_EQ(pel(screen.hps(), 3, 3), 0x040101);
  EXPECT_EQ(pel(screen.hps(), 1, 1), 0x030101);
  // The source is one pel down and left of the target; the target rectangle
  // starts outside the bitmap and the source outside the screen.
  EXPECT_TRUE(
      big.BitBltGet(screen.hps(), LitePoint{-3, -3}, LiteRect{-2, -2, 100, 100}, os2::ROP_SRCCOPY));
  EXPECT_EQ(pel(big.hps(), 0, 0), 0x040000) << "its source lies outside the screen";
  EXPECT_EQ(pel(big.hps(), 1, 1), 0x030000);
  EXPECT_EQ(pel(big.hps(), 4, 1), 0x030003);
  EXPECT_EQ(pel(big.hps(), 4, 4), 0x040101);
  EXPECT_EQ(pel(big.hps(), 5, 5), 0x040505) << "beyond the screen's width and height";
  // A corner near the end of the plane: the far corner is held to it.
  EXPECT_TRUE(
      big.BitBltPut(screen.hps(), LitePoint{INT32_MAX - 1, INT32_MAX - 1}, os2::ROP_SRCCOPY));
  EXPECT_TRUE(big.BitBltPut(screen.hps(), LitePoint{0, 0}, LiteRect{INT32_MIN, 0, INT32_MAX, 1},
                            os2::ROP_SRCCOPY));
}

TEST_F(LiteBitmapTest, WhoDeletesWhichBitmap) {
  // The caller's bitmap, made in a space of its own.
  vrn::LiteBitmapResource other;
  const uint32_t base = liveBitmaps();
  os2::BITMAPINFOHEADER2 header{};
  header.cbFix = sizeof header;
  header.cx = header.cy = 2;
  header.cPlanes = 1;
  header.cBitCount = 32;
  const uint32_t theirs = os2::GpiCreateBitmap(other.hps(), &header, 0, nullptr, nullptr);
  ASSERT_NE(theirs, 0u);
  {
    LiteBitmap b(4, 4, 32);
    EXPECT_EQ(liveBitmaps(), base + 2);

    // The bitmap it owns, set again: kept, still owned, still selected.
    const uint32_t own = b.hbm();
    b.SetBitmap(own, 4, 4);
    EXPECT_EQ(b.hbm(), own);
    EXPECT_EQ(b.ownsBitmap(), 1u);
    EXPECT_EQ(liveBitmaps(), base + 2);
    EXPECT_EQ(pel(b.hps(), 0, 0), 0) << "its space still has a live bitmap";
    b.adoptBitmap(own, 4, 4);
    EXPECT_EQ(liveBitmaps(), base + 2);

    // Someone else's: the owned one goes, the new one is not owned.
    b.SetBitmap(theirs, 2, 2);
    EXPECT_EQ(liveBitmaps(), base + 1);
    EXPECT_EQ(b.ownsBitmap(), 0u);
    EXPECT_EQ(b.width(), 2);
    b.SetBitmap(theirs, 2, 2);
    EXPECT_EQ(b.ownsBitmap(), 0u) << "a caller's bitmap set again stays the caller's";

    // create makes a new own bitmap; the caller's is not deleted.
    b.create(3, 3, 8);
    EXPECT_EQ(b.ownsBitmap(), 1u);
    EXPECT_EQ(liveBitmaps(), base + 2);
    b.releaseBitmap();
    EXPECT_EQ(b.hbm(), 0u);
    EXPECT_EQ(liveBitmaps(), base + 1);
    b.releaseBitmap();  // nothing left to let go of
    EXPECT_EQ(liveBitmaps(), base + 1);

    // Selected again and destroyed with the object: the caller's bitmap lives
    // on, deselected, so it can go elsewhere.
    b.SetBitmap(theirs, 2, 2);
  }
  EXPECT_EQ(liveBitmaps(), base + 1);
  EXPECT_EQ(os2::GpiSetBitmap(other.hps(), theirs), 0u) << "deselected when the object died";
  {
    // Adopted: deleted with the object.
    os2::GpiSetBitmap(other.hps(), 0);
    LiteBitmap b(1, 1, 32);
    b.adoptBitmap(theirs, 2, 2);
    EXPECT_EQ(b.ownsBitmap(), 1u);
    EXPECT_EQ(liveBitmaps(), base + 1);
  }
  EXPECT_EQ(liveBitmaps(), base);
  EXPECT_EQ(os2::GpiSetBitmap(other.hps(), theirs), os2::HBM_ERROR);
  EXPECT_EQ(os2::WinGetLastError(0) & 0xFFFF, os2::PMERR_INV_HBITMAP);
}

TEST_F(LiteBitmapTest, AFailedTransferIsReportedAndSurvived) {
  LiteBitmap b(2, 2, 32);
  os2::clearBeepLog();
  bool put = true, get = true;
  const auto got = vrntest::captureOutput([&] {
    put = b.BitBltPut(0, LitePoint{0, 0}, os2::ROP_SRCCOPY);
    get = b.BitBltGet(b.hps(), LitePoint{0, 0}, LiteRect{0, 0, 1, 1}, 0x1FF);
  });
  EXPECT_FALSE(put);
  EXPECT_FALSE(get);
  const std::string lines =
      "Error: Presentation Manager Error in function GpiBitBlt RC=270463/0x4207f in procedure "
      "LiteBitmap::BitBltPut Parm=204\n"
      "Error: Presentation Manager Error in function GpiBitBlt RC=270406/0x42046 in procedure "
      "LiteBitmap::BitBltGet Parm=511\n";
  EXPECT_EQ(got.err, lines);
  EXPECT_EQ(got.out, lines);
  const std::vector<os2::Beep> beeps = os2::beepLog();
  ASSERT_EQ(beeps.size(), 2u);
  EXPECT_EQ(beeps[0].frequency, 500u);
  EXPECT_EQ(beeps[0].ms, 100u);
}

// A fatal report seen from outside the process it ends; the child prints its
// beeps and message boxes as they happen.
vrntest::ProcessResult runFatal(const std::function<void()>& body) {
  return vrntest::runInChild([&] {
    Desktop desktop;
    desktop.install();
    os2::setBeepObserver([](uint32_t hz, uint32_t ms) {
      std::cout << "[beep " << hz << " " << ms << "]" << std::endl;
    });
    desktop.setObserver([](const os2::sim::Event& e) {
      if (e.kind != os2::sim::Event::Kind::MessageBox) return;
      std::cout << "[box " << e.title << "]" << e.text << "[/box]" << std::endl;
    });
    body();
    std::cout << "[survived]" << std::endl;
    return 0;
  });
}

TEST(LiteBitmapFatalTest, FailuresEndTheProcessWithTheReport) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string what, where, parm;
    uint32_t pmerr;
  };
  const Case cases[] = {
      {"zero width", [] { LiteBitmap b(0, 10, 32); }, "GpiCreateBitmap", "LiteBitmap", "0",
       os2::PMERR_INV_BITMAP_DIMENSION},
      {"negative width", [] { LiteBitmap b(-1, 10, 0); }, "GpiCreateBitmap", "LiteBitmap", "-10",
       os2::PMERR_INV_BITMAP_DIMENSION},
      {"too large", [] { LiteBitmap b(40000, 40000, 32); }, "GpiCreateBitmap", "LiteBitmap",
       "1600000000", os2::PMERR_INV_BITMAP_DIMENSION},
      {"recreated too large",
       [] {
         LiteBitmap b(2, 2, 32);
         b.create(70000, 70000, 32);
       },
       "GpiCreateBitmap", "LiteBitmap", "605032704", os2::PMERR_INV_BITMAP_DIMENSION},
      {"no device context",
       [] {
         os2::pm::injectGpiFault(os2::pm::GpiFault::OpenDC);
         LiteBitmap b(2, 2, 32);
       },
       "DevOpenDC", "In LiteBitmapResource", "0", os2::PMERR_INSUFFICIENT_MEMORY},
      {"no presentation space",
       [] {
         os2::pm::injectGpiFault(os2::pm::GpiFault::CreatePS);
         vrn::LiteBitmapResource r;
       },
       "GpiCreatePS", "In LiteBitmapResource", "0", os2::PMERR_INSUFFICIENT_MEMORY},
      {"bitmap of another space",
       [] {
         LiteBitmap a(2, 2, 32), b(2, 2, 32);
         std::cout << "[hbm " << a.hbm() << "]" << std::endl;
         b.SetBitmap(a.hbm(), 2, 2);
       },
       "GpiSetBitmap", "LiteBitmap::SetBitmap", "hbm", os2::PMERR_BITMAP_IN_USE},
      {"no such bitmap",
       [] {
         LiteBitmap b(2, 2, 32);
         b.SetBitmap(0xC0FF0001, 2, 2);
       },
       "GpiSetBitmap", "LiteBitmap::SetBitmap", std::to_string(int32_t(0xC0FF0001)),
       os2::PMERR_INV_HBITMAP},
  };
  for (const Case& c : cases) {
    const auto r = runFatal(c.body);
    std::string parm = c.parm;
    if (parm == "hbm") {
      const size_t at = r.out.find("[hbm ");
      ASSERT_NE(at, std::string::npos) << r.out;
      parm = std::to_string(static_cast<int32_t>(std::stoul(r.out.substr(at + 5))));
    }
    const uint32_t rc = 0x40000 | c.pmerr;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", rc);
    const std::string line = "Error: Presentation Manager Error in function " + c.what +
                             " RC=" + std::to_string(rc) + "/0x" + hex + " in procedure " +
                             c.where + " Parm=" + parm;
    EXPECT_EQ(r.err, line + "\n") << c.name;
    EXPECT_NE(r.out.find(line + "\n[beep 500 100]\n[box Fatal Error]"), std::string::npos)
        << c.name << ": " << r.out;
    EXPECT_EQ(r.out.find("[survived]"), std::string::npos) << c.name;
    EXPECT_EQ(r.exitCode, static_cast<int>(rc & 0xFF)) << c.name;
  }
}

}  // namespace
