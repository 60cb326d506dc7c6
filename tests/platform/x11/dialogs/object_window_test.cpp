// Object windows on a real display: LiteWindow::objectWindowInit in this
// process, with the X11 backend installed and an Xvfb of the test's own. The
// window takes messages posted from another thread in its thread's queue,
// but it has no X window at all: no peer finds it by its title, and the
// server's window tree is the same before and after it was made, also once
// it is told to show itself.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/x11/x11_backend.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "vrnuser/foundation/lite_window.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/win.h"

namespace vrntest {
namespace {

constexpr uint32_t kPosted = 0x1000;  // WM_USER

class Recorder : public vrn::LiteWindow {
 public:
  using LiteWindow::frame;
  using LiteWindow::hwnd;
  struct Seen {
    uint32_t hwnd, msg;
    uintptr_t mp1;
  };
  uintptr_t handleMessage(uint32_t w, uint32_t msg, uintptr_t mp1, uintptr_t mp2) override {
    seen.push_back({w, msg, mp1});
    return defaultProc(w, msg, mp1, mp2);
  }
  std::vector<Seen> seen;
};

// Every window on the server, depth first from the root.
std::vector<xcb_window_t> allWindows(xcb_connection_t* c) {
  std::vector<xcb_window_t> out, todo{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
  while (!todo.empty()) {
    const xcb_window_t w = todo.back();
    todo.pop_back();
    out.push_back(w);
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (t == nullptr) continue;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    todo.insert(todo.end(), kids, kids + t->children_len);
    std::free(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The X windows a peer finds by title at any depth, as xdotool prints them.
std::string searchByName(const XServer& x, const std::string& title) {
  return runProcess(
             {"env", "DISPLAY=" + x.display(), "xdotool", "search", "--name", "^" + title + "$"})
      .out;
}

class ObjectWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    backend_ = os2::x11::X11Backend::open(x_.display().c_str(), &why);
    ASSERT_TRUE(backend_) << why;
    os2::pm::installWindowSystem(backend_);
    peer_ = xcb_connect(x_.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(peer_), 0);
  }
  void TearDown() override {
    xcb_disconnect(peer_);
    vrn::releaseThreadResources();
    os2::pm::uninstallWindowSystem(backend_.get());
    backend_.reset();
  }

  // Dispatches this thread's messages until `done` says so or `ms` passed.
  template <typename F>
  bool pump(F done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      vrn::dispatchPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return done();
  }

  XServer x_;
  std::shared_ptr<os2::x11::X11Backend> backend_;
  xcb_connection_t* peer_ = nullptr;
};

TEST_F(ObjectWindowTest, HasNoXWindowButTakesMessagesPostedFromAnotherThread) {
  // A frame first: the walk and the search do find own windows by title (and
  // the backend's own connection is open before the tree is counted).
  {
    Recorder shown;
    shown.windowInit("Seen Frame", os2::FCF_TITLEBAR, os2::WS_VISIBLE, nullptr, 0);
    shown.setWindowPos(os2::SWP_MOVE | os2::SWP_SIZE | os2::SWP_SHOW, 100, 100, 200, 100);
    ASSERT_NE(x_.waitForWindow("Seen Frame", 5000), 0u);
    EXPECT_NE(searchByName(x_, "Seen Frame"), "");
    shown.destroyWindow();
  }
  pump([] { return false; }, 100);
  const std::vector<xcb_window_t> before = allWindows(peer_);

  Recorder object;
  object.objectWindowInit();
  ASSERT_NE(object.hwnd, 0u);
  EXPECT_EQ(os2::WinQueryWindow(object.frame, os2::QW_PARENT), os2::HWND_OBJECT);
  ASSERT_TRUE(os2::WinSetWindowText(object.frame, "Object Window"));
  // Told to show itself it still stays off the display.
  object.setWindowPos(os2::SWP_MOVE | os2::SWP_SIZE | os2::SWP_SHOW, 10, 10, 200, 100);
  EXPECT_FALSE(os2::WinIsWindowVisible(object.frame));

  const uint32_t target = object.hwnd;
  std::thread poster([target] {
    for (uintptr_t i = 1; i <= 3; ++i) os2::WinPostMsg(target, kPosted, i, 0);
  });
  poster.join();
  ASSERT_TRUE(pump([&] { return object.seen.size() >= 4; }))
      << "messages seen: " << object.seen.size();
  // The attach message first, then the posted ones in order, at the window.
  EXPECT_EQ(object.seen[0].msg, vrn::LiteWindow::attachMessage);
  for (uintptr_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(object.seen[i].hwnd, target);
    EXPECT_EQ(object.seen[i].msg, kPosted);
    EXPECT_EQ(object.seen[i].mp1, i);
  }

  // Whatever the backend sent the server has arrived by now: the frame above
  // appeared within this time.
  pump([] { return false; }, 200);
  EXPECT_EQ(searchByName(x_, "Object Window"), "");
  EXPECT_EQ(allWindows(peer_), before) << "the object window made an X window";
}

}  // namespace
}  // namespace vrntest
