// Which window system a script run by plain `regina` gets: what the
// environment names, else the X display, else none: the selection answers 30
// after a line that says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/rexx_inprocess.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

// Runs one short Rexx script in a child process per test and judges the choice of window system
// from outside. runWith builds the child's environment, and the script prints the selection's
// result after the word "select", so 0 comes out as "select 0". The script ends with exit 0
// whatever the selection answered, so the exit code only shows that it ran to its end. The verdict
// is in standard output and the reason in standard error. The cases that must fail are rows of a
// table run by one parameterised test.
constexpr const char* kSelectEditor =
    "say 'select' VORNA_SELECT_WINDOW('Editor*')\n"
    "exit 0\n";

// Runs the script with exactly these settings of the window-system variables
// (an empty value unsets the variable).
ProcessResult runWith(const std::string& displayValue, const std::string& windowSystem,
                      const std::string& desktop = "") {
  // Laid out like the arguments of env: the -u options come first and the NAME=VALUE settings
  // after them, so the settings below are appended at the end.
  std::vector<std::string> env{"-u",
                               "DISPLAY",
                               "-u",
                               "WAYLAND_DISPLAY",
                               "-u",
                               "VRN_WINDOW_SYSTEM",
                               "-u",
                               "VRN_DESKTOP",
                               "VRN_MESSAGEBOX=cancel"};
  if (!displayValue.empty()) env.push_back("DISPLAY=" + displayValue);
  if (!windowSystem.empty()) env.push_back("VRN_WINDOW_SYSTEM=" + windowSystem);
  if (!desktop.empty()) env.push_back("VRN_DESKTOP=" + desktop);
  return runProcess(rexxCommand(std::string(kLoadPackage) + kSelectEditor, env));
}

TEST(WindowSystemSelection, ADescribedDesktopServesTheScript) {
  ProcessResult r = runWith("", "sim", std::string(VRN_SOURCE_DIR) + "/examples/desktop.json");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("select 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(WindowSystemSelection, TheXDisplayServesWithoutBeingNamed) {
  XServer x;
  x.startClient({"xmessage", "-title", "Editor - notes", "text"});
  // The script gives its selection no waiting time, so the window has to be up before it starts.
  ASSERT_NE(x.waitForWindow("Editor - notes"), 0u);
  ProcessResult r = runWith(x.display(), "");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("select 0"), std::string::npos) << r.out;
}

struct Unusable {
  const char* name;
  std::string display, windowSystem, desktop;
  std::string line;  // what standard error must say
};

class UnusableWindowSystem : public testing::TestWithParam<Unusable> {};

TEST_P(UnusableWindowSystem, SelectionAnswers30AfterSayingWhy) {
  Unusable c = GetParam();
  // The file's path is known only at run time, so the table holds @BAD@ in both the desktop and
  // the expected line, and both are replaced here.
  if (c.desktop == "@BAD@") {
    // A description the loader refuses: an ID out of range.
    c.desktop = writeTempFile("bad.json", "{ \"windows\": [ { \"id\": -1 } ] }");
    c.line.replace(c.line.find("@BAD@"), 5, c.desktop);
  }
  ProcessResult r = runWith(c.display, c.windowSystem, c.desktop);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "select 30\n") << r.err;
  // Found at 0 means a prefix, so a row may stop before the variable end of a message.
  EXPECT_EQ(r.err.find(c.line), 0u) << r.err;
  // The first newline must also be the last character. Empty output would pass this check, as both
  // sides become npos, but fails the one above.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableWindowSystem,
    testing::Values(
        Unusable{"NothingSet", "", "", "",
                 "vrnuser: no window system found: Wayland: WAYLAND_DISPLAY is not set; X11: "
                 "DISPLAY is not set (set WAYLAND_DISPLAY to a wlroots compositor, DISPLAY to an "
                 "X display, or VRN_WINDOW_SYSTEM to wayland, x11, sim or none)"},
        Unusable{"DisplayThatDoesNotOpen", ":99999", "", "",
                 "vrnuser: no window system found: Wayland: WAYLAND_DISPLAY is not set; X11: "
                 "cannot open display :99999"},
        Unusable{"X11Unreachable", ":99999", "x11", "",
                 "vrnuser: VRN_WINDOW_SYSTEM=x11: cannot open display :99999"},
        Unusable{"SimWithoutDescription", "", "sim", "",
                 "vrnuser: VRN_WINDOW_SYSTEM=sim needs VRN_DESKTOP=FILE.json"},
        Unusable{"SimWithBadDescription", "", "sim", "@BAD@", "vrnuser: @BAD@: windows[0].id: "},
        Unusable{"UnknownName", "", "mir", "",
                 "vrnuser: VRN_WINDOW_SYSTEM=mir is none of wayland, x11, sim, none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSystemSelection, NoneSaysItWasAskedFor) {
  // A display is named as well, to show that "none" overrides it.
  ProcessResult r = runWith(":0", "none");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "select 30\n");
  EXPECT_EQ(r.err,
            "vrnuser: VRN_WINDOW_SYSTEM=none; no window system (unset it to use WAYLAND_DISPLAY "
            "or DISPLAY)\n");
}

}  // namespace
}  // namespace vrntest
