// vrn-inspect on desktop descriptions: which windows a pattern lists and
// which one it marks selected, the specifications of their controls, and
// the round trip: each specification printed, given to the package's lookup
// with that window selected, names the control it was printed for.
//
// The description (desktop.json) has the traps of the lookup: a hidden entry
// field of ID 101 before the two visible ones, a hidden group whose child is
// a 101 too, a notebook whose second page (hidden) holds a second OK button
// of ID 1001 before the visible Save button of the same ID, a title atom, and
// a window that comes up only after 700 ms.
#include "vrnuser/platform/sim/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/control_lookup.h"
#include "script/rexx_entry.h"
#include "script/window_selection.h"
#include "tools/inspect/inspect_run.h"
#include "vrnuser/platform/sim/desktop_description.h"

namespace vrntest {
namespace {

using nlohmann::json;

const std::string kDesktop = VRN_INSPECT_DIR "/desktop.json";

ProcessResult inspect(std::vector<std::string> args) {
  args.insert(args.begin(), {"--desktop", kDesktop});
  return runInspect(args);
}

// (name, spec) of every control listed; spec "-" for null.
std::vector<std::pair<std::string, std::string>> specsOf(const json& window) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& c : window["controls"]) {
    out.emplace_back(c.value("name", ""), c["spec"].is_null() ? "-" : c["spec"].get<std::string>());
  }
  return out;
}

using Specs = std::vector<std::pair<std::string, std::string>>;

TEST(InspectDesktop, ListsTheLookupsSpecificationsOfTheSelectedWindow) {
  ProcessResult r = inspect({"--json", "Editor - notes.txt - Modified"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const json& w = doc["windows"][0];
  EXPECT_EQ(w["title"], "Editor - notes.txt - Modified");
  EXPECT_TRUE(w["selected"].get<bool>());
  // Hidden windows neither appear nor count: the first visible 101 is entryA,
  // and Save is the second 1001 (ok2 on the hidden page does not count).
  EXPECT_EQ(specsOf(w), (Specs{{"notes", "1"},
                               {"notes.titlebar", "32771"},
                               {"groupA", "200"},
                               {"entryA", "101"},
                               {"groupB", "200:2"},
                               {"entryB", "101:2"},
                               {"tabs", "300"},
                               {"page1", "301"},
                               {"ok1", "1001"},
                               {"save", "1001:2"}}));
  const json& entryB = w["controls"][5];
  EXPECT_EQ(entryB["class"], "#6");  // the description's entry field, as PM names its class
  EXPECT_EQ(w["controls"][6]["class"], "#40");
  EXPECT_EQ(entryB["id"], 101);
  EXPECT_EQ(entryB["occurrence"], 2);
  EXPECT_EQ(entryB["depth"], 2);
  // Desktop coordinates: the frame at 100,100, the group at 300,200 in it,
  // the entry at 10,10 in the group.
  EXPECT_EQ(entryB["rect"], (json{{"x", 410}, {"y", 310}, {"width", 100}, {"height", 20}}));
}

TEST(InspectDesktop, AllAddsHiddenWindowsInPlaceWithoutSpecifications) {
  ProcessResult r = inspect({"--json", "--all", "Editor*"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 3u) << r.out;
  EXPECT_EQ(specsOf(doc["windows"][0]), (Specs{{"notes", "1"},
                                               {"notes.titlebar", "32771"},
                                               {"hiddenEntry", "-"},
                                               {"groupA", "200"},
                                               {"entryA", "101"},
                                               {"groupB", "200:2"},
                                               {"entryB", "101:2"},
                                               {"hiddenGroup", "-"},
                                               {"buried", "-"},
                                               {"tabs", "300"},
                                               {"page1", "301"},
                                               {"ok1", "1001"},
                                               {"page2", "-"},
                                               {"ok2", "-"},
                                               {"save", "1001:2"}}));
  for (const json& c : doc["windows"][0]["controls"]) {
    EXPECT_EQ(c["visible"].get<bool>(), !c["spec"].is_null()) << c;
    EXPECT_EQ(c["occurrence"].is_null(), c["spec"].is_null()) << c;
  }
  const json& gone = doc["windows"][2];
  EXPECT_EQ(gone["title"], "Editor - hidden");
  EXPECT_FALSE(gone["visible"].get<bool>());
  EXPECT_FALSE(gone["selected"].get<bool>());
}

// Every specification listed, for every window a pattern selects, resolves
// through the package's findControl back to the control it was listed for.
TEST(InspectDesktop, EverySpecificationResolvesBackToItsControl) {
  std::string error;
  std::unique_ptr<os2::sim::Desktop> desktop = os2::sim::loadDesktop(kDesktop, &error);
  ASSERT_TRUE(desktop) << error;
  desktop->install();
  for (const char* pattern : {"Editor - notes.txt - Modified", "Editor", "Report"}) {
    SCOPED_TRACE(pattern);
    ProcessResult r = inspect({"--json", pattern});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json doc = parseListing(r);
    ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
    vrn::script::selectedWindow = vrn::script::findTopLevelWindow(pattern);
    ASSERT_NE(vrn::script::selectedWindow, 0u);
    size_t resolved = 0;
    for (const json& c : doc["windows"][0]["controls"]) {
      const std::string spec = c["spec"];
      const os2::HWND found = vrn::script::findControl(spec.c_str());
      EXPECT_NE(found, 0u) << spec;
      EXPECT_EQ(desktop->windowName(found), c.value("name", "")) << spec;
      ++resolved;
    }
    EXPECT_GE(resolved, 1u);
  }
  vrn::script::selectedWindow = 0;
  desktop->uninstall();
}

struct PatternCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> titles;  // listed, topmost first; the first visible one is selected
  int exitCode;
};

class InspectPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(InspectPattern, ListsWhatTheSelectionMatches) {
  const PatternCase& c = GetParam();
  std::vector<std::string> args{"--json"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult r = inspect(args);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  json doc = parseListing(r);
  std::vector<std::string> titles;
  int selected = 0;
  for (const json& w : doc["windows"]) {
    titles.push_back(w["title"]);
    selected += w["selected"].get<bool>();
  }
  EXPECT_EQ(titles, c.titles) << r.out;
  EXPECT_EQ(selected, c.exitCode == 0 ? 1 : 0) << r.out;
  if (c.exitCode == 0) {
    EXPECT_TRUE(doc["windows"][0]["selected"].get<bool>()) << r.out;
  }
}

const std::string kNotes = "Editor - notes.txt - Modified";

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectPattern,
    testing::Values(
        PatternCase{"WholeTitleWithoutStar", {"Editor"}, {"Editor"}, 0},
        PatternCase{"StarListsEveryMatchTopmostSelected", {"Editor*"}, {kNotes, "Editor"}, 0},
        PatternCase{"BlankRunsDoNotMatter", {"  Editor  "}, {"Editor"}, 0},
        PatternCase{"TheAtomIsPartOfTheTitle", {"*notes.txt"}, {}, 1},
        PatternCase{"TheAtomMatches", {"*Modified"}, {kNotes}, 0},
        PatternCase{"IntegerAtomsAreLeftOut", {"Report"}, {"Report"}, 0},
        PatternCase{"CaseCounts", {"editor*"}, {}, 1},
        PatternCase{"NoBacktracking", {"*ab"}, {}, 1},
        PatternCase{"HiddenNeverMatches", {"Editor - hidden"}, {}, 1},
        PatternCase{"HiddenListedWithAllStillNoMatch",
                    {"--all", "Editor - hidden"},
                    {"Editor - hidden"},
                    1},
        PatternCase{"StarIsEveryVisibleWindow", {"*"}, {kNotes, "Editor", "abab", "Report"}, 0},
        PatternCase{"NotThereYet", {"Help*"}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectDesktop, WaitSearchesAgainUntilTheWindowAppears) {
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = inspect({"--wait", "3000", "Help*"});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("window \"Help - Editor\" selected\n", 0), 0u) << r.out;
  EXPECT_GE(ms, 700);
  // Without a match the wait runs out: attempts at 0, 500, 1000 ms.
  r = inspect({"--wait=1000", "Nothing*"});
  EXPECT_EQ(r.exitCode, 1);
}

TEST(InspectDesktop, LinesAreEscapedAndAligned) {
  const std::string file = writeTempFile("d.json", R"({ "windows": [
    { "name": "q", "text": "Say \"hi\"\nnow\\", "id": 5, "rect": [5, 6, 70, 80],
      "children": [ { "name": "long\tname", "text": "x", "id": 65535, "rect": [1, 2, 3, 4] } ] } ] })");
  ProcessResult r = runInspect({"--desktop=" + file, "Say*now\\"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "window \"Say \\\"hi\\\"\\x0anow\\\\\" selected\n"
            "  5        5,6 70x80  visible  [#1 frame]   \"Say \\\"hi\\\"\\x0anow\\\\\" name=q\n"
            "    65535  6,8 3x4    visible  [#5 static]  \"x\" name=long\\x09name\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string err;  // a part of what standard error says
};

class InspectUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(InspectUsage, RefusesWithOneLineAndNothingOnStandardOutput) {
  const UsageCase& c = GetParam();
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "@BAD@") a = writeTempFile("bad.json", R"({ "windows": [ { "id": -1 } ] })");
  }
  ProcessResult r = runInspect(args, {"VRN_WINDOW_SYSTEM=none"});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InspectUsage,
    testing::Values(
        UsageCase{"NoPattern",
                  {},
                  2,
                  "vrn-inspect: a title pattern is needed\nTry 'vrn-inspect --help'.\n"},
        UsageCase{"TwoPatterns", {"a", "b"}, 2, "one title pattern only"},
        UsageCase{"EmptyPattern", {""}, 2, "the title pattern is empty"},
        UsageCase{"UnknownOption", {"--bogus", "x"}, 2, "unknown option '--bogus'\nTry"},
        UsageCase{"WaitWithoutNumber", {"x", "--wait"}, 2, "--wait needs"},
        UsageCase{"WaitNotANumber", {"--wait", "soon", "x"}, 2, "not 'soon'"},
        UsageCase{"WaitTooLarge", {"--wait=2147483648", "x"}, 2, "--wait needs"},
        UsageCase{"DesktopWithoutFile", {"x", "--desktop"}, 2, "--desktop needs a file"},
        UsageCase{"DesktopUnreadable",
                  {"--desktop", "/nonexistent/d.json", "x"},
                  2,
                  "vrn-inspect: /nonexistent/d.json: cannot read"},
        UsageCase{"DesktopRefused", {"--desktop", "@BAD@", "x"}, 2, ": windows[0].id: "},
        UsageCase{"NoWindowSystem", {"x"}, 3, "vrn-inspect: no window system to inspect\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A description is read only from a regular file of at most 8 MiB, where the
// library reads it: for --desktop and for VRN_DESKTOP alike. A FIFO would
// keep the process waiting for a writer, /dev/zero would fill its memory.
TEST(InspectDesktop, OnlyARegularDescriptionOfBoundedSizeIsRead) {
  const std::string dir = makeTempDir();
  const std::string fifo = dir + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = writeTempFile("large.json", std::string((8u << 20) + 1, ' '));
  const std::pair<std::string, std::string> bads[] = {
      {fifo, "not a regular file (a FIFO)"},
      {dir, "not a regular file (a directory)"},
      {"/dev/zero", "not a regular file (a character device)"},
      {large, "larger than 8 MiB"}};
  for (const auto& [path, reason] : bads) {
    const std::string line = path + ": cannot read: " + reason;
    ProcessResult r = runInspect({"--desktop", path, "x"}, {"VRN_WINDOW_SYSTEM=none"}, 5000);
    EXPECT_EQ(r.exitCode, 2) << path;
    EXPECT_EQ(r.err, "vrn-inspect: " + line + "\n") << path;
    r = runInspect({"x"}, {"VRN_WINDOW_SYSTEM=sim", "VRN_DESKTOP=" + path}, 5000);
    EXPECT_EQ(r.exitCode, 3) << path;
    EXPECT_EQ(r.err,
              "vrnuser: " + line + "; no window system\nvrn-inspect: no window system to inspect\n")
        << path;
  }
}

TEST(InspectDesktop, DashDashEndsOptions) {
  ProcessResult r = runInspect({"--desktop", kDesktop, "--", "--json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // a pattern, matching nothing
  EXPECT_EQ(r.out, "");
}

TEST(InspectDesktop, HelpAndVersion) {
  ProcessResult r = runInspect({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("usage: vrn-inspect ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos);
  EXPECT_NE(r.out.find("\"spec\": STRING or null"), std::string::npos);
  r = runInspect({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("vrn-inspect (vrnuser) ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace vrntest
