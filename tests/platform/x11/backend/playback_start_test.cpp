// When a playback cannot start at once, with real processes on a server of
// the test's own: another player stopped (SIGSTOP) in the middle of its
// playback, in the same namespace or another, costs the next playback a
// bounded wait and a line naming it, and Ctrl-C ends that wait at once; a
// keyboard or pointer grab of another client fails the playback unless it
// ends within a second, since every key and click would go to that client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/backend/x11_script.h"
#include "platform/x11/input_injector.h"
#include "vrnuser/platform/win.h"

namespace vrntest {
namespace {

constexpr char kTitle[] = "start-target";

// The fixture with a button of ID 101, logging the input it gets.
std::string startTarget(XServer& x) {
  const std::string log = x.tempPath("target.log");
  x.startClient({kFixtureProgram, "--title", kTitle, "--geometry", "300x200+20+20", "--child",
                 "name=button,id=101,geometry=80x24+10+10"},
                {}, log);
  EXPECT_NE(waitForLine(log, "ready"), "");
  return log;
}

// What the fixture was typed: the text of each key press, in order.
std::string typedInto(const std::string& log) {
  std::string typed;
  for (const std::string& line : readLines(log)) {
    if (line.rfind("key press ", 0) != 0) continue;
    const size_t at = line.find(" text=\"");
    if (at != std::string::npos) typed += line.substr(at + 7, line.size() - at - 8);
  }
  return typed;
}

// "NAME value..." from the script's output: the rest of the line, "" when
// no line starts with NAME.
std::string saidAfter(const ProcessResult& r, const std::string& name) {
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

const std::string kSelect =
    std::string("if VORNA_SELECT_WINDOW('") + kTitle + "', 5000) <> 0 then exit 1\n";

// A player in another process, stopped (as a debugger or Ctrl-Z stops it)
// while it plays a long text: it holds the display's guard and, in its own
// namespace, the playback lock. Killed at the end.
class StoppedPlayer {
 public:
  StoppedPlayer(XServer& x, const std::vector<std::string>& env) {
    const std::string log = x.tempPath("player.log");
    pid_ = x.startClient(
        x11ScriptCommand(
            x, kSelect + "call VORNA_KEY_STRING '" + std::string(79, 'x') + "'\n" + "exit 0\n",
            env),
        {}, log);
    // Its hook has built the first message: it is playing.
    if (waitForLine(log, "built msg") == "") return;
    kill(pid_, SIGSTOP);
    int status = 0;
    stopped_ = waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedPlayer() { kill(pid_, SIGKILL); }  // the server's end reaps it
  bool stopped() const { return stopped_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// Where the stopped player runs: in the waiting script's namespace it holds
// the playback lock the script waits for first; in another one only the
// display's guard stands between them.
struct Holder {
  const char* name;
  bool ownNamespace;
};

void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

std::vector<std::string> holderEnv(const Holder& h) {
  if (h.ownNamespace) return {};
  const char* ns = std::getenv("VRN_NAMESPACE");
  return {std::string("VRN_NAMESPACE=") + (ns != nullptr ? ns : "t") + "-other"};
}

class StoppedHolder : public testing::TestWithParam<Holder> {};

TEST_P(StoppedHolder, CostsTheNextPlaybackABoundedWaitAndALineNamingIt) {
  XServer x;
  startTarget(x);
  StoppedPlayer player(x, holderEnv(GetParam()));
  ASSERT_TRUE(player.stopped());

  ProcessResult r = runX11Script(x,
                                 kSelect +
                                     "call time 'R'\n"
                                     "r = VORNA_KEY('a')\n"
                                     "say 'key' r time('E')\n"
                                     "exit 0\n",
                                 {}, 40000);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::istringstream said(saidAfter(r, "key"));
  int result = -1;
  double seconds = -1;
  said >> result >> seconds;
  EXPECT_EQ(result, 41) << r.out;
  EXPECT_GE(seconds, os2::kStalledPlaybackMs / 1000.0) << r.out;
  EXPECT_LT(seconds, os2::kStalledPlaybackMs / 1000.0 + 10) << r.out;
  EXPECT_NE(r.err.find("process " + std::to_string(player.pid())), std::string::npos) << r.err;
}

TEST_P(StoppedHolder, LeavesCtrlCToEndTheWait) {
  XServer x;
  startTarget(x);
  StoppedPlayer player(x, holderEnv(GetParam()));
  ASSERT_TRUE(player.stopped());

  const Interrupt ctrlC{"waiting\n", 1000};
  ProcessResult r = runX11Script(x,
                                 kSelect +
                                     "say 'waiting'\n"
                                     "r = VORNA_KEY('a')\n"
                                     "say 'carried on' r\n"
                                     "exit 0\n",
                                 {}, 30000, &ctrlC);
  ASSERT_GE(r.msAfterInterrupt, 0) << r.out << r.err;
  EXPECT_LT(r.msAfterInterrupt, 1500);
  EXPECT_EQ(r.exitCode, 252) << r.err;  // Regina's status for an interrupted program
  EXPECT_EQ(r.out.find("carried on"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Players, StoppedHolder,
                         testing::Values(Holder{"SameNamespace", true},
                                         Holder{"OtherNamespace", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Grabs of other clients --------------------------------------------------------

struct GrabCase {
  const char* name;
  bool keyboard;       // else the pointer
  const char* call;    // the playing clause, its result in r
  int releaseAfterMs;  // counted from the script's "go"; -1: held to the end
  const char* result;  // what the call answers
  const char* reason;  // a word of the line on standard error; "" for none
};

void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.name; }

class GrabbedDevice : public testing::TestWithParam<GrabCase> {};

TEST_P(GrabbedDevice, FailsThePlaybackUnlessTheGrabEndsWithinASecond) {
  const GrabCase& c = GetParam();
  XServer x;
  const std::string log = startTarget(x);

  xcb_connection_t* grabber = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(grabber), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(grabber)).data->root;
  uint8_t status = 0xFF;
  if (c.keyboard) {
    auto* g = xcb_grab_keyboard_reply(grabber,
                                      xcb_grab_keyboard(grabber, 1, root, XCB_CURRENT_TIME,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                      nullptr);
    status = g != nullptr ? g->status : status;
    std::free(g);
  } else {
    auto* g = xcb_grab_pointer_reply(
        grabber,
        xcb_grab_pointer(grabber, 1, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                         XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    status = g != nullptr ? g->status : status;
    std::free(g);
  }
  ASSERT_EQ(status, XCB_GRAB_STATUS_SUCCESS);

  const std::string go = x.tempPath("go");
  std::thread releaser;
  if (c.releaseAfterMs >= 0) {
    releaser = std::thread([&] {
      for (int waited = 0; waited < 30000 && access(go.c_str(), F_OK) != 0; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
      if (c.keyboard) {
        xcb_ungrab_keyboard(grabber, XCB_CURRENT_TIME);
      } else {
        xcb_ungrab_pointer(grabber, XCB_CURRENT_TIME);
      }
      xcb_flush(grabber);
    });
  }
  ProcessResult r =
      runX11Script(x, kSelect + "call lineout '" + go + "', 'go'\n" + "call lineout '" + go +
                          "'\n" + "call time 'R'\n" + c.call + "\n" +
                          "say 'played' r time('E')\n"
                          "exit 0\n");
  if (releaser.joinable()) releaser.join();
  xcb_disconnect(grabber);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::istringstream said(saidAfter(r, "played"));
  std::string result;
  double seconds = -1;
  said >> result >> seconds;
  EXPECT_EQ(result, c.result) << r.out << r.err;
  if (c.reason[0] != '\0') {
    EXPECT_GE(seconds, os2::x11::kGrabWaitMs / 1000.0) << "it waited for the grab to end";
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(typedInto(log), "") << "nothing was played";
  } else if (c.keyboard) {
    for (int waited = 0; waited < 3000 && typedInto(log) != "hello"; waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(typedInto(log), "hello");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grabs, GrabbedDevice,
    testing::Values(
        GrabCase{"Keyboard", true, "r = VORNA_KEY_STRING('hello')", -1, "41", "keyboard"},
        GrabCase{"Pointer", false, "r = VORNA_MOUSE('101', 'CLICK1')", -1, "41", "pointer"},
        GrabCase{"KeyboardLetGoInTime", true, "r = VORNA_KEY_STRING('hello')", 300, "0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrntest
