// The system end to end, as the demo shows it: on an Xvfb of the test's own,
// vrn-monitor (the engine side) runs, the Notes sample starts, and
// examples/notes_guide.rexx run by plain regina selects it by title, focuses
// 101, types a line, turns notebook 200 and clicks Save 1001. Checked: each
// step's result, every report the monitor printed (in order), the reports
// stored with vrn-store and read back, and the application ending cleanly
// when its window is closed the way a window manager closes one
// (WM_DELETE_WINDOW); with no window manager and under each common one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

const std::string kBuild = VRN_BINARY_DIR;
const std::string kMonitor = kBuild + "/tools/vrn-monitor/vrn-monitor";
const std::string kNotes = kBuild + "/examples/notes/notes";
const std::string kStore = kBuild + "/tools/vrn-store/vrn-store";
const std::string kGuide = std::string(VRN_SOURCE_DIR) + "/examples/notes_guide.rexx";

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Without a window manager, and under openbox, fluxbox, icewm and xfwm4
// (which reparent the frame, into override-redirect frames for fluxbox and
// icewm, and give the focus to it when it is activated).
class EndToEnd : public testing::TestWithParam<XServer::Manager> {};

TEST_P(EndToEnd, GuideDrivesNotesWhoseReportsReachTheMonitorAndTheStore) {
  XServer x(GetParam());
  const std::string text = "Buy milk";
  // One report per character typed, the page turn and Save.
  const size_t expected = text.size() + 2;
  const std::string monitorLog = x.tempPath("monitor.log");
  const pid_t monitor =
      x.startClient({kMonitor, "--count", std::to_string(expected)}, {}, monitorLog);
  ASSERT_NE(waitForLine(monitorLog, "listening"), "") << "the monitor did not start";

  const std::string notesLog = x.tempPath("notes.log");
  const pid_t notes = x.startClient({kNotes}, {}, notesLog);
  const unsigned frame = x.waitForWindow("Notes");
  ASSERT_NE(frame, 0u) << "the Notes window did not appear";

  std::vector<std::string> argv{"env", "DISPLAY=" + x.display(), "LC_ALL=C.UTF-8"};
  if (const std::string preload = VRN_TEST_PRELOAD; !preload.empty()) {
    argv.push_back("LD_PRELOAD=" + preload);
  }
  argv.insert(argv.end(), {"regina", kGuide, VRN_TEST_LIBRARY, text});
  const ProcessResult guide = runProcess(argv, "", 60000);
  ASSERT_EQ(guide.exitCode, 0) << guide.out << guide.err;

  // Every step answered 0 (the player's trace lines aside).
  std::vector<std::string> steps;
  for (const std::string& line : split(guide.out)) {
    if (line.rfind("built msg", 0) != 0) steps.push_back(line);
  }
  const std::vector<std::string> wantSteps{
      "VORNA_SELECT_WINDOW            -> 0", "VORNA_SET_FOCUS 101            -> 0",
      "VORNA_KEY_STRING               -> 0", "VORNA_NOTEBOOK_SET_PAGE 200 2  -> 0",
      "VORNA_MOUSE 1001 CLICK1        -> 0"};
  EXPECT_EQ(steps, wantSteps);

  // The monitor stops by itself after the last report it waits for.
  EXPECT_EQ(x.waitClient(monitor, 10000), 0);
  std::vector<std::string> want;
  for (size_t n = 1; n <= text.size(); ++n) {
    want.push_back(R"(event="change\0" object="Notes\0" control="101" text=")" + text.substr(0, n) +
                   "\"");
  }
  want.push_back(R"(event="page\0" object="Notes\0" control="200" page="2")");
  want.push_back(R"(event="save\0" object="Notes\0" text="Buy milk")");
  std::vector<std::string> got;
  for (const std::string& line : readLines(monitorLog)) {
    if (line.rfind("event=", 0) == 0) got.push_back(line);
  }
  EXPECT_EQ(got, want);

  // The reports in a record store, each under its number, and read back.
  const std::string db = x.tempPath("notes.db");
  for (size_t i = 0; i < got.size(); ++i) {
    const ProcessResult put =
        runProcess({kStore, "put", db, "event" + std::to_string(i + 1), got[i]});
    ASSERT_EQ(put.exitCode, 0) << put.err;
  }
  const ProcessResult save = runProcess({kStore, "get", db, "event" + std::to_string(got.size())});
  EXPECT_EQ(save.exitCode, 0) << save.err;
  // vrn-store shows a record as its bytes, escaped, with the zero byte put
  // stores after a value.
  EXPECT_EQ(save.out, R"(Dbt("event=\"save\\0\" object=\"Notes\\0\" text=\"Buy milk\"\0", 48))"
                      "\n");
  const ProcessResult dump = runProcess({kStore, "dump", db});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(split(dump.out).size(), want.size()) << dump.out;

  // Closed as a window manager closes it, the application ends of itself.
  x.closeWindow(frame);
  EXPECT_EQ(x.waitClient(notes, 10000), 0) << "notes log:\n"
                                           << [&] {
                                                std::string s;
                                                for (auto& l : readLines(notesLog)) s += l + "\n";
                                                return s;
                                              }();
}

INSTANTIATE_TEST_SUITE_P(Managers, EndToEnd, testing::ValuesIn(kAllManagers),
                         [](const testing::TestParamInfo<XServer::Manager>& i) {
                           return managerName(i.param);
                         });

}  // namespace
}  // namespace vrntest
