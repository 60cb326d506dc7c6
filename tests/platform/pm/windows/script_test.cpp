// A guidance script through Regina, in this process, driving an own window:
// it selects the frame by its title, focuses the entry field 101 and types;
// the application's thread takes the keys from its queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/rexx_inprocess.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

using namespace os2;

namespace {

std::mutex gMu;
std::string gKeysAtFrame;  // the characters of the WM_CHARs the frame received
PFNWP gFrameProc = nullptr;

MRESULT frameProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && (mp1 & KC_CHAR)) {
    std::lock_guard<std::mutex> l(gMu);
    gKeysAtFrame += static_cast<char>(mp2 & 0xFF);
  }
  return gFrameProc(hwnd, msg, mp1, mp2);
}

// The application: a frame "Notes" holding entry field 101, in a message
// loop of its own thread.
class Application {
 public:
  Application() {
    thread_ = std::thread([this] {
      const HAB hab = WinInitialize(0);
      const HMQ hmq = WinCreateMsgQueue(hab, 0);
      uint32_t flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SHELLPOSITION;
      frame_ =
          WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Notes", 0, 0, 0, nullptr);
      entry_ = WinCreateWindow(frame_, WC_ENTRYFIELD, "", WS_VISIBLE | WS_TABSTOP, 10, 10, 200, 24,
                               frame_, HWND_TOP, 101, nullptr, nullptr);
      gFrameProc = WinSubclassWindow(frame_, frameProc);
      ready_ = true;
      QMSG q{};
      while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
      WinDestroyWindow(frame_);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~Application() {
    WinPostMsg(frame_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND entry() const { return entry_; }
  std::string entryText() {
    char b[128];
    WinQueryWindowText(entry_, sizeof b, b);
    return b;
  }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND frame_ = 0, entry_ = 0;
};

TEST(OwnWindowScript, SelectsFocusesAndTypesIntoAnOwnWindow) {
  sim::Desktop desktop;
  desktop.install();
  {
    Application app;
    ASSERT_NE(app.entry(), 0u);
    const vrntest::RexxRun run = vrntest::runRexxInProcess(std::string(vrntest::kLoadPackage) +
                                                           "say VORNA_SELECT_WINDOW('Notes')\n"
                                                           "say VORNA_SET_FOCUS('101')\n"
                                                           "say VORNA_KEY_STRING('Hi there')\n"
                                                           "call VORNA_DROP_WINDOW\n");
    ASSERT_EQ(run.startRc, 0) << run.err;
    std::istringstream lines(run.out);
    std::string said;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("built msg ", 0) != 0) said += line + "\n";  // not the key trace
    }
    EXPECT_EQ(said, "0\n0\n0\n");
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), app.entry());

    // The keys wait in the application's queue until its loop takes them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.entryText() != "Hi there" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(app.entryText(), "Hi there");
    // The entry field takes the presses; the releases it leaves go on to its
    // owner, the frame.
    std::lock_guard<std::mutex> l(gMu);
    EXPECT_EQ(gKeysAtFrame, "Hi there");
  }
  desktop.uninstall();
}

}  // namespace
