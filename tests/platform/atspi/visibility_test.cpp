// A control counts as visible only where it can be seen: check boxes
// scrolled out of their view and the items of a closed combo box are no
// controls for the lookup, for the occurrence numbers and for vrn-inspect,
// so that a click never lands outside the window.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "tools/inspect/inspect_run.h"

namespace vrntest {
namespace {

using nlohmann::json;

std::vector<std::string> inspectEnv(const XServer& x, const AccessibilitySession& session) {
  return {"DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + session.address(),
          "AT_SPI_BUS_ADDRESS="};
}

// The fake application's dialog, as two kinds of toolkit publish it: one
// that keeps SHOWING on what its views do not show (Qt does), with places on
// the screen, and GTK 4, which sets SHOWING on its frame only and counts
// every place from the window. Either way a check box scrolled out of its
// pane and the menu items of a closed combo box, below the window, are
// hidden; so is GTK 4's control of no size. GTK 4's controls are placed
// with the window's origin.
struct ClippedCase {
  const char* mode;
  std::vector<std::string> listed;  // (class, text, visible) of the check boxes and menu items
};

class ClippedDialog : public testing::TestWithParam<ClippedCase> {};

TEST_P(ClippedDialog, ControlsOutsideWhatTheirAncestorsShowAreHidden) {
  const ClippedCase& c = GetParam();
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("clipped.log");
  x.startClient({"/usr/bin/python3", VRN_FAKE_APP, c.mode, "Vrn Clipped"}, session.env(), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Clipped"), 0u);

  ProcessResult r =
      runX11Script(x,
                   "if VORNA_SELECT_WINDOW('Vrn Clipped', 5000) <> 0 then exit 1\n"
                   "do 200 while VORNA_SET_FOCUS('11') <> 0; call VORNA_SLEEP 50; end\n"
                   "say VORNA_SET_FOCUS('7') VORNA_SET_FOCUS('7:2') VORNA_SET_FOCUS('35') "
                   "VORNA_MOUSE('35', 'CLICK1')\n",
                   session.env());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0 1 1 1\n") << r.err;

  r = runInspect({"--json", "--all", "Vrn Clipped"}, inspectEnv(x, session));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  std::vector<std::string> listed;
  json inView;
  for (const json& control : doc["windows"][0]["controls"]) {
    if (control["text"] == "In view") inView = control;
    if (control["class"] != "check box" && control["class"] != "menu item") continue;
    listed.push_back(control["class"].get<std::string>() + " " +
                     control["text"].get<std::string>() +
                     (control["visible"].get<bool>() ? " visible" : " hidden"));
  }
  EXPECT_EQ(listed, c.listed) << r.out;

  if (std::string(c.mode) != "gtk4") return;
  // "In view" lies at 12,20 (100 x 20) in the window; PM counts rows from
  // the bottom of the 768-row screen.
  int originX = 0, originY = 0;
  bool told = false;
  for (const std::string& line : readLines(log)) {
    if (std::sscanf(line.c_str(), "origin %d %d", &originX, &originY) == 2) told = true;
  }
  ASSERT_TRUE(told) << testing::PrintToString(readLines(log));
  ASSERT_TRUE(inView["rect"].is_object()) << r.out;
  EXPECT_EQ(inView["rect"]["x"], originX + 12) << r.out;
  EXPECT_EQ(inView["rect"]["y"], 768 - (originY + 20 + 20)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, ClippedDialog,
    testing::Values(ClippedCase{"clipped",
                                {"check box In view visible", "check box Scrolled out hidden",
                                 "menu item Red hidden", "menu item Green hidden"}},
                    ClippedCase{"gtk4",
                                {"check box In view visible", "check box Scrolled out hidden",
                                 "menu item Red hidden", "menu item Green hidden",
                                 "check box Never shown hidden"}}),
    [](const testing::TestParamInfo<ClippedCase>& i) { return std::string(i.param.mode); });

// GTK's own scrolled view: the check boxes it shows (a column wider than the
// view, so cut at the side) count, the ones below do not.
TEST(VisibilityTest, ScrolledOutAndCollapsedControlsAreHidden) {
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("scrolled.log");
  x.startClient({"/usr/bin/python3", VRN_FORM_APP, "Vrn Scrolled", "scrolled"}, session.env(), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Scrolled"), 0u);

  // The first check box is in view, the 30th far below it; the items of the
  // closed combo box (menu items, 35) are nowhere. What a check box in view
  // counts is the same for the lookup as for the listing.
  ProcessResult r =
      runX11Script(x,
                   "if VORNA_SELECT_WINDOW('Vrn Scrolled', 5000) <> 0 then exit 1\n"
                   "do 200 while VORNA_SET_FOCUS('43') <> 0; call VORNA_SLEEP 50; end\n"
                   "say VORNA_SET_FOCUS('7') VORNA_SET_FOCUS('7:30') VORNA_SET_FOCUS('35')\n",
                   session.env());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0 1 1\n") << r.err;

  r = runInspect({"--json", "--all", "Vrn Scrolled"}, inspectEnv(x, session));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  int shown = 0, hidden = 0;
  for (const json& c : doc["windows"][0]["controls"]) {
    if (c["class"] == "menu item") {
      EXPECT_FALSE(c["visible"].get<bool>()) << c;
    }
    if (c["class"] != "check box") continue;
    (c["visible"].get<bool>() ? shown : hidden)++;
    if (c["text"] == "Option 30") {
      EXPECT_FALSE(c["visible"].get<bool>()) << c;
      EXPECT_FALSE(c["spec"].is_string()) << c;
    }
  }
  EXPECT_GE(shown, 1) << r.out;
  EXPECT_GE(hidden, 20) << r.out;
  // The last check box in view is the last one the lookup finds.
  const ProcessResult last = runX11Script(
      x,
      "if VORNA_SELECT_WINDOW('Vrn Scrolled', 5000) <> 0 then exit 1\n"
      "say VORNA_SET_FOCUS('7:" +
          std::to_string(shown + 1) + "') VORNA_SET_FOCUS('7:" + std::to_string(shown) + "')\n",
      session.env());
  EXPECT_EQ(last.out, "1 0\n") << last.err;
}

}  // namespace
}  // namespace vrntest
