// Anchor blocks, queues, messages and message boxes through the Win... calls,
// with an installed in-memory desktop (and without one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::sim::Desktop;
using os2::sim::Event;
using os2::sim::Fault;

// Checks the life of anchor blocks and message queues, the passing of messages between threads,
// and the answers of message boxes, all through the Win... calls. Each QueueTest installs its own
// desktop, and a thread must call WinInitialize before WinCreateMsgQueue. Faults injected into the
// desktop make chosen calls fail for a set number of times. After a failure the tests read the
// error code from the low word of WinGetLastError, whose high word holds the severity.
uint32_t lastError() { return WinGetLastError(0) & 0xFFFF; }

// Needs no desktop to be installed, so it uses no fixture. Desktops of other tests uninstall
// themselves when their fixture is destroyed.
TEST(NoWindowSystem, InitializeFailsAndOtherCallsFailAsOnInvalidHandles) {
  EXPECT_EQ(WinInitialize(0), 0u);
  EXPECT_EQ(lastError(), PMERR_NOT_IN_A_PM_SESSION);
  // The same error is read a second time here, so reading it must not clear it.
  EXPECT_EQ(WinGetLastError(0) >> 16, 0x0004u) << "severity error in the high word";

  char text[8] = "x";
  EXPECT_EQ(WinQueryWindowText(HWND_DESKTOP, sizeof text, text), 0);
  // The buffer held "x" before. A failed query still leaves an empty string, so a caller that
  // ignores the result reads no stale text.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(lastError(), PMERR_INVALID_HWND);
  EXPECT_FALSE(WinPostQueueMsg(0x50010000, WM_QUIT, 0, 0));
  EXPECT_EQ(lastError(), PMERR_INVALID_HMQ);
  QMSG q{};
  EXPECT_FALSE(WinGetMsg(0, &q, 0, 0, 0));
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "t", "T", 0, MB_OK), MBID_ERROR);
  EXPECT_EQ(WinBeginEnumWindows(HWND_DESKTOP), 0u);
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() { desktop.install(); }
  Desktop desktop;
};

TEST_F(QueueTest, EachThreadHasItsOwnAnchorBlockAndQueue) {
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, 0u);
  EXPECT_EQ(WinInitialize(0), hab) << "one anchor block per thread";
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);

  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u);
  EXPECT_EQ(lastError(), PMERR_MSG_QUEUE_ALREADY_EXISTS);

  MQINFO info{};
  ASSERT_TRUE(WinQueryQueueInfo(HMQ_CURRENT, &info, sizeof info));
  // The reserved field carries the queue's own handle, which lets a thread find its queue through
  // HMQ_CURRENT.
  EXPECT_EQ(info.reserved, hmq);
  EXPECT_EQ(info.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(info.tid, static_cast<uint32_t>(gettid()));

  // std::launch::async forces a new thread. A deferred task would run in get() on this thread and
  // be given the same anchor block.
  auto other = std::async(std::launch::async, [&] {
    HAB h = WinInitialize(0);
    HMQ q = WinCreateMsgQueue(h, 0);
    MQINFO i{};
    WinQueryQueueInfo(HMQ_CURRENT, &i, sizeof i);
    return std::tuple{h, q, i.reserved};
  });
  auto [hab2, hmq2, reported2] = other.get();
  EXPECT_NE(hab2, 0u);
  EXPECT_NE(hab2, hab);
  EXPECT_NE(hmq2, 0u);
  EXPECT_NE(hmq2, hmq);
  EXPECT_EQ(reported2, hmq2);

  EXPECT_TRUE(WinCancelShutdown(hmq, true));
  EXPECT_TRUE(desktop.shutdownCancelled(hmq));
  EXPECT_FALSE(desktop.shutdownCancelled(hmq2));

  EXPECT_TRUE(WinDestroyMsgQueue(hmq));
  // Destroying the queue leaves the anchor block valid, so WinTerminate still succeeds below. Each
  // of the two can be ended only once.
  EXPECT_FALSE(WinDestroyMsgQueue(hmq)) << "a destroyed queue is an invalid handle";
  EXPECT_EQ(lastError(), PMERR_INVALID_HMQ);
  EXPECT_FALSE(WinQueryQueueInfo(HMQ_CURRENT, &info, sizeof info));
  EXPECT_TRUE(WinTerminate(hab));
  EXPECT_FALSE(WinTerminate(hab));
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u) << "a terminated anchor block is invalid";
  EXPECT_EQ(lastError(), PMERR_INVALID_HAB);
}

TEST_F(QueueTest, HostQueueIsReportedAndUsable) {
  HAB hab = WinInitialize(0);
  // This fault plays a thread whose queue was already made by someone else. Creation fails, but
  // the queue exists, and its handle can be had only through WinQueryQueueInfo.
  desktop.injectFault(Fault::QueueAlreadyExists);
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u);
  EXPECT_EQ(lastError(), PMERR_MSG_QUEUE_ALREADY_EXISTS);

  MQINFO info{};
  ASSERT_TRUE(WinQueryQueueInfo(HMQ_CURRENT, &info, sizeof info));
  HMQ host = info.reserved;
  ASSERT_NE(host, 0u);
  ASSERT_TRUE(WinPostQueueMsg(host, 0x1234, 1, 2));
  QMSG q{};
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, 0x1234u);
  EXPECT_TRUE(WinDestroyMsgQueue(host));

  // The fault was used up: the next queue is made normally.
  EXPECT_NE(WinCreateMsgQueue(hab, 0), 0u);
}

TEST_F(QueueTest, FaultsFailTheGivenNumberOfCalls) {
  // A count of 2 fails exactly two calls and the third succeeds. Without a count, as for
  // CreateMsgQueue below, one call fails.
  desktop.injectFault(Fault::Initialize, 2);
  EXPECT_EQ(WinInitialize(0), 0u);
  EXPECT_EQ(WinInitialize(0), 0u);
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, 0u);

  desktop.injectFault(Fault::CreateMsgQueue);
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u);
  // The injected failure reports an invalid anchor block although hab is valid, as the next call
  // with it shows.
  EXPECT_EQ(lastError(), PMERR_INVALID_HAB);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);

  // A count of -1 does not run out, so the calls keep failing until clearFaults.
  desktop.injectFault(Fault::QueryQueueInfo, -1);
  MQINFO info{};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(WinQueryQueueInfo(HMQ_CURRENT, &info, sizeof info));
  desktop.clearFaults();
  EXPECT_TRUE(WinQueryQueueInfo(HMQ_CURRENT, &info, sizeof info));
}

TEST_F(QueueTest, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_TRUE(WinPostQueueMsg(hmq, 0x1001, 11, 12));
  ASSERT_TRUE(WinPostQueueMsg(hmq, 0x1002, 21, 22));

  QMSG q{};
  // PM_NOREMOVE leaves 0x1001 at the head. The filtered peek then takes 0x1002 from behind it, and
  // WinGetMsg still finds 0x1001 afterwards.
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, 0x1001u);
  ASSERT_TRUE(WinPeekMsg(hab, &q, 0, 0x1002, 0x1002, PM_REMOVE)) << "range filter";
  EXPECT_EQ(q.msg, 0x1002u);
  EXPECT_EQ(q.mp1, 21u);
  EXPECT_EQ(q.mp2, 22u);
  ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, 0x1001u);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) << "queue empty";

  // A parameter that does not fit the 32-bit queue message is refused.
  EXPECT_FALSE(WinPostQueueMsg(hmq, 0x1003, MPARAM{1} << 32, 0));
  // MPARAM is wider than the queue message's fields. Cut to 32 bits, 1 << 32 would arrive as 0, so
  // the post fails and queues nothing.
  EXPECT_EQ(lastError(), PMERR_PARAMETER_OUT_OF_RANGE);
  EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));

  ASSERT_TRUE(WinPostQueueMsg(hmq, WM_QUIT, 0, 0));
  // WinGetMsg returns false for WM_QUIT but still fills in q, so a loop can tell a quit from an
  // error by q.msg.
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, WM_QUIT);
}

TEST_F(QueueTest, GetMsgWaitsForAMessageFromAnotherThread) {
  std::promise<HMQ> queue;
  auto waiter = std::async(std::launch::async, [&] {
    HAB hab = WinInitialize(0);
    // A queue belongs to the thread that makes it, so the waiter creates its own and passes the
    // handle out through the promise.
    queue.set_value(WinCreateMsgQueue(hab, 0));
    QMSG q{};
    int got = 0;
    while (WinGetMsg(hab, &q, 0, 0, 0)) {
      ++got;
      WinDispatchMsg(hab, &q);
    }
    return got;
  });
  HMQ hmq = queue.get_future().get();
  ASSERT_NE(hmq, 0u);
  // Gives the waiter time to block in WinGetMsg, so that the post has to wake it. The outcome is
  // the same if it is not there yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(WinPostQueueMsg(hmq, 0x1001, 0, 0));
  EXPECT_TRUE(WinPostQueueMsg(hmq, WM_QUIT, 0, 0));
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
}

TEST_F(QueueTest, GetMsgWithoutQueueOrAnchorFails) {
  QMSG q{};
  EXPECT_FALSE(WinGetMsg(0x40010005, &q, 0, 0, 0));
  EXPECT_EQ(lastError(), PMERR_INVALID_HAB);
  HAB hab = WinInitialize(0);
  // The anchor block is checked first. With a valid one, the missing queue is what gets reported,
  // and the call fails at once instead of waiting.
  EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
  EXPECT_EQ(lastError(), PMERR_NO_MSG_QUEUE);
}

TEST_F(QueueTest, MessageBoxesAreRecordedWithTheirAnswer) {
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "line 1\nline 2", "Fatal Error", 0, MB_CANCEL),
            MBID_CANCEL);
  // Until an answer is set, a box with OK and Cancel is answered with OK, and one with only Cancel
  // with MBID_CANCEL.
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "ok?", "Q", 0, MB_OKCANCEL), MBID_OK);
  desktop.setMessageBoxAnswer(MBID_CANCEL);
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 0, "ok?", "Q", 0, MB_OKCANCEL), MBID_CANCEL);

  auto events = desktop.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Event::Kind::MessageBox);
  EXPECT_EQ(events[0].text, "line 1\nline 2");
  EXPECT_EQ(events[0].title, "Fatal Error");
  EXPECT_EQ(events[0].style, MB_CANCEL);
  EXPECT_EQ(events[0].answer, MBID_CANCEL);
  // events[1] and events[2] asked the same question, and each event keeps the answer given at its
  // own time.
  EXPECT_EQ(events[2].answer, MBID_CANCEL);
}

TEST_F(QueueTest, AnotherDesktopReplacesAndUninstallEndsTheBackend) {
  HAB hab = WinInitialize(0);
  {
    Desktop second;
    second.install();
    EXPECT_TRUE(WinIsWindow(hab, second.createWindow(HWND_DESKTOP, {})));
    EXPECT_EQ(desktop.events().size(), 0u);
    // Serves as a probe: a focus call records one event, so the event counts show which desktop
    // received it.
    WinSetFocus(HWND_DESKTOP, HWND_DESKTOP);
    EXPECT_EQ(second.events().size(), 1u) << "calls reach the desktop installed last";
    EXPECT_EQ(desktop.events().size(), 0u);
  }
  // The first desktop still exists but does not step back in by itself. It must be installed
  // again, and then it still knows this thread's anchor block.
  EXPECT_EQ(WinInitialize(0), 0u) << "none installed after the second went";
  desktop.install();
  EXPECT_EQ(WinInitialize(0), hab);
}

}  // namespace
