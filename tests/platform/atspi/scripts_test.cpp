// Guidance scripts run by plain `regina` against real GTK applications whose
// controls the package sees through the accessibility bus: a zenity entry
// dialog filled in and confirmed by control IDs, a GTK notebook turned by
// page number and by page ID, and the same dialog without a bus, where only
// the X window is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t timesSaid(const std::string& text, const std::string& what) {
  size_t said = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++said;
  return said;
}

// An application registers on the bus a moment after its window appears;
// a script waits for a control as it waits for a window.
constexpr const char* kAwaitControl =
    "AwaitControl: procedure\n"
    "  do 200 while VORNA_SET_FOCUS(arg(1)) <> 0; call VORNA_SLEEP 50; end\n"
    "  return\n";

class ZenityTest : public testing::TestWithParam<XServer::Manager> {};

// The name is typed into the text field, found as `61`, after the focus was
// moved off it to a button (tab): a focus that stayed there would take the
// blank of the name as a press of that button. OK is the second push button,
// `43:2`.
TEST_P(ZenityTest, EntryDialogIsFilledInAndConfirmedByControlIds) {
  XServer x(GetParam());
  AccessibilitySession session(x);
  const std::string log = x.tempPath("zenity.log");
  const pid_t zenity =
      x.startClient({"zenity", "--entry", "--title=Vrn Entry", "--text=Your name:"},
                    plus(session.env(), {"LC_ALL=C.UTF-8"}), log);
  ASSERT_NE(x.waitForWindow("Vrn Entry"), 0u);

  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('Vrn Entry', 5000) <> 0 then exit 1\n"
                                 "call AwaitControl '43:2'\n"
                                 "say 'text2' VORNA_SET_FOCUS('61:2')\n"
                                 "say 'button3' VORNA_SET_FOCUS('43:3')\n"
                                 "say 'cancel' VORNA_SET_FOCUS('43')\n"
                                 "say 'tab' VORNA_KEY('tab')\n"
                                 "say 'text' VORNA_SET_FOCUS('61')\n"
                                 "say 'type' VORNA_KEY_STRING('Jürgen Ærø')\n"
                                 "say 'ok' VORNA_MOUSE('43:2', 'CLICK1')\n"
                                 "exit 0\n" +
                                     std::string(kAwaitControl),
                                 plus(session.env(), {"VRN_TRACE=0"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "text2 1\nbutton3 1\ncancel 0\ntab 0\ntext 0\ntype 0\nok 0\n") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(x.waitClient(zenity, 10000), 0);
  EXPECT_TRUE(hasLine(readLines(log), "Jürgen Ærø")) << testing::PrintToString(readLines(log));
}

// Without a bus the dialog is one X window, as before: selected, focused and
// typed into (the entry has the focus of its own), and nothing inside it has
// an ID. Diagnostics say once why.
TEST_P(ZenityTest, WithoutABusOnlyTheXWindowIsThere) {
  XServer x(GetParam());
  const std::string log = x.tempPath("zenity.log");
  const pid_t zenity = x.startClient({"zenity", "--entry", "--title=Vrn Entry", "--text=Name:"},
                                     plus(AccessibilitySession::noBus(), {"LC_ALL=C.UTF-8"}), log);
  ASSERT_NE(x.waitForWindow("Vrn Entry"), 0u);

  ProcessResult r =
      runX11Script(x,
                   "if VORNA_SELECT_WINDOW('Vrn Entry', 5000) <> 0 then exit 1\n"
                   "say 'text' VORNA_SET_FOCUS('61')\n"
                   "say 'button' VORNA_SET_FOCUS('43:2')\n"
                   "say 'window' VORNA_SET_FOCUS()\n"
                   "say 'type' VORNA_KEY_STRING('anna')\n"
                   "say 'enter' VORNA_KEY('enter')\n"
                   "exit 0\n",
                   plus(AccessibilitySession::noBus(), {"VRN_TRACE=0", "VRN_DEBUG=1"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "text 1\nbutton 1\nwindow 0\ntype 0\nenter 0\n");
  EXPECT_EQ(timesSaid(r.err, "vrnuser: no accessibility bus"), 1u) << r.err;
  EXPECT_EQ(x.waitClient(zenity, 10000), 0);
  EXPECT_TRUE(hasLine(readLines(log), "anna"));
}

// With a bus, a window whose application publishes nothing there (an Xt
// program) keeps its X windows and nothing else, and diagnostics say so once
// for it, however often a script asks.
TEST(BareWindowTest, AWindowWithoutCounterpartKeepsItsXWindowsOnly) {
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  x.startClient({"xmessage", "-title", "Vrn Bare", "-buttons", "okay", "text"}, session.env());
  ASSERT_NE(x.waitForWindow("Vrn Bare"), 0u);
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('Vrn Bare', 5000) <> 0 then exit 1\n"
                                 "say 'button' VORNA_SET_FOCUS('43')\n"
                                 "say 'again' VORNA_SET_FOCUS('43')\n"
                                 "say 'xchild' VORNA_SET_FOCUS('0:2')\n"
                                 "exit 0\n",
                                 plus(session.env(), {"VRN_DEBUG=1"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "button 1\nagain 1\nxchild 0\n");
  EXPECT_EQ(timesSaid(r.err, "no accessible counterpart"), 1u) << r.err;
  EXPECT_EQ(r.err.find("no accessibility bus"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Managers, ZenityTest,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

// The page tab list (role 38) answers the notebook functions; the contents
// of pages not on top are not shown and do not count as controls.
TEST(NotebookTest, PageTabListTurnsByNumberAndByPageId) {
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("notebook.log");
  const pid_t app =
      x.startClient({"/usr/bin/python3", VRN_NOTEBOOK_APP, "Vrn Notebook"}, session.env(), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Notebook"), 0u);

  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('Vrn Notebook', 5000) <> 0 then exit 1\n"
                                 "call AwaitControl '38'\n"
                                 "say 'page3' VORNA_NOTEBOOK_SET_PAGE('38', 3)\n"
                                 "say 'shown' VORNA_SET_FOCUS('303')\n"
                                 "say 'hidden' VORNA_SET_FOCUS('301')\n"
                                 "say 'onetext' VORNA_SET_FOCUS('61:2')\n"
                                 "say 'page4' VORNA_NOTEBOOK_SET_PAGE('38', 4)\n"
                                 "say 'page0' VORNA_NOTEBOOK_SET_PAGE('38', 0)\n"
                                 "say 'info' VORNA_NOTEBOOK_SET_INFOPAGE('38', 302)\n"
                                 "say 'noinfo' VORNA_NOTEBOOK_SET_INFOPAGE('38', 999)\n"
                                 "say 'entry' VORNA_NOTEBOOK_SET_PAGE('61', 1)\n"
                                 "say 'page1' VORNA_NOTEBOOK_SET_PAGE('38', 1)\n"
                                 "exit 0\n" +
                                     std::string(kAwaitControl),
                                 session.env());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "page3 0\nshown 0\nhidden 1\nonetext 1\npage4 2\npage0 2\ninfo 0\nnoinfo 2\n"
            "entry 2\npage1 0\n")
      << r.err;
  // Turns in order; no page without a window was turned to on the way.
  std::vector<std::string> turns;
  for (const std::string& line : readLines(log)) {
    if (line.rfind("page ", 0) == 0) turns.push_back(line);
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"page 1", "page 3", "page 2", "page 1"}));
  (void)app;
}

}  // namespace
}  // namespace vrntest
