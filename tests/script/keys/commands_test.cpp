// VORNA_KEY, VORNA_KEY_STRING and VORNA_MOUSE on a sim desktop: scripts run
// through Regina inside this process, so the package they load is the library
// this test links and the desktop installed here is the one it plays into.
// Argument rules call the entries directly, as the interpreter does.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rexx/rexx.h"
#include "support/process.h"
#include "support/rexx_call.h"
#include "support/rexx_inprocess.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

VORNA_DECLARE(VORNA_LOAD_FUNCS);
VORNA_DECLARE(VORNA_SELECT_WINDOW);
VORNA_DECLARE(VORNA_DROP_WINDOW);
VORNA_DECLARE(VORNA_KEY);
VORNA_DECLARE(VORNA_KEY_STRING);
VORNA_DECLARE(VORNA_MOUSE);

namespace {

using namespace os2;
using os2::sim::Event;
using os2::sim::Fault;
using os2::sim::WindowSpec;
using Entry = decltype(&VORNA_KEY);
using Arg = vrntest::RexxArg;

using Call = vrntest::EntryCall;
Call call(Entry entry, std::vector<Arg> args) { return vrntest::callEntry(entry, std::move(args)); }

struct Played {
  uint32_t msg, mp1, mp2;
  bool operator==(const Played&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Played& p) {
  return o << std::hex << "{0x" << p.msg << " 0x" << p.mp1 << " 0x" << p.mp2 << "}" << std::dec;
}

// A frame at (30, 40) of the desktop holding, at (20, 10), an entry field of
// 200 x 100 with ID 101: its lower left corner is the desktop point (50, 50).
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    call(VORNA_LOAD_FUNCS, {});
    frame_ = desktop_.createWindow(HWND_DESKTOP,
                                   WindowSpec{"frame", "Editor", 1, true, 30, 40, 400, 300});
    entry_ = desktop_.createWindow(frame_, WindowSpec{"entry", "", 101, true, 20, 10, 200, 100});
    WinSetFocus(HWND_DESKTOP, entry_);
    desktop_.clearEvents();
  }
  void TearDown() override {
    call(VORNA_DROP_WINDOW, {});
    vrn::releaseThreadResources();
    desktop_.uninstall();
  }
  void select() { ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Editor"}).result, "0"); }
  std::vector<Played> played() {
    std::vector<Played> p;
    for (const Event& e : desktop_.events()) {
      if (e.kind == Event::Kind::Input) p.push_back({e.msg, e.mp1, e.mp2});
    }
    desktop_.clearEvents();
    return p;
  }
  // The script's own lines, without the key trace.
  static std::string said(const std::string& out) {
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.rfind("built msg ", 0) != 0) kept += line + "\n";
    }
    return kept;
  }

  os2::sim::Desktop desktop_;
  HWND frame_ = 0, entry_ = 0;
};

TEST_F(Commands, KeysAndTextsFromAScript) {
  struct Case {
    const char* statement;
    const char* result;
    std::vector<Played> messages;
  };
  const std::vector<Case> cases = {
      // ctrl-s: the character with Ctrl, no lone-key flag.
      {"VORNA_KEY('ctrl-s')", "0", {{WM_CHAR, 0x00010015, 0x73}, {WM_CHAR, 0x00010055, 0x73}}},
      // F1 by its virtual key alone, a lone key.
      {"VORNA_KEY('F1')",
       "0",
       {{WM_CHAR, 0x00010106, 0x00200000}, {WM_CHAR, 0x00010146, 0x00200000}}},
      {"VORNA_KEY('shift-f1')",
       "0",
       {{WM_CHAR, 0x0001000E, 0x00200000}, {WM_CHAR, 0x0001004E, 0x00200000}}},
      // Keys with both halves play the virtual key code in both.
      {"VORNA_KEY('space')",
       "0",
       {{WM_CHAR, 0x00010107, 0x00100010}, {WM_CHAR, 0x00010147, 0x00100010}}},
      // "up" marks the press and the release as key-up.
      {"VORNA_KEY('up-a')", "0", {{WM_CHAR, 0x00018145, 0x61}, {WM_CHAR, 0x00018145, 0x61}}},
      {"VORNA_KEY('ctrl-')", "2", {}},
      {"VORNA_KEY('foo-a')", "2", {}},
      {"VORNA_KEY_STRING('Hi!')",
       "0",
       {{WM_CHAR, 0x00010009, 0x48},
        {WM_CHAR, 0x00010049, 0x48},
        {WM_CHAR, 0x00010101, 0x69},
        {WM_CHAR, 0x00010141, 0x69},
        {WM_CHAR, 0x00010101, 0x21},
        {WM_CHAR, 0x00010141, 0x21}}},
      {"VORNA_KEY_STRING(copies('x', 80))", "2", {}},
      {"VORNA_KEY_STRING(copies('x', 10000))", "2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const vrntest::RexxRun r =
        vrntest::runRexxInProcess(std::string(vrntest::kLoadPackage) +
                                  "call VORNA_SELECT_WINDOW 'Editor'\nsay " + c.statement + "\n");
    EXPECT_EQ(r.startRc, 0) << r.err;
    EXPECT_EQ(said(r.out), std::string(c.result) + "\n");
    EXPECT_EQ(played(), c.messages);
  }
}

TEST_F(Commands, MouseAtPointsOfTheControl) {
  select();
  const uint32_t m = WM_MOUSEMOVE, d = WM_BUTTON1DOWN, u = WM_BUTTON1UP;
  struct Case {
    std::vector<Arg> args;
    const char* result;
    std::vector<Played> messages;
  };
  const uint32_t centre = 150 | (100u << 16);  // (100, 50) of the control
  const std::vector<Case> cases = {
      {{"101", "CLICK1"}, "0", {{m, centre, 0}, {d, centre, 0}, {u, centre, 0}}},
      {{"101", "CLICK1", "", ""}, "0", {{m, centre, 0}, {d, centre, 0}, {u, centre, 0}}},
      // 10 pixels across, 25 percent up: (10, 25) of the control.
      {{"101", "CLICK1", "10", "-25"},
       "0",
       {{m, 60 | (75u << 16), 0}, {d, 60 | (75u << 16), 0}, {u, 60 | (75u << 16), 0}}},
      {{"101", "CLICK2", "-100", "0"},
       "0",
       {{m, 250 | (50u << 16), 0},
        {WM_BUTTON2DOWN, 250 | (50u << 16), 0},
        {WM_BUTTON2UP, 250 | (50u << 16), 0}}},
      {{"101", "DBLCLICK1", "0", "0"},
       "0",
       {{m, 50 | (50u << 16), 0},
        {d, 50 | (50u << 16), 0},
        {u, 50 | (50u << 16), 0},
        {m, 50 | (50u << 16), 0},
        {d, 50 | (50u << 16), 0},
        {u, 50 | (50u << 16), 0}}},
      {{"101", "Click1"}, "2", {}},  // action words are compared exactly
      {{"101", "CLICK1 "}, "2", {}},
      {{"999", "CLICK1"}, "1", {}},
      {{"999", "bogus"}, "1", {}},  // the control is looked for first
      {{"101:2", "MOVE"}, "1", {}},
      // Percentages whose products leave 32 bits still give a point.
      {{"101", "MOVE", "-1000000000", "-30000000"}, "0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args[0] + " " + *c.args[1]);
    const Call r = call(VORNA_MOUSE, c.args);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(played(), c.messages);
    EXPECT_EQ(r.out, "");
  }
}

// A click lands where the pointer is once the point is cut to PM's 16 bits
// and clamped to the screen: one that would land outside the selected
// window (at whatever lies there) clicks nothing and answers 2. The frame
// covers the desktop's columns 30 to 429 and rows 40 to 339; the control's
// corner is the desktop point (50, 50).
TEST_F(Commands, ClicksThatWouldLandOutsideTheSelectedWindowClickNothing) {
  select();
  struct Case {
    std::vector<Arg> args;
    const char* result;
    size_t messages;
  };
  const std::vector<Case> cases = {
      {{"101", "CLICK1", "379", "0"}, "0", 3},  // the frame's last column
      {{"101", "CLICK1", "380", "0"}, "2", 0},
      {{"101", "CLICK2", "0", "289"}, "0", 3},  // its top row
      {{"101", "DBLCLICK1", "0", "290"}, "2", 0},
      {{"101", "DBLCLICK2", "-500", "-50"}, "2", 0},  // five widths across
      // 40050 does not fit PM's signed 16 bits: the player would read it
      // as a point left of the screen and click at its edge.
      {{"101", "CLICK1", "40000", "0"}, "2", 0},
      {{"101", "MOVE", "380", "0"}, "0", 0},  // a move clicks nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args[1] + " " + *c.args[2] + " " + *c.args[3]);
    const Call r = call(VORNA_MOUSE, c.args);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(played().size(), c.messages);
  }
  EXPECT_FALSE(desktop_.hookInstalled());

  // A frame that reaches past the screen's left edge: a point left of the
  // screen is clicked at the edge, which is still the frame.
  const HWND wide =
      desktop_.createWindow(HWND_DESKTOP, WindowSpec{"wide", "Wide", 2, true, -50, 0, 400, 300});
  desktop_.createWindow(wide, WindowSpec{"box", "", 7, true, 0, 0, 100, 100});
  ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Wide"}).result, "0");
  desktop_.clearEvents();
  EXPECT_EQ(call(VORNA_MOUSE, {"7", "CLICK1", "10", "10"}).result, "0");
  EXPECT_EQ(played().size(), 3u);
  EXPECT_EQ(desktop_.pointer().x, 0);
}

TEST_F(Commands, MoveSetsThePointerWithoutAHook) {
  select();
  // Neither a hook nor the module handle is needed for a move.
  desktop_.injectFault(Fault::SetHook, -1);
  injectModuleQueryFailure(-1);
  const Call r = call(VORNA_MOUSE, {"101", "MOVE", "-100", "-10"});
  injectModuleQueryFailure(0);
  desktop_.clearFaults();
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(desktop_.pointer().x, 250);
  EXPECT_EQ(desktop_.pointer().y, 60);
  EXPECT_TRUE(played().empty());
  EXPECT_FALSE(desktop_.hookInstalled());
}

TEST_F(Commands, PlaybackFailuresReachTheScript) {
  select();
  desktop_.injectFault(Fault::SetHook, 3);
  for (Call r : {call(VORNA_KEY, {"enter"}), call(VORNA_KEY_STRING, {"abc"}),
                 call(VORNA_MOUSE, {"101", "DBLCLICK2"})}) {
    EXPECT_EQ(r.result, "41");
    EXPECT_EQ(r.out, "Failed to install hook\n");
  }
  injectModuleQueryFailure(3);
  for (Call r : {call(VORNA_KEY, {"enter"}), call(VORNA_KEY_STRING, {"abc"}),
                 call(VORNA_MOUSE, {"101", "CLICK2"})}) {
    EXPECT_EQ(r.result, "42");
    EXPECT_EQ(r.out, "Failed to get module handle\n");
  }
  EXPECT_TRUE(played().empty());

  // A message the window system could not take: the rest is typed, and the
  // script is told with 2.
  desktop_.injectFault(Fault::PlayedInputLost);
  EXPECT_EQ(call(VORNA_KEY_STRING, {"abc"}).result, "2");
  EXPECT_EQ(played().size(), 5u);
  desktop_.injectFault(Fault::PlayedInputLost);
  EXPECT_EQ(call(VORNA_MOUSE, {"101", "CLICK1"}).result, "2");
}

TEST_F(Commands, ArgumentChecksThenTheSelection) {
  // 40 before anything else, selected window or not.
  const std::string big(10000, 'a');
  for (bool selected : {false, true}) {
    if (selected) select();
    SCOPED_TRACE(selected);
    for (const auto& [entry, args] : std::vector<std::pair<Entry, std::vector<Arg>>>{
             {VORNA_KEY, {}},
             {VORNA_KEY, {"a", "b"}},
             {VORNA_KEY, {""}},
             {VORNA_KEY, {std::nullopt}},
             {VORNA_KEY_STRING, {}},
             {VORNA_KEY_STRING, {"a", "b"}},
             {VORNA_KEY_STRING, {""}},
             {VORNA_MOUSE, {"101"}},
             {VORNA_MOUSE, {"101", "CLICK1", "1", "2", "3"}},
             {VORNA_MOUSE, {"", "CLICK1"}},
             {VORNA_MOUSE, {"101", std::nullopt}},
         }) {
      const Call r = call(entry, args);
      EXPECT_EQ(r.rc, 40u);
      EXPECT_EQ(r.result, "untouched");
    }
  }
  call(VORNA_DROP_WINDOW, {});
  // With nothing selected, 10 whatever the other arguments say.
  for (const auto& [entry, args] : std::vector<std::pair<Entry, std::vector<Arg>>>{
           {VORNA_KEY, {"ctrl-"}},
           {VORNA_KEY, {"enter"}},
           {VORNA_KEY_STRING, {big}},
           {VORNA_MOUSE, {"999", "bogus"}},
           {VORNA_MOUSE, {"101", "MOVE", "x", "y"}},
       }) {
    const Call r = call(entry, args);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.result, "10");
  }
  EXPECT_TRUE(played().empty());
}

TEST_F(Commands, TextEndsAtAZeroByteAndHighBytesArePlayedAsTheyAre) {
  select();
  const Call r = call(VORNA_KEY_STRING, {std::string("\xE9z\0junk", 7)});
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(played(), (std::vector<Played>{{WM_CHAR, 0x00010101, 0xE9},
                                           {WM_CHAR, 0x00010141, 0xE9},
                                           {WM_CHAR, 0x00010101, 0x7A},
                                           {WM_CHAR, 0x00010141, 0x7A}}));
  // A single character key keeps its byte: the key "é".
  EXPECT_EQ(call(VORNA_KEY, {"shift-\xE9"}).result, "0");
  EXPECT_EQ(played(),
            (std::vector<Played>{{WM_CHAR, 0x00010009, 0xE9}, {WM_CHAR, 0x00010049, 0xE9}}));

  // The limit counts bytes: 39 "ü" of UTF-8 are 78 and typed, 40 are 80.
  std::string u;
  for (int i = 0; i < 39; ++i) u += "\xC3\xBC";
  EXPECT_EQ(call(VORNA_KEY_STRING, {u}).result, "0");
  EXPECT_EQ(played().size(), 4u * 39);
  EXPECT_EQ(call(VORNA_KEY_STRING, {u + "\xC3\xBC"}).result, "2");
  EXPECT_TRUE(played().empty());
}

}  // namespace
