// LiteWindow on the in-memory desktop: frames with and without a client,
// object windows, template dialogs and modal runs; which messages reach the
// handler; tokens in place of addresses (stale tokens, the 6-byte dialog
// block, objects above 4 GiB); positions on a 1024 x 768 screen; the thin
// operations; and the fatal reports, seen from outside the process they end.
#include "vrnuser/foundation/lite_window.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/pm/dialog_template.h"
#include "platform/pm/module_resources.h"
#include "support/process.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using os2::sim::Desktop;
using vrn::LiteWindow;

// Lies in the range free for applications, so no system message is mistaken for a probe.
constexpr uint32_t kProbeMsg = 0x1000;  // WM_USER
constexpr uint32_t kAttach = LiteWindow::attachMessage;

// One message as the handler got it. The parameters are pointer-sized so that a value wider than
// 32 bits is recorded uncut.
struct Seen {
  uint32_t hwnd;
  uint32_t msg;
  uintptr_t mp1, mp2;
};

// Records what reaches its handler; `react` may answer a message itself.
class Probe : public LiteWindow {
 public:
  using LiteWindow::borderX;
  using LiteWindow::borderY;
  using LiteWindow::client;
  using LiteWindow::defaultProc;
  using LiteWindow::frame;
  using LiteWindow::hwnd;
  using LiteWindow::lastHwnd;
  using LiteWindow::lastMp1;
  using LiteWindow::lastMp2;
  using LiteWindow::lastMsg;
  using LiteWindow::owner;
  using LiteWindow::parent;

  // Records first, so a message that react answers is still found in seen. An empty answer falls
  // through to defaultProc, which differs between client windows, subclassed frames and dialogs.
  // The record handed to react is a reference into the vector; react must read it before doing
  // anything that sends a message back here, because a nested push_back may move the elements.
  uintptr_t handleMessage(uint32_t w, uint32_t msg, uintptr_t mp1, uintptr_t mp2) override {
    seen.push_back({w, msg, mp1, mp2});
    if (react) {
      if (std::optional<uintptr_t> r = react(*this, seen.back())) return *r;
    }
    return defaultProc(w, msg, mp1, mp2);
  }
  // Searches the whole history; it tells nothing about order or about which window got the
  // message.
  bool saw(uint32_t msg) const {
    for (const Seen& s : seen) {
      if (s.msg == msg) return true;
    }
    return false;
  }

  std::vector<Seen> seen;
  std::function<std::optional<uintptr_t>(Probe&, const Seen&)> react;
};

// The window word that ties a window to its object. It holds 32 bits, hence a token and not an
// address, and it is 0 while nothing is attached.
uint32_t word0(uint32_t hwnd) { return os2::WinQueryWindowULong(hwnd, os2::QWL_USER); }

// Uses EXPECT because a function that returns a value cannot use ASSERT. If the query fails, the
// caller goes on with an all-zero position.
os2::SWP posOf(uint32_t hwnd) {
  os2::SWP swp{};
  EXPECT_TRUE(os2::WinQueryWindowPos(hwnd, &swp));
  return swp;
}

// Installs the parsed set under module 0, the module that the tests pass to dialogInit,
// modalDialogRun and loadString.
void useResources(const std::string& json) {
  os2::pm::setModuleResources(
      0, std::make_shared<const os2::pm::ResourceSet>(os2::pm::parseResources(json)));
}

// A dialog with an entry field (10) and an OK button (DID_OK).
constexpr const char* kDialogResources = R"({
  "strings": { "7": "Hello, world" },
  "dialogs": { "100": { "title": "Ask", "rect": [100, 100, 240, 120], "controls": [
    { "class": "entryfield", "id": 10, "rect": [10, 60, 160, 20] },
    { "class": "button", "id": 1, "text": "OK", "rect": [10, 10, 60, 24] } ] } }
})";

class LiteWindowTest : public testing::Test {
 protected:
  // The desktop has to be installed before a test creates its first window.
  void SetUp() override {
    desktop_.install();
    useResources(kDialogResources);
  }
  // Probes local to a test body are already destroyed when this runs, so their windows went while
  // the desktop was still installed. The desktop is uninstalled last, after the thread's resources
  // are released.
  void TearDown() override {
    os2::pm::setModuleResources(0, nullptr);
    vrn::releaseThreadResources();
    desktop_.uninstall();
  }
  Desktop desktop_;  // 1024 x 768
};

// --- Frames, object windows, and what the handler sees ----------------------------

TEST_F(LiteWindowTest, FrameWithClientReachesTheHandlerFromTheAttachMessageOn) {
  Probe p;
  p.windowInit("Probe", os2::FCF_TITLEBAR | os2::FCF_SIZEBORDER, os2::WS_VISIBLE, "ProbeClient", 0);
  ASSERT_NE(p.frame, 0u);
  ASSERT_NE(p.client, 0u);
  EXPECT_EQ(p.hwnd, p.client);
  EXPECT_EQ(os2::WinWindowFromID(p.frame, os2::FID_CLIENT), p.client);
  char title[32] = {};
  os2::WinQueryWindowText(p.frame, sizeof title, title);
  EXPECT_STREQ(title, "Probe");

  // Until the attach message is taken the window knows no object: what it is
  // sent, its WM_CREATE included, goes to the default procedure.
  EXPECT_EQ(word0(p.client), 0u);
  // Sent straight to the window procedure while the attach message is still queued. The window
  // word is 0, so the handler sees nothing and the message is not kept for later.
  os2::WinSendMsg(p.client, kProbeMsg, 1, 2);
  EXPECT_TRUE(p.seen.empty());
  EXPECT_TRUE(p.peekMsg(kAttach, 0));

  // Delivers the queued attach message, which carries the token in mp1. Taking it sets the window
  // word, and the handler sees that same message as its first.
  EXPECT_EQ(vrn::dispatchPending(), 0u);
  EXPECT_EQ(word0(p.client), p.token());
  ASSERT_FALSE(p.seen.empty());
  EXPECT_EQ(p.seen[0].msg, kAttach);
  EXPECT_EQ(p.seen[0].hwnd, p.client);
  EXPECT_EQ(p.seen[0].mp1, p.token());
  EXPECT_EQ(p.seen[0].mp2, 0u);

  // Sent parameters are pointer-sized and reach the handler whole.
  const uintptr_t wide = static_cast<uintptr_t>(0x123456789ABCull);
  // The value needs more than 32 bits. Sending passes it whole, while postMsg refuses such a
  // parameter, as the fatal cases below show.
  os2::WinSendMsg(p.client, kProbeMsg, wide, 7);
  EXPECT_EQ(p.seen.back().msg, kProbeMsg);
  EXPECT_EQ(p.lastHwnd, p.client);
  EXPECT_EQ(p.lastMsg, kProbeMsg);
  EXPECT_EQ(p.lastMp1, wide);
  EXPECT_EQ(p.lastMp2, 7u);
  // WM_CREATE was delivered inside windowInit, before the window was attached. Setup that needs
  // the object therefore belongs with the attach message.
  EXPECT_FALSE(p.saw(os2::WM_CREATE));
}

TEST_F(LiteWindowTest, BorderComesFromTheFirstBorderFlagThatApplies) {
  struct Case {
    uint32_t flags;
    int32_t svX, svY;  // 0: the border stays 0
  };
  // Each row drops the flag that won in the row before: with all three set the plain border wins,
  // then the dialog border, then the sizing border. With a title bar alone the border is 0.
  const Case cases[] = {
      {os2::FCF_BORDER | os2::FCF_DLGBORDER | os2::FCF_SIZEBORDER, os2::SV_CXBORDER,
       os2::SV_CYBORDER},
      {os2::FCF_DLGBORDER | os2::FCF_SIZEBORDER, os2::SV_CXDLGFRAME, os2::SV_CYDLGFRAME},
      {os2::FCF_SIZEBORDER, os2::SV_CXSIZEBORDER, os2::SV_CYSIZEBORDER},
      {os2::FCF_TITLEBAR, 0, 0},
  };
  for (const Case& c : cases) {
    Probe p;
    p.windowInit("B", c.flags | os2::FCF_TITLEBAR, 0, "ProbeClient", 0);
    // The expected values are asked of the desktop and not written as numbers, so the table holds
    // whatever border widths it uses.
    const int32_t x = c.svX ? os2::WinQuerySysValue(os2::HWND_DESKTOP, c.svX) : 0;
    const int32_t y = c.svY ? os2::WinQuerySysValue(os2::HWND_DESKTOP, c.svY) : 0;
    EXPECT_EQ(p.borderX, x) << std::hex << c.flags;
    EXPECT_EQ(p.borderY, y) << std::hex << c.flags;
    // Without a client the frame's border is not the object's business.
    Probe bare;
    bare.windowInit("B", c.flags, 0, nullptr, 0);
    EXPECT_EQ(bare.borderX, 0);
    EXPECT_EQ(bare.borderY, 0);
  }
  // The three pairs differ on this desktop, else the table proves nothing.
  const int32_t b = os2::WinQuerySysValue(os2::HWND_DESKTOP, os2::SV_CXBORDER);
  const int32_t d = os2::WinQuerySysValue(os2::HWND_DESKTOP, os2::SV_CXDLGFRAME);
  const int32_t s = os2::WinQuerySysValue(os2::HWND_DESKTOP, os2::SV_CXSIZEBORDER);
  EXPECT_TRUE(b != d && d != s && b != s) << b << " " << d << " " << s;
}

TEST_F(LiteWindowTest, FrameWithoutClientIsSubclassedAndIsTheMainWindow) {
  Probe p;
  p.windowInit("Bare", os2::FCF_TITLEBAR, os2::WS_VISIBLE, nullptr, 0);
  ASSERT_NE(p.frame, 0u);
  EXPECT_EQ(p.client, 0u);
  EXPECT_EQ(p.hwnd, p.frame);
  EXPECT_NE(p.defaultProc, nullptr);
  // The procedure replaced by subclassing is kept in defaultProc, so messages the handler leaves
  // alone still get the frame's own behaviour.
  EXPECT_NE(p.defaultProc, &vrn::liteWindowProc) << "the frame's own procedure is the default";
  vrn::dispatchPending();
  EXPECT_EQ(word0(p.frame), p.token());
  os2::WinSendMsg(p.frame, kProbeMsg, 3, 4);
  EXPECT_EQ(p.seen.back().hwnd, p.frame);
  EXPECT_EQ(p.seen.back().msg, kProbeMsg);

  // The frame's procedure is liteWindowProc now (put back what was there).
  const os2::PFNWP current = os2::WinSubclassWindow(p.frame, p.defaultProc);
  EXPECT_EQ(current, &vrn::liteWindowProc);
  // WinSubclassWindow returns the procedure it replaces, so the way to read the current one here
  // is to swap it out. This second call puts liteWindowProc back, without which the object would
  // be cut off from its frame when the probe is destroyed.
  os2::WinSubclassWindow(p.frame, current);
}

TEST_F(LiteWindowTest, ObjectWindowTakesMessagesOffTheDesktop) {
  Probe p;
  p.objectWindowInit();
  ASSERT_NE(p.frame, 0u);
  EXPECT_EQ(p.parent, os2::HWND_OBJECT);
  EXPECT_EQ(os2::WinQueryWindow(p.frame, os2::QW_PARENT), os2::HWND_OBJECT);
  EXPECT_FALSE(os2::WinIsWindowVisible(p.frame));
  // The attach message was queued by objectWindowInit before this post, so it comes out first and
  // the probe message already finds its object. Exactly two messages are expected.
  os2::WinPostMsg(p.hwnd, kProbeMsg, 9, 0);
  vrn::dispatchPending();
  ASSERT_EQ(p.seen.size(), 2u);
  EXPECT_EQ(p.seen[0].msg, kAttach);
  EXPECT_EQ(p.seen[1].msg, kProbeMsg);
  EXPECT_EQ(p.seen[1].mp1, 9u);
}

TEST_F(LiteWindowTest, OwnerIsAppliedAtCreationAndLater) {
  Probe boss;
  boss.windowInit("Boss", os2::FCF_TITLEBAR, 0, nullptr, 0);
  Probe p;
  p.setOwner(boss.frame);  // no frame yet: stored only
  EXPECT_EQ(p.owner, boss.frame);
  // The owner stored before there was a frame takes effect at creation. The later setOwner(0) acts
  // on the living window and removes its owner.
  p.windowInit("Owned", os2::FCF_TITLEBAR, 0, "ProbeClient", 0);
  EXPECT_EQ(os2::WinQueryWindow(p.frame, os2::QW_OWNER), boss.frame);
  p.setOwner(0);
  EXPECT_EQ(os2::WinQueryWindow(p.frame, os2::QW_OWNER), 0u);
}

// --- Destruction -----------------------------------------------------------------

TEST_F(LiteWindowTest, DestroyingTheFrameForgetsTheWindow) {
  // By the object, and by the window system under it: both leave the object
  // without a window, free to make a new one.
  for (bool byObject : {true, false}) {
    Probe p;
    p.windowInit("Gone", os2::FCF_TITLEBAR | os2::FCF_SIZEBORDER, 0, nullptr, 0);
    // The window must be attached first, or WM_DESTROY would go to the default procedure and the
    // handler would never see it.
    vrn::dispatchPending();
    // Kept aside because the object's own handles are 0 once the window is gone.
    const uint32_t f = p.frame;
    if (byObject) {
      p.destroyWindow();
    } else {
      ASSERT_TRUE(os2::WinDestroyWindow(f));
    }
    EXPECT_TRUE(p.saw(os2::WM_DESTROY)) << byObject;
    EXPECT_FALSE(os2::WinIsWindow(vrn::threadHab(), f));
    EXPECT_EQ(p.frame, 0u);
    EXPECT_EQ(p.hwnd, 0u);
    EXPECT_EQ(p.client, 0u);
    // The frame's former procedure was stored here by the subclassing; after destruction the
    // object is back at the plain default, ready for another kind of window.
    EXPECT_EQ(p.defaultProc, &os2::WinDefWindowProc);
    p.objectWindowInit();  // no re-init report
    EXPECT_NE(p.hwnd, 0u);
  }
}

TEST_F(LiteWindowTest, DestructorDetachesThenDestroysTheFrame) {
  auto p = std::make_unique<Probe>();
  p->windowInit("Short", os2::FCF_TITLEBAR, 0, "ProbeClient", 0);
  vrn::dispatchPending();
  // Copied while the object lives, since the checks after the reset may no longer touch it.
  const uint32_t frame = p->frame, client = p->client, token = p->token();
  ASSERT_EQ(LiteWindow::fromToken(token), p.get());
  p.reset();
  EXPECT_FALSE(os2::WinIsWindow(vrn::threadHab(), frame));
  EXPECT_FALSE(os2::WinIsWindow(vrn::threadHab(), client));
  // The token is looked up and not turned into an address, so asking for a dead object gives null
  // instead of a dangling pointer.
  EXPECT_EQ(LiteWindow::fromToken(token), nullptr);
}

// --- Tokens -------------------------------------------------------------------------

TEST_F(LiteWindowTest, AStaleOrForeignTokenAttachesNothing) {
  uint32_t stale = 0;
  {
    Probe gone;
    stale = gone.token();
    ASSERT_NE(stale, 0u);
  }
  Probe p;
  // A new object must not be given the token just let go, or a window still carrying it would
  // deliver its messages to the wrong object.
  EXPECT_NE(p.token(), stale);
  EXPECT_EQ(LiteWindow::fromToken(stale), nullptr);
  EXPECT_EQ(LiteWindow::fromToken(p.token()), &p);
  EXPECT_EQ(LiteWindow::fromToken(0), nullptr);

  // A window of the class, attached by hand.
  ASSERT_TRUE(p.registerClass("ProbeClient", 0));
  // Created directly, without windowInit, so no attach message is queued and the window word stays
  // 0 until the test sends one.
  const uint32_t w = os2::WinCreateWindow(os2::HWND_OBJECT, "ProbeClient", "", 0, 0, 0, 10, 10, 0,
                                          os2::HWND_TOP, 1, nullptr, nullptr);
  ASSERT_NE(w, 0u);
  // The low 32 bits are a valid token and bit 32 is set as well. Code that cut the parameter to 32
  // bits before looking it up would attach this window to p.
  const uintptr_t wide = (uintptr_t{1} << 32) | p.token();  // not a token at all
  for (uintptr_t bad : {uintptr_t{stale}, wide}) {
    os2::WinSendMsg(w, kAttach, bad, 0);
    EXPECT_EQ(word0(w), 0u);
  }
  os2::WinSendMsg(w, kProbeMsg, 0, 0);
  EXPECT_TRUE(p.seen.empty());
  // The same message with a living token attaches the window, which shows that the refusals above
  // came from the token and not from the window.
  os2::WinSendMsg(w, kAttach, p.token(), 0);
  EXPECT_EQ(word0(w), p.token());
  os2::WinSendMsg(w, kProbeMsg, 0, 0);
  ASSERT_EQ(p.seen.size(), 2u);
  EXPECT_EQ(p.seen[0].msg, kAttach);
  EXPECT_EQ(p.seen[1].msg, kProbeMsg);
  EXPECT_EQ(p.seen[1].hwnd, w);

  // The word outlives the object: a message after its end goes to the default.
  uint32_t t = 0;
  {
    Probe brief;
    t = brief.token();
    // Overwrites p's token by hand, leaving a window that names an object about to die. The next
    // message reaches neither that object nor p, whose count stays at 2.
    os2::WinSetWindowULong(w, os2::QWL_USER, t);
  }
  EXPECT_EQ(word0(w), t);
  os2::WinSendMsg(w, kProbeMsg, 0, 0);  // must not reach a dead object
  EXPECT_EQ(p.seen.size(), 2u);
  os2::WinDestroyWindow(w);
}

TEST_F(LiteWindowTest, ObjectsAbove4GiBWork) {
  // Only a hint, as MAP_FIXED is not given; the kernel may place the block elsewhere, so the
  // address is checked below before it is used.
  constexpr uintptr_t kHint = 0x7f0000000000;
  // Rounds up to whole pages of 4096 bytes: a size of 5000 gives 9095, and clearing the low 12
  // bits leaves 8192.
  const size_t size = (sizeof(Probe) + 4095) & ~size_t{4095};
  void* mem = mmap(reinterpret_cast<void*>(kHint), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_GT(reinterpret_cast<uintptr_t>(mem), uintptr_t{0xFFFFFFFF});
  // Built inside the mapping, so nothing frees it automatically. The destructor has to be called
  // by hand, and before munmap, because it still works on the object and its frame.
  auto* p = new (mem) Probe;
  p->windowInit("High", os2::FCF_TITLEBAR, 0, "ProbeClient", 0);
  vrn::dispatchPending();
  EXPECT_EQ(word0(p->client), p->token());
  os2::WinSendMsg(p->client, kProbeMsg, 5, 6);
  ASSERT_EQ(p->seen.size(), 2u);
  EXPECT_EQ(p->seen[1].mp1, 5u);
  p->~Probe();
  munmap(mem, size);

  auto heap = std::make_unique<Probe>();
  EXPECT_GT(reinterpret_cast<uintptr_t>(heap.get()), uintptr_t{0xFFFFFFFF})
      << "heap objects on this system live above 4 GiB too";
}

// --- Dialogs ----------------------------------------------------------------------

TEST_F(LiteWindowTest, DialogAttachesAtInitDlgFromTheSixByteBlock) {
  Probe p;
  std::vector<uint8_t> block;
  // Copies the block while WM_INITDLG is being handled, so the test does not depend on how long
  // mp2 stays valid. Returning nullopt lets the message go on to the default procedure.
  p.react = [&](Probe&, const Seen& s) -> std::optional<uintptr_t> {
    if (s.msg == os2::WM_INITDLG) {
      const auto* b = reinterpret_cast<const uint8_t*>(s.mp2);
      block.assign(b, b + LiteWindow::dialogParamsSize);
    }
    return std::nullopt;
  };
  p.dialogInit(0, 100);
  ASSERT_NE(p.frame, 0u);
  EXPECT_EQ(p.hwnd, p.frame);
  EXPECT_EQ(p.client, 0u);
  EXPECT_EQ(p.defaultProc, &os2::WinDefDlgProc);
  // The word is set without any dispatching: a dialog attaches during the load itself, unlike a
  // window made by windowInit, which waits for its queued attach message.
  EXPECT_EQ(word0(p.frame), p.token());
  ASSERT_FALSE(p.seen.empty());
  EXPECT_EQ(p.seen[0].msg, os2::WM_INITDLG) << "the handler's first message";
  EXPECT_EQ(p.seen[0].hwnd, p.frame);
  const uint32_t t = p.token();
  // A 16-bit size and the 32-bit token, both low byte first. For a token of 0x01020304 the bytes
  // are 6, 0, 4, 3, 2, 1. An ordinary struct would usually pad the token to offset 4, which is why
  // the layout is checked byte by byte.
  const std::vector<uint8_t> expected = {6,
                                         0,
                                         static_cast<uint8_t>(t),
                                         static_cast<uint8_t>(t >> 8),
                                         static_cast<uint8_t>(t >> 16),
                                         static_cast<uint8_t>(t >> 24)};
  EXPECT_EQ(block, expected) << "size 6, then the token, no gap";
  EXPECT_FALSE(p.saw(os2::WM_CREATE));
  EXPECT_NE(p.windowFromID(10), 0u);
  vrn::dispatchPending();
  EXPECT_TRUE(p.saw(kAttach)) << "posted after the load, it reaches the handler as well";
}

TEST_F(LiteWindowTest, ABlockOfOurOwnMakingAttachesADialogLoadedByHand) {
  // Called here because the dialog is loaded without any of the object's init methods running
  // first.
  ASSERT_TRUE(vrn::initThreadResources(0));
  Probe p;
  uint8_t block[LiteWindow::dialogParamsSize];
  const uint16_t size = LiteWindow::dialogParamsSize;
  const uint32_t t = p.token();
  std::memcpy(block, &size, 2);
  // The token starts at offset 2, which is not aligned for a 32-bit store, so it is copied
  // bytewise.
  std::memcpy(block + 2, &t, 4);
  const uint32_t dlg = os2::WinLoadDlg(os2::HWND_DESKTOP, 0, vrn::liteDialogProc, 0, 100, block);
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(p.hwnd, dlg) << "an object without a window takes the dialog as its own";
  EXPECT_EQ(word0(dlg), t);
  ASSERT_FALSE(p.seen.empty());
  EXPECT_EQ(p.seen[0].msg, os2::WM_INITDLG);
  os2::WinDestroyWindow(dlg);
}

TEST_F(LiteWindowTest, ModalRunAnswersTheDismissalAndDestroysTheDialog) {
  Probe boss;
  boss.windowInit("Boss", os2::FCF_TITLEBAR, 0, nullptr, 0);
  Probe p;
  uint32_t dlg = 0, ownerSeen = 0;
  // The attach message is posted, so it is handled once the modal loop runs, and dismissing there
  // ends that loop. The frame handle and the owner are noted now because the dialog no longer
  // exists when modalDialogRun returns. Answering 0 keeps the message from the default procedure.
  p.react = [&](Probe& self, const Seen& s) -> std::optional<uintptr_t> {
    if (s.msg == kAttach) {  // arrives inside the modal loop
      dlg = self.frame;
      ownerSeen = os2::WinQueryWindow(self.frame, os2::QW_OWNER);
      self.dismissDlg(7);
      return 0;
    }
    return std::nullopt;
  };
  // The result is the value given to dismissDlg. Afterwards the object has no window, but the
  // owner stays stored in it.
  EXPECT_EQ(p.modalDialogRun(0, 100, boss.frame), 7u);
  EXPECT_NE(dlg, 0u);
  EXPECT_EQ(ownerSeen, boss.frame);
  EXPECT_EQ(p.owner, boss.frame);
  EXPECT_FALSE(os2::WinIsWindow(vrn::threadHab(), dlg));
  EXPECT_EQ(p.frame, 0u);
  EXPECT_EQ(p.hwnd, 0u);
  EXPECT_TRUE(p.saw(os2::WM_DESTROY));
}

// --- Position and size ---------------------------------------------------------------

TEST_F(LiteWindowTest, PositionsKeepTheFrameOnTheScreen) {
  struct Case {
    const char* name;
    std::function<void(Probe&)> op;
    int32_t x, y;
  };
  // The frame is 200 by 100, so the farthest place that fits is 1024 - 200 = 824 and 768 - 100 =
  // 668. Percentages are of that free room: 50 gives 412 and 334. A coordinate of -1 means the far
  // edge, and 2000 is pulled back to 824. Heights count from the bottom of the screen.
  const Case cases[] = {
      {"centre", [](Probe& p) { p.setRelativeWindowPos(50, 50); }, 412, 334},
      {"150% and -5% are 100% and 0%", [](Probe& p) { p.setRelativeWindowPos(150, -5); }, 824, 0},
      {"negative coordinates: top right",
       [](Probe& p) { p.setWindowPos(os2::SWP_MOVE, -1, -1, 0, 0); }, 824, 668},
      {"past the left and bottom edges", [](Probe& p) { p.setRelativeWindowPos(0, 0); }, 0, 0},
      {"past the right edge", [](Probe& p) { p.setWindowPos(os2::SWP_MOVE, 2000, 30, 0, 0); }, 824,
       30},
  };
  int32_t w = 0, h = 0;
  LiteWindow::screenSize(&w, &h);
  ASSERT_EQ(w, 1024);
  ASSERT_EQ(h, 768);
  for (const Case& c : cases) {
    Probe p;
    // With no client the border is 0, so the expected numbers need no correction for it.
    p.windowInit("Pos", 0, os2::WS_VISIBLE, nullptr, 0);
    // Sets a known size and a start place that no case expects, through the system call and not
    // the methods under test. An operation that did nothing would fail.
    ASSERT_TRUE(os2::WinSetWindowPos(p.frame, os2::HWND_TOP, 300, 300, 200, 100,
                                     os2::SWP_MOVE | os2::SWP_SIZE));
    c.op(p);
    const os2::SWP swp = posOf(p.frame);
    EXPECT_EQ(swp.x, c.x) << c.name;
    EXPECT_EQ(swp.y, c.y) << c.name;
    // The moves pass 0 for width and height without SWP_SIZE, so the size has to stay as it was.
    EXPECT_EQ(swp.cx, 200) << c.name;
    EXPECT_EQ(swp.cy, 100) << c.name;
    int32_t cx = 0, cy = 0;
    p.queryWindowSize(&cx, &cy);
    EXPECT_EQ(cx, 200);
    EXPECT_EQ(cy, 100);
  }
}

TEST_F(LiteWindowTest, WithAClientTheBorderIsAddedToTheSizeAndTakenFromThePlace) {
  Probe p;
  p.windowInit("Client", os2::FCF_TITLEBAR | os2::FCF_SIZEBORDER, os2::WS_VISIBLE, "ProbeClient",
               0);
  // With a border of 0 the checks below could not tell whether it was applied.
  ASSERT_GT(p.borderX, 0);
  p.setWindowPos(os2::SWP_MOVE | os2::SWP_SIZE, 100, 50, 300, 200);
  const os2::SWP swp = posOf(p.frame);
  // The border is counted once on each axis. With a border of 4 in both directions, a request for
  // 100, 50 and 300 by 200 puts the frame at 96, 46 with a size of 304 by 204.
  EXPECT_EQ(swp.x, 100 - p.borderX);
  EXPECT_EQ(swp.y, 50 - p.borderY);
  EXPECT_EQ(swp.cx, 300 + p.borderX);
  EXPECT_EQ(swp.cy, 200 + p.borderY);
}

TEST_F(LiteWindowTest, TrackMoveGoesWhereTheDragEndsInsideTheScreenAndKeepsTheSize) {
  Probe p;
  p.windowInit("Drag", 0, os2::WS_VISIBLE, nullptr, 0);
  ASSERT_TRUE(os2::WinSetWindowPos(p.frame, os2::HWND_TOP, 300, 300, 200, 100,
                                   os2::SWP_MOVE | os2::SWP_SIZE));
  struct Step {
    std::optional<os2::RECTL> drag;  // nullopt: the user cancels
    bool moved;
    int32_t x, y;
  };
  // The steps run on one window, each starting where the last one ended. The first rectangle is
  // 350 by 340, yet the frame stays 200 by 100. The second starts at 1000, 700 and is held at 824,
  // 668, and the cancelled drag leaves it there.
  const Step steps[] = {
      {os2::RECTL{50, 60, 400, 400}, true, 50, 60},        // only the place counts
      {os2::RECTL{1000, 700, 1200, 800}, true, 824, 668},  // held inside the screen
      {std::nullopt, false, 824, 668},
  };
  for (const Step& s : steps) {
    // Sets the answer the simulated desktop gives to the coming drag, so it has to precede
    // trackMove.
    desktop_.scriptTrackRect(s.drag);
    EXPECT_EQ(p.trackMove(), s.moved);
    const os2::SWP swp = posOf(p.frame);
    EXPECT_EQ(swp.x, s.x);
    EXPECT_EQ(swp.y, s.y);
    EXPECT_EQ(swp.cx, 200);
    EXPECT_EQ(swp.cy, 100);
  }
}

// --- Thin operations ------------------------------------------------------------------

TEST_F(LiteWindowTest, PeekMsgWithLastZeroAsksForFirstAloneAndLeavesIt) {
  Probe p;
  p.objectWindowInit();
  // Takes the attach message out of the queue so that the peeks below meet only the messages
  // posted here.
  vrn::dispatchPending();
  ASSERT_TRUE(p.postMsg(kProbeMsg + 1, 0, 0));
  // The queue holds only the next higher message. Were a last value of 0 read as "no upper limit",
  // this peek would find it.
  EXPECT_FALSE(p.peekMsg(kProbeMsg, 0));
  EXPECT_TRUE(p.peekMsg(kProbeMsg, kProbeMsg + 1));
  ASSERT_TRUE(p.postMsg(kProbeMsg, 0, 0));
  EXPECT_TRUE(p.peekMsg(kProbeMsg, 0));
  EXPECT_TRUE(p.peekMsg(kProbeMsg, 0)) << "still there";
  os2::QMSG q{};
  // peekMsg leaves the message queued, so the removal goes directly to the system call. The final
  // peek then shows that there was only one.
  EXPECT_TRUE(os2::WinPeekMsg(vrn::threadHab(), &q, p.hwnd, kProbeMsg, kProbeMsg, os2::PM_REMOVE));
  EXPECT_FALSE(p.peekMsg(kProbeMsg, 0));
}

TEST_F(LiteWindowTest, ModuleHandleOfNoNameAsksNothing) {
  // One failure is pending: a query that did happen would consume it.
  os2::injectModuleQueryFailure(1);
  EXPECT_EQ(LiteWindow::moduleHandle(""), 0u);
  EXPECT_EQ(LiteWindow::moduleHandle(nullptr), 0u);
  os2::HMODULE m = 0;
  // This query uses up the injected failure, which proves that the two calls above never asked the
  // system. The next lookup can then succeed.
  EXPECT_NE(os2::DosQueryModuleHandle("VRNUSER.DLL", &m), os2::NO_ERROR) << "still pending";
  EXPECT_NE(LiteWindow::moduleHandle("VRNUSER.DLL"), 0u);
  EXPECT_EQ(LiteWindow::moduleHandle("NOSUCH.DLL"), 0u);
  // Resets the injection so that no failure is left over for a later test.
  os2::injectModuleQueryFailure(0);
}

TEST_F(LiteWindowTest, LoadStringFillsCutsEmptiesAndWithoutRoomWritesNothing) {
  Probe p;
  char buf[16];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_TRUE(p.loadString(7, buf, sizeof buf, 0));
  EXPECT_STREQ(buf, "Hello, world");
  // A room of 3 holds two characters and the terminator. Being cut still counts as success.
  EXPECT_TRUE(p.loadString(7, buf, 3, 0));
  EXPECT_STREQ(buf, "He");
  // Id 8 is not in the resources: the answer is false, and the buffer is emptied, so no text from
  // the call before remains.
  EXPECT_FALSE(p.loadString(8, buf, sizeof buf, 0));
  EXPECT_STREQ(buf, "");
  for (int32_t none : {0, -1}) {
    // Refilled on each round, and all 16 bytes are compared, so even a lone terminator written
    // without room would show.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_FALSE(p.loadString(7, buf, none, 0));
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'z'));
  }
}

// --- Fatal reports --------------------------------------------------------------------

// Runs `body` in a child on a desktop of its own; beeps and message boxes are
// printed to standard output as they happen, "[survived]" when body returns.
vrntest::ProcessResult runFatal(const std::function<void()>& body) {
  // A fatal report ends its process, so the body runs in a child that builds its own desktop and
  // resources; the fixture is not used here.
  return vrntest::runInChild([&] {
    Desktop desktop;
    desktop.install();
    useResources(kDialogResources);
    os2::setBeepObserver([](uint32_t hz, uint32_t ms) {
      // Flushed at once with endl, because the process may end without returning from body, and
      // the order of the printed marks is part of what the tests compare.
      std::cout << "[beep " << hz << " " << ms << "]" << std::endl;
    });
    desktop.setObserver([](const os2::sim::Event& e) {
      // The desktop reports other events as well; only message boxes belong in the output.
      if (e.kind != os2::sim::Event::Kind::MessageBox) return;
      std::cout << "[box " << e.title << "]" << std::endl;
    });
    body();
    std::cout << "[survived]" << std::endl;
    return 0;
  });
}

TEST(LiteWindowFatalTest, InitOnAnObjectWithAWindowEndsTheProcess) {
  const std::pair<const char*, std::function<void(Probe&)>> ops[] = {
      {"windowInit", [](Probe& p) { p.windowInit("Again", 0, 0, nullptr, 0); }},
      {"objectWindowInit", [](Probe& p) { p.objectWindowInit(); }},
      {"dialogInit", [](Probe& p) { p.dialogInit(0, 100); }},
      {"modalDialogRun", [](Probe& p) { p.modalDialogRun(0, 100, 0); }},
  };
  for (const auto& [where, op] : ops) {
    const auto r = runFatal([&] {
      Probe p;
      p.windowInit("First", os2::FCF_TITLEBAR, 0, nullptr, 0);
      op(p);
    });
    const std::string line = std::string(
                                 "Error: Application Error in function Attempt to ReInit Window "
                                 "RC=0/0x0 in procedure LiteWindow::") +
                             where + " Parm=0";
    EXPECT_EQ(r.err, line + "\n") << where;
    // The output is compared whole: the report line, then the beep, then the box. An exact match
    // also rules out "[survived]", so the process ended inside the call.
    EXPECT_EQ(r.out, line + "\n[beep 500 100]\n[box Fatal Error]\n") << where;
    EXPECT_EQ(r.exitCode, 1) << "a fatal report of code 0 must not read as success";
  }
}

TEST(LiteWindowFatalTest, PastTheTokenLimitTheObjectLivesButCannotGetAWindow) {
  const std::pair<const char*, std::function<void(Probe&)>> ops[] = {
      {"windowInit", [](Probe& p) { p.windowInit("Extra", os2::FCF_TITLEBAR, 0, nullptr, 0); }},
      {"objectWindowInit", [](Probe& p) { p.objectWindowInit(); }},
      {"dialogInit", [](Probe& p) { p.dialogInit(0, 100); }},
      {"modalDialogRun", [](Probe& p) { p.modalDialogRun(0, 100, 0); }},
  };
  for (const auto& [where, op] : ops) {
    const auto r = runFatal([&] {
      std::vector<std::unique_ptr<Probe>> live;
      // Fills every slot, so extra is constructed without a token. That alone is no error; the
      // object lives with token 0, and only asking for a window is fatal.
      for (uint32_t i = 0; i < LiteWindow::maxObjects; ++i)
        live.push_back(std::make_unique<Probe>());
      Probe extra;  // one past the limit
      std::cout << "[extra token " << extra.token() << "]" << std::endl;
      {
        // The limit is of living objects: a slot that was let go serves again.
        live.pop_back();
        Probe again;
        std::cout << "[again " << (again.token() != 0 ? "has" : "lacks") << " a token]"
                  << std::endl;
        again.windowInit("Again", os2::FCF_TITLEBAR, 0, nullptr, 0);
        std::cout << "[again " << (again.frame != 0 ? "has" : "lacks") << " a window]" << std::endl;
      }
      // The object named again is gone by now and one element was popped from live, so a slot is
      // free. The call is fatal all the same: extra was given no token at construction and does
      // not get one later.
      op(extra);
    });
    const std::string line =
        std::string(
            "Error: Application Error in function Too many LiteWindow objects RC=8/0x8 in "
            "procedure LiteWindow::") +
        where + " Parm=0";
    EXPECT_EQ(r.err, line + "\n") << where;
    EXPECT_EQ(r.out, "[extra token 0]\n[again has a token]\n[again has a window]\n" + line +
                         "\n[beep 500 100]\n[box Fatal Error]\n")
        << where;
    // The report's code 8 becomes the exit status, whereas a report of code 0 ends with 1.
    EXPECT_EQ(r.exitCode, 8) << where;
  }
}

TEST(LiteWindowFatalTest, FailedWindowCallsAreFatalPresentationManagerReports) {
  struct Case {
    const char* what;
    const char* where;
    int32_t parm;
    std::function<void(Probe&)> op;
    // A child that is not there is no error of the window system: its last
    // error stays what it was (here none), so the report carries 0.
    bool withError = true;
  };
  const Case cases[] = {
      {"WinWindowFromID", "windowFromID", 4242, [](Probe& p) { p.windowFromID(4242); }, false},
      // Queue messages carry 32-bit parameters; a wider one is refused.
      {"WinPostMsg", "postMsg", 0x1000, [](Probe& p) { p.postMsg(0x1000, uintptr_t{1} << 40, 0); }},
      {"WinDismissDlg", "dismissDlg", 3,
       [](Probe& p) {
         // Without a window there is nothing to dismiss, which makes the system call fail. The
         // other cases that destroy the window first work the same way.
         p.destroyWindow();
         p.dismissDlg(3);
       }},
      {"WinQueryWindowPos", "queryWindowSize", 0,
       [](Probe& p) {
         p.destroyWindow();
         int32_t cx, cy;
         p.queryWindowSize(&cx, &cy);
       }},
      {"WinQueryWindowRect", "setWindowPos", 0,
       [](Probe& p) {
         p.destroyWindow();
         p.setWindowPos(os2::SWP_MOVE, 1, 1, 0, 0);
       }},
      {"WinQueryWindowRect", "setRelativeWindowPos", 0,
       [](Probe& p) {
         p.destroyWindow();
         p.setRelativeWindowPos(1, 1);
       }},
      {"WinSetOwner", "setOwner", 0, [](Probe& p) { p.setOwner(0x7777); }},
      {"WinLoadDlg", "dialogInit", 0,
       [](Probe& p) {
         // A window still in place would bring up the re-init report first. Dialog 999 is not in
         // the resources, so the load fails.
         p.destroyWindow();
         p.dialogInit(0, 999);
       }},
      {"WinRegisterClass", "registerClass", 0, [](Probe& p) { p.registerClass(nullptr, 0); }},
  };
  for (const Case& c : cases) {
    const auto r = runFatal([&] {
      Probe p;
      p.windowInit("Victim", os2::FCF_TITLEBAR, 0, nullptr, 0);
      c.op(p);
    });
    // The code differs from case to case, so the line is checked in two parts around it: what
    // failed before, and the method and parameter after. For postMsg the parameter 0x1000 appears
    // as 4096.
    const std::string head =
        std::string("Error: Presentation Manager Error in function ") + c.what + " RC=";
    const std::string tail =
        std::string(" in procedure LiteWindow::") + c.where + " Parm=" + std::to_string(c.parm);
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << c.where << ": " << r.err;
    // Makes sure the line is long enough for the subtraction in the next check, which would
    // otherwise wrap around; the extra 1 is the newline.
    ASSERT_GT(r.err.size(), tail.size() + 1) << c.where;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size() - 1), tail + "\n") << c.where;
    EXPECT_NE(r.out.find("[box Fatal Error]"), std::string::npos) << c.where << ": " << r.out;
    EXPECT_EQ(r.out.find("[survived]"), std::string::npos) << c.where;
    // The code is the window system's last error; the exit status carries it.
    const std::string code = r.err.substr(head.size(), r.err.find(' ', head.size()) - head.size());
    // The code is printed in decimal and hexadecimal, as in 8/0x8; the part before the slash is
    // parsed.
    const auto rc = static_cast<uint32_t>(std::stoul(code.substr(0, code.find('/'))));
    if (c.withError) {
      // The low 16 bits of a Presentation Manager error id hold the error number and the high bits
      // its severity, so only the low part shows that an error was recorded.
      EXPECT_NE(rc & 0xFFFF, 0u) << c.where;
    }
    // An exit status keeps only the low 8 bits. A code of 0x1203 would end with 3, while 0x1200,
    // like the code 0 of windowFromID, has a low byte of 0 and ends with 1 so that it does not
    // read as success.
    EXPECT_EQ(r.exitCode, (rc & 0xFF) != 0 ? static_cast<int>(rc & 0xFF) : 1) << c.where;
  }
}

}  // namespace
