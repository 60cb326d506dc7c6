// Scripts that move and click with the virtual pointer, checked by where
// sway's focus goes: two foot windows side by side, and points that lie in
// one or the other.
#include <gtest/gtest.h>

#include <string>

#include "platform/wayland/wayland_script.h"
#include "support/sway.h"

namespace vrntest {
namespace {

class PointerTest : public testing::Test {
 protected:
  void SetUp() override {
    sway_.startClient({"foot", "-T", "left", "cat"});
    ASSERT_TRUE(sway_.waitForWindow("left").is_object());
    sway_.startClient({"foot", "-T", "right", "cat"});
    ASSERT_TRUE(sway_.waitForWindow("right").is_object());
  }
  bool focused(const std::string& title) { return sway_.waitForWindow(title)["focused"] == true; }

  SwaySession sway_;
};

// A click at 150 % of the left window's width lies in the right one (the
// point was mapped with the window's place on the layout), outside the
// window selected: it clicks nothing and answers 2.
TEST_F(PointerTest, AClickLandsWhereTheWindowsPlaceSaysAndNeverBesideIt) {
  ProcessResult r = runWaylandScript(sway_,
                                     "say 'select' VORNA_SELECT_WINDOW('left')\n"
                                     "say 'click' VORNA_MOUSE('0', 'CLICK1', -150, -50)\n"
                                     "exit 0\n",
                                     {"VRN_TRACE=0"});
  EXPECT_EQ(r.out, "select 0\nclick 2\n") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(focused("left"));
  EXPECT_FALSE(focused("right"));
  // And a click inside the window itself keeps it.
  r = runWaylandScript(sway_,
                       "say 'select' VORNA_SELECT_WINDOW('left')\n"
                       "say 'click' VORNA_MOUSE('0', 'CLICK1', 5, 5)\n"
                       "exit 0\n",
                       {"VRN_TRACE=0"});
  EXPECT_EQ(r.out, "select 0\nclick 0\n") << r.err;
  EXPECT_TRUE(focused("left"));
}

// Without the compositor's IPC nobody can tell where a window is: a click
// at a point answers 2, and diagnostics say why once.
TEST_F(PointerTest, WithoutTheIpcAClickAtAPointFailsAndSaysWhy) {
  ProcessResult r = runWaylandScript(sway_,
                                     "say 'select' VORNA_SELECT_WINDOW('left')\n"
                                     "say 'click' VORNA_MOUSE('0', 'CLICK1')\n"
                                     "say 'move' VORNA_MOUSE('0', 'MOVE')\n"
                                     "exit 0\n",
                                     {"SWAYSOCK=", "VRN_DEBUG=1", "VRN_TRACE=0"});
  EXPECT_EQ(r.out, "select 0\nclick 2\nmove 2\n") << r.err;
  const std::string line = "this compositor tells no client where its windows are";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
}

}  // namespace
}  // namespace vrntest
