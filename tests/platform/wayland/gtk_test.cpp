// A native GTK 4 window on headless sway (GDK_BACKEND=wayland) driven by
// its controls through the accessibility tree: selected by title, its entry
// (61) focused and typed into, its push button (43) clicked, its notebook
// turned. With sway's IPC the click lands at the button's point, placed
// with the window's origin; without it the click is the button's own
// action, and clicks and moves at a point fail.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/wayland/wayland_accessibility.h"
#include "platform/wayland/wayland_script.h"
#include "support/sway.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

size_t timesSaid(const std::string& text, const std::string& what) {
  size_t said = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++said;
  return said;
}

// The program's own report lines, without GTK's warnings (GTK 4 warns at
// every extents question that it reports window coordinates).
std::vector<std::string> reportsIn(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& l : readLines(log)) {
    if (!l.empty() && l.rfind("(process:", 0) != 0) lines.push_back(l);
  }
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// The numbers of the last line of the log that starts with `word`.
std::vector<int> numbersOf(const std::vector<std::string>& lines, const std::string& word) {
  std::vector<int> v;
  for (const std::string& line : lines) {
    if (line.rfind(word + " ", 0) != 0) continue;
    std::istringstream in(line.substr(word.size()));
    v.clear();
    for (int n; in >> n;) v.push_back(n);
  }
  return v;
}

constexpr const char* kAwaitControl =
    "AwaitControl: procedure\n"
    "  do 200 while VORNA_SET_FOCUS(arg(1)) <> 0; call VORNA_SLEEP 50; end\n"
    "  return\n";

class WaylandGtkTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = sway_.tempPath("gtk4.log");
    sway_.startClient({"/usr/bin/python3", VRN_GTK4_APP, "Vrn Wayland"},
                      plus(bus_.env(), {"GDK_BACKEND=wayland"}), log_);
    ASSERT_NE(waitForLine(log_, "ready"), "");
    ASSERT_TRUE(sway_.waitForWindow("Vrn Wayland").is_object());
  }
  ProcessResult run(const std::string& body, const std::vector<std::string>& env = {}) {
    return runWaylandScript(sway_, body + kAwaitControl,
                            plus(plus(bus_.env(), {"AT_SPI_BUS_ADDRESS=", "VRN_TRACE=0"}), env));
  }

  SwaySession sway_;
  WaylandAccessibility bus_{sway_};
  std::string log_;
};

TEST_F(WaylandGtkTest, ControlsAreFocusedTypedIntoClickedAtTheirPointAndTurned) {
  ProcessResult r =
      run("if VORNA_SELECT_WINDOW('Vrn Wayland', 5000) <> 0 then exit 1\n"
          "call AwaitControl '61'\n"
          "say 'focus' VORNA_SET_FOCUS('61')\n"
          "say 'type' VORNA_KEY_STRING('Grüße 22')\n"
          "say 'click' VORNA_MOUSE('43', 'CLICK1')\n"
          "say 'page' VORNA_NOTEBOOK_SET_PAGE('38', 2)\n"
          "exit 0\n",
          {"VRN_DEBUG=1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "focus 0\ntype 0\nclick 0\npage 0\n") << r.err;
  EXPECT_EQ(timesSaid(r.err, "reports its extents relative to the window"), 1u) << r.err;

  EXPECT_NE(waitForLine(log_, "clicked"), "");
  ASSERT_NE(waitForLine(log_, "page 2"), "");
  const std::vector<std::string> lines = reportsIn(log_);
  EXPECT_TRUE(hasLine(lines, "text Grüße 22")) << testing::PrintToString(lines);
  // By the pointer: the press landed inside the button's allocation.
  const std::vector<int> press = numbersOf(lines, "press");
  const std::vector<int> button = numbersOf(lines, "button");
  ASSERT_EQ(press.size(), 2u) << testing::PrintToString(lines);
  ASSERT_EQ(button.size(), 4u) << testing::PrintToString(lines);
  EXPECT_GE(press[0], button[0]);
  EXPECT_LT(press[0], button[0] + button[2]);
  EXPECT_GE(press[1], button[1]);
  EXPECT_LT(press[1], button[1] + button[3]);
}

// Without sway's IPC nobody tells where the window is (nor whose it is):
// the frame is found by its title, a plain click is the button's action
// (no press of the pointer reaches it), and a move or a click at a point
// fails with one line that says why.
TEST_F(WaylandGtkTest, WithoutTheIpcAClickIsTheControlsActionAndPointsFail) {
  ProcessResult r =
      run("if VORNA_SELECT_WINDOW('Vrn Wayland', 5000) <> 0 then exit 1\n"
          "call AwaitControl '43'\n"
          "say 'click' VORNA_MOUSE('43', 'CLICK1')\n"
          "say 'move' VORNA_MOUSE('43', 'MOVE')\n"
          "say 'atpoint' VORNA_MOUSE('43', 'CLICK1', 5, 5)\n"
          "say 'right' VORNA_MOUSE('43', 'CLICK2')\n"
          "say 'page' VORNA_NOTEBOOK_SET_PAGE('38', 2)\n"
          "exit 0\n",
          {"SWAYSOCK=", "VRN_DEBUG=1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "click 0\nmove 2\natpoint 2\nright 2\npage 0\n") << r.err;
  const std::string why = "this compositor tells no client where its windows are";
  EXPECT_EQ(timesSaid(r.err, why), 1u) << r.err;

  // A button's action shows it pressed for a moment before it counts as
  // clicked.
  EXPECT_NE(waitForLine(log_, "clicked"), "");
  ASSERT_NE(waitForLine(log_, "page 2"), "");
  const std::vector<std::string> lines = reportsIn(log_);
  EXPECT_TRUE(numbersOf(lines, "press").empty()) << testing::PrintToString(lines);
}

}  // namespace
}  // namespace vrntest
