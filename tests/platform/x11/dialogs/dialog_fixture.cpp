// x11-dialog-fixture: a program with a dialog among its own resources
// (VRN_RESOURCES names the file), run modally with LiteWindow on whatever
// window system the process gets, for the tests that drive it from another
// process on a real display.
//
//   x11-dialog-fixture [DIALOG-ID]     (default 100)
//
// When the modal run returns it prints, one per line, what the test checks:
//   first 0xNN      the first message the handler saw
//   focus N         the ID of the window WM_INITDLG proposed for the focus
//   ended-by 0xNN   the message the dialog was dismissed on (WM_COMMAND or
//                   WM_CLOSE), 0 when none reached the handler
//   text T          the entry field 101's text at that moment
//   check N         the check box 102's state at that moment
//   result N        what modalDialogRun answered
// and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vrnuser/foundation/lite_window.h"
#include "vrnuser/platform/win.h"

namespace {

class FixtureDialog : public vrn::LiteWindow {
 public:
  uintptr_t handleMessage(uint32_t window, uint32_t msg, uintptr_t mp1, uintptr_t mp2) override {
    if (first == 0) first = msg;
    if (msg == os2::WM_INITDLG) {
      focusId = os2::WinQueryWindowUShort(static_cast<os2::HWND>(mp1), os2::QWS_ID);
    }
    // What the dialog holds when it is dismissed; the default procedure
    // dismisses it on these two.
    if (msg == os2::WM_COMMAND || msg == os2::WM_CLOSE) {
      endedBy = msg;
      char buffer[256] = {};
      os2::WinQueryWindowText(os2::WinWindowFromID(window, 101), sizeof buffer, buffer);
      text = buffer;
      check = static_cast<int>(
          os2::WinSendMsg(os2::WinWindowFromID(window, 102), os2::BM_QUERYCHECK, 0, 0));
    }
    return defaultProc(window, msg, mp1, mp2);
  }

  uint32_t first = 0;
  uint32_t focusId = 0;
  uint32_t endedBy = 0;
  std::string text;
  int check = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const uint32_t id = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100;
  FixtureDialog dialog;
  const uint32_t result = dialog.modalDialogRun(0, id, 0);
  std::printf("first 0x%x\nfocus %u\nended-by 0x%x\ntext %s\ncheck %d\nresult %u\n", dialog.first,
              dialog.focusId, dialog.endedBy, dialog.text.c_str(), dialog.check, result);
  std::fflush(stdout);
  return 0;
}
