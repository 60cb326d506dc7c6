// A top-level window's picture from a real display (the test's own Xvfb,
// no window manager, so the fixture's window stays where it asks): the
// window's own pels where it lies on the screen, whether wholly or partly,
// the neutral grey beyond the screen's edge; and a window destroyed or
// unmapped between finding it and reading it is an answer (gone), never the
// end of the process.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/window_pixels.h"
#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/x11_backend.h"
#include "script/window_selection.h"

namespace vrntest {
namespace {

using os2::pm::PixelsResult;
using os2::pm::WindowPixels;

constexpr uint32_t kWhite = 0xFFFFFF;      // the fixture's top-level
constexpr uint32_t kChild = 0xC0C0C0;      // the fixture's children
constexpr uint32_t kOffScreen = 0x7F7F7F;  // beyond the screen's edge

class Installed {
 public:
  explicit Installed(const std::string& display) {
    std::string why;
    backend_ = os2::x11::X11Backend::open(display.c_str(), &why);
    EXPECT_TRUE(backend_) << why;
    if (backend_) os2::pm::installWindowSystem(backend_);
  }
  ~Installed() {
    if (backend_) os2::pm::uninstallWindowSystem(backend_.get());
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  os2::x11::X11Backend* operator->() { return backend_.get(); }
  bool ok() const { return backend_ != nullptr; }

 private:
  std::shared_ptr<os2::x11::X11Backend> backend_;
};

// A 200 x 100 fixture at `left`,`top` with a 20 x 10 child at 130,60; its log.
std::string startFixture(XServer& x, int left, int top) {
  auto offset = [](int v) { return (v < 0 ? "" : "+") + std::to_string(v); };
  const std::string log = x.tempPath("fixture.log");
  x.startClient({kFixtureProgram, "--title", "Capture fixture", "--geometry",
                 "200x100" + offset(left) + offset(top), "--child", "name=c,geometry=20x10+130+60"},
                {}, log);
  EXPECT_NE(waitForLine(log, "ready"), "");
  EXPECT_NE(x.waitForWindow("Capture fixture"), 0u);
  return log;
}

struct Probe {
  int x, y;
  uint32_t colour;
};
struct Placed {
  const char* what;
  int left, top;
  std::vector<Probe> probes;  // pels of the window's picture, top row first
};

class WindowPixelsOnTheScreen : public testing::TestWithParam<Placed> {};

TEST_P(WindowPixelsOnTheScreen, AreTheWindowsOwnAndGreyBeyondTheEdge) {
  XServer x;  // 1024 x 768
  startFixture(x, GetParam().left, GetParam().top);
  Installed installed(x.display());
  ASSERT_TRUE(installed.ok());
  const os2::HWND top = vrn::script::findTopLevelWindow("Capture fixture");
  ASSERT_NE(top, 0u);

  WindowPixels pixels;
  ASSERT_EQ(os2::pm::queryWindowPixels(top, &pixels), PixelsResult::kTaken);
  ASSERT_EQ(pixels.width, 200);
  ASSERT_EQ(pixels.height, 100);
  ASSERT_EQ(pixels.pels.size(), 200u * 100u);
  for (const Probe& p : GetParam().probes) {
    EXPECT_EQ(pixels.pels[static_cast<size_t>(p.y) * 200 + p.x], p.colour) << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, WindowPixelsOnTheScreen,
                         testing::Values(
                             // The child's first and last pels and those beside them.
                             Placed{"Whole",
                                    50,
                                    60,
                                    {{5, 5, kWhite},
                                     {129, 60, kWhite},
                                     {130, 60, kChild},
                                     {149, 69, kChild},
                                     {149, 70, kWhite},
                                     {190, 90, kWhite}}},
                             // On a 1024 x 768 screen.
                             Placed{"PastTheLowerRight",
                                    900,
                                    60,
                                    {{5, 5, kWhite}, {123, 60, kWhite}, {124, 60, kOffScreen}}},
                             Placed{"PastTheUpperLeft",
                                    -100,
                                    -50,
                                    {{5, 5, kOffScreen},
                                     {99, 60, kOffScreen},
                                     {100, 50, kWhite},
                                     {130, 60, kChild},
                                     {190, 90, kWhite}}}),
                         [](const auto& info) { return std::string(info.param.what); });

struct Vanishing {
  const char* what;
  xcb_void_cookie_t (*request)(xcb_connection_t*, xcb_window_t);
};

class WindowPixelsOfAVanishedWindow : public testing::TestWithParam<Vanishing> {};

TEST_P(WindowPixelsOfAVanishedWindow, AreGone) {
  XServer x;
  const std::string log = startFixture(x, 50, 60);
  Installed installed(x.display());
  ASSERT_TRUE(installed.ok());
  const os2::HWND top = vrn::script::findTopLevelWindow("Capture fixture");
  ASSERT_NE(top, 0u);

  // Another client takes the window away after it was found.
  xcb_connection_t* c = installed->connection().raw();
  const uint32_t xid = fixtureWindows(log)["top"];
  ASSERT_NE(xid, 0u);
  GetParam().request(c, xid);
  installed->connection().sync();

  WindowPixels pixels;
  EXPECT_EQ(os2::pm::queryWindowPixels(top, &pixels), PixelsResult::kGone);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowPixelsOfAVanishedWindow,
                         testing::Values(Vanishing{"Destroyed", &xcb_destroy_window},
                                         Vanishing{"Unmapped", &xcb_unmap_window}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vrntest
