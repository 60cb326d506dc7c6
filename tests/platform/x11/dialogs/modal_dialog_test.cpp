// Template dialogs run modally on a real display: the fixture program loads
// a dialog from its resource file (VRN_RESOURCES) with
// LiteWindow::modalDialogRun on an Xvfb of the test's own, and a guidance
// script run by plain regina in another process selects the dialog by its
// title, focuses the entry field 101, types a line and dismisses the dialog
// the ways a user does: clicking OK or Cancel, pressing a focused button
// with a key, or closing it from outside (WM_DELETE_WINDOW, as a window
// manager does). The fixture reports what its handler saw; with no window
// manager and under openbox.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

const std::string kFixture =
    std::string(VRN_BINARY_DIR) + "/tests/platform/x11/dialogs/x11-dialog-fixture";

// A static, the entry field 101, the check box 102, OK (1) and Cancel (2).
// Visible: WinLoadDlg shows it after WM_INITDLG.
constexpr const char* kResources = R"({ "dialogs": { "100": {
  "title": "Fixture Dialog", "rect": [300, 300, 320, 160],
  "controls": [
    { "class": "static", "id": 10, "text": "Name:", "rect": [10, 120, 60, 20] },
    { "class": "entryfield", "id": 101, "text": "", "rect": [80, 120, 220, 20] },
    { "class": "checkbox", "id": 102, "text": "Keep it", "rect": [10, 80, 200, 20] },
    { "class": "button", "id": 1, "text": "OK", "style": ["BS_DEFAULT"], "rect": [10, 10, 80, 30] },
    { "class": "button", "id": 2, "text": "Cancel", "rect": [100, 10, 80, 30] } ] } } })";

constexpr const char* kTitle = "Fixture Dialog";
constexpr const char* kTyped = "Hello there";
constexpr uint32_t WM_COMMAND = 0x20, WM_CLOSE = 0x29, WM_INITDLG = 0x3B;

// The fixture's report: "name value" lines.
std::string reported(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return "<no " + name + " line>";
}

std::string fileText(const std::string& path) {
  std::string text;
  for (const std::string& line : readLines(path)) text += line + "\n";
  return text;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

struct Dismissal {
  const char* name;
  const char* script;  // after selecting the dialog, focusing 101 and typing
  bool closeFromOutside;
  uint32_t endedBy;  // the message the handler saw last
  uint32_t result;   // DID_OK is OK's ID, DID_CANCEL Cancel's
  int check;
};

const Dismissal kDismissals[] = {
    {"ClickOk",
     "say VORNA_MOUSE('102', 'CLICK1')\n"
     "say VORNA_MOUSE('1', 'CLICK1')\n",
     false, WM_COMMAND, 1, 1},
    {"ClickCancel", "say VORNA_MOUSE('2', 'CLICK1')\n", false, WM_COMMAND, 2, 0},
    {"EnterOnFocusedOk",
     "say VORNA_SET_FOCUS('1')\n"
     "say VORNA_KEY('enter')\n",
     false, WM_COMMAND, 1, 0},
    {"WindowManagerCloses", "", true, WM_CLOSE, 2, 0},
};

struct Case {
  XServer::Manager manager;
  Dismissal dismissal;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << managerName(c.manager) << ", " << c.dismissal.name;
}

class ModalDialog : public testing::TestWithParam<Case> {};

TEST_P(ModalDialog, ScriptFillsTheDialogAndTheModalRunAnswersHowItWasDismissed) {
  const Dismissal& d = GetParam().dismissal;
  XServer x(GetParam().manager);
  const std::string resources = x.tempPath("fixture.res.json");
  {
    FILE* f = std::fopen(resources.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kResources, f);
    std::fclose(f);
  }
  const std::string log = x.tempPath("fixture.log");
  const pid_t fixture = x.startClient({kFixture}, {"VRN_RESOURCES=" + resources}, log);
  const unsigned frame = x.waitForWindow(kTitle, 5000);
  ASSERT_NE(frame, 0u) << "the dialog did not appear; fixture log:\n" << fileText(log);

  const std::string script = std::string("say VORNA_SELECT_WINDOW('") + kTitle +
                             "', 3000)\n"
                             "say VORNA_SET_FOCUS('101')\n"
                             "say VORNA_KEY_STRING('" +
                             kTyped + "')\n" + d.script;
  const ProcessResult guide = runX11Script(x, script, {}, 20000);
  ASSERT_EQ(guide.exitCode, 0) << guide.err;
  // Every step answered 0 (the player's trace lines aside).
  std::string answers;
  for (size_t start = 0, nl; (nl = guide.out.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    const std::string line = guide.out.substr(start, nl - start);
    if (line.rfind("built msg", 0) != 0) answers += line + " ";
  }
  std::string want;
  for (const char* p = script.c_str(); (p = std::strstr(p, "say ")) != nullptr; p += 4)
    want += "0 ";
  EXPECT_EQ(answers, want) << guide.out;

  if (d.closeFromOutside) x.closeWindow(frame);
  ASSERT_EQ(x.waitClient(fixture, 5000), 0) << "the modal run did not end:\n" << fileText(log);
  const std::vector<std::string> lines = readLines(log);
  EXPECT_EQ(reported(lines, "first"), hex(WM_INITDLG)) << "the handler's first message";
  EXPECT_EQ(reported(lines, "focus"), "101") << "WM_INITDLG proposes the first tab stop";
  EXPECT_EQ(reported(lines, "ended-by"), hex(d.endedBy));
  EXPECT_EQ(reported(lines, "text"), kTyped);
  EXPECT_EQ(reported(lines, "check"), std::to_string(d.check));
  EXPECT_EQ(reported(lines, "result"), std::to_string(d.result));
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (XServer::Manager m : {XServer::Manager::None, XServer::Manager::Openbox}) {
    for (const Dismissal& d : kDismissals) cases.push_back({m, d});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Dismissals, ModalDialog, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& i) {
                           return managerName(i.param.manager) + "_" + i.param.dismissal.name;
                         });

}  // namespace
}  // namespace vrntest
