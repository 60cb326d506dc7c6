// The journal playback protocol of the in-memory desktop, driven by a small
// hook in the style of a playback script: each message is due a fixed delay
// after the desktop first asked for it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::sim::Desktop;
using os2::sim::Event;
using os2::sim::Fault;
using Clock = std::chrono::steady_clock;

// Feeds a script of messages to the desktop through a journal playback hook, then checks when the
// hook was called and which window got each input. The hook takes no user pointer, so scriptHook
// finds its state through gScript, which the fixture sets and clears. A get call hands out the
// current message with the time still to wait, and a skip call moves on. The skip of the last
// message posts WM_QUIT, which ends the WinGetMsg loop in play(). The tests then read the recorded
// calls and the desktop's input events.
struct Call {
  bool skip;
  uint32_t delay;  // what a get call returned
  Clock::time_point at;
  // Filled from the pointer on skip calls. Get calls store false, since the hook has by then
  // written through qmsg.
  bool nullMessage;
};

// The hook's state: the script, where it stands, and every call it got.
struct Script {
  std::vector<QMSG> messages;
  uint32_t delayMs = 0;
  size_t index = 0;
  // Time of the first get for the current message, with 0 meaning it was not asked for yet. Each
  // skip resets it, so the delays of successive messages add up instead of running side by side.
  uint32_t stamp = 0;
  HMQ replyQueue = 0;
  std::vector<Call> calls;
};
Script* gScript = nullptr;

// Runs inside the desktop's message calls. A skip may come with a null qmsg, so that branch must
// return before anything reads the record.
uint32_t scriptHook(HAB, bool skip, QMSG* qmsg) {
  Script& s = *gScript;
  if (skip) {
    s.calls.push_back({true, 0, Clock::now(), qmsg == nullptr});
    ++s.index;
    s.stamp = 0;
    if (s.index >= s.messages.size()) WinPostQueueMsg(s.replyQueue, WM_QUIT, 0, 0);
    return 0;
  }
  uint32_t now = qmsg->time;
  if (s.stamp == 0) s.stamp = now;
  // Signed 64-bit arithmetic lets an overdue message go below zero instead of wrapping to a huge
  // wait. With stamp 1000 and delayMs 30, a get at 1010 gives 20 and one at 1040 gives -10, which
  // is returned as 0.
  int64_t delay = int64_t{s.stamp} + s.delayMs - now;
  // Past the end of the script a zeroed record is handed out, whose message 0 is not delivered as
  // input.
  QMSG current = s.index < s.messages.size() ? s.messages[s.index] : QMSG{};
  *qmsg = current;
  // The copy above replaced the time with the script's own, which message() leaves at 0, so the
  // desktop's time is put back.
  qmsg->time = now;
  uint32_t d = delay > 0 ? static_cast<uint32_t>(delay) : 0;
  s.calls.push_back({false, d, Clock::now(), false});
  return d;
}

QMSG message(uint32_t msg, uint32_t mp1 = 0, uint32_t mp2 = 0) {
  QMSG m{};
  m.msg = msg;
  m.mp1 = mp1;
  m.mp2 = mp2;
  return m;
}

// A point as PM packs it: x in the low 16 bits, y in the high 16, each signed.
uint32_t at(int x, int y) {
  // Without the mask the sign bits of a negative x would overwrite y. For at(-5, 10) the halves
  // are 0xFFFB and 0x000A, giving 0x000AFFFB.
  return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
}

class PlaybackTest : public ::testing::Test {
 protected:
  // The desktop must be installed before WinInitialize, which fails without one. Adding up the
  // offsets, the button covers x 60 to 109 and y 60 to 79 on the screen, so the clicks at (65, 65)
  // fall inside it.
  PlaybackTest() {
    desktop.install();
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    script.replyQueue = hmq;
    gScript = &script;

    // frame (0,0 400x300) > group (50,50 200x100) > button (10,10 50x20),
    // with a hidden window over the button that clicks must pass by.
    sim::WindowSpec s;
    s.width = 400;
    s.height = 300;
    frame = desktop.createWindow(HWND_DESKTOP, s);
    s = {};
    s.x = 50, s.y = 50, s.width = 200, s.height = 100;
    group = desktop.createWindow(frame, s);
    s = {};
    s.x = 10, s.y = 10, s.width = 50, s.height = 20, s.visible = false;
    // Windows made earlier lie in front, so this one has to come before the button to cover it.
    desktop.createWindow(group, s);
    s.visible = true;
    button = desktop.createWindow(group, s);
    s = {};
    s.x = 300, s.y = 200, s.width = 50, s.height = 20;
    field = desktop.createWindow(frame, s);
  }
  ~PlaybackTest() override { gScript = nullptr; }

  // Installs the hook, runs the message loop until it ends, releases it.
  int play() {
    // Returns how many messages WinGetMsg handed out before WM_QUIT. Played input goes straight to
    // the windows and does not count.
    EXPECT_TRUE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
    EXPECT_TRUE(desktop.hookInstalled());
    QMSG q{};
    int loops = 0;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
      ++loops;
      WinDispatchMsg(hab, &q);
    }
    EXPECT_EQ(q.msg, WM_QUIT);
    EXPECT_TRUE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
    EXPECT_FALSE(desktop.hookInstalled());
    return loops;
  }

  // Other events, such as the one a focus change records, are left out so that the indexes match
  // the delivered script messages.
  std::vector<Event> inputs() {
    std::vector<Event> out;
    for (const Event& e : desktop.events()) {
      if (e.kind == Event::Kind::Input) out.push_back(e);
    }
    return out;
  }

  Desktop desktop;
  Script script;
  HAB hab = 0;
  HMQ hmq = 0;
  HWND frame = 0, group = 0, button = 0, field = 0;
};

TEST_F(PlaybackTest, GetsUntilTheDelayHasRunOutThenDeliversThenSkips) {
  script.delayMs = 30;
  script.messages = {message(WM_CHAR, 0x01000101, 'a'), message(WM_CHAR, 0x01000141, 'a')};
  WinSetFocus(HWND_DESKTOP, field);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(play(), 0) << "played input is not a queue message";
  // Two messages of 30 ms each, the second wait starting only after the first skip.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));

  // Per message: get calls with shrinking delays, the last 0, then one skip
  // with no message record.
  size_t i = 0;
  for (size_t m = 0; m < script.messages.size(); ++m) {
    ASSERT_LT(i, script.calls.size());
    Clock::time_point first = script.calls[i].at;
    // The first get sets the stamp to the current time, so nothing of the delay has run out yet.
    EXPECT_EQ(script.calls[i].delay, 30u);
    size_t gets = 0;
    for (; i < script.calls.size() && !script.calls[i].skip; ++i, ++gets) {
      if (gets > 0) {
        EXPECT_LE(script.calls[i].delay, script.calls[i - 1].delay);
        // The desktop has to wait at least as long as the previous answer told it before it asks
        // again.
        EXPECT_GE(script.calls[i].at - script.calls[i - 1].at,
                  std::chrono::milliseconds(script.calls[i - 1].delay));
      }
    }
    EXPECT_GE(gets, 2u) << "the desktop asked again after waiting";
    EXPECT_LE(gets, 5u) << "no busy loop";
    EXPECT_EQ(script.calls[i - 1].delay, 0u);
    ASSERT_LT(i, script.calls.size());
    EXPECT_TRUE(script.calls[i].skip);
    EXPECT_TRUE(script.calls[i].nullMessage);
    EXPECT_GE(script.calls[i].at - first, std::chrono::milliseconds(30));
    ++i;
  }
  EXPECT_EQ(i, script.calls.size()) << "no calls after the quit message";

  auto in = inputs();
  ASSERT_EQ(in.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(in[k].window, field) << "keys go to the focus window";
    EXPECT_EQ(in[k].msg, WM_CHAR);
    EXPECT_EQ(in[k].mp1, script.messages[k].mp1);
    EXPECT_EQ(in[k].mp2, 'a');
  }
}

TEST_F(PlaybackTest, MouseInputLandsUnderThePointer) {
  script.messages = {
      message(WM_MOUSEMOVE, at(65, 65)),   message(WM_BUTTON1DOWN, at(65, 65)),
      message(WM_BUTTON1UP, at(65, 65)),   message(0),  // "nothing more": not delivered
      message(WM_MOUSEMOVE, at(500, 400)), message(WM_BUTTON2DOWN, at(500, 400)),
      message(WM_CHAR, 0x01000101, 'x'),
  };
  play();
  auto in = inputs();
  // Seven messages are scripted, but message 0 is only skipped, so the later inputs move up by one
  // index.
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(in[0].window, button) << "deepest visible window under the pointer";
  EXPECT_EQ(in[0].x, 65);
  EXPECT_EQ(in[1].window, button);
  EXPECT_EQ(in[1].msg, WM_BUTTON1DOWN);
  EXPECT_EQ(in[2].msg, WM_BUTTON1UP);
  EXPECT_EQ(in[3].msg, WM_MOUSEMOVE);
  // The point (500, 400) lies outside the 400 x 300 frame, the only top-level window here.
  EXPECT_EQ(in[4].window, 0u) << "nothing under the pointer: the desktop";
  EXPECT_EQ(in[5].window, 0u) << "no focus window";
  EXPECT_EQ(desktop.pointer().x, 500);
  EXPECT_EQ(desktop.pointer().y, 400);
}

TEST_F(PlaybackTest, PointsOffTheScreenLandAtTheNearestEdge) {
  // Windows along the right and top edges of the 1024 x 768 screen, where a
  // negative coordinate read unsigned would end up.
  sim::WindowSpec s;
  // This strip covers x 1000 to 1023 over the full height. An x of -5 read as 65535 - 4 = 65531
  // would be cut to 1023 and land here instead of in the frame.
  s.x = 1000, s.width = 24, s.height = 768;
  const HWND right = desktop.createWindow(HWND_DESKTOP, s);
  s = {};
  s.y = 740, s.width = 1000, s.height = 28;
  const HWND top = desktop.createWindow(HWND_DESKTOP, s);
  script.messages = {
      message(WM_MOUSEMOVE, at(-5, 10)),     message(WM_BUTTON1DOWN, at(-5, 10)),
      message(WM_MOUSEMOVE, at(20, -30000)), message(WM_MOUSEMOVE, at(-1, -1)),
      message(WM_MOUSEMOVE, at(5000, 10)),   message(WM_MOUSEMOVE, at(20, 9000)),
  };
  play();
  auto in = inputs();
  ASSERT_EQ(in.size(), 6u);
  struct Expected {
    HWND window;
    int32_t x, y;
  };
  // One row per message, in script order. Negative values become 0, while 5000 and 9000 become the
  // last column 1023 and the last row 767.
  const Expected expected[] = {
      {frame, 0, 10}, {frame, 0, 10},    {frame, 20, 0},
      {frame, 0, 0},  {right, 1023, 10}, {top, 20, 767},
  };
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].window, expected[i].window) << i;
    EXPECT_EQ(in[i].x, expected[i].x) << i;
    EXPECT_EQ(in[i].y, expected[i].y) << i;
  }
}

TEST_F(PlaybackTest, QuitFromElsewhereEndsTheLoopEarly) {
  script.delayMs = 5000;  // would take long to play
  script.messages = {message(WM_CHAR, 0x01000101, 'a')};
  ASSERT_TRUE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
  // Posts while the loop is waiting out the 5000 ms delay, so the wait must wake up for a posted
  // message. The 4000 ms limit below tells that apart from a wait that ran to its end.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
  });
  Clock::time_point start = Clock::now();
  QMSG q{};
  while (WinGetMsg(hab, &q, 0, 0, 0)) {
  }
  other.join();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_TRUE(inputs().empty());
  EXPECT_TRUE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
}

TEST_F(PlaybackTest, HookFaultsAndWrongArguments) {
  desktop.injectFault(Fault::SetHook);
  EXPECT_FALSE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
  EXPECT_FALSE(desktop.hookInstalled());
  // A queue handle in place of 0 asks for a hook on that queue alone, which is refused for
  // playback.
  EXPECT_FALSE(WinSetHook(hab, hmq, HK_JOURNALPLAYBACK, scriptHook, 0)) << "system-wide only";
  EXPECT_FALSE(WinSetHook(hab, 0, 3, scriptHook, 0));
  EXPECT_FALSE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0)) << "not installed";
  EXPECT_EQ(WinGetLastError(0) & 0xFFFF, PMERR_HOOK_NOT_INSTALLED);

  ASSERT_TRUE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
  desktop.injectFault(Fault::ReleaseHook);
  EXPECT_FALSE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
  EXPECT_TRUE(desktop.hookInstalled()) << "a failed release leaves the hook in";
  // The desktop removes it with the anchor block that set it.
  EXPECT_TRUE(WinTerminate(hab));
  EXPECT_FALSE(desktop.hookInstalled());
}

TEST_F(PlaybackTest, PeekPlaysOneRoundPerCall) {
  script.messages = {message(WM_CHAR, 0x01000101, 'a'), message(WM_CHAR, 0x01000141, 'a')};
  ASSERT_TRUE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
  QMSG q{};
  // With no delay, one call gets, delivers and skips the first message, yet returns false because
  // nothing was put in the queue. The second call plays the last message, whose skip posts the
  // WM_QUIT that the same call then returns.
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(inputs().size(), 1u);
  EXPECT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) << "the quit posted by the last skip";
  EXPECT_EQ(q.msg, WM_QUIT);
  EXPECT_EQ(inputs().size(), 2u);
  EXPECT_TRUE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, scriptHook, 0));
}

}  // namespace
