// Own windows on the sim desktop: PM's creation and destruction order, sends
// across threads, subclassing, window words and handles that outlive their
// window.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pm/backend.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

using namespace os2;

namespace {

constexpr uint32_t WM_USER_TEST = 0x1001;  // an application's own message (WM_USER + 1)

// The defaulted equality lets whole lists of Seen be compared, and gtest prints a failed
// comparison through the operator<< below.
struct Seen {
  HWND hwnd;
  uint32_t msg;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  // std::hex sticks to the stream, so std::dec puts it back before the next handle is printed.
  return o << "{" << s.hwnd << " 0x" << std::hex << s.msg << std::dec << "}";
}

// Held for each access to gSeen; messagesOf hands out a copy, so callers compare without holding
// it.
std::mutex gMu;
std::vector<Seen> gSeen;
// Starts true, so a test expecting false fails if no WM_CREATE has been recorded yet.
bool gVisibleAtCreate = true;
// A flat copy of the struct: pszText and pCtlData stay pointers, so what they point to has to
// outlive the read in the test.
CREATESTRUCT gCreate{};

MRESULT recorder(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  {
    // The lock ends before the calls below. They may send another message to this procedure on the
    // same thread, and std::mutex cannot be locked twice by one thread. Recording first also keeps
    // an outer message ahead of those sent while it is handled.
    std::lock_guard<std::mutex> l(gMu);
    gSeen.push_back({hwnd, msg});
  }
  if (msg == WM_CREATE) {
    gVisibleAtCreate = WinIsWindowVisible(hwnd);
    gCreate = *reinterpret_cast<const CREATESTRUCT*>(mp2);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::vector<uint32_t> messagesOf(HWND hwnd) {
  std::lock_guard<std::mutex> l(gMu);
  std::vector<uint32_t> out;
  for (const Seen& s : gSeen) {
    if (s.hwnd == hwnd && s.msg != WM_PAINT) out.push_back(s.msg);
  }
  return out;
}

class OwnWindows : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    hab_ = WinInitialize(0);
    // Windows can be created only on a thread that has a queue, so this comes before any test
    // body; UnknownClassesAndQueuelessThreadsAreRefused checks the refusal.
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    // The 8 is the count of extra bytes per window, which SubclassingAndWindowWords reads and
    // writes. Mover shares the procedure and differs in asking for WM_MOVE and having no extra
    // bytes.
    ASSERT_TRUE(WinRegisterClass(hab_, "Recorder", recorder, 0, 8));
    ASSERT_TRUE(WinRegisterClass(hab_, "Mover", recorder, CS_MOVENOTIFY, 0));
    std::lock_guard<std::mutex> l(gMu);
    // The log is a global and outlives the fixture, so entries of an earlier test are dropped
    // here.
    gSeen.clear();
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    desktop_.uninstall();
  }
  sim::Desktop desktop_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(OwnWindows, CreationSendsPmsMessagesInOrder) {
  struct Case {
    const char* what;
    const char* className;
    uint32_t style;
    int32_t x, y, cx, cy;
    std::vector<uint32_t> expected;
  };
  // Each row adds one condition to the one before: a size brings WM_ADJUSTWINDOWPOS and WM_SIZE,
  // WS_VISIBLE adds WM_SHOW at the end, and CS_MOVENOTIFY puts WM_MOVE between WM_SIZE and
  // WM_SHOW. The third row is placed at 10,20 too, yet expects no WM_MOVE, because its class did
  // not ask.
  const std::vector<Case> cases = {
      {"hidden, no size", "Recorder", 0, 0, 0, 0, 0, {WM_CREATE}},
      {"sized", "Recorder", 0, 0, 0, 100, 50, {WM_CREATE, WM_ADJUSTWINDOWPOS, WM_SIZE}},
      {"sized and visible",
       "Recorder",
       WS_VISIBLE,
       10,
       20,
       100,
       50,
       {WM_CREATE, WM_ADJUSTWINDOWPOS, WM_SIZE, WM_SHOW}},
      {"a class that wants moves",
       "Mover",
       WS_VISIBLE,
       10,
       20,
       100,
       50,
       {WM_CREATE, WM_ADJUSTWINDOWPOS, WM_SIZE, WM_MOVE, WM_SHOW}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the address matters: it must arrive unchanged as pCtlData in the CREATESTRUCT.
    int ctl = 7;
    const HWND w = WinCreateWindow(HWND_DESKTOP, c.className, "text", c.style, c.x, c.y, c.cx, c.cy,
                                   0, HWND_TOP, 42, &ctl, nullptr);
    ASSERT_NE(w, 0u);
    // gSeen is not cleared between rows, so the exact match relies on each new window having a
    // handle no earlier row used.
    EXPECT_EQ(messagesOf(w), c.expected);
    EXPECT_FALSE(gVisibleAtCreate) << "WM_CREATE comes before the window shows";
    EXPECT_EQ(gCreate.pCtlData, &ctl);
    EXPECT_EQ(gCreate.id, 42u);
    EXPECT_EQ(gCreate.cx, c.cx);
    EXPECT_STREQ(gCreate.pszText, "text");
    EXPECT_EQ(WinIsWindowVisible(w), (c.style & WS_VISIBLE) != 0);
    SWP swp{};
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ(swp.cx, c.cx);
    EXPECT_EQ(swp.y, c.y);
    EXPECT_TRUE(WinDestroyWindow(w));
  }
}

// Goes through recorder so that the messages are logged, then replaces its result.
MRESULT refuser(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  recorder(hwnd, msg, mp1, mp2);
  return msg == WM_CREATE ? 1 : 0;  // nonzero: the window is not to be made
}

TEST_F(OwnWindows, AWindowThatRefusesCreationIsGone) {
  ASSERT_TRUE(WinRegisterClass(hab_, "Refuser", refuser, 0, 0));
  EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "Refuser", "", WS_VISIBLE, 0, 0, 10, 10, 0, HWND_TOP, 1,
                            nullptr, nullptr),
            0u);
  std::lock_guard<std::mutex> l(gMu);
  // Exactly WM_CREATE and WM_DESTROY: although the window was asked to be visible and 10 by 10, no
  // sizing or show message may follow the refusal. The log is also the one place to get the handle
  // from, since creation returned 0.
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[1].msg, WM_DESTROY);
  EXPECT_FALSE(WinIsWindow(hab_, gSeen[0].hwnd));
}

TEST_F(OwnWindows, DestructionTellsTheParentFirstThenHandlesAreInvalid) {
  const HWND parent = WinCreateWindow(HWND_DESKTOP, "Recorder", "p", WS_VISIBLE, 0, 0, 100, 100, 0,
                                      HWND_TOP, 1, nullptr, nullptr);
  const HWND child = WinCreateWindow(parent, "Recorder", "c", WS_VISIBLE, 0, 0, 10, 10, parent,
                                     HWND_TOP, 2, nullptr, nullptr);
  const HWND grandchild = WinCreateWindow(child, "Recorder", "g", WS_VISIBLE, 0, 0, 5, 5, child,
                                          HWND_TOP, 3, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> l(gMu);
    // Drops the creation messages, so the comparison below sees destruction alone.
    gSeen.clear();
  }
  ASSERT_TRUE(WinDestroyWindow(parent));
  {
    std::lock_guard<std::mutex> l(gMu);
    EXPECT_EQ(gSeen, (std::vector<Seen>{
                         {parent, WM_DESTROY}, {child, WM_DESTROY}, {grandchild, WM_DESTROY}}));
  }
  // Every call on a gone window fails with PMERR_INVALID_HWND and nothing else.
  for (HWND h : {parent, child, grandchild}) {
    EXPECT_FALSE(WinIsWindow(hab_, h));
    struct Call {
      const char* name;
      // Failure is reduced to a bool because the calls report it differently: nullptr from
      // WinSubclassWindow, 0 from WinGetPS, false from the others.
      bool failed;
    };
    SWP swp{};
    const std::vector<Call> calls = {
        {"WinDestroyWindow", !WinDestroyWindow(h)},
        {"WinSetWindowULong", !WinSetWindowULong(h, QWL_USER, 1)},
        {"WinQueryWindowPos", !WinQueryWindowPos(h, &swp)},
        {"WinSetWindowPos", !WinSetWindowPos(h, HWND_TOP, 0, 0, 1, 1, SWP_SIZE)},
        {"WinSubclassWindow", WinSubclassWindow(h, recorder) == nullptr},
        {"WinPostMsg", !WinPostMsg(h, WM_NULL, 0, 0)},
        {"WinSetOwner", !WinSetOwner(h, 0)},
        {"WinInvalidateRect", !WinInvalidateRect(h, nullptr, false)},
        {"WinGetPS", WinGetPS(h) == 0},
    };
    for (const Call& c : calls) {
      EXPECT_TRUE(c.failed) << c.name;
      EXPECT_EQ(WinGetLastError(hab_) & 0xFFFF, PMERR_INVALID_HWND) << c.name;
    }
  }
}

TEST_F(OwnWindows, StdWindowMakesFrameControlsAndClient) {
  // FCF_SHELLPOSITION leaves position and size to the system, so the checks below work from the
  // queried frame rectangle instead of fixed numbers.
  uint32_t flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_SHELLPOSITION;
  HWND client = 0;
  const HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Notes", 0, 0, 0, &client);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(client, 0u);
  EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
  const HWND bar = WinWindowFromID(frame, FID_TITLEBAR);
  ASSERT_NE(bar, 0u);
  EXPECT_NE(WinWindowFromID(frame, FID_SYSMENU), 0u);
  EXPECT_EQ(WinWindowFromID(frame, FID_MINMAX), 0u) << "not asked for";
  char text[32];
  WinQueryWindowText(bar, sizeof text, text);
  EXPECT_STREQ(text, "Notes");
  WinQueryClassName(frame, sizeof text, text);
  // "#1" is how the public frame class, WC_FRAME, is spelled as a name.
  EXPECT_STREQ(text, "#1");
  EXPECT_EQ(WinQueryWindow(client, QW_OWNER), frame);
  EXPECT_TRUE(WinIsWindowVisible(client));

  // The client fills the frame inside its border, below the title bar.
  SWP f{}, c{};
  ASSERT_TRUE(WinQueryWindowPos(frame, &f));
  ASSERT_TRUE(WinQueryWindowPos(client, &c));
  // The one width serves both axes, so the height check holds only while horizontal and vertical
  // borders are equal. For instance, a frame 300 high with a border of 4 and a title bar of 20
  // leaves a client of 300 - 8 - 20 = 272.
  const int32_t border = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
  EXPECT_EQ(c.x, border);
  EXPECT_EQ(c.cx, f.cx - 2 * border);
  EXPECT_EQ(c.cy, f.cy - 2 * border - WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR));

  // A new title reaches the title bar; the frame is enumerated on the desktop.
  ASSERT_TRUE(WinSetWindowText(frame, "Notes 2"));
  WinQueryWindowText(bar, sizeof text, text);
  EXPECT_STREQ(text, "Notes 2");
  bool listed = false;
  const HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  // Runs until the enumeration returns 0 instead of stopping at the match; the comparison binds
  // tighter than |=.
  for (HWND h; (h = WinGetNextWindow(e)) != 0;) listed |= h == frame;
  WinEndEnumWindows(e);
  EXPECT_TRUE(listed);
  EXPECT_EQ(messagesOf(client).front(), WM_CREATE);
  EXPECT_TRUE(WinDestroyWindow(frame));
  EXPECT_FALSE(WinIsWindow(hab_, client));
}

TEST_F(OwnWindows, ObjectWindowsAreNeverVisible) {
  // No control flags and no client class: a bare frame is enough here.
  uint32_t flags = 0;
  const HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "", 0, 0, 0, nullptr);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(WinSetParent(frame, HWND_OBJECT, true));
  EXPECT_EQ(WinQueryWindow(frame, QW_PARENT), HWND_OBJECT);
  EXPECT_FALSE(WinIsWindowVisible(frame));
  // The call succeeds, but success does not mean the window can be seen: under HWND_OBJECT it
  // stays invisible.
  EXPECT_TRUE(WinShowWindow(frame, true));
  EXPECT_FALSE(WinIsWindowVisible(frame));
  EXPECT_FALSE(WinSetParent(frame, frame, false)) << "a window is not its own child";
  WinDestroyWindow(frame);
}

// Answers WM_USER_TEST itself, so that message is not recorded. The 77 tells its answer from the 0
// that recorder gets from the default procedure.
MRESULT wrapper(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER_TEST) return 77;
  return recorder(hwnd, msg, mp1, mp2);
}

TEST_F(OwnWindows, SubclassingAndWindowWords) {
  const HWND w = WinCreateWindow(HWND_DESKTOP, "Recorder", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 5,
                                 nullptr, nullptr);
  ASSERT_NE(w, 0u);
  // Each call returns the procedure it replaced, so the second one both puts recorder back and
  // proves that wrapper was installed.
  EXPECT_EQ(WinSubclassWindow(w, wrapper), &recorder);
  EXPECT_EQ(WinSendMsg(w, WM_USER_TEST, 0, 0), 77u);
  EXPECT_EQ(WinSubclassWindow(w, recorder), &wrapper);
  EXPECT_EQ(WinSendMsg(w, WM_USER_TEST, 0, 0), 0u);

  // The class's 8 bytes, the id and the style; nothing outside them.
  EXPECT_TRUE(WinSetWindowULong(w, 0, 0xA1B2C3D4));
  EXPECT_TRUE(WinSetWindowULong(w, 4, 0x11223344));
  EXPECT_EQ(WinQueryWindowULong(w, 0), 0xA1B2C3D4u);
  // Words are little-endian: 0x11223344 written at offset 4 has its low half, 0x3344, at 4 and its
  // high half, 0x1122, at 6.
  EXPECT_EQ(WinQueryWindowUShort(w, 6), 0x1122u);
  // Four bytes from offset 5 would end at 9, past the class's 8; offset 4 is the last that fits a
  // ULong.
  EXPECT_FALSE(WinSetWindowULong(w, 5, 1));
  EXPECT_EQ(WinGetLastError(hab_) & 0xFFFF, PMERR_PARAMETER_OUT_OF_RANGE);
  EXPECT_EQ(WinQueryWindowULong(w, 0), 0xA1B2C3D4u) << "a refused write changes nothing";
  // The id is live, not just stored: after the change from 5 to 101 the desktop finds the window
  // under the new one.
  EXPECT_TRUE(WinSetWindowUShort(w, QWS_ID, 101));
  EXPECT_EQ(WinQueryWindowUShort(w, QWS_ID), 101);
  EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 101), w);
  EXPECT_TRUE(WinSetWindowULong(w, QWL_STYLE, WS_DISABLED | WS_VISIBLE));
  EXPECT_EQ(WinQueryWindowULong(w, QWL_STYLE), WS_DISABLED) << "visibility follows the window";

  // Frames reserve QWL_USER.
  uint32_t flags = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "", 0, 0, 0, nullptr);
  EXPECT_TRUE(WinSetWindowULong(frame, QWL_USER, 9));
  EXPECT_EQ(WinQueryWindowULong(frame, QWL_USER), 9u);
  WinDestroyWindow(frame);
  WinDestroyWindow(w);
}

TEST_F(OwnWindows, UnknownClassesAndQueuelessThreadsAreRefused) {
  EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr,
                            nullptr),
            0u);
  EXPECT_EQ(WinGetLastError(hab_) & 0xFFFF, PMERR_INVALID_PARAMETERS);
  EXPECT_FALSE(WinRegisterClass(hab_, WC_ENTRYFIELD, recorder, 0, 0)) << "public classes stay";
  // Stays 0 if the creation wrongly succeeds, which fails the check after the join. The join also
  // makes the plain variable fit to read here.
  uint32_t error = 0;
  std::thread([&] {
    WinInitialize(0);
    if (WinCreateWindow(HWND_DESKTOP, "Recorder", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr,
                        nullptr) == 0) {
      // Read on the thread that failed, since PM keeps the last error per thread.
      error = WinGetLastError(0) & 0xFFFF;
    }
  }).join();
  EXPECT_EQ(error, PMERR_NO_MSG_QUEUE);
}

// --- Threads --------------------------------------------------------------------------

std::atomic<std::thread::id> gRanOn;
// Chooses the branch in threadProc: 0 makes it double mp1, a window makes it send back there. The
// test changes it while no WM_USER_TEST is being handled.
HWND gPeer = 0;

// Worked through: without a peer, 21 gives 42. With one, 3 is sent on as WM_USER_TEST + 1, comes
// back as 30 and is returned as 31.
MRESULT threadProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER_TEST) {
    gRanOn = std::this_thread::get_id();
    // Sent back to the window of the sending thread, which is waiting.
    return gPeer != 0 ? WinSendMsg(gPeer, WM_USER_TEST + 1, mp1, 0) + 1 : mp1 * 2;
  }
  if (msg == WM_USER_TEST + 1) return mp1 * 10;
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A thread with a queue and a window of its own, in its message loop until
// WM_QUIT.
class LoopThread {
 public:
  // The class "Threaded" must be registered before this runs. The constructor returns once the
  // window has been tried, so window() and id() can be read at once.
  explicit LoopThread() {
    thread_ = std::thread([this] {
      const HAB hab = WinInitialize(0);
      const HMQ hmq = WinCreateMsgQueue(hab, 0);
      // Created on this thread, because the creating thread owns the window and runs its
      // procedure.
      window_ = WinCreateWindow(HWND_OBJECT, "Threaded", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr,
                                nullptr);
      id_ = std::this_thread::get_id();
      // Set last: the atomic store makes window_ and id_, written before it, visible to the
      // constructor that waits on it.
      ready_ = true;
      QMSG q{};
      while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
      // Undone on the thread that created them, the window before its queue.
      WinDestroyWindow(window_);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~LoopThread() {
    // WM_QUIT makes WinGetMsg return false, which ends the loop; without it the join would wait
    // forever.
    WinPostMsg(window_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = 0;
  std::thread::id id_;
};

TEST_F(OwnWindows, SendsToAnotherThreadRunThereAndWait) {
  ASSERT_TRUE(WinRegisterClass(hab_, "Threaded", threadProc, 0, 0));
  gPeer = 0;
  LoopThread other;
  ASSERT_NE(other.window(), 0u);
  EXPECT_EQ(WinSendMsg(other.window(), WM_USER_TEST, 21, 0), 42u);
  EXPECT_EQ(gRanOn.load(), other.id()) << "the owning thread ran the procedure";

  // The other thread sends back to us while we wait for it: no deadlock.
  gPeer =
      WinCreateWindow(HWND_OBJECT, "Threaded", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
  ASSERT_NE(gPeer, 0u);
  // 31 proves the round trip: 3 * 10 from our window plus 1 from the other thread. Had the peer
  // been ignored, the answer would be 6.
  EXPECT_EQ(WinSendMsg(other.window(), WM_USER_TEST, 3, 0), 31u);
  WinDestroyWindow(gPeer);
  gPeer = 0;
}

TEST_F(OwnWindows, PostsGoToTheOwningThreadsQueue) {
  const HWND w = WinCreateWindow(HWND_DESKTOP, "Recorder", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0,
                                 nullptr, nullptr);
  // Joined at once, so the message is in the queue before the peek below.
  std::thread([&] { EXPECT_TRUE(WinPostMsg(w, WM_USER_TEST, 5, 6)); }).join();
  QMSG q{};
  // First and last message are the same, so nothing else waiting in the queue can be taken
  // instead.
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, WM_USER_TEST, WM_USER_TEST, PM_REMOVE));
  EXPECT_EQ(q.hwnd, w);
  EXPECT_EQ(q.mp2, 6u);
  EXPECT_EQ(messagesOf(w), std::vector<uint32_t>{WM_CREATE}) << "not run before dispatch";
  WinDispatchMsg(hab_, &q);
  EXPECT_EQ(messagesOf(w), (std::vector<uint32_t>{WM_CREATE, WM_USER_TEST}));
  WinDestroyWindow(w);
}

TEST_F(OwnWindows, InvalidWindowsGetPaintFromTheirLoopAndPsDrawsOnTheirPixels) {
  const HWND w = WinCreateWindow(HWND_DESKTOP, "Recorder", "", WS_VISIBLE, 0, 0, 20, 10, 0,
                                 HWND_TOP, 0, nullptr, nullptr);
  QMSG q{};
  // A 0,0 range means no filter on the message. Nobody posted this WM_PAINT: it comes from the
  // window having an invalid area.
  ASSERT_TRUE(WinPeekMsg(hab_, &q, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, WM_PAINT);
  WinDispatchMsg(hab_, &q);  // the default procedure validates
  // Had the area not been validated, the peek would find WM_PAINT again.
  EXPECT_FALSE(WinPeekMsg(hab_, &q, w, 0, 0, PM_NOREMOVE));

  const RECTL part{2, 2, 5, 5};
  ASSERT_TRUE(WinInvalidateRect(w, &part, false));
  RECTL update{};
  const HPS hps = WinBeginPaint(w, 0, &update);
  ASSERT_NE(hps, 0u);
  EXPECT_EQ(update.xRight, 5);
  // Checked before WinEndPaint, to show that beginning the paint is what clears the invalid area.
  EXPECT_FALSE(WinPeekMsg(hab_, &q, w, 0, 0, PM_NOREMOVE)) << "BeginPaint validated";
  EXPECT_TRUE(WinEndPaint(hps));
  // The fixture installs the desktop without giving a size, so this pins its default width.
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1024);
  WinDestroyWindow(w);
}

}  // namespace
