// The package entry through the real interpreter: registration walks, their
// console lines and results, the argument rules, and VORNA_SLEEP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rexx/rexx.h"
#include "support/process.h"
#include "support/rexx_call.h"
#include "support/rexx_inprocess.h"
#include "support/scoped_env.h"

VORNA_DECLARE(VORNA_LOAD_FUNCS);
VORNA_DECLARE(VORNA_DROP_FUNCS);

namespace {

using vrntest::runRexxInProcess;

const std::vector<std::string> kNames = {"VORNA_LOAD_FUNCS",
                                         "VORNA_DROP_FUNCS",
                                         "VORNA_SELECT_WINDOW",
                                         "VORNA_DROP_WINDOW",
                                         "VORNA_SET_FOCUS",
                                         "VORNA_NOTEBOOK_SET_PAGE",
                                         "VORNA_KEY",
                                         "VORNA_KEY_STRING",
                                         "VORNA_MOUSE",
                                         "VORNA_SLEEP",
                                         "VORNA_NOTEBOOK_SET_INFOPAGE"};

// Registration attempts seen by the interpreter shim, and the codes to answer.
std::vector<std::string> attempts;
std::string failName, failName2;
unsigned long failCode = 0, failCode2 = 0;

unsigned long recordAttempt(const char* name) {
  attempts.push_back(name);
  if (name == failName) return failCode;
  if (name == failName2) return failCode2;
  return 0;
}

using Call = vrntest::EntryCall;
using vrntest::callEntry;

class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    attempts.clear();
    failName.clear();
    failName2.clear();
    os2::rexx::setRegistrationHook(recordAttempt);
  }
  void TearDown() override { os2::rexx::setRegistrationHook(nullptr); }
  static bool registered(const std::string& name) {
    return os2::rexx::queryFunction(name.c_str()) == 0;
  }
};

TEST_F(PackageTest, LoadOnNothingRegistersAllElevenInListOrderSilently) {
  Call c = callEntry(VORNA_LOAD_FUNCS, {});
  EXPECT_EQ(c.rc, 0u);
  EXPECT_EQ(c.result, "0");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(attempts, kNames);
  for (const auto& n : kNames) EXPECT_TRUE(registered(n)) << n;

  // Everything registered: a plain load only asks, a reload registers the ten
  // others again and leaves the loader itself alone.
  attempts.clear();
  c = callEntry(VORNA_LOAD_FUNCS, {});
  EXPECT_EQ(c.result, "0");
  EXPECT_TRUE(attempts.empty());
  c = callEntry(VORNA_LOAD_FUNCS, {"1"});
  EXPECT_EQ(c.result, "0");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(attempts, std::vector<std::string>(kNames.begin() + 1, kNames.end()));
  for (const auto& n : kNames) EXPECT_TRUE(registered(n)) << n;
}

TEST_F(PackageTest, ReloadFlagIsReadAsANumber) {
  callEntry(VORNA_LOAD_FUNCS, {});
  // Texts without digits, an empty text and an embedded zero before the
  // digits all read as 0: no reload.
  for (const std::string& flag : std::vector<std::string>{"abc", "", "0",
                                                          std::string("\0"
                                                                      "1",
                                                                      2)}) {
    attempts.clear();
    EXPECT_EQ(callEntry(VORNA_LOAD_FUNCS, {flag}).result, "0");
    EXPECT_TRUE(attempts.empty()) << "flag '" << flag << "'";
  }
  for (const std::string& flag : std::vector<std::string>{"1", " 7x", "-1"}) {
    attempts.clear();
    callEntry(VORNA_LOAD_FUNCS, {flag});
    EXPECT_EQ(attempts.size(), 10u) << "flag '" << flag << "'";
  }
}

TEST_F(PackageTest, RegistrationFailuresAreReportedAndTheHighestCodeIsTheResult) {
  failName = "VORNA_KEY";
  failCode = 10;
  Call c = callEntry(VORNA_LOAD_FUNCS, {});
  EXPECT_EQ(c.out, "load VORNA_KEY rc=10\n");
  EXPECT_EQ(c.result, "0");     // already registered never becomes the result
  EXPECT_EQ(attempts, kNames);  // and does not stop the walk

  callEntry(VORNA_DROP_FUNCS, {});
  failName2 = "VORNA_MOUSE";
  failCode2 = 4000000000ul;
  c = callEntry(VORNA_LOAD_FUNCS, {});
  EXPECT_EQ(c.out, "load VORNA_KEY rc=10\nload VORNA_MOUSE rc=4000000000\n");
  EXPECT_EQ(c.result, "4000000000");
}

TEST_F(PackageTest, DropReportsEveryNameNotRegisteredAndIgnoresTheCode) {
  Call c = callEntry(VORNA_DROP_FUNCS, {});
  std::string expected;
  for (const auto& n : kNames) expected += "drop " + n + " rc=30\n";
  EXPECT_EQ(c.out, expected);
  EXPECT_EQ(c.result, "0");

  callEntry(VORNA_LOAD_FUNCS, {});
  c = callEntry(VORNA_DROP_FUNCS, {});
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.result, "0");
  for (const auto& n : kNames) EXPECT_FALSE(registered(n)) << n;
}

TEST_F(PackageTest, WrongArgumentCountsAnswer40AndLeaveTheResultAlone) {
  Call c = callEntry(VORNA_LOAD_FUNCS, {"1", "1"});
  EXPECT_EQ(c.rc, 40u);
  EXPECT_EQ(c.result, "untouched");
  EXPECT_TRUE(attempts.empty());
  c = callEntry(VORNA_DROP_FUNCS, {""});
  EXPECT_EQ(c.rc, 40u);
  EXPECT_EQ(c.result, "untouched");
  EXPECT_EQ(c.out, "");
}

// From a script: the loader registered by RxFuncAdd registers the rest, and
// the interpreter raises error 40 for a call the package refuses.
TEST(PackageScript, LoadsCallsAndDropsThroughTheInterpreter) {
  auto run = runRexxInProcess(R"(
    call RxFuncAdd 'VORNA_LOAD_FUNCS', '@LIB@', 'VORNA_LOAD_FUNCS'
    say 'load' VORNA_LOAD_FUNCS()
    say 'query' RxFuncQuery('VORNA_SLEEP') RxFuncQuery('VORNA_NOTEBOOK_SET_INFOPAGE')
    say 'sleep' VORNA_SLEEP(0)
    signal on syntax
    call VORNA_LOAD_FUNCS 1, 2
    say 'not raised'
    exit 1
  syntax:
    say 'error' rc
    say 'drop' VORNA_DROP_FUNCS()
    say 'query' RxFuncQuery('VORNA_SLEEP') RxFuncQuery('VORNA_LOAD_FUNCS')
    return 0
  )");
  EXPECT_EQ(run.startRc, 0);
  EXPECT_EQ(run.out, "load 0\nquery 0 0\nsleep 0\nerror 40\ndrop 0\nquery 1 1\n");
}

TEST(PackageScript, SleepArgumentsAndTiming) {
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {
      {"VORNA_SLEEP(-5)", "2"},          {"VORNA_SLEEP('abc')", "0"},
      {"VORNA_SLEEP(' 3x')", "0"},       {"VORNA_SLEEP('-5'||'00'x||'9')", "2"},
      {"VORNA_SLEEP('00'x||'-5')", "0"}, {"VORNA_SLEEP('-99999999999999999999999')", "2"},
      {"VORNA_SLEEP('')", "error 40"},   {"VORNA_SLEEP()", "error 40"},
      {"VORNA_SLEEP(1, 1)", "error 40"}, {"VORNA_SLEEP(,)", "error 40"},
  };
  for (const auto& c : cases) {
    auto run = runRexxInProcess(std::string(vrntest::kLoadPackage) + "signal on syntax\nsay " +
                                c.call + "\nexit 0\nsyntax: say 'error' rc\n");
    EXPECT_EQ(run.out, std::string(c.expected) + "\n") << c.call;
  }
  auto start = std::chrono::steady_clock::now();
  auto run = runRexxInProcess(std::string(vrntest::kLoadPackage) + "say VORNA_SLEEP('120ms')\n");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_EQ(run.out, "0\n");
  EXPECT_GE(ms, 120);
  EXPECT_LT(ms, 5000);
}

}  // namespace

namespace {

// A script started by the plain interpreter that names the library by its
// absolute path, with the library on no search path, reaches every function
// the loader registered. Without any window system, a selection answers 30
// after one line on standard error that says why, and the script goes on;
// VRN_WINDOW_SYSTEM=none says it was asked for.
TEST(PackageScript, AbsolutePathReachesEveryFunctionWithoutASearchPath) {
  unsetenv("LD_LIBRARY_PATH");
  const std::string script = R"(
    parse arg lib
    call RxFuncAdd 'VORNA_LOAD_FUNCS', lib, 'VORNA_LOAD_FUNCS'
    say VORNA_LOAD_FUNCS()
    say VORNA_SLEEP(0) VORNA_DROP_WINDOW() VORNA_SET_FOCUS(),
        VORNA_NOTEBOOK_SET_PAGE(1, 1) VORNA_NOTEBOOK_SET_INFOPAGE(1, 1),
        VORNA_KEY('a') VORNA_KEY_STRING('a') VORNA_MOUSE(1, 'MOVE')
    signal on syntax
    call VORNA_SELECT_WINDOW
    exit 1
  syntax:
    say 'error' rc
    say VORNA_SELECT_WINDOW('Editor*', 50) VORNA_SELECT_WINDOW('*') VORNA_SET_FOCUS()
  )";
#if VRN_WITH_X11
  const std::string x11 = "DISPLAY is not set";
#else
  const std::string x11 = "this build has no X11 backend";
#endif
  const struct {
    const char* setting;
    std::string line;
  } cases[] = {
      {nullptr,
       "vrnuser: no window system found: Wayland: WAYLAND_DISPLAY is not set; X11: " + x11 +
           " (set WAYLAND_DISPLAY to a wlroots compositor, DISPLAY to an X display, "
           "or VRN_WINDOW_SYSTEM to wayland, x11, sim or none)\n"},
      {"none",
       "vrnuser: VRN_WINDOW_SYSTEM=none; no window system (unset it to use WAYLAND_DISPLAY or "
       "DISPLAY)\n"},
  };
  for (const auto& c : cases) {
    vrntest::ScopedEnv setting("VRN_WINDOW_SYSTEM", c.setting);
    auto run = vrntest::runRexx(script, {VRN_TEST_LIBRARY});
    EXPECT_EQ(run.out, "0\n0 0 10 10 10 10 10 10\nerror 40\n30 30 10\n") << c.line;
    EXPECT_EQ(run.err, c.line);  // once, however many calls asked
    EXPECT_EQ(run.exitCode, 0);
  }
}

}  // namespace

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

// Loading is the package's reset: the selection is gone and the calling
// thread's window-system queue has been given back.
TEST(PackageScript, LoadClearsTheSelectionAndReleasesTheThreadsResources) {
  os2::sim::Desktop desktop;
  desktop.install();
  desktop.createWindow(os2::HWND_DESKTOP,
                       {.name = "editor", .text = "Editor", .width = 200, .height = 100});
  auto run = runRexxInProcess(std::string(vrntest::kLoadPackage) + R"(
    say VORNA_SELECT_WINDOW('Editor') VORNA_SET_FOCUS()
    call VORNA_LOAD_FUNCS
    say VORNA_SET_FOCUS()
  )");
  EXPECT_EQ(run.out, "0 0\n10\n");
  os2::MQINFO info{};
  EXPECT_FALSE(os2::WinQueryQueueInfo(os2::HMQ_CURRENT, &info, sizeof info));
}

}  // namespace

namespace {

// Run as a child by the test below: says which namespace this test program
// gave itself.
TEST(TestNamespace, Report) {
  if (std::getenv("VRN_REPORT_NAMESPACE") == nullptr) GTEST_SKIP() << "only runs as a child";
  std::printf("namespace=%s\n", std::getenv("VRN_NAMESPACE"));
}

// A namespace the user exported is the stem of every test program's own, so
// test programs run side by side never share named objects.
TEST(TestNamespace, AUserNamespaceIsTheStemOfEachTestsOwn) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  auto run = [&] {
    return vrntest::runProcess({"env", "-u", "VRN_TEST_NAMESPACE", "VRN_NAMESPACE=shared",
                                "VRN_REPORT_NAMESPACE=1", self,
                                "--gtest_filter=TestNamespace.Report"});
  };
  const vrntest::ProcessResult a = run(), b = run();
  auto reported = [](const std::string& out) {
    const size_t at = out.find("namespace=");
    return at == std::string::npos ? std::string()
                                   : out.substr(at + 10, out.find('\n', at) - at - 10);
  };
  EXPECT_EQ(reported(a.out).rfind("shared-t", 0), 0u) << a.out;
  EXPECT_EQ(reported(b.out).rfind("shared-t", 0), 0u) << b.out;
  EXPECT_NE(reported(a.out), reported(b.out));
}

}  // namespace
