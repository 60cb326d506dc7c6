// Input playback into the in-memory desktop: the messages built and where
// they land, the hook protocol and its delays, failures, and playbacks from
// several processes at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/input_playback.h"
#include "support/process.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::sim::Desktop;
using os2::sim::Event;
using os2::sim::Fault;
using os2::sim::WindowSpec;
using vrn::script::kHookNotInstalled;
using vrn::script::kNoModuleHandle;
using vrn::script::kPlayed;
using vrn::script::kPlayRejected;
using vrn::script::playbackState;
using vrn::script::playKeys;
using vrn::script::playMouse;

using Clock = std::chrono::steady_clock;

std::vector<Event> inputsOf(const Desktop& desktop) {
  std::vector<Event> in;
  for (const Event& e : desktop.events()) {
    if (e.kind == Event::Kind::Input) in.push_back(e);
  }
  return in;
}

// A frame with an entry field that has the focus; the frame covers the
// desktop's lower left 400 x 300 pixels, the entry field 200 x 100 of it.
class Playback : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    frame_ =
        desktop_.createWindow(HWND_DESKTOP, WindowSpec{"frame", "Editor", 1, true, 0, 0, 400, 300});
    entry_ = desktop_.createWindow(frame_, WindowSpec{"entry", "", 101, true, 50, 150, 200, 100});
    WinSetFocus(HWND_DESKTOP, entry_);
    desktop_.clearEvents();
    clearBeepLog();
  }
  void TearDown() override {
    vrn::releaseThreadResources();  // the queue belongs to this desktop
    desktop_.uninstall();
  }

  Desktop desktop_;
  HWND frame_ = 0, entry_ = 0;
};

TEST_F(Playback, HelloIsTenCharacterMessagesAtTheFocusWindow) {
  uint32_t rc = 99;
  const auto out = vrntest::captureOutput([&] { rc = playKeys("Hello", KC_CHAR); });
  EXPECT_EQ(rc, kPlayed);
  EXPECT_FALSE(desktop_.hookInstalled());

  const std::vector<Event> in = inputsOf(desktop_);
  ASSERT_EQ(in.size(), 10u);
  const char text[] = "Hello";
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = text[i / 2];
    const bool release = i % 2 == 1;
    uint32_t flags = KC_CHAR | (release ? KC_KEYUP : 0);
    flags |= c == 'H' ? KC_SHIFT : KC_LONEKEY;
    SCOPED_TRACE(i);
    EXPECT_EQ(in[i].msg, WM_CHAR);
    EXPECT_EQ(in[i].window, entry_);
    EXPECT_EQ(in[i].mp1, flags | 0x00010000u);  // repeat count 1, scan code 0
    EXPECT_EQ(in[i].mp2, static_cast<uint32_t>(c));
    if (i > 0) {
      EXPECT_GE(in[i].time - in[i - 1].time, 20u);
    }
  }

  // One trace line per built message, the exhausted call included.
  const std::string expected =
      "built msg c=H 0x48 mp1=0x10009 mp2=0x48\n"
      "built msg c=H 0x48 mp1=0x10049 mp2=0x48\n"
      "built msg c=e 0x65 mp1=0x10101 mp2=0x65\n"
      "built msg c=e 0x65 mp1=0x10141 mp2=0x65\n"
      "built msg c=l 0x6c mp1=0x10101 mp2=0x6c\n"
      "built msg c=l 0x6c mp1=0x10141 mp2=0x6c\n"
      "built msg c=l 0x6c mp1=0x10101 mp2=0x6c\n"
      "built msg c=l 0x6c mp1=0x10141 mp2=0x6c\n"
      "built msg c=o 0x6f mp1=0x10101 mp2=0x6f\n"
      "built msg c=o 0x6f mp1=0x10141 mp2=0x6f\n"
      "built msg c=" +
      std::string(1, '\0') + " 0x0 mp1=0x10141 mp2=0x6f\n";
  EXPECT_EQ(out.out, expected);
}

TEST_F(Playback, OneByteFillsBothHalvesAndThePauseFollowsTheLastMessage) {
  uint32_t rc = 99;
  Clock::time_point returned;
  vrntest::captureOutput([&] {
    rc = playKeys("\x1e", KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE);
    returned = Clock::now();
  });
  EXPECT_EQ(rc, kPlayed);
  const std::vector<Event> in = inputsOf(desktop_);
  ASSERT_EQ(in.size(), 2u);
  for (const Event& e : in) EXPECT_EQ(e.mp2, 0x001E001Eu);
  EXPECT_EQ(in[0].mp1, 0x00010107u);
  EXPECT_EQ(in[1].mp1, 0x00010147u);
  // The event clock is the steady clock in milliseconds.
  const auto lastMs = std::chrono::milliseconds(in[1].time);
  EXPECT_GE(returned.time_since_epoch() - lastMs, std::chrono::milliseconds(99));
}

TEST_F(Playback, RejectedInputPlaysNothingButTakesTheReplyQueue) {
  const std::string eighty(80, 'x');
  const std::string huge(10000, '\xFF');
  struct Case {
    const char* text;
    uint16_t flags;
  };
  for (const Case& c : {Case{"abc", 0}, Case{"abc", KC_SCANCODE | KC_SHIFT}, Case{"", KC_CHAR},
                        Case{eighty.c_str(), KC_CHAR}, Case{huge.c_str(), KC_VIRTUALKEY}}) {
    playbackState()->replyQueue = 0;
    uint32_t rc = 99;
    const auto out = vrntest::captureOutput([&] { rc = playKeys(c.text, c.flags); });
    EXPECT_EQ(rc, kPlayRejected);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(playbackState()->replyQueue, vrn::threadHmq());
  }
  for (uint32_t action : {WM_MOUSEMOVE, WM_BUTTON1DOWN, 0u, 0x0414u}) {
    EXPECT_EQ(playMouse(action, 10, 10), kPlayRejected) << action;
  }
  EXPECT_TRUE(inputsOf(desktop_).empty());
  EXPECT_FALSE(desktop_.hookInstalled());
}

TEST_F(Playback, SeventyNineCharactersArePlayedAndAQuitFromElsewhereEndsEarly) {
  const std::string text(79, 'k');
  std::atomic<bool> done{false};
  // Once playing has begun, the system (here: another thread) posts a quit of
  // its own; the playback ends at once with the rest unplayed.
  std::thread shutdown([&] {
    while (!done && inputsOf(desktop_).size() < 4)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WinPostQueueMsg(playbackState()->replyQueue, WM_QUIT, 0, 0);
  });
  uint32_t rc = 99;
  vrntest::captureOutput([&] { rc = playKeys(text.c_str(), KC_CHAR); });
  done = true;
  shutdown.join();
  EXPECT_EQ(rc, kPlayed);
  EXPECT_EQ(std::string(playbackState()->keyText), text);
  const size_t played = inputsOf(desktop_).size();
  EXPECT_GE(played, 4u);
  EXPECT_LT(played, 20u);
  EXPECT_FALSE(desktop_.hookInstalled());
}

TEST_F(Playback, MouseActionsPlayTheirStepsAtThePoint) {
  struct Case {
    uint32_t action;
    std::vector<uint32_t> messages;
  };
  for (const Case& c : {Case{WM_BUTTON1CLICK, {WM_MOUSEMOVE, WM_BUTTON1DOWN, WM_BUTTON1UP}},
                        Case{WM_BUTTON2CLICK, {WM_MOUSEMOVE, WM_BUTTON2DOWN, WM_BUTTON2UP}},
                        Case{WM_BUTTON1DBLCLK,
                             {WM_MOUSEMOVE, WM_BUTTON1DOWN, WM_BUTTON1UP, WM_MOUSEMOVE,
                              WM_BUTTON1DOWN, WM_BUTTON1UP}},
                        Case{WM_BUTTON2DBLCLK,
                             {WM_MOUSEMOVE, WM_BUTTON2DOWN, WM_BUTTON2UP, WM_MOUSEMOVE,
                              WM_BUTTON2DOWN, WM_BUTTON2UP}}}) {
    SCOPED_TRACE(c.action);
    desktop_.clearEvents();
    uint32_t rc = 99;
    const auto out = vrntest::captureOutput([&] { rc = playMouse(c.action, 100, 200); });
    EXPECT_EQ(rc, kPlayed);
    EXPECT_EQ(out.out, "");  // mouse messages are not traced
    const std::vector<Event> in = inputsOf(desktop_);
    ASSERT_EQ(in.size(), c.messages.size());
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(in[i].msg, c.messages[i]);
      EXPECT_EQ(in[i].mp1, 0x00C80064u);
      EXPECT_EQ(in[i].mp2, 0u);
      EXPECT_EQ(in[i].window, entry_);  // the deepest window under (100, 200)
    }
    if (in.size() == 6) {
      EXPECT_GE(in[4].time - in[1].time, 60u);  // the two presses
    }
  }
  EXPECT_EQ(desktop_.pointer().x, 100);
  EXPECT_EQ(desktop_.pointer().y, 200);
}

TEST_F(Playback, FailuresToStartAndToRelease) {
  injectModuleQueryFailure(1);
  uint32_t rc = 99;
  auto out = vrntest::captureOutput([&] { rc = playKeys("a", KC_CHAR); });
  EXPECT_EQ(rc, kNoModuleHandle);
  EXPECT_EQ(out.out, "Failed to get module handle\n");

  desktop_.injectFault(Fault::SetHook);
  out = vrntest::captureOutput([&] { rc = playMouse(WM_BUTTON1CLICK, 5, 5); });
  EXPECT_EQ(rc, kHookNotInstalled);
  EXPECT_EQ(out.out, "Failed to install hook\n");
  EXPECT_TRUE(inputsOf(desktop_).empty());
  EXPECT_TRUE(beepLog().empty());

  // A hook that will not go: a 500 Hz beep of 500 ms, and still done.
  desktop_.injectFault(Fault::ReleaseHook);
  const auto start = Clock::now();
  vrntest::captureOutput([&] { rc = playKeys("a", KC_CHAR); });
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40 + 500 + 100));
  EXPECT_EQ(rc, kPlayed);
  ASSERT_EQ(beepLog().size(), 1u);
  EXPECT_EQ(beepLog()[0].frequency, 500u);
  EXPECT_EQ(beepLog()[0].ms, 500u);
  EXPECT_EQ(inputsOf(desktop_).size(), 2u);
}

// Input the window system could not take (a character no key can type)
// fails the playback with 2, while every other message is still played; the
// next playback starts afresh.
TEST_F(Playback, InputThatWentNowhereIsRejectedAndTheRestIsPlayed) {
  desktop_.injectFault(Fault::PlayedInputLost);
  uint32_t rc = 99;
  vrntest::captureOutput([&] { rc = playKeys("abc", KC_CHAR); });
  EXPECT_EQ(rc, kPlayRejected);
  EXPECT_EQ(inputsOf(desktop_).size(), 5u) << "only the lost message is missing";
  EXPECT_FALSE(desktop_.hookInstalled());

  vrntest::captureOutput([&] { rc = playKeys("d", KC_CHAR); });
  EXPECT_EQ(rc, kPlayed) << "a loss belongs to its own playback";

  desktop_.clearEvents();
  desktop_.injectFault(Fault::PlayedInputLost);
  EXPECT_EQ(playMouse(WM_BUTTON1CLICK, 100, 200), kPlayRejected);
  EXPECT_EQ(inputsOf(desktop_).size(), 2u);
  EXPECT_EQ(playMouse(WM_BUTTON1CLICK, 100, 200), kPlayed);
}

TEST_F(Playback, APlaybackStartedFromInsideOneIsRefused) {
  // The observer runs on the playing thread while its playback is under way,
  // as a window procedure dispatched from the message loop would.
  std::vector<uint32_t> nested;
  desktop_.setObserver([&](const Event& e) {
    if (e.kind == Event::Kind::Input && nested.empty()) {
      nested.push_back(playKeys("zz", KC_CHAR));
      nested.push_back(playMouse(WM_BUTTON1CLICK, 1, 1));
    }
  });
  uint32_t rc = 99;
  vrntest::captureOutput([&] { rc = playKeys("ab", KC_CHAR); });
  desktop_.setObserver(nullptr);
  EXPECT_EQ(rc, kPlayed);
  EXPECT_EQ(nested, (std::vector<uint32_t>{kPlayRejected, kPlayRejected}));
  const std::vector<Event> in = inputsOf(desktop_);
  ASSERT_EQ(in.size(), 4u);  // the outer playback is untouched
  EXPECT_EQ(in[0].mp2, static_cast<uint32_t>('a'));
  EXPECT_EQ(in[3].mp2, static_cast<uint32_t>('b'));
  EXPECT_EQ(in[3].msg, WM_CHAR);
}

// --- The hook procedures, called the way PM calls them ----------------------

class HookProtocol : public Playback {
 protected:
  void prepareKeys(const char* text, uint16_t flags) {
    PlaybackState* s = playbackState();
    s->replyQueue = vrn::threadHmq();
    std::strcpy(s->keyText, text);
    s->keyFlags = flags;
    s->keyIndex = 7;  // stale values from an earlier playback
    s->keyPhase = 1;
    s->starting = 1;
  }
  // Whether the end signal reached this thread's queue.
  bool quitPosted() {
    QMSG q{};
    bool any = false;
    while (WinPeekMsg(vrn::threadHab(), &q, 0, 0, 0, PM_REMOVE)) any |= q.msg == WM_QUIT;
    return any;
  }
  using PlaybackState = vrn::script::PlaybackState;
};

TEST_F(HookProtocol, DelaysShrinkOnRepeatedGetsAndRestartAfterASkip) {
  prepareKeys("ab", KC_CHAR);
  vrntest::captureOutput([&] {
    struct Get {
      uint32_t now;
      uint32_t delay;
    };
    QMSG q{};
    // The first get of a playback builds the first message and stamps it.
    for (const Get& g : {Get{1000, 20}, Get{1005, 15}, Get{1019, 1}, Get{1020, 0}, Get{1400, 0}}) {
      q = QMSG{};
      q.time = g.now;
      EXPECT_EQ(vrn::script::keyPlaybackHook(0, false, &q), g.delay) << g.now;
      EXPECT_EQ(q.msg, WM_CHAR);
      EXPECT_EQ(q.mp2, static_cast<uint32_t>('a'));
      EXPECT_EQ(q.time, g.now);  // PM's time goes back into the message
      EXPECT_EQ(q.mp1 & KC_KEYUP, 0u);
    }
    EXPECT_EQ(vrn::script::keyPlaybackHook(0, true, nullptr), 0u);
    // The counter wraps between stamp and delivery.
    for (const Get& g : {Get{0xFFFFFFF5u, 20}, Get{0x00000005u, 4}, Get{0x00000010u, 0}}) {
      q.time = g.now;
      EXPECT_EQ(vrn::script::keyPlaybackHook(0, false, &q), g.delay) << g.now;
      EXPECT_NE(q.mp1 & KC_KEYUP, 0u);  // the release of a
    }
    EXPECT_FALSE(quitPosted());
    vrn::script::keyPlaybackHook(0, true, nullptr);  // press of b
    vrn::script::keyPlaybackHook(0, true, nullptr);  // release of b
    EXPECT_FALSE(quitPosted());
    vrn::script::keyPlaybackHook(0, true, nullptr);  // exhausted
    EXPECT_TRUE(quitPosted());
    // Until the hook goes, gets answer the empty message after 20 ms.
    q.time = 5000;
    EXPECT_EQ(vrn::script::keyPlaybackHook(0, false, &q), 20u);
    EXPECT_EQ(q.msg, 0u);
  });
}

TEST_F(HookProtocol, MouseStepsRunToTheirEndStep) {
  PlaybackState* s = playbackState();
  s->replyQueue = vrn::threadHmq();
  s->mouseX = 0x1234;
  s->mouseY = 0xFEDC;
  s->mouseStep = 3;  // a click of button 1
  s->starting = 1;
  std::vector<uint32_t> got;
  QMSG q{};
  for (int i = 0; i < 3; ++i) {
    q.time = 100;
    vrn::script::mousePlaybackHook(0, false, &q);
    got.push_back(q.msg);
    EXPECT_EQ(q.mp1, 0xFEDC1234u);
    EXPECT_FALSE(quitPosted());
    vrn::script::mousePlaybackHook(0, true, nullptr);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{WM_MOUSEMOVE, WM_BUTTON1DOWN, WM_BUTTON1UP}));
  EXPECT_TRUE(quitPosted());
  EXPECT_EQ(s->mouseStep, 6);

  // Steps beyond the script are ends as well.
  s->mouseStep = 200;
  EXPECT_FALSE(vrn::script::nextMouseMessage(s->current));
  EXPECT_EQ(s->current.msg, 0u);
}

// --- Several processes -------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int fd = -1;  // what the child reports
};

// Forks a child that runs `body` with its own desktop installed; `body`
// reports through the descriptor it is given. The child's console goes to
// /dev/null.
template <typename Body>
Child spawn(Body body) {
  int p[2];
  if (pipe(p) != 0) return {};
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    alarm(20);  // a playback that never gets the lock fails the test, not the suite
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
    Desktop desktop;
    desktop.install();
    const HWND w =
        desktop.createWindow(HWND_DESKTOP, WindowSpec{"w", "w", 1, true, 0, 0, 100, 100});
    WinSetFocus(HWND_DESKTOP, w);
    const int rc = body(desktop, p[1]);
    vrn::releaseThreadResources();
    _exit(rc);
  }
  close(p[1]);
  return {pid, p[0]};
}

std::string readAll(int fd) {
  std::string s;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

int exitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Plays `text` once `start` has come and reports: result, messages played,
// time of the first and of the last delivery.
int playAndReport(Desktop& desktop, int fd, const char* text, Clock::time_point start) {
  std::this_thread::sleep_until(start);
  const uint32_t rc = playKeys(text, KC_CHAR);
  const std::vector<Event> in = inputsOf(desktop);
  const std::string line = std::to_string(rc) + " " + std::to_string(in.size()) + " " +
                           std::to_string(in.empty() ? 0 : in.front().time) + " " +
                           std::to_string(in.empty() ? 0 : in.back().time) + "\n";
  return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 4;
}

TEST(PlaybackProcesses, ASecondPlaybackWaitsForTheFirst) {
  const auto start = Clock::now() + std::chrono::milliseconds(150);
  Child a = spawn([&](Desktop& d, int fd) { return playAndReport(d, fd, "abcde", start); });
  Child b = spawn([&](Desktop& d, int fd) { return playAndReport(d, fd, "vwxyz", start); });
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const std::string ra = readAll(a.fd), rb = readAll(b.fd);
  EXPECT_EQ(exitStatus(a.pid), 0);
  EXPECT_EQ(exitStatus(b.pid), 0);

  unsigned rcA = 9, nA = 0, rcB = 9, nB = 0;
  unsigned long firstA = 0, lastA = 0, firstB = 0, lastB = 0;
  ASSERT_EQ(sscanf(ra.c_str(), "%u %u %lu %lu", &rcA, &nA, &firstA, &lastA), 4) << ra;
  ASSERT_EQ(sscanf(rb.c_str(), "%u %u %lu %lu", &rcB, &nB, &firstB, &lastB), 4) << rb;
  EXPECT_EQ(rcA, 0u);
  EXPECT_EQ(rcB, 0u);
  EXPECT_EQ(nA, 10u);
  EXPECT_EQ(nB, 10u);
  // One played entirely before the other; the second also waited out the
  // first one's pause.
  EXPECT_TRUE(lastA + 100 <= firstB || lastB + 100 <= firstA)
      << "a: " << firstA << ".." << lastA << ", b: " << firstB << ".." << lastB;
}

TEST(PlaybackProcesses, AKilledPlayerLeavesTheSystemAbleToPlay) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  Child victim = spawn([&](Desktop& d, int) {
    d.setObserver([&](const Event& e) {
      static bool told = false;
      if (e.kind == Event::Kind::Input && !told) {
        told = true;
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
      }
    });
    playKeys("a long text that is never finished", KC_CHAR);
    return 0;
  });
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the victim is playing
  close(ready[0]);
  kill(victim.pid, SIGKILL);
  EXPECT_EQ(exitStatus(victim.pid), -1);
  close(victim.fd);

  Child next = spawn([&](Desktop& d, int fd) { return playAndReport(d, fd, "ok", Clock::now()); });
  const std::string r = readAll(next.fd);
  EXPECT_EQ(exitStatus(next.pid), 0);
  unsigned rc = 9, n = 0;
  ASSERT_GE(sscanf(r.c_str(), "%u %u", &rc, &n), 2) << r;
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(n, 4u);
}

}  // namespace
