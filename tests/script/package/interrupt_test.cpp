// Ctrl-C while a script waits in the package: real interpreter processes get
// SIGINT in the middle of a sleep, a window search and a playback, and must
// stop within a fraction of the wait, halted as the interpreter halts any
// interrupted program (or in the script's own HALT handler).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/dos.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Interrupted {
  int exitCode = -1;  // -1 when it did not exit on its own
  std::string out, err;
  long long msAfterSignal = -1;  // from SIGINT to the end of the process
};

// Appends what is readable on `fd` to `text`; false at end of file.
bool drain(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text.append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Runs `script` (every "@LIB@" replaced by the built library) with regina,
// sends SIGINT 300 ms after it printed "waiting", and waits for its end.
// The window system is the in-memory desktop of the examples.
Interrupted interruptScript(std::string script) {
  for (size_t p; (p = script.find("@LIB@")) != std::string::npos;) {
    script.replace(p, 5, VRN_TEST_LIBRARY);
  }
  const std::string path = vrntest::writeTempFile("interrupt.rexx", script);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    signal(SIGINT, SIG_DFL);  // the interpreter takes it over, whatever ctest left
    setenv("VRN_WINDOW_SYSTEM", "sim", 1);
    setenv("VRN_DESKTOP", VRN_SOURCE_DIR "/examples/desktop.json", 1);
    if (const char* preload = VRN_TEST_PRELOAD; preload[0] != '\0') {
      setenv("LD_PRELOAD", preload, 1);
    }
    execlp("regina", "regina", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Interrupted result;
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  Clock::time_point signalled{};
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < giveUp) {
    if (signalled == Clock::time_point{} && result.out.find("waiting\n") != std::string::npos) {
      usleep(300 * 1000);  // well inside the wait
      kill(pid, SIGINT);
      signalled = Clock::now();
    }
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents != 0) outOpen = drain(out[0], result.out);
    if (fds[1].revents != 0) errOpen = drain(err[0], result.err);
  }
  if (outOpen || errOpen) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (signalled != Clock::time_point{}) {
    result.msAfterSignal =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  close(out[0]);
  close(err[0]);
  return result;
}

constexpr char kLoad[] =
    "call RxFuncAdd 'VORNA_LOAD_FUNCS', '@LIB@', 'VORNA_LOAD_FUNCS'\n"
    "call VORNA_LOAD_FUNCS\n";

// The 79 characters take 79 * 2 * 20 ms to play.
constexpr char kLongText[] =
    "the quick brown fox jumps over the lazy dog while the script waits for ctrl-c..";
static_assert(sizeof kLongText - 1 == 79);

struct WaitCase {
  const char* name;
  const char* setup;  // REXX clauses before "waiting"
  std::string call;   // the waiting clause
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<WaitCase>& waitCases() {
  static const std::vector<WaitCase> cases = {
      {"Sleep", "", "r = VORNA_SLEEP(10000)"},
      {"SelectWindow", "", "r = VORNA_SELECT_WINDOW('nothing', 10000)"},
      {"Playback", "call VORNA_SELECT_WINDOW 'Editor*'\n",
       std::string("r = VORNA_KEY_STRING('") + kLongText + "')"},
  };
  return cases;
}

class InterruptedWait : public testing::TestWithParam<WaitCase> {};

// Without a HALT handler the interpreter ends the program as interrupted:
// its message on standard error, its exit status, and no clause after the
// waiting one.
TEST_P(InterruptedWait, HaltsTheScriptAtOnce) {
  const WaitCase& c = GetParam();
  const auto run = interruptScript(std::string(kLoad) + c.setup + "say 'waiting'\n" + c.call +
                                   "\nsay 'carried on' r\nexit 0\n");
  ASSERT_GE(run.msAfterSignal, 0) << run.out << run.err;
  EXPECT_LT(run.msAfterSignal, 1500) << c.name;
  EXPECT_EQ(run.exitCode, 252) << run.err;  // Regina's status for an interrupted program
  EXPECT_NE(run.err.find("Program interrupted"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("carried on"), std::string::npos) << run.out;
}

// With SIGNAL ON HALT the script's handler runs, and the package works as
// before afterwards: a sleep lasts its time, and a playback can start (the
// interrupted one gave back its hook and the playback lock).
TEST_P(InterruptedWait, RunsTheScriptsHaltHandlerAndLeavesThePackageUsable) {
  const WaitCase& c = GetParam();
  const auto run = interruptScript(std::string(kLoad) + c.setup +
                                   "signal on halt\n"
                                   "say 'waiting'\n" +
                                   c.call +
                                   "\nsay 'carried on' r\nexit 0\n"
                                   "halt:\n"
                                   "say 'halted' condition('C')\n"
                                   "call time 'R'\n"
                                   "call VORNA_SLEEP 300\n"
                                   "say 'slept' (time('E') >= 0.29)\n"
                                   "call VORNA_SELECT_WINDOW 'Editor*'\n"
                                   "say 'played' VORNA_KEY_STRING('ok')\n"
                                   "exit 7\n");
  ASSERT_GE(run.msAfterSignal, 0) << run.out << run.err;
  EXPECT_LT(run.msAfterSignal, 1800) << c.name;  // the handler's own 300 ms sleep included
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_NE(run.out.find("halted HALT\nslept 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("played 0\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("carried on"), std::string::npos) << run.out;
}

// The handler an interpreter had before the package came is still called, even
// one that puts itself back from inside (as Regina's does); the sleep ends
// early with ERROR_INTERRUPT on every interrupt, whichever thread takes it,
// and runs its full time again once the interrupt is acknowledged.
volatile sig_atomic_t g_hostHandlerCalls = 0;
void hostHandler(int) {
  g_hostHandlerCalls = g_hostHandlerCalls + 1;
  signal(SIGINT, hostHandler);
}

TEST(InterruptFocus, SleepEndsEarlyAndTheHostsHandlerStillRuns) {
  const auto child = vrntest::runInChild([] {
    signal(SIGINT, hostHandler);
    if (os2::DosSetSignalExceptionFocus(os2::SIG_SETFOCUS, nullptr) != os2::NO_ERROR) return 10;
    for (int round = 1; round <= 2; ++round) {
      std::thread sender([] {
        usleep(100 * 1000);
        kill(getpid(), SIGINT);
      });
      const auto start = Clock::now();
      const uint32_t rc = os2::DosSleep(5000);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      sender.join();
      if (rc != os2::ERROR_INTERRUPT) return 20 + round;
      if (ms > 1000) return 30 + round;
      if (g_hostHandlerCalls != round) return 40 + round;
      if (!os2::interruptPending()) return 50 + round;
      os2::DosAcknowledgeSignalException(os2::XCPT_SIGNAL_INTR);
    }
    const auto start = Clock::now();
    if (os2::DosSleep(200) != os2::NO_ERROR) return 60;
    if (Clock::now() - start < std::chrono::milliseconds(200)) return 61;
    return 0;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
}

INSTANTIATE_TEST_SUITE_P(Waits, InterruptedWait, testing::ValuesIn(waitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
