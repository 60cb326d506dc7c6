// The accessible objects of a GTK dialog as the X11 backend hands them out:
// handles of their own kind, what they answer (IDs, texts, class names,
// places, parents), and what becomes of them when the application goes away
// while a script holds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/x11_backend.h"
#include "support/xvfb.h"
#include "vrnuser/platform/win.h"

namespace vrntest {
namespace {

using os2::HWND;

// The low 16 bits of the thread's last error.
uint32_t lastError() { return os2::WinGetLastError(0) & 0xFFFF; }

struct Control {
  HWND hwnd;
  uint16_t id;
  bool visible;
};

class AccessibleHandlesTest : public testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>(XServer::Manager::Openbox);
    session_ = std::make_unique<AccessibilitySession>(*x_);
    // This process is the script: it finds the bus as a script would.
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    zenity_ = x_->startClient(
        {"zenity", "--entry", "--title=Vrn Handles", "--text=Name:", "--entry-text=preset"},
        session_->env(), x_->tempPath("zenity.log"));
    ASSERT_NE(x_->waitForWindow("Vrn Handles"), 0u);
    std::string why;
    backend_ = os2::x11::X11Backend::open(x_->display().c_str(), &why);
    ASSERT_TRUE(backend_) << why;
    top_ = findTopLevel("Vrn Handles");
    ASSERT_NE(top_, 0u);
  }

  HWND findTopLevel(const std::string& title) {
    HWND found = 0;
    const auto e = backend_->beginEnumWindows(os2::HWND_DESKTOP);
    for (HWND h; found == 0 && (h = backend_->getNextWindow(e)) != 0;) {
      char text[256];
      backend_->queryWindowText(h, sizeof text, text);
      if (title == text) found = h;
    }
    backend_->endEnumWindows(e);
    return found;
  }

  // Depth first below `w`, as the control lookup walks (hidden subtrees
  // included here, marked).
  void walk(HWND w, std::vector<Control>* out) {
    if (backend_->queryWindow(w, os2::QW_TOP) == 0) return;
    const auto e = backend_->beginEnumWindows(w);
    for (HWND h; (h = backend_->getNextWindow(e)) != 0;) {
      out->push_back(
          {h, backend_->queryWindowUShort(h, os2::QWS_ID), backend_->isWindowVisible(h)});
      walk(h, out);
    }
    backend_->endEnumWindows(e);
  }

  // The controls once the application has published them: it registers on
  // the bus a moment after its window appears.
  std::vector<Control> controls() {
    std::vector<Control> all;
    for (int tries = 0; tries < 200; ++tries) {
      all.clear();
      walk(top_, &all);
      if (nth(all, 43, 2) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return all;
  }

  HWND nth(const std::vector<Control>& all, uint16_t id, int n) {
    for (const Control& c : all) {
      if (c.visible && c.id == id && --n == 0) return c.hwnd;
    }
    return 0;
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<AccessibilitySession> session_;
  pid_t zenity_ = -1;
  std::shared_ptr<os2::x11::X11Backend> backend_;
  HWND top_ = 0;
};

TEST_F(AccessibleHandlesTest, ControlsAnswerAsWindowsOfTheirTopLevel) {
  const std::vector<Control> all = controls();
  const HWND text = nth(all, 61, 1), cancel = nth(all, 43, 1), ok = nth(all, 43, 2);
  ASSERT_NE(text, 0u);
  ASSERT_NE(ok, 0u);
  EXPECT_EQ(nth(all, 43, 3), 0u);
  // Handles of their own kind, not X windows' (GTK's own X child windows
  // come first, with ID 0).
  for (HWND h : {text, cancel, ok}) EXPECT_EQ(h >> 28, 0x9u) << std::hex << h;

  char buf[64];
  EXPECT_EQ(backend_->queryWindowText(ok, sizeof buf, buf), 2);
  EXPECT_STREQ(buf, "OK");
  backend_->queryWindowText(cancel, sizeof buf, buf);
  EXPECT_STREQ(buf, "Cancel");
  backend_->queryWindowText(text, sizeof buf, buf);  // an entry field's contents
  EXPECT_STREQ(buf, "preset");
  backend_->queryClassName(ok, sizeof buf, buf);
  EXPECT_STREQ(buf, "push button");
  backend_->queryClassName(top_, sizeof buf, buf);
  EXPECT_STREQ(buf, "Zenity");

  // OK lies inside its top-level, right of Cancel.
  os2::RECTL r{};
  ASSERT_TRUE(backend_->queryWindowRect(ok, &r));
  EXPECT_GT(r.xRight, 20);
  EXPECT_GT(r.yTop, 10);
  os2::POINTL okAt{0, 0}, cancelAt{0, 0}, topAt{0, 0};
  ASSERT_TRUE(backend_->mapWindowPoints(ok, os2::HWND_DESKTOP, &okAt, 1));
  ASSERT_TRUE(backend_->mapWindowPoints(cancel, os2::HWND_DESKTOP, &cancelAt, 1));
  ASSERT_TRUE(backend_->mapWindowPoints(top_, os2::HWND_DESKTOP, &topAt, 1));
  os2::RECTL topRect{};
  ASSERT_TRUE(backend_->queryWindowRect(top_, &topRect));
  EXPECT_GT(okAt.x, cancelAt.x);
  EXPECT_GE(okAt.x, topAt.x);
  EXPECT_GE(okAt.y, topAt.y);
  EXPECT_LE(okAt.x + r.xRight, topAt.x + topRect.xRight);
  EXPECT_LE(okAt.y + r.yTop, topAt.y + topRect.yTop);
  // From the button into the top-level's own coordinates and back.
  os2::POINTL p{5, 5};
  ASSERT_TRUE(backend_->mapWindowPoints(ok, top_, &p, 1));
  EXPECT_EQ(p.x, okAt.x - topAt.x + 5);

  // Up the tree: the frame's children have the X top-level as parent.
  HWND up = ok;
  for (int hops = 0; hops < 16 && up != top_ && up != 0; ++hops) {
    up = backend_->queryWindow(up, os2::QW_PARENT);
  }
  EXPECT_EQ(up, top_);
  // Siblings: OK follows Cancel.
  EXPECT_EQ(backend_->queryWindow(cancel, os2::QW_NEXT), ok);
  EXPECT_EQ(backend_->queryWindow(ok, os2::QW_PREV), cancel);
  // No notebook: every notebook message answers 0.
  EXPECT_EQ(backend_->sendMsg(ok, os2::BKM_QUERYPAGEID, 0, os2::BKA_FIRST), 0);
}

TEST_F(AccessibleHandlesTest, HandlesOfAnApplicationThatWentAwayFailCleanly) {
  const std::vector<Control> all = controls();
  const HWND ok = nth(all, 43, 2);
  ASSERT_NE(ok, 0u);
  ASSERT_EQ(kill(zenity_, SIGKILL), 0);
  EXPECT_EQ(x_->waitClient(zenity_, 5000), -1);

  // What the tree kept of the application counts until the bus announces
  // its departure, which comes a moment after the process has ended (later
  // on a busy machine); visibility asks the application nothing, so the
  // announcement alone must end it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (backend_->isWindowVisible(ok) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Every question fails as for a destroyed window; none ends the process.
  EXPECT_FALSE(backend_->isWindowVisible(ok));
  EXPECT_EQ(lastError(), os2::PMERR_INVALID_HWND);
  EXPECT_FALSE(backend_->isWindow(0, ok));
  EXPECT_EQ(backend_->queryWindowUShort(ok, os2::QWS_ID), 0);
  EXPECT_FALSE(backend_->setFocus(os2::HWND_DESKTOP, ok));
  os2::RECTL r{};
  EXPECT_FALSE(backend_->queryWindowRect(ok, &r));
  char buf[16] = "x";
  EXPECT_EQ(backend_->queryWindowText(ok, sizeof buf, buf), 0);
  EXPECT_EQ(backend_->sendMsg(ok, os2::BKM_QUERYPAGEID, 0, os2::BKA_FIRST), 0);
  EXPECT_EQ(backend_->queryWindow(ok, os2::QW_PARENT), 0u);
  EXPECT_EQ(lastError(), os2::PMERR_INVALID_HWND);

  // A handle of the right kind that was never issued finds nothing either.
  const HWND forged = (0x9u << 28) | (0x777u << 16) | 5;
  EXPECT_FALSE(backend_->isWindowVisible(forged));
  EXPECT_EQ(lastError(), os2::PMERR_INVALID_HWND);
}

// A stopped application lets the first call that asks it run into its
// deadline (2 s for all that one call asks of it); after that its controls
// fail at once until
// it answers the liveness question again, so a walk of the whole dialog
// costs one deadline, not one per control. Once it runs again, the same
// handles answer again: not answering is no proof of being gone.
TEST_F(AccessibleHandlesTest, AHungApplicationCostsOneTimeOutPerPause) {
  const std::vector<Control> all = controls();
  const HWND ok = nth(all, 43, 2);
  ASSERT_NE(ok, 0u);
  ASSERT_EQ(kill(zenity_, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  // The first question the application must answer itself finds it hung;
  // from then on what the tree kept of it counts for nothing either.
  for (const Control& c : all) {
    if (c.hwnd >> 28 == 0x9) {
      EXPECT_FALSE(backend_->isWindow(0, c.hwnd));
      EXPECT_FALSE(backend_->isWindowVisible(c.hwnd));
    }
  }
  std::vector<Control> again;
  walk(top_, &again);  // the X windows only: the frame does not answer either
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << all.size() << " controls";
  for (const Control& c : again) EXPECT_NE(c.hwnd >> 28, 0x9u);

  ASSERT_EQ(kill(zenity_, SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const Control& c : all) {
    if (c.hwnd >> 28 == 0x9) {
      EXPECT_EQ(backend_->isWindowVisible(c.hwnd), c.visible);
    }
  }
  EXPECT_EQ(backend_->queryWindowUShort(ok, os2::QWS_ID), 43);
}

}  // namespace
}  // namespace vrntest
