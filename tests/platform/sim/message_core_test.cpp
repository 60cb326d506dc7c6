// What the shared message core promises the backends built on it: each hook
// the backend let in is given back exactly once, however it goes, a hook the
// backend refuses is never installed, and the backend's callbacks run without
// the core's lock (each callback below calls back into the core, which would
// hang on a held lock).
//
// The desktop does not take part in hook installation, so a small backend
// that only records the callbacks stands on the core here; its window calls
// are never made.
#include "platform/pm/message_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/pm/backend.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;

constexpr uint32_t kBackendRefusal = 0x1F01;  // a code only this backend sets

class RecordingBackend final : public pm::MessageCore {
 public:
  bool refuse = false;
  std::function<void()> whileInstalling;
  int installing = 0;
  int released = 0;
  std::vector<uint32_t> played;

  // The window calls of a backend; the core never makes them.
  MRESULT dispatchMsg(HAB, const QMSG*) override { return 0; }
  bool postMsg(HWND, uint32_t, MPARAM, MPARAM) override { return false; }
  MRESULT sendMsg(HWND, uint32_t, MPARAM, MPARAM) override { return 0; }
  HENUM beginEnumWindows(HWND) override { return 0; }
  HWND getNextWindow(HENUM) override { return 0; }
  bool endEnumWindows(HENUM) override { return false; }
  bool isWindowVisible(HWND) override { return false; }
  bool showWindow(HWND, bool) override { return false; }
  int32_t queryWindowText(HWND, int32_t, char*) override { return 0; }
  bool setWindowText(HWND, const char*) override { return false; }
  HWND windowFromId(HWND, uint32_t) override { return 0; }
  uint16_t queryWindowUShort(HWND, int32_t) override { return 0; }
  HWND queryWindow(HWND, int32_t) override { return 0; }
  bool isWindow(HAB, HWND) override { return false; }
  bool queryWindowRect(HWND, RECTL*) override { return false; }
  bool mapWindowPoints(HWND, HWND, POINTL*, int32_t) override { return false; }
  bool setFocus(HWND, HWND) override { return false; }
  HWND queryFocus(HWND) override { return 0; }
  bool setPointerPos(HWND, int32_t, int32_t) override { return false; }
  bool queryPointerPos(HWND, POINTL*) override { return false; }
  uint32_t messageBox(HWND, HWND, const char*, const char*, uint32_t, uint32_t) override {
    return MBID_ERROR;
  }

 protected:
  bool hookInstalling() override {
    ++installing;
    (void)hookInstalled();
    if (whileInstalling) whileInstalling();
    if (refuse) pm::setLastError(kBackendRefusal);
    return !refuse;
  }
  bool hookReleased() override {
    (void)hookInstalled();
    ++released;
    return true;
  }
  bool deliverPlayed(const QMSG& m) override {
    (void)hookInstalled();
    played.push_back(m.msg);
    return true;
  }
};

uint32_t idleHook(HAB, bool, QMSG*) { return 0; }
uint32_t otherIdleHook(HAB, bool, QMSG*) { return 0; }

// Plays WM_CHAR, then the "nothing more" message 0, then ends the loop.
struct Played {
  int step = 0;
  HMQ queue = 0;
  RecordingBackend* core = nullptr;
};
Played* gPlayed = nullptr;
uint32_t twoMessageHook(HAB, bool skip, QMSG* qmsg) {
  Played& p = *gPlayed;
  if (skip) {
    if (++p.step == 2) p.core->postQueueMsg(p.queue, WM_QUIT, 0, 0);
    return 0;
  }
  qmsg->msg = p.step == 0 ? WM_CHAR : 0;
  return 0;
}

class MessageCoreTest : public ::testing::Test {
 protected:
  MessageCoreTest() {
    hab = core.initialize(0);
    hmq = core.createMsgQueue(hab, 0);
  }
  ~MessageCoreTest() override { core.terminate(hab); }

  RecordingBackend core;
  HAB hab = 0;
  HMQ hmq = 0;
};

TEST_F(MessageCoreTest, RefusedHookIsNotInstalledAndKeepsTheBackendsError) {
  core.refuse = true;
  EXPECT_FALSE(core.setHook(hab, 0, HK_JOURNALPLAYBACK, idleHook, 0));
  EXPECT_EQ(WinGetLastError(hab) & 0xFFFF, kBackendRefusal);
  EXPECT_FALSE(core.hookInstalled());
  EXPECT_EQ(core.installing, 1);
  EXPECT_EQ(core.released, 0) << "nothing was let in, nothing is given back";

  // Refusals of the core itself come before the backend is asked.
  core.refuse = false;
  core.injectFault(pm::CoreFault::SetHook, 1);
  EXPECT_FALSE(core.setHook(hab, 0, HK_JOURNALPLAYBACK, idleHook, 0));
  EXPECT_EQ(WinGetLastError(hab) & 0xFFFF, PMERR_HOOK_NOT_INSTALLED);
  EXPECT_FALSE(core.setHook(hab, 0, 99, idleHook, 0));
  EXPECT_FALSE(core.setHook(0x40000007, 0, HK_JOURNALPLAYBACK, idleHook, 0));
  EXPECT_EQ(core.installing, 1);
}

TEST_F(MessageCoreTest, EveryInstalledHookIsGivenBackOnceHoweverItGoes) {
  struct Way {
    const char* name;
    std::function<void(RecordingBackend&, HAB)> end;
  };
  const Way ways[] = {
      {"released",
       [](RecordingBackend& c, HAB h) {
         EXPECT_TRUE(c.releaseHook(h, 0, HK_JOURNALPLAYBACK, idleHook, 0));
         EXPECT_TRUE(c.releaseHook(h, 0, HK_JOURNALPLAYBACK, otherIdleHook, 0));
       }},
      {"with the anchor block", [](RecordingBackend& c, HAB h) { EXPECT_TRUE(c.terminate(h)); }},
      {"with the queue",
       [](RecordingBackend& c, HAB) { EXPECT_TRUE(c.destroyMsgQueue(HMQ_CURRENT)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    RecordingBackend c;
    HAB h = c.initialize(0);
    ASSERT_NE(c.createMsgQueue(h, 0), 0u);
    ASSERT_TRUE(c.setHook(h, 0, HK_JOURNALPLAYBACK, idleHook, 0));
    ASSERT_TRUE(c.setHook(h, 0, HK_JOURNALPLAYBACK, otherIdleHook, 0));
    EXPECT_EQ(c.installing, 2);

    // A release that fails gives nothing back.
    c.injectFault(pm::CoreFault::ReleaseHook, 1);
    EXPECT_FALSE(c.releaseHook(h, 0, HK_JOURNALPLAYBACK, idleHook, 0));
    EXPECT_FALSE(c.releaseHook(h, 0, HK_JOURNALPLAYBACK, idleHook, 7));
    EXPECT_EQ(c.released, 0);

    way.end(c, h);
    EXPECT_FALSE(c.hookInstalled());
    EXPECT_EQ(c.released, 2);
    c.terminate(h);
    EXPECT_EQ(c.released, 2);
  }
}

TEST_F(MessageCoreTest, AnchorBlockGoneWhileTheBackendGotReadyGivesTheHookBack) {
  core.whileInstalling = [&] { core.terminate(hab); };
  EXPECT_FALSE(core.setHook(hab, 0, HK_JOURNALPLAYBACK, idleHook, 0));
  EXPECT_EQ(WinGetLastError(hab) & 0xFFFF, PMERR_INVALID_HAB);
  EXPECT_FALSE(core.hookInstalled());
  EXPECT_EQ(core.installing, 1);
  EXPECT_EQ(core.released, 1);
}

TEST_F(MessageCoreTest, PlayedMessagesReachTheBackendButNotMessageZero) {
  Played p{0, hmq, &core};
  gPlayed = &p;
  ASSERT_TRUE(core.setHook(hab, 0, HK_JOURNALPLAYBACK, twoMessageHook, 0));
  QMSG q{};
  while (core.getMsg(hab, &q, 0, 0, 0)) {
  }
  gPlayed = nullptr;
  EXPECT_EQ(q.msg, WM_QUIT);
  EXPECT_EQ(p.step, 2) << "message 0 is skipped like any other";
  EXPECT_EQ(core.played, std::vector<uint32_t>{WM_CHAR});
  EXPECT_TRUE(core.releaseHook(hab, 0, HK_JOURNALPLAYBACK, twoMessageHook, 0));
  EXPECT_EQ(core.released, 1);
}

}  // namespace
