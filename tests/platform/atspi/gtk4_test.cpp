// A GTK 4 window driven by a guidance script on X11: GTK 4 reports its
// frame's extents relative to the window (at 0,0 with the window's size),
// sets SHOWING on frames only and takes no grab of the focus, and its
// controls are named, focused, clicked and turned all the same.
#include <gtest/gtest.h>

#include <sstream>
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

size_t timesSaid(const std::string& text, const std::string& what) {
  size_t said = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++said;
  return said;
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

TEST(Gtk4Test, EntryIsFocusedAndTypedIntoButtonClickedAndNotebookTurned) {
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("gtk4.log");
  x.startClient({"/usr/bin/python3", VRN_GTK4_APP, "Vrn Four"},
                plus(session.gtk4Env(), {"GDK_BACKEND=x11", "LC_ALL=C.UTF-8"}), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Four"), 0u);

  ProcessResult r =
      runX11Script(x,
                   "if VORNA_SELECT_WINDOW('Vrn Four', 5000) <> 0 then exit 1\n"
                   "do 200 while VORNA_SET_FOCUS('61') <> 0; call VORNA_SLEEP 50; end\n"
                   "say 'focus' VORNA_SET_FOCUS('61')\n"
                   "say 'type' VORNA_KEY_STRING('Grüße 4')\n"
                   "say 'click' VORNA_MOUSE('43', 'CLICK1')\n"
                   "say 'page' VORNA_NOTEBOOK_SET_PAGE('38', 2)\n"
                   "exit 0\n",
                   plus(session.env(), {"VRN_TRACE=0", "VRN_DEBUG=1"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "focus 0\ntype 0\nclick 0\npage 0\n") << r.err;
  EXPECT_EQ(timesSaid(r.err, "reports its extents relative to the window"), 1u) << r.err;

  EXPECT_NE(waitForLine(log, "clicked"), "");
  ASSERT_NE(waitForLine(log, "page 2"), "");
  const std::vector<std::string> lines = reportsIn(log);
  EXPECT_TRUE(hasLine(lines, "text Grüße 4")) << testing::PrintToString(lines);
  // The click landed inside the button's allocation, placed with the
  // window's origin (GTK 4 reports the button's content box, which lies
  // inside it).
  const std::vector<int> press = numbersOf(lines, "press");
  const std::vector<int> button = numbersOf(lines, "button");
  ASSERT_EQ(press.size(), 2u) << testing::PrintToString(lines);
  ASSERT_EQ(button.size(), 4u) << testing::PrintToString(lines);
  EXPECT_GE(press[0], button[0]);
  EXPECT_LT(press[0], button[0] + button[2]);
  EXPECT_GE(press[1], button[1]);
  EXPECT_LT(press[1], button[1] + button[3]);
}

}  // namespace
}  // namespace vrntest
