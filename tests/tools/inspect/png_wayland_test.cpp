// vrn-inspect --png in a Wayland session (the test's own headless sway): the
// compositor lends no pixels of a window, so the boxes and labels are drawn
// on a blank canvas of the window's size, and one line says so.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/sway.h"
#include "tools/inspect/inspect_run.h"
#include "tools/inspect/picture_check.h"

namespace vrntest {
namespace {

TEST(InspectPngWayland, BoxesOnABlankCanvasOfTheWindowsSize) {
  SwaySession sway;
  sway.startClient({"foot", "-T", "Editor - wayland", "cat"});
  ASSERT_TRUE(sway.waitForWindow("Editor - wayland").is_object());
  const std::string png = makeTempDir() + "/wayland.png";
  std::vector<std::string> env = sway.env();
  env.push_back("VRN_WINDOW_SYSTEM=wayland");
  ProcessResult r = runInspect({"--json", "--png", png, "--verbose", "Editor*"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("vrn-inspect: this window system gives no pixels of windows: the boxes "
                       "are drawn on a blank canvas\n"),
            std::string::npos)
      << r.err;
  const nlohmann::json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const Record record = parseRecord(r.err);
  EXPECT_EQ(record.kind, "blank") << r.err;
  const Png picture = loadPng(png);
  ASSERT_GT(picture.width, 0) << "no PNG at " << png;
  expectDrawnAsListed(doc["windows"][0], record, picture);
  // Blank: white wherever nothing was drawn.
  size_t other = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      bool drawn = false;
      for (const Drawn& b : record.boxes) drawn = drawn || onEdge(b.rect, x, y);
      for (const Drawn& l : record.labels) drawn = drawn || l.rect.contains(x, y);
      other += !drawn && picture.at(x, y) != 0xFFFFFF;
    }
  }
  EXPECT_EQ(other, 0u);
}

}  // namespace
}  // namespace vrntest
