// The rules of a tracking record over the rectangle the user let go at.
#include "platform/pm/track_rect.h"

#include <gtest/gtest.h>

#include <optional>

#include "vrnuser/platform/sim/desktop.h"

namespace {

using namespace os2;
using os2::pm::trackedRect;

// The answer is the rectangle the user lets go at, and expected is what the record's rules make of
// it. The default limits, sizes from 0 to 10000 and a 1024 x 768 boundary, let most rows name only
// the rule they test.
struct TrackCase {
  const char* name;
  uint32_t fs;
  RECTL answer;
  RECTL expected;
  POINTL minSize{0, 0};
  POINTL maxSize{10000, 10000};
  RECTL boundary{0, 0, 1024, 768};
};

// Every case starts from a 200 x 100 rectangle at (100, 100).
constexpr RECTL kStart{100, 100, 300, 200};

// A move takes only the answer's lower left corner and keeps the size: at left 900 the right edge
// would be 1100, so the left becomes 1024 - 200 = 824. A rectangle wider than its boundary is held
// at the left edge. With TF_PARTINBOUNDARY one pel must stay inside, hence 1023 and -99. An
// all-zero boundary sets no limit.
TEST(TrackedRectTest, Table) {
  const TrackCase cases[] = {
      {"moveKeepsTheSize", TF_MOVE, {50, 60, 0, 0}, {50, 60, 250, 160}},
      {"moveStopsAtTopRight", TF_MOVE, {900, 700, 1100, 800}, {824, 668, 1024, 768}},
      {"moveStopsAtBottomLeft", TF_MOVE, {-40, -5, 160, 95}, {0, 0, 200, 100}},
      {"tooBigForTheBoundary",
       TF_MOVE,
       {30, 30, 0, 0},
       {0, 30, 200, 130},
       {0, 0},
       {10000, 10000},
       {0, 0, 150, 768}},
      {"partlyInside", TF_MOVE | TF_PARTINBOUNDARY, {2000, -500, 0, 0}, {1023, -99, 1223, 1}},
      {"noBoundary",
       TF_MOVE,
       {-40, 2000, 0, 0},
       {-40, 2000, 160, 2100},
       {0, 0},
       {10000, 10000},
       {0, 0, 0, 0}},
      {"rightEdgeOnly", TF_RIGHT, {0, 0, 500, 999}, {100, 100, 500, 200}},
      {"rightEdgeAtMaximum", TF_RIGHT, {0, 0, 500, 0}, {100, 100, 350, 200}, {0, 0}, {250, 250}},
      {"rightEdgeAtMinimum", TF_RIGHT, {0, 0, 120, 0}, {100, 100, 150, 200}, {50, 50}},
      {"leftEdgeAtMinimum", TF_LEFT, {280, 0, 0, 0}, {250, 100, 300, 200}, {50, 50}},
      {"leftEdgePastTheRight", TF_LEFT, {400, 0, 0, 0}, {300, 100, 300, 200}},
      {"topEdgeAtTheBoundary", TF_TOP, {0, 0, 0, 900}, {100, 100, 300, 768}},
      {"cornerBothWays", TF_TOP | TF_LEFT, {20, 0, 0, 250}, {20, 100, 300, 250}},
      // A move whose size may not change (min = max = the size) stays that size.
      {"moveOfFixedSize", TF_MOVE, {10, 10, 999, 999}, {10, 10, 210, 110}, {200, 100}, {200, 100}},
  };
  // For a sized edge the opposite edge stays put. Left 280 would make the width 20, below the
  // minimum of 50, so it goes back to 300 - 50 = 250.
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACKINFO info{};
    info.rclTrack = kStart;
    info.rclBoundary = c.boundary;
    info.ptlMinTrackSize = c.minSize;
    info.ptlMaxTrackSize = c.maxSize;
    info.fs = c.fs;
    const RECTL r = trackedRect(info, c.answer);
    EXPECT_EQ(
        (std::array{r.xLeft, r.yBottom, r.xRight, r.yTop}),
        (std::array{c.expected.xLeft, c.expected.yBottom, c.expected.xRight, c.expected.yTop}));
  }
}

TEST(WinTrackRectTest, RefusesMalformedRecords) {
  EXPECT_FALSE(WinTrackRect(HWND_DESKTOP, 0, nullptr));
  EXPECT_EQ(WinGetLastError(0) & 0xFFFF, PMERR_INVALID_PARAMETERS);

  // Only the widths contradict each other, 300 over 200; the heights are in order. One bad axis is
  // enough for a refusal.
  TRACKINFO minAboveMax{};
  minAboveMax.rclTrack = kStart;
  minAboveMax.ptlMinTrackSize = {300, 10};
  minAboveMax.ptlMaxTrackSize = {200, 100};
  minAboveMax.fs = TF_MOVE;
  EXPECT_FALSE(WinTrackRect(HWND_DESKTOP, 0, &minAboveMax));
  EXPECT_EQ(WinGetLastError(0) & 0xFFFF, PMERR_INVALID_PARAMETERS);

  // The left edge, 300, lies right of the right edge, 100. The maximum size is filled in so that
  // it does not contradict the minimum of zero.
  TRACKINFO inverted{};
  inverted.rclTrack = {300, 100, 100, 200};
  inverted.ptlMaxTrackSize = {1000, 1000};
  EXPECT_FALSE(WinTrackRect(HWND_DESKTOP, 0, &inverted));
  EXPECT_EQ(WinGetLastError(0) & 0xFFFF, PMERR_INVALID_PARAMETERS);
}

TEST(WinTrackRectTest, KeepsTheRulesOverTheScriptedAnswer) {
  sim::Desktop desktop(1024, 768);
  desktop.install();
  // The user drags a 200 x 100 outline off the top right corner, then
  // cancels the next drag; a third finds nothing scripted.
  desktop.scriptTrackRect(RECTL{900, 700, 1100, 800});
  // Scripted answers are used up in the order they were added; nullopt stands for a cancelled
  // drag.
  desktop.scriptTrackRect(std::nullopt);

  TRACKINFO info{};
  info.cxBorder = info.cyBorder = 1;
  info.rclTrack = kStart;
  info.rclBoundary = {0, 0, 1024, 768};
  // Minimum and maximum both equal the starting size, so the move may shift the outline but not
  // resize it.
  info.ptlMinTrackSize = info.ptlMaxTrackSize = {200, 100};
  info.fs = TF_MOVE;
  ASSERT_TRUE(WinTrackRect(HWND_DESKTOP, 0, &info));
  EXPECT_EQ((std::array{info.rclTrack.xLeft, info.rclTrack.yBottom, info.rclTrack.xRight,
                        info.rclTrack.yTop}),
            (std::array{824, 668, 1024, 768}));

  // The first pass uses the scripted cancel, the second finds the script empty. Both answer FALSE.
  for (int cancelled = 0; cancelled < 2; ++cancelled) {
    SCOPED_TRACE(cancelled);
    // The successful call above wrote its result into rclTrack, so the start is put back before
    // checking that a cancelled drag leaves it alone.
    info.rclTrack = kStart;
    EXPECT_FALSE(WinTrackRect(HWND_DESKTOP, 0, &info));
    EXPECT_EQ(info.rclTrack.xLeft, kStart.xLeft);  // untouched
    EXPECT_EQ(info.rclTrack.yTop, kStart.yTop);
  }
}

}  // namespace
