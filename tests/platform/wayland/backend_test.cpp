// The Wayland backend's window calls against a real compositor: the
// top-levels of foot terminals on a headless sway, as PM's enumeration,
// text, visibility, focus and handles see them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/wayland_backend.h"
#include "support/sway.h"
#include "vrnuser/platform/win.h"

namespace vrntest {
namespace {

using os2::HWND;
using os2::wayland::WaylandBackend;

class WaylandBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    // The compositor's IPC is found as scripts find it.
    setenv("SWAYSOCK", sway_.ipcSocket().c_str(), 1);
    std::string why;
    backend_ = WaylandBackend::open(sway_.socket().c_str(), &why);
    ASSERT_NE(backend_, nullptr) << why;
  }

  pid_t startFoot(const std::string& title) {
    const pid_t p = sway_.startClient({"foot", "-T", title, "cat"});
    EXPECT_TRUE(sway_.waitForWindow(title).is_object()) << title;
    return p;
  }

  // The titles of the top-levels, from the top, and their handles.
  std::vector<std::string> titles(std::vector<HWND>* handles = nullptr) {
    std::vector<std::string> out;
    const os2::HENUM e = backend_->beginEnumWindows(os2::HWND_DESKTOP);
    EXPECT_NE(e, 0u);
    while (HWND h = backend_->getNextWindow(e)) {
      char text[256];
      backend_->queryWindowText(h, sizeof text, text);
      out.push_back(text);
      if (handles != nullptr) handles->push_back(h);
    }
    EXPECT_TRUE(backend_->endEnumWindows(e));
    return out;
  }

  SwaySession sway_;
  std::shared_ptr<WaylandBackend> backend_;
};

TEST_F(WaylandBackendTest, TopLevelsComeActivatedFirstAndTakeTheFocusWhenAsked) {
  EXPECT_TRUE(backend_->compositor().toplevels);
  EXPECT_TRUE(backend_->compositor().keys);
  EXPECT_TRUE(backend_->compositor().pointer);
  startFoot("first");
  startFoot("second");  // sway focuses a new window
  std::vector<HWND> h;
  EXPECT_EQ(titles(&h), (std::vector<std::string>{"second", "first"}));
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(backend_->queryFocus(os2::HWND_DESKTOP), h[0]);
  EXPECT_TRUE(backend_->isWindowVisible(h[1]));
  EXPECT_EQ(backend_->queryWindow(os2::HWND_DESKTOP, os2::QW_TOP), h[0]);
  EXPECT_EQ(backend_->queryWindow(h[0], os2::QW_NEXT), h[1]);
  EXPECT_EQ(backend_->queryWindow(h[1], os2::QW_PARENT), os2::HWND_DESKTOP);
  char cls[32];
  EXPECT_EQ(backend_->queryClassName(h[1], sizeof cls, cls), 4);
  EXPECT_STREQ(cls, "foot");

  // The focus goes where it was asked to, and the order follows it.
  EXPECT_TRUE(backend_->setFocus(os2::HWND_DESKTOP, h[1]));
  EXPECT_EQ(backend_->queryFocus(os2::HWND_DESKTOP), h[1]);
  EXPECT_EQ(titles(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(sway_.waitForWindow("first")["focused"], true);
}

TEST_F(WaylandBackendTest, ATopLevelThatClosesLosesItsHandle) {
  const pid_t p = startFoot("going");
  startFoot("staying");
  std::vector<HWND> h;
  titles(&h);
  ASSERT_EQ(h.size(), 2u);
  const HWND going = h[1];
  // An enumeration under way skips it once it has gone.
  const os2::HENUM e = backend_->beginEnumWindows(os2::HWND_DESKTOP);
  kill(-p, SIGKILL);
  ASSERT_EQ(sway_.waitClient(p, 5000), -1);
  for (int i = 0; i < 250 && titles().size() != 1; ++i) usleep(20000);
  EXPECT_EQ(titles(), std::vector<std::string>{"staying"});
  EXPECT_EQ(backend_->getNextWindow(e), h[0]);
  EXPECT_EQ(backend_->getNextWindow(e), 0u);
  EXPECT_TRUE(backend_->endEnumWindows(e));

  char text[16] = "x";
  EXPECT_EQ(backend_->queryWindowText(going, sizeof text, text), 0);
  EXPECT_FALSE(backend_->isWindowVisible(going));
  EXPECT_FALSE(backend_->isWindow(0, going));
  EXPECT_FALSE(backend_->setFocus(os2::HWND_DESKTOP, going));
  EXPECT_EQ(os2::WinGetLastError(0) & 0xFFFF, os2::PMERR_INVALID_HWND);
}

TEST_F(WaylandBackendTest, TitlesAreCutAtACharacterBoundary) {
  startFoot("Grüße");
  char text[4];
  std::vector<HWND> h;
  titles(&h);
  ASSERT_EQ(h.size(), 1u);
  // "Gr" and the two bytes of "ü" do not fit with the terminator.
  EXPECT_EQ(backend_->queryWindowText(h[0], sizeof text, text), 2);
  EXPECT_STREQ(text, "Gr");
}

// Where a window lies comes from sway's IPC: its content's rectangle, in PM
// coordinates (origin lower left of the layout).
TEST_F(WaylandBackendTest, WindowsArePlacedWhereSwaySaysTheirContentIs) {
  startFoot("left");
  startFoot("right");  // sway tiles the two side by side
  std::vector<HWND> h;
  ASSERT_EQ(titles(&h), (std::vector<std::string>{"right", "left"}));
  // Sway tiles anew for a while after a window appears (and foot sizes its
  // content once it is configured), so the backend's answer is compared with
  // sway's own view until both have settled on the same place.
  struct Place {
    int x, y, width, height;
    bool operator==(const Place&) const = default;
  };
  Place fromSway{}, fromBackend{};
  for (int attempt = 0; attempt < 30; ++attempt) {
    const nlohmann::json w = sway_.waitForWindow("right");
    fromSway = {w["rect"]["x"].get<int>() + w["window_rect"]["x"].get<int>(),
                w["rect"]["y"].get<int>() + w["window_rect"]["y"].get<int>(),
                w["window_rect"]["width"].get<int>(), w["window_rect"]["height"].get<int>()};
    os2::RECTL r{};
    ASSERT_TRUE(backend_->queryWindowRect(h[0], &r));
    os2::POINTL corner{0, 0};
    ASSERT_TRUE(backend_->mapWindowPoints(h[0], os2::HWND_DESKTOP, &corner, 1));
    // PM's lower left corner, turned back into sway's top left.
    fromBackend = {corner.x, 768 - (corner.y + r.yTop), r.xRight, r.yTop};
    if (fromBackend == fromSway) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(fromSway.x, 0);  // the right one of two tiles
  EXPECT_EQ(fromBackend.x, fromSway.x);
  EXPECT_EQ(fromBackend.y, fromSway.y);
  EXPECT_EQ(fromBackend.width, fromSway.width);
  EXPECT_EQ(fromBackend.height, fromSway.height);
  os2::RECTL desktop{};
  ASSERT_TRUE(backend_->queryWindowRect(os2::HWND_DESKTOP, &desktop));
  EXPECT_EQ(desktop.xRight, 1024);
  EXPECT_EQ(desktop.yTop, 768);
}

}  // namespace
}  // namespace vrntest
