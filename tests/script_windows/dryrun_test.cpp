// vrn-dryrun as a script author runs it: a description file, a script, and
// the effects on the desktop in order with the script's own output.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using vrntest::ProcessResult;
using vrntest::writeTempFile;

// Every script loads the package the tool runs with, as its README says.
const std::string kLoad =
    "call RxFuncAdd 'VORNA_LOAD_FUNCS', value('VRN_LIBRARY',, 'ENVIRONMENT'), 'VORNA_LOAD_FUNCS'\n"
    "call VORNA_LOAD_FUNCS\n";

const char* kDesktop = R"({
  "screen": { "width": 1024, "height": 768 },
  "windows": [
    { "name": "editor", "text": "Editor - notes.txt", "id": 1, "visible": true,
      "rect": [100, 100, 400, 300],
      "titleAtom": "Details",
      "appearAfterMs": 0,
      "children": [
        { "name": "entry", "id": 101, "rect": [10, 10, 200, 20] },
        { "id": 102, "rect": [10, 250, 50, 20] },
        { "name": "book", "id": 200, "class": "notebook", "rect": [10, 40, 380, 200],
          "refuseTurn": false,
          "pages": [ { "window": { "name": "p1", "id": 301 } },
                     { "window": null, "attachOnTurn": { "name": "p2", "id": 302 } },
                     { "window": null } ] } ] },
    { "name": "late", "text": "Late window", "appearAfterMs": 600 } ] })";

ProcessResult dryrun(const std::string& description, const std::string& script,
                     const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {VRN_DRYRUN, writeTempFile("desktop.json", description),
                                   writeTempFile("script.rexx", script)};
  argv.insert(argv.end(), args.begin(), args.end());
  return vrntest::runProcess(argv);
}

TEST(DryRunTest, EffectsComeInOrderWithTheScriptsOutput) {
  const ProcessResult r =
      dryrun(kDesktop, kLoad +
                           "say 'start'\n"
                           "say 'select' VORNA_SELECT_WINDOW('Editor*Details')\n"
                           "say 'focus' VORNA_SET_FOCUS('101')\n"
                           "say 'infopage' VORNA_NOTEBOOK_SET_INFOPAGE('200', 302)\n"
                           "say 'page' VORNA_NOTEBOOK_SET_PAGE('200', 3)\n"
                           "exit 3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "start\n"
            "focus editor\n"
            "select 0\n"
            "focus entry\n"
            "pointer 210 120\n"  // the centre of 200 x 20 at 110,110
            "focus 0\n"
            "turn book 2\n"  // the page gets its window when turned to
            "turn book 2\n"
            "infopage 0\n"
            "turn book 3\n"
            "page 0\n");
  EXPECT_EQ(r.exitCode, 3);
}

TEST(DryRunTest, UnnamedWindowsShowTheirHandle) {
  const ProcessResult r =
      dryrun(kDesktop, kLoad + "call VORNA_SELECT_WINDOW 'Editor*'\ncall VORNA_SET_FOCUS '102'\n");
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nfocus #[0-9a-f]+\npointer 135 360\n$")))
      << r.out;
  EXPECT_EQ(r.exitCode, 0);
}

TEST(DryRunTest, DeliveredInputNamesItsWindowAndMessage) {
  const ProcessResult r = dryrun(kDesktop, kLoad +
                                               "call VORNA_SELECT_WINDOW 'Editor*'\n"
                                               "say 'key' VORNA_KEY('ctrl-s')\n"
                                               "say 'mouse' VORNA_MOUSE('101', 'CLICK1')\n");
  EXPECT_EQ(r.exitCode, 0);
  // Press and release of 's' with ctrl, to the focus window (the editor since
  // its selection), then a click on the entry.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\ninput editor WM_CHAR mp1=0x[0-9a-f]{8} mp2=0x00000073\n(.*\n)*"
                        "input editor WM_CHAR mp1=0x[0-9a-f]{8} mp2=0x00000073\n(.*\n)*key 0\n")))
      << r.out;
  EXPECT_NE(r.out.find("input entry WM_MOUSEMOVE mp1=0x"), std::string::npos) << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("input entry WM_BUTTON1DOWN mp1=0x[0-9a-f]{8} "
                                          "mp2=0x[0-9a-f]{8}\ninput entry WM_BUTTON1UP "
                                          "mp1=0x[0-9a-f]{8} mp2=0x[0-9a-f]{8}\nmouse 0\n")))
      << r.out;
}

TEST(DryRunTest, LateWindowsAppearWhileTheScriptWaitsAndArgumentsReachIt) {
  const auto t0 = std::chrono::steady_clock::now();
  const ProcessResult r = dryrun(kDesktop,
                                 kLoad +
                                     "parse arg words\n"
                                     "say words\n"
                                     "say VORNA_SELECT_WINDOW('Late window')\n"
                                     "say VORNA_SELECT_WINDOW('Late window', 2000)\n",
                                 {"one", "two"});
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(r.out, "one two\n1\nfocus late\n0\n");
  EXPECT_GE(ms, 600);
}

TEST(DryRunTest, DescriptionErrorsNameFilePlaceAndFault) {
  struct Case {
    std::string description;
    std::string place, fault;
  };
  const Case cases[] = {
      {"", ":1:1: ", "invalid JSON"},
      {"{ \"windows\": [\n  { \"name\": \"a\", } ] }", ":2:", "invalid JSON"},
      {"[1, 2]", ": top level: ", "expected an object, found an array"},
      {R"({"windowz": []})", ": windowz: ", "unknown field"},
      {R"({"windows": [{"colour": "red"}]})", ": windows[0].colour: ", "unknown field"},
      {R"({"windows": [{"id": "7"}]})", ": windows[0].id: ", "expected an integer"},
      {R"({"windows": [{"id": 70000}]})", ": windows[0].id: ", "0 to 65535"},
      {R"({"windows": [{"id": 1.5}]})", ": windows[0].id: ", "expected an integer"},
      {R"({"windows": [{"visible": 1}]})", ": windows[0].visible: ", "true or false"},
      {R"({"windows": [{"rect": [1, 2, 3]}]})", ": windows[0].rect: ", "four integers"},
      {R"({"windows": [{"rect": "1 2 3 4"}]})", ": windows[0].rect: ", "found a string"},
      {R"({"windows": [{"rect": [1, 2, -3, 4]}]})", ": windows[0].rect[2]: ", "0 to"},
      {R"({"screen": {"width": 0}})", ": screen.width: ", "1 to"},
      {R"({"windows": [{"children": [{"appearAfterMs": 5}]}]})",
       ": windows[0].children[0].appearAfterMs: ", "top-level"},
      {R"({"windows": [{"class": "button"}]})", ": windows[0].class: ", "unknown class"},
      {R"({"windows": [{"pages": []}]})", ": windows[0]: ", "notebook"},
      {R"({"windows": [{"class": "notebook", "pages": [{"window": 5}]}]})",
       ": windows[0].pages[0].window: ", "expected an object"},
      {R"({"windows": [{"class": "notebook", "pages": [{"attachOnTurn": {"children": []}}]}]})",
       ": windows[0].pages[0].attachOnTurn.children: ", "attached on turn"},
  };
  // A tree deeper than any dialog, and a document nested deeper still.
  std::string deep = "{\"windows\": [";
  for (int i = 0; i < 100; ++i) deep += "{\"children\": [";
  for (int i = 0; i < 100; ++i) deep += "]}";
  deep += "]}";
  const std::vector<Case> nested = {
      {deep, ": windows[0]", "nested more than 64 deep"},
      {std::string(100000, '[') + std::string(100000, ']'), ": top level: ", "expected an object"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), nested.begin(), nested.end());
  for (const Case& c : all) {
    const std::string file = writeTempFile("bad.json", c.description);
    const ProcessResult r =
        vrntest::runProcess({VRN_DRYRUN, file, writeTempFile("s.rexx", "say 'ran'\n")});
    EXPECT_EQ(r.exitCode, 2) << c.description;
    EXPECT_EQ(r.out, "") << c.description;  // the script never ran
    EXPECT_NE(r.err.find(file + c.place), std::string::npos) << c.description << "\n" << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << c.description << "\n" << r.err;
  }
  const ProcessResult missing =
      vrntest::runProcess({VRN_DRYRUN, "/nonexistent/desktop.json", "s.rexx"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("/nonexistent/desktop.json: cannot read"), std::string::npos);
}

}  // namespace
