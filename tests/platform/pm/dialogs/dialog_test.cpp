// Dialogs from templates on the in-memory desktop: what WinLoadDlg makes,
// WM_INITDLG, the modal loop and how it ends, WinDlgBox, and the default
// dialog procedure.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/pm/module_resources.h"
#include "script/control_lookup.h"
#include "script/rexx_entry.h"
#include "vrnuser/platform/dialogs.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::pm::ResourceSet;

constexpr uint32_t WM_USER = 0x1000;
constexpr uint32_t kSettings = 100, kAbout = 110;

// The low 16 bits hold the error code and the high half its severity, which would upset a
// comparison with a plain PMERR_ value.
uint32_t lastError() { return WinGetLastError(0) & 0xFFFF; }

std::string textOf(HWND hwnd) {
  char buffer[128];
  WinQueryWindowText(hwnd, sizeof buffer, buffer);
  return buffer;
}

std::string classOf(HWND hwnd) {
  char buffer[32];
  WinQueryClassName(hwnd, sizeof buffer, buffer);
  return buffer;
}

// Returns direct children in enumeration order, topmost first. The check of template order relies
// on that, and the failure tests compare the size before and after.
std::vector<HWND> childrenOf(HWND parent) {
  std::vector<HWND> out;
  const HENUM e = WinBeginEnumWindows(parent);
  for (HWND h = WinGetNextWindow(e); h != 0; h = WinGetNextWindow(e)) out.push_back(h);
  WinEndEnumWindows(e);
  return out;
}

// What the dialog procedure of a test saw and is to do.
struct Script {
  std::vector<uint32_t> messages;  // in order
  MPARAM initFocus = 0, initParams = 0;
  HWND owner = 0;
  // Gains one entry per WM_USER, so a comparison with {false} proves both that the owner was
  // disabled and that the message arrived once.
  std::vector<bool> ownerEnabledInLoop;
  bool visibleInLoop = false;
  HWND focusInLoop = 0;
  MRESULT initReply = 0;  // what WM_INITDLG answers
  // Posted at WM_INITDLG (0: nothing) to the control postTo (0: the dialog):
  // msg, mp1, mp2.
  uint32_t postMsg = 0;
  uint16_t postTo = 0;
  MPARAM postMp1 = 0, postMp2 = 0;
  uint32_t dismissWith = 0;  // WM_USER dismisses with this
};
// A window procedure is a plain function without a user pointer, so it reaches the running test's
// script through this global. The fixture sets it before a test loads a dialog.
Script* gScript = nullptr;

// Logs four kinds of message, so that other traffic cannot upset exact comparisons of the list.
// WM_INITDLG and WM_USER are answered here; WM_COMMAND and WM_CLOSE are logged and still reach the
// default procedure, whose reaction is under test.
MRESULT scriptedProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Script& s = *gScript;
  if (msg == WM_INITDLG || msg == WM_USER || msg == WM_COMMAND || msg == WM_CLOSE) {
    s.messages.push_back(msg);
  }
  switch (msg) {
    case WM_INITDLG:
      s.initFocus = mp1;
      s.initParams = mp2;
      if (s.postMsg != 0) {
        // Posted, not sent: the message stays in the queue until WinProcessDlg fetches it, so it
        // is handled inside the modal loop. The controls already exist at this point, which
        // looking up postTo depends on.
        WinPostMsg(s.postTo != 0 ? WinWindowFromID(hwnd, s.postTo) : hwnd, s.postMsg, s.postMp1,
                   s.postMp2);
      }
      return s.initReply;
    case WM_USER:
      // The samples come before WinDismissDlg because dismissing hides the dialog, and
      // visibleInLoop would then read false.
      s.ownerEnabledInLoop.push_back(WinIsWindowEnabled(s.owner));
      s.visibleInLoop = WinIsWindowVisible(hwnd);
      s.focusInLoop = WinQueryFocus(HWND_DESKTOP);
      WinDismissDlg(hwnd, s.dismissWith);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// Gives each test a fresh desktop, a message queue, the example templates as resources of module 0
// and a visible owner window. The desktop goes in before the first Win call, and as the first
// member it is destroyed last, after the destructor body has ended the queue and the session.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    desktop.install();
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    std::string error;
    auto set = std::make_shared<ResourceSet>();
    EXPECT_TRUE(pm::loadResourceFile(std::string(VRN_SOURCE_DIR) + "/examples/dialogs.res.json",
                                     set.get(), &error))
        << error;
    pm::setModuleResources(0, set);
    uint32_t flags = FCF_TITLEBAR;
    owner =
        WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Notes", 0, 0, 0, nullptr);
    script.owner = owner;
    gScript = &script;
  }
  ~DialogTest() override {
    gScript = nullptr;
    // The load test points this global at its dialog; clearing it keeps a later lookup from
    // searching a window that is gone.
    vrn::script::selectedWindow = 0;
    pm::setModuleResources(0, nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }

  sim::Desktop desktop;
  HAB hab = 0;
  HMQ hmq = 0;
  HWND owner = 0;
  Script script;
};

TEST_F(DialogTest, LoadMakesTheFrameAndItsControlsAndSendsInitDlg) {
  // Only the address matters: it has to arrive unchanged as the second parameter of WM_INITDLG.
  int params = 0;
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, &params);
  ASSERT_NE(dlg, 0u) << std::hex << lastError();

  EXPECT_EQ(textOf(dlg), "Note settings");
  EXPECT_EQ(classOf(dlg), WC_FRAME);
  EXPECT_EQ(WinQueryWindowUShort(dlg, QWS_ID), kSettings);
  EXPECT_EQ(WinQueryWindow(dlg, QW_OWNER), owner);
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
  EXPECT_EQ((std::array{swp.x, swp.y, swp.cx, swp.cy}), (std::array{312, 234, 400, 300}));
  EXPECT_NE(WinWindowFromID(dlg, FID_TITLEBAR), 0u);  // the template's frame flags

  struct Control {
    uint16_t id;
    const char* className;
    const char* text;
    std::array<int32_t, 4> rect;
  };
  const Control controls[] = {
      {10, WC_STATIC, "Name:", {10, 250, 80, 20}},
      {101, WC_ENTRYFIELD, "untitled", {100, 250, 280, 20}},
      {102, WC_BUTTON, "Keep a backup", {10, 215, 200, 20}},
      {200, WC_NOTEBOOK, "", {10, 50, 380, 155}},
      {1, WC_BUTTON, "OK", {10, 10, 80, 30}},
      {2, WC_BUTTON, "Cancel", {100, 10, 80, 30}},
  };
  // findControl receives just an id as text, so the dialog to search must be selected beforehand.
  vrn::script::selectedWindow = dlg;
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    const HWND w = WinWindowFromID(dlg, c.id);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(classOf(w), c.className);
    EXPECT_EQ(textOf(w), c.text);
    EXPECT_EQ(WinQueryWindow(w, QW_OWNER), dlg);
    ASSERT_TRUE(WinQueryWindowPos(w, &swp));
    EXPECT_EQ((std::array{swp.x, swp.y, swp.cx, swp.cy}), c.rect);
    // The package's lookup names the same window.
    EXPECT_EQ(vrn::script::findControl(std::to_string(c.id).c_str()), w);
  }
  // The low four style bits hold the kind of button; the mask drops the remaining flags, such as
  // visibility.
  EXPECT_EQ(WinQueryWindowULong(WinWindowFromID(dlg, 102), QWL_STYLE) & 0xF, BS_AUTOCHECKBOX);

  // Template order is z-order (and so tab order), below the frame controls.
  std::vector<uint16_t> ids;
  for (HWND w : childrenOf(dlg)) {
    // Frame controls such as the title bar have ids from 0x8000 up, so this filter leaves the
    // controls of the template.
    if (WinQueryWindowUShort(w, QWS_ID) < 0x8000) ids.push_back(WinQueryWindowUShort(w, QWS_ID));
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{10, 101, 102, 200, 1, 2}));

  // WM_INITDLG once: the first tab stop for the focus (not the static before
  // it), the caller's parameters; answered false, so the focus went there.
  EXPECT_EQ(script.messages, std::vector<uint32_t>{WM_INITDLG});
  EXPECT_EQ(script.initFocus, WinWindowFromID(dlg, 101));
  EXPECT_EQ(script.initParams, reinterpret_cast<MPARAM>(&params));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(dlg, 101));
  EXPECT_TRUE(WinDestroyWindow(dlg));
}

TEST_F(DialogTest, AProcedureThatSetsTheFocusItselfKeepsIt) {
  // A nonzero reply tells the loader that the focus is already settled. The procedure does not
  // move it, so finding it still on the owner shows that the loader left it alone.
  script.initReply = 1;
  WinSetFocus(HWND_DESKTOP, owner);
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  ASSERT_NE(dlg, 0u);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), owner);
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, LoadFailuresMakeNoWindow) {
  const size_t before = childrenOf(HWND_DESKTOP).size();
  // Clears any earlier error, so the code read next must come from this load.
  pm::setLastError(0);
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, 999, nullptr), 0u);
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 42, kSettings, nullptr), 0u);
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);  // module 42 has no resources
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, scriptedProc, 0, 999, nullptr), DID_ERROR);

  // An owner that is no window: nothing of the dialog is left behind.
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, 0xDEAD0001, scriptedProc, 0, kSettings, nullptr), 0u);
  EXPECT_EQ(lastError(), PMERR_INVALID_HWND);
  EXPECT_EQ(childrenOf(HWND_DESKTOP).size(), before);
  // No load got as far as WM_INITDLG, not even the one that found its template but had a bad
  // owner.
  EXPECT_TRUE(script.messages.empty());
}

TEST_F(DialogTest, ModalRunDisablesTheOwnerUntilAPostedMessageDismisses) {
  script.postMsg = WM_USER;
  script.dismissWith = 42;
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  ASSERT_NE(dlg, 0u);
  // Loading alone leaves the owner usable although WM_USER is already queued. WinProcessDlg
  // disables the owner, dispatches the message, takes 42 from the dismissal and enables the owner
  // again.
  EXPECT_TRUE(WinIsWindowEnabled(owner));

  EXPECT_EQ(WinProcessDlg(dlg), 42u);
  EXPECT_EQ(script.ownerEnabledInLoop, std::vector<bool>{false});
  EXPECT_TRUE(script.visibleInLoop);
  EXPECT_TRUE(WinIsWindowEnabled(owner));
  EXPECT_FALSE(WinIsWindowVisible(dlg));  // dismissed: hidden, not destroyed
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), owner);
  EXPECT_TRUE(WinDestroyWindow(dlg));
}

TEST_F(DialogTest, AnOwnerDisabledBeforeStaysDisabled) {
  script.postMsg = WM_USER;
  // The loop has to put back the state it found; enabling the owner regardless at the end would
  // fail here.
  ASSERT_TRUE(WinEnableWindow(owner, false));
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  WinProcessDlg(dlg);
  EXPECT_FALSE(WinIsWindowEnabled(owner));
  WinDestroyWindow(dlg);
}

// One row: the message posted during WM_INITDLG and the value WinDlgBox must then return.
struct EndCase {
  const char* name;
  uint16_t to;  // 0: the dialog
  uint32_t msg;
  MPARAM mp1, mp2;
  uint32_t result;
};

TEST_F(DialogTest, TheDefaultProcedureDismisses) {
  const EndCase cases[] = {
      {"cancelButtonClicked", 2, BM_CLICK, 0, 0, DID_CANCEL},  // the button's WM_COMMAND
      {"pushButtonOk", 0, WM_COMMAND, DID_OK, CMDSRC_PUSHBUTTON, DID_OK},
      {"pushButtonOwnId", 0, WM_COMMAND, 1234, CMDSRC_PUSHBUTTON | (1u << 16), 1234},
      {"close", 0, WM_CLOSE, 0, 0, DID_CANCEL},
  };
  // Each WinDlgBox call loads a new dialog, whose WM_INITDLG posts the row's message. In the
  // pushButtonOwnId row the low half of mp2 names the source and the high half is 1, yet the
  // result is the command id 1234, so ids other than OK and Cancel dismiss too.
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    script.postMsg = c.msg;
    script.postTo = c.to;
    script.postMp1 = c.mp1;
    script.postMp2 = c.mp2;
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr), c.result);
  }
}

TEST_F(DialogTest, AMenuCommandDoesNotDismiss) {
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  // Both messages are queued before the loop starts. Had command 7 dismissed the dialog, the
  // result would be 7 and WM_CLOSE would be missing from the log.
  ASSERT_TRUE(WinPostMsg(dlg, WM_COMMAND, 7, CMDSRC_MENU));
  ASSERT_TRUE(WinPostMsg(dlg, WM_CLOSE, 0, 0));
  EXPECT_EQ(WinProcessDlg(dlg), DID_CANCEL);
  EXPECT_EQ(script.messages, (std::vector<uint32_t>{WM_INITDLG, WM_COMMAND, WM_CLOSE}));
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, DlgBoxDestroysTheDialog) {
  script.postMsg = WM_USER;
  script.dismissWith = 5;
  const size_t before = childrenOf(HWND_DESKTOP).size();
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr), 5u);
  EXPECT_EQ(childrenOf(HWND_DESKTOP).size(), before);
}

TEST_F(DialogTest, AHiddenDialogIsShownByTheLoop) {
  script.postMsg = WM_USER;
  // This template loads invisible, so the focus does not move to its first tab stop until the loop
  // shows the dialog.
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kAbout, nullptr);
  ASSERT_NE(dlg, 0u);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  EXPECT_NE(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(dlg, 1));
  WinProcessDlg(dlg);
  EXPECT_TRUE(script.visibleInLoop);
  EXPECT_EQ(script.focusInLoop, WinWindowFromID(dlg, 1));  // the first tab stop
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, DismissFromAnotherThreadEndsTheLoop) {
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  ASSERT_NE(dlg, 0u);
  std::thread other([&] {
    // The delay lets the main thread settle into waiting for messages, so the dismissal has to
    // wake a loop that has nothing queued by the script.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WinDismissDlg(dlg, 7);
  });
  EXPECT_EQ(WinProcessDlg(dlg), 7u);
  other.join();
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, QuitEndsTheLoopAndIsPostedAgain) {
  script.postMsg = WM_QUIT;
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  EXPECT_EQ(WinProcessDlg(dlg), DID_ERROR);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  EXPECT_TRUE(WinIsWindowEnabled(owner));
  QMSG qmsg{};
  // The loop took WM_QUIT off the queue to end itself. Finding it here again means an outer
  // message loop would also get to see it and stop.
  EXPECT_TRUE(WinPeekMsg(hab, &qmsg, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, DismissedDuringInitDlgTheLoopReturnsAtOnce) {
  // A separate procedure, because scriptedProc dismisses on WM_USER, which is not handled until
  // the loop runs.
  struct Local {
    static MRESULT proc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_INITDLG) {
        // The result 9 is kept with the dialog until WinProcessDlg collects it, and the loader
        // does not show a dialog that is already dismissed.
        WinDismissDlg(hwnd, 9);
        return 0;
      }
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, Local::proc, 0, kSettings, nullptr);
  ASSERT_NE(dlg, 0u);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  EXPECT_EQ(WinProcessDlg(dlg), 9u);
  WinDestroyWindow(dlg);
}

TEST_F(DialogTest, ProcessDlgRefusesWhatItCannotRun) {
  // The owner is a standard frame window that WinLoadDlg did not make, so being a valid window is
  // not enough.
  EXPECT_EQ(WinProcessDlg(owner), DID_ERROR);  // no dialog
  EXPECT_EQ(lastError(), PMERR_INVALID_HWND);

  const HWND dlg = WinLoadDlg(HWND_DESKTOP, owner, scriptedProc, 0, kSettings, nullptr);
  uint32_t fromOther = 0, errorOther = 0;
  std::thread([&] {
    fromOther = WinProcessDlg(dlg);
    // Errors are kept per thread, so the code is read in the thread that made the failing call.
    // The join makes both results ready to compare.
    errorOther = lastError();
  }).join();
  EXPECT_EQ(fromOther, DID_ERROR);
  EXPECT_EQ(errorOther, PMERR_CALL_FROM_WRONG_THREAD);

  // A dialog destroyed while its loop runs ends the loop.
  script.postMsg = 0;
  // Waits in the queue while the procedure is replaced below, so Destroyer, not scriptedProc,
  // receives it in the loop.
  ASSERT_TRUE(WinPostMsg(dlg, WM_USER + 1, 0, 0));
  struct Destroyer {
    static MRESULT proc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
      if (msg == WM_USER + 1) {
        WinDestroyWindow(hwnd);
        return 0;
      }
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
  };
  WinSubclassWindow(dlg, Destroyer::proc);
  // Nothing dismissed the dialog, so there is no result to return, but the owner still has to be
  // enabled again.
  EXPECT_EQ(WinProcessDlg(dlg), DID_ERROR);
  EXPECT_TRUE(WinIsWindowEnabled(owner));
  EXPECT_FALSE(WinDismissDlg(dlg, 1));  // gone
}

}  // namespace
