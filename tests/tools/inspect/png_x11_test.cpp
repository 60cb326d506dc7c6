// vrn-inspect --png on a real display (the test's own Xvfb): the Notes
// sample's picture is the window's own image, of its size, with every
// visible control of the listing outlined and labelled with its
// specification, and nothing else changed; a hidden control of the fixture
// client is not drawn; --png - writes the PNG to standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/window_pixels.h"
#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/x11_backend.h"
#include "script/window_selection.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "tools/inspect/inspect_run.h"
#include "tools/inspect/picture_check.h"

namespace vrntest {
namespace {

using nlohmann::json;

const std::string kNotes = VRN_BINARY_DIR "/examples/notes/notes";

// The window's image as the display gives it to this process.
os2::pm::WindowPixels displayImage(const std::string& display, const std::string& title) {
  std::string why;
  auto backend = os2::x11::X11Backend::open(display.c_str(), &why);
  EXPECT_TRUE(backend) << why;
  os2::pm::WindowPixels pixels;
  if (!backend) return pixels;
  os2::pm::installWindowSystem(backend);
  const os2::HWND top = vrn::script::findTopLevelWindow(title.c_str());
  EXPECT_NE(top, 0u);
  EXPECT_EQ(os2::pm::queryWindowPixels(top, &pixels), os2::pm::PixelsResult::kTaken);
  os2::pm::uninstallWindowSystem(backend.get());
  return pixels;
}

// The window's image once two readings 100 ms apart agree: it has been drawn.
os2::pm::WindowPixels settledImage(const std::string& display, const std::string& title) {
  os2::pm::WindowPixels last = displayImage(display, title);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    os2::pm::WindowPixels now = displayImage(display, title);
    if (now.pels == last.pels) return now;
    last = std::move(now);
  }
  ADD_FAILURE() << "the window " << title << " never stopped changing";
  return last;
}

class InspectPngNotes : public testing::TestWithParam<XServer::Manager> {};

TEST_P(InspectPngNotes, PictureIsTheWindowWithEveryVisibleControlOutlinedAndLabelled) {
  XServer x(GetParam());
  x.startClient({kNotes}, {}, x.tempPath("notes.log"));
  ASSERT_NE(x.waitForWindow("Notes"), 0u);
  settledImage(x.display(), "Notes");
  const std::string png = makeTempDir() + "/notes.png";
  // --all: the notebook's hidden page is listed, and must not be drawn.
  ProcessResult r = runInspect({"--json", "--all", "--png", png, "--verbose", "Notes"},
                               {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const json& window = doc["windows"][0];
  const Record record = parseRecord(r.err);
  EXPECT_EQ(record.kind, "pixels") << r.err;
  const Png picture = loadPng(png);
  ASSERT_GT(picture.width, 0) << "no PNG at " << png;
  expectDrawnAsListed(window, record, picture);
  EXPECT_GE(record.boxes.size(), 5u) << r.err;  // frame, client, 101, 200, 1001 at least

  // Off the outlines and labels, every pel is the window's own.
  const os2::pm::WindowPixels image = displayImage(x.display(), "Notes");
  ASSERT_EQ(image.width, picture.width);
  ASSERT_EQ(image.height, picture.height);
  size_t compared = 0, differ = 0;
  for (int py = 0; py < picture.height; ++py) {
    for (int px = 0; px < picture.width; ++px) {
      bool drawn = false;
      for (const Drawn& b : record.boxes) drawn = drawn || onEdge(b.rect, px, py);
      for (const Drawn& l : record.labels) drawn = drawn || l.rect.contains(px, py);
      if (drawn) continue;
      ++compared;
      differ += picture.at(px, py) != image.pels[static_cast<size_t>(py) * image.width + px];
    }
  }
  EXPECT_GT(compared, static_cast<size_t>(picture.width * picture.height / 2));
  EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Managers, InspectPngNotes,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

TEST(InspectPngX11, AHiddenControlIsNotDrawn) {
  XServer x;
  const std::string log = x.tempPath("fixture.log");
  x.startClient({kFixtureProgram, "--title", "Hidden fixture", "--id", "7", "--geometry",
                 "300x200+40+40", "--child", "name=shown,id=101,geometry=80x30+20+20", "--child",
                 "name=gone,id=102,geometry=80x30+150+120,hidden"},
                {}, log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Hidden fixture"), 0u);
  const std::string png = makeTempDir() + "/hidden.png";
  ProcessResult r = runInspect({"--json", "--all", "--png", png, "--verbose", "Hidden fixture"},
                               {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json window = parseListing(r)["windows"][0];
  ASSERT_EQ(window["controls"].size(), 3u) << r.out;
  EXPECT_FALSE(window["controls"][1]["visible"].get<bool>()) << r.out;  // "gone", the topmost
  const Record record = parseRecord(r.err);
  const Png picture = loadPng(png);
  ASSERT_GT(picture.width, 0);
  expectDrawnAsListed(window, record, picture);
  ASSERT_EQ(record.boxes.size(), 2u);
  EXPECT_EQ(record.boxes[0].spec, "7");
  EXPECT_EQ(record.boxes[1].spec, "101");
  // Where the hidden child would be, the top-level's white, not an outline.
  EXPECT_EQ(picture.at(150, 120), 0xFFFFFFu);
}

TEST(InspectPngX11, PngToStandardOutput) {
  XServer x;
  x.startClient({kNotes}, {}, x.tempPath("notes.log"));
  ASSERT_NE(x.waitForWindow("Notes"), 0u);
  ProcessResult r = runInspect({"--png", "-", "Notes"}, {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << "not a PNG on standard output";
  const Png picture = decodePng(r.out);
  const os2::pm::WindowPixels image = displayImage(x.display(), "Notes");
  EXPECT_EQ(picture.width, image.width);
  EXPECT_EQ(picture.height, image.height);
  EXPECT_EQ(r.err.rfind("window \"Notes\" selected\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vrntest
