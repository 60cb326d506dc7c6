// The window functions of the package on a sim desktop: scripts run through
// Regina inside this process, so the package they load is the library this
// test links and the desktop installed here is the one it sees. Argument
// rules and thread-bound cases call the entries directly, as the interpreter
// does.
#include "platform/rexx/rexx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/rexx_call.h"
#include "support/rexx_inprocess.h"
#include "support/scoped_env.h"
#include "vrnuser/platform/sim/desktop.h"

VORNA_DECLARE(VORNA_LOAD_FUNCS);
VORNA_DECLARE(VORNA_SELECT_WINDOW);
VORNA_DECLARE(VORNA_DROP_WINDOW);
VORNA_DECLARE(VORNA_SET_FOCUS);
VORNA_DECLARE(VORNA_NOTEBOOK_SET_PAGE);
VORNA_DECLARE(VORNA_NOTEBOOK_SET_INFOPAGE);
VORNA_DECLARE(VORNA_KEY);
VORNA_DECLARE(VORNA_KEY_STRING);
VORNA_DECLARE(VORNA_MOUSE);

namespace {

using os2::HWND;
using os2::sim::Event;
using os2::sim::WindowSpec;
using Clock = std::chrono::steady_clock;
using Entry = decltype(&VORNA_SELECT_WINDOW);
using Arg = vrntest::RexxArg;

using Call = vrntest::EntryCall;
Call call(Entry entry, std::vector<Arg> args) { return vrntest::callEntry(entry, std::move(args)); }

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    call(VORNA_LOAD_FUNCS, {});  // no selection, no thread resources
  }
  void TearDown() override {
    call(VORNA_DROP_WINDOW, {});
    desktop_.uninstall();
  }
  HWND make(HWND parent, const std::string& name, uint16_t id, const std::string& text = "",
            int32_t x = 0, int32_t y = 0, int32_t w = 100, int32_t h = 50, bool visible = true) {
    WindowSpec s;
    s.name = name;
    s.text = text;
    s.id = id;
    s.visible = visible;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    return desktop_.createWindow(parent, s);
  }
  // Runs the script body after loading the package; answers what it said.
  std::string run(const std::string& body) {
    const vrntest::RexxRun r = vrntest::runRexxInProcess(std::string(vrntest::kLoadPackage) + body);
    EXPECT_EQ(r.startRc, 0) << r.err;
    return r.out;
  }
  std::vector<std::string> effects() {
    std::vector<std::string> out;
    for (const Event& e : desktop_.events()) {
      switch (e.kind) {
        case Event::Kind::Focus:
          out.push_back("focus " + desktop_.windowName(e.window));
          break;
        case Event::Kind::Pointer:
          out.push_back("pointer " + std::to_string(e.x) + " " + std::to_string(e.y));
          break;
        case Event::Kind::Turn:
          out.push_back("turn " + desktop_.windowName(e.window) + " " + std::to_string(e.page));
          break;
        default:
          break;
      }
    }
    return out;
  }
  os2::sim::Desktop desktop_;
};

using Lines = std::vector<std::string>;

TEST_F(WindowsTest, SelectionByTitleInZOrder) {
  make(os2::HWND_DESKTOP, "hiddenEditor", 1, "Editor", 0, 0, 100, 50, false);
  make(os2::HWND_DESKTOP, "editor", 2, "Editor - notes.txt");
  const HWND report = make(os2::HWND_DESKTOP, "report", 3, "Report");
  desktop_.setTitleAtom(report, "Details");
  make(os2::HWND_DESKTOP, "lowerEditor", 4, "Editor - other.txt");
  EXPECT_EQ(run("say VORNA_SELECT_WINDOW('Editor')\n"   // only a hidden one has that title
                "say VORNA_SELECT_WINDOW('Editor*')\n"  // the higher of two
                "say VORNA_SELECT_WINDOW('*other.txt', 0, 'x', 'y')\n"
                "say VORNA_SELECT_WINDOW('Report')\n"  // matched as Report - Details
                "say VORNA_SELECT_WINDOW(' Report  -  Details ', '')\n"),
            "1\n0\n0\n1\n0\n");
  EXPECT_EQ(effects(), (Lines{"focus editor", "focus lowerEditor", "focus report"}));
}

TEST_F(WindowsTest, FailedSelectionClearsItAndDropForgetsIt) {
  make(os2::HWND_DESKTOP, "editor", 2, "Editor");
  EXPECT_EQ(run("say VORNA_SELECT_WINDOW('Editor') VORNA_SET_FOCUS()\n"
                "say VORNA_SELECT_WINDOW('Nothing') VORNA_SET_FOCUS()\n"
                "say VORNA_SELECT_WINDOW('Editor') VORNA_DROP_WINDOW() VORNA_SET_FOCUS()\n"),
            "0 0\n1 10\n0 0 10\n");
}

// Under VRN_DEBUG a failed selection says why on standard error, and when a
// piece took the first of its occurrences in a title, which pattern matches.
TEST_F(WindowsTest, UnderVrnDebugAFailedSelectionNamesThePatternThatWouldMatch) {
  make(os2::HWND_DESKTOP, "editor", 2, "/home/user/Mousepad/notes.txt - Mousepad");
  const std::string script =
      "say VORNA_SELECT_WINDOW('*Mousepad') VORNA_SELECT_WINDOW('* - Mousepad')\n";
  vrntest::RexxRun quiet = vrntest::runRexxInProcess(std::string(vrntest::kLoadPackage) + script);
  EXPECT_EQ(quiet.out, "1 0\n");
  EXPECT_EQ(quiet.err, "") << "nothing is said unless asked for";

  vrntest::ScopedEnv debug("VRN_DEBUG", "1");
  vrntest::RexxRun r = vrntest::runRexxInProcess(std::string(vrntest::kLoadPackage) + script +
                                                 "say VORNA_SELECT_WINDOW('Nothing')\n");
  EXPECT_EQ(r.out, "1 0\n1\n");
  EXPECT_EQ(r.err,
            "vrnuser: VORNA_SELECT_WINDOW: no visible top-level window matches '*Mousepad'; "
            "`*Mousepad` takes the first 'Mousepad'; `* - Mousepad` matches\n"
            "vrnuser: VORNA_SELECT_WINDOW: no visible top-level window matches 'Nothing'\n");
}

// A thread that can have no anchor block answers 30 and leaves the
// selection it found in place: here the thread's host queue is adopted, but
// the window system reports no handle for it.
TEST_F(WindowsTest, NoWindowSystemResourcesAnswer30AndKeepTheSelection) {
  make(os2::HWND_DESKTOP, "editor", 2, "Editor");
  ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Editor"}).result, "0");
  Call refused;
  std::thread([&] {
    desktop_.injectFault(os2::sim::Fault::QueueAlreadyExists, -1);
    desktop_.injectFault(os2::sim::Fault::QueueInfoWithoutHandle, -1);
    refused = call(VORNA_SELECT_WINDOW, {"*"});
    desktop_.clearFaults();
  }).join();
  EXPECT_EQ(refused.result, "30");
  EXPECT_EQ(call(VORNA_SET_FOCUS, {}).result, "0") << "the selection survives";
}

TEST_F(WindowsTest, WrongArgumentsAnswer40BeforeAnythingElse) {
  make(os2::HWND_DESKTOP, "editor", 2, "Editor");
  const Arg none = std::nullopt;
  struct Case {
    const char* what;
    Entry entry;
    std::vector<Arg> args;
  };
  const Case cases[] = {
      {"select without arguments", VORNA_SELECT_WINDOW, {}},
      {"select with five", VORNA_SELECT_WINDOW, {"Editor", "0", "", "", ""}},
      {"select with an empty pattern", VORNA_SELECT_WINDOW, {""}},
      {"select with an omitted pattern", VORNA_SELECT_WINDOW, {none, "100"}},
      {"drop with an argument", VORNA_DROP_WINDOW, {""}},
      {"focus with two", VORNA_SET_FOCUS, {"1", "2"}},
      {"page with one", VORNA_NOTEBOOK_SET_PAGE, {"200"}},
      {"page with three", VORNA_NOTEBOOK_SET_PAGE, {"200", "1", "1"}},
      {"page with an empty number", VORNA_NOTEBOOK_SET_PAGE, {"200", ""}},
      {"page with an omitted control", VORNA_NOTEBOOK_SET_PAGE, {none, "1"}},
      {"infopage with none", VORNA_NOTEBOOK_SET_INFOPAGE, {}},
      {"infopage with an empty control", VORNA_NOTEBOOK_SET_INFOPAGE, {"", "301"}},
      {"infopage with an omitted id", VORNA_NOTEBOOK_SET_INFOPAGE, {"200", none}},
  };
  // Both without a selection (40 comes before 10) and with one (nothing moves).
  for (bool selected : {false, true}) {
    if (selected) {
      ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Editor"}).result, "0");
    }
    desktop_.clearEvents();
    for (const Case& c : cases) {
      const Call r = call(c.entry, c.args);
      EXPECT_EQ(r.rc, 40u) << c.what;
      EXPECT_EQ(r.result, "untouched") << c.what;
    }
    EXPECT_TRUE(desktop_.events().empty());
    // The selection is as it was.
    EXPECT_EQ(call(VORNA_SET_FOCUS, {}).result, selected ? "0" : "10");
  }
}

// Attempts fall at about 0, 500, 1000, ... ms until the time-out has passed.
struct TimingCase {
  int timeoutMs;
  int appearMs;  // when the window becomes visible; -1: never
  const char* result;
  long long atLeastMs, belowMs;
};
// Shown in test names instead of the raw bytes of the case.
void PrintTo(const TimingCase& c, std::ostream* os) {
  *os << "timeout " << c.timeoutMs << " appear " << c.appearMs;
}

class SelectTimingTest : public WindowsTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(SelectTimingTest, PollsEvery500MsUntilTheDeadline) {
  const TimingCase& c = GetParam();
  const HWND late = make(os2::HWND_DESKTOP, "late", 5, "Late window", 0, 0, 100, 50, false);
  std::thread shower;
  const auto t0 = Clock::now();
  if (c.appearMs >= 0) {
    shower = std::thread([&] {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(c.appearMs));
      desktop_.setVisible(late, true);
    });
  }
  const Call r = call(VORNA_SELECT_WINDOW, {"Late*", std::to_string(c.timeoutMs)});
  if (shower.joinable()) shower.join();
  EXPECT_EQ(r.result, c.result);
  EXPECT_GE(r.ms, c.atLeastMs);
  EXPECT_LT(r.ms, c.belowMs);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SelectTimingTest,
    testing::Values(TimingCase{2000, -1, "1", 2000, 3300},    // 0, 500, 1000, 1500, 2000
                    TimingCase{2000, 700, "0", 1000, 1900},   // found at the 1000 ms attempt
                    TimingCase{2000, 1800, "0", 2000, 3300},  // the attempt at 2000 ms
                    TimingCase{1000, 1200, "1", 1000, 2000},  // none after the deadline
                    TimingCase{0, -1, "1", 0, 450},           // a single attempt
                    TimingCase{-1000, -1, "1", 0, 450}),
    [](const testing::TestParamInfo<TimingCase>& i) {
      const TimingCase& c = i.param;
      return "Timeout" + std::string(c.timeoutMs < 0 ? "Minus" : "") +
             std::to_string(std::abs(c.timeoutMs)) +
             (c.appearMs < 0 ? std::string("Never") : "AppearAt" + std::to_string(c.appearMs));
    });

TEST_F(WindowsTest, FocusGoesToTheSelectedWindowOrAControlWithThePointerOnItsCentre) {
  const HWND frame = make(os2::HWND_DESKTOP, "frame", 1, "Editor", 100, 100, 200, 100);
  make(frame, "entry", 101, "", 10, 10, 51, 21);
  EXPECT_EQ(run("say VORNA_SET_FOCUS()\n"
                "say VORNA_SET_FOCUS('101')\n"
                "say VORNA_SELECT_WINDOW('Editor')\n"
                "say VORNA_SET_FOCUS()\n"
                "say VORNA_SET_FOCUS('101')\n"
                "say VORNA_SET_FOCUS('')\n"
                "say VORNA_SET_FOCUS('999') VORNA_SET_FOCUS(' ') VORNA_SET_FOCUS('101:2')\n"),
            "10\n10\n0\n0\n0\n0\n1 1 1\n");
  EXPECT_EQ(effects(), (Lines{"focus frame",                     // by the selection
                              "focus frame", "pointer 200 150",  // 200 x 100 at 100,100
                              "focus entry", "pointer 135 120",  // 51 x 21 at 110,110
                              "focus frame", "pointer 200 150"}));
}

class NotebookTest : public WindowsTest {
 protected:
  // A dialog with an entry field and a notebook of `pages` pages; page i has
  // the window "p<i>" with id 300 + i unless its entry in `lazy` says it has
  // none ('a': attached when turned to, '-': never gets one).
  HWND dialog(const std::string& layout) {
    const HWND frame = make(os2::HWND_DESKTOP, "frame", 1, "Settings", 0, 0, 400, 300);
    make(frame, "entry", 101);
    book = make(frame, "book", 200, "", 10, 10, 380, 200);
    desktop_.makeNotebook(book);
    for (size_t i = 0; i < layout.size(); ++i) {
      const std::string name = "p" + std::to_string(i + 1);
      const uint16_t id = static_cast<uint16_t>(301 + i);
      if (layout[i] == 'w') {
        desktop_.addPage(book, make(book, name, id));
      } else if (layout[i] == 'a') {
        WindowSpec s;
        s.name = name;
        s.id = id;
        desktop_.addPage(book, 0, s);
      } else {
        desktop_.addPage(book, 0);
      }
    }
    return frame;
  }
  HWND book = 0;
};

TEST_F(NotebookTest, SetPageCountsPagesFromOne) {
  dialog("wwww");
  EXPECT_EQ(run("call VORNA_SELECT_WINDOW 'Settings'\n"
                "say VORNA_NOTEBOOK_SET_PAGE('200', '4') VORNA_NOTEBOOK_SET_PAGE('200', 1)\n"
                "say VORNA_NOTEBOOK_SET_PAGE('200', 5) VORNA_NOTEBOOK_SET_PAGE('200', 0)"
                " VORNA_NOTEBOOK_SET_PAGE('200', -3) VORNA_NOTEBOOK_SET_PAGE('200', 'abc')\n"
                "say VORNA_NOTEBOOK_SET_PAGE('101', 1) VORNA_NOTEBOOK_SET_PAGE('999', 1)\n"
                "say VORNA_NOTEBOOK_SET_PAGE('200', 2)\n"),
            "0 0\n2 2 2 2\n2 1\n0\n");
  EXPECT_EQ(effects(), (Lines{"focus frame", "turn book 4", "turn book 1", "turn book 2"}));
  EXPECT_EQ(desktop_.topPage(book), 2u);
}

TEST_F(NotebookTest, RefusedTurnsAndMissingSelectionAnswer1And10) {
  dialog("ww");
  desktop_.setRefuseTurn(book, true);
  EXPECT_EQ(run("say VORNA_NOTEBOOK_SET_PAGE('200', 2) VORNA_NOTEBOOK_SET_INFOPAGE('200', 302)\n"
                "call VORNA_SELECT_WINDOW 'Settings'\n"
                "say VORNA_NOTEBOOK_SET_PAGE('200', 2) VORNA_NOTEBOOK_SET_INFOPAGE('200', 302)\n"
                "say VORNA_NOTEBOOK_SET_INFOPAGE('999', 302)\n"),
            "10 10\n1 1\n1\n");
  EXPECT_EQ(desktop_.topPage(book), 1u);
}

// The window selected has gone since (its application closed it): every
// window function answers as without a selection, and nothing reaches
// whatever has the focus or lies under the pointer now.
TEST_F(NotebookTest, ASelectedWindowThatNoLongerExistsIsNoSelection) {
  const HWND frame = dialog("ww");
  const HWND other = make(os2::HWND_DESKTOP, "other", 9, "Other", 0, 0, 400, 300);
  ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Settings"}).result, "0");
  desktop_.destroyWindow(frame);
  os2::WinSetFocus(os2::HWND_DESKTOP, other);
  desktop_.clearEvents();
  for (const Call& r : {call(VORNA_SET_FOCUS, {}), call(VORNA_SET_FOCUS, {"101"}),
                        call(VORNA_NOTEBOOK_SET_PAGE, {"200", "2"}),
                        call(VORNA_NOTEBOOK_SET_INFOPAGE, {"200", "302"}),
                        call(VORNA_KEY, {"enter"}), call(VORNA_KEY_STRING, {"abc"}),
                        call(VORNA_MOUSE, {"0", "CLICK1"}), call(VORNA_MOUSE, {"0", "MOVE"})}) {
    EXPECT_EQ(r.result, "10");
  }
  EXPECT_TRUE(desktop_.events().empty()) << desktop_.events().size() << " events";
}

TEST_F(NotebookTest, ControlsOnPagesNotOnTopAreHidden) {
  dialog("ww");
  EXPECT_EQ(run("call VORNA_SELECT_WINDOW 'Settings'\n"
                "say VORNA_SET_FOCUS('301') VORNA_SET_FOCUS('302')\n"
                "say VORNA_NOTEBOOK_SET_PAGE('200', 2)\n"
                "say VORNA_SET_FOCUS('301') VORNA_SET_FOCUS('302')\n"),
            "0 1\n0\n1 0\n");
}

struct InfoPageCase {
  const char* layout;
  const char* wanted;
  const char* result;
  std::vector<std::string> turns;
};
void PrintTo(const InfoPageCase& c, std::ostream* os) {
  *os << "pages " << c.layout << " wanted " << c.wanted;
}

class InfoPageTest : public NotebookTest, public testing::WithParamInterface<InfoPageCase> {};

TEST_P(InfoPageTest, SearchTurnsOnlyToPagesWithoutAWindow) {
  const InfoPageCase& c = GetParam();
  dialog(c.layout);
  ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Settings"}).result, "0");
  desktop_.clearEvents();
  EXPECT_EQ(call(VORNA_NOTEBOOK_SET_INFOPAGE, {"200", c.wanted}).result, c.result);
  EXPECT_EQ(effects(), c.turns);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, InfoPageTest,
    testing::Values(
        // All windows exist: no turning through the others.
        InfoPageCase{"www", "303", "0", {"turn book 3"}},
        // Only the wanted page's window is missing: turned to during the search
        // and again at the end.
        InfoPageCase{"waw", "302", "0", {"turn book 2", "turn book 2"}},
        // Nobody carries the ID: every page without a window was turned to.
        InfoPageCase{"wa-w", "999", "2", {"turn book 2", "turn book 3"}},
        // A page that keeps having no window counts as ID 0.
        InfoPageCase{"wa-w", "0", "0", {"turn book 2", "turn book 3", "turn book 3"}},
        InfoPageCase{"ww", "-5", "2", {}}, InfoPageCase{"ww", "65837", "2", {}}),
    [](const testing::TestParamInfo<InfoPageCase>& i) {
      std::string layout = i.param.layout;
      for (char& ch : layout) ch = ch == '-' ? 'n' : ch;
      std::string wanted = i.param.wanted;
      if (wanted[0] == '-') wanted = "minus" + wanted.substr(1);
      return layout + "_" + wanted;
    });

TEST_F(NotebookTest, CommandsPause150MsWheneverTheNotebookWasFound) {
  dialog("ww");
  ASSERT_EQ(call(VORNA_SELECT_WINDOW, {"Settings"}).result, "0");
  struct Case {
    Entry entry;
    std::vector<Arg> args;
    const char* result;
  };
  const Case cases[] = {
      {VORNA_NOTEBOOK_SET_PAGE, {"200", "2"}, "0"},
      {VORNA_NOTEBOOK_SET_PAGE, {"200", "9"}, "2"},
      {VORNA_NOTEBOOK_SET_PAGE, {"101", "1"}, "2"},  // not a notebook
      {VORNA_NOTEBOOK_SET_INFOPAGE, {"200", "301"}, "0"},
      {VORNA_NOTEBOOK_SET_INFOPAGE, {"200", "999"}, "2"},
  };
  for (const Case& c : cases) {
    const Call r = call(c.entry, c.args);
    EXPECT_EQ(r.result, c.result);
    EXPECT_GE(r.ms, 150);
  }
}

}  // namespace
