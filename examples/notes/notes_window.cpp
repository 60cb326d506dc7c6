#include "notes_window.h"

#include <vector>

#include "vrnuser/platform/win.h"
#include "vrnuser/vrn.h"

namespace notes {
namespace {

constexpr const char* kClientClass = "NotesClient";
constexpr uint32_t kCreateFlags = os2::FCF_TITLEBAR | os2::FCF_SYSMENU | os2::FCF_SIZEBORDER |
                                  os2::FCF_MINMAX | os2::FCF_TASKLIST;
constexpr int32_t kWidth = 420;
constexpr int32_t kHeight = 320;
constexpr int32_t kTextMax = 1024;  // the longest text a report carries

constexpr os2::MPARAM twoShorts(uint16_t low, uint16_t high) {
  return static_cast<os2::MPARAM>(low) | (static_cast<os2::MPARAM>(high) << 16);
}
constexpr uint16_t lowShort(os2::MPARAM mp) { return static_cast<uint16_t>(mp & 0xFFFF); }
constexpr uint16_t highShort(os2::MPARAM mp) { return static_cast<uint16_t>((mp >> 16) & 0xFFFF); }

}  // namespace

NotesWindow::~NotesWindow() { destroyWindow(); }

void NotesWindow::create(int32_t x, int32_t y) {
  windowInit(kTitle, kCreateFlags, os2::WS_VISIBLE, kClientClass, os2::CS_SIZEREDRAW);
  setWindowPos(os2::SWP_MOVE | os2::SWP_SIZE | os2::SWP_SHOW, x, y, kWidth, kHeight);

  // The controls report to the client, their owner.
  const uint32_t style = os2::WS_VISIBLE | os2::WS_TABSTOP;
  entry_ = os2::WinCreateWindow(hwnd, os2::WC_ENTRYFIELD, "", style | os2::ES_MARGIN, 10, 250, 300,
                                24, hwnd, os2::HWND_TOP, kEntryId, nullptr, nullptr);
  save_ = os2::WinCreateWindow(hwnd, os2::WC_BUTTON, "Save", style | os2::BS_PUSHBUTTON, 320, 250,
                               80, 24, hwnd, os2::HWND_TOP, kSaveId, nullptr, nullptr);
  notebook_ = os2::WinCreateWindow(hwnd, os2::WC_NOTEBOOK, "", os2::WS_VISIBLE, 10, 10, 390, 230,
                                   hwnd, os2::HWND_TOP, kNotebookId, nullptr, nullptr);
  const char* pageTexts[2] = {"First page", "Second page"};
  for (int i = 0; i < 2; ++i) {
    pages_[i] = static_cast<uint32_t>(
        os2::WinSendMsg(notebook_, os2::BKM_INSERTPAGE, 0,
                        twoShorts(os2::BKA_MAJOR | os2::BKA_AUTOPAGESIZE, os2::BKA_LAST)));
    const os2::HWND page =
        os2::WinCreateWindow(notebook_, os2::WC_STATIC, pageTexts[i], os2::SS_TEXT, 10, 10, 360,
                             180, notebook_, os2::HWND_TOP, 0, nullptr, nullptr);
    os2::WinSendMsg(notebook_, os2::BKM_SETPAGEWINDOWHWND, pages_[i], page);
  }
  os2::WinSetFocus(os2::HWND_DESKTOP, entry_);
}

std::string NotesWindow::text() const {
  char buffer[kTextMax + 1];
  const int32_t n = os2::WinQueryWindowText(entry_, sizeof buffer, buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

uintptr_t NotesWindow::handleMessage(uint32_t window, uint32_t msg, uintptr_t mp1, uintptr_t mp2) {
  switch (msg) {
    case os2::WM_CONTROL:
      if (lowShort(mp1) == kEntryId && highShort(mp1) == os2::EN_CHANGE) {
        notify("change", {{"control", "101"}, {"text", text()}});
        return 0;
      }
      if (lowShort(mp1) == kNotebookId && highShort(mp1) == os2::BKN_PAGESELECTED) {
        onPageSelected();
        return 0;
      }
      break;
    case os2::WM_COMMAND:
      if (lowShort(mp1) == kSaveId) {
        notify("save", {{"text", text()}});
        return 0;
      }
      break;
    case os2::WM_CLOSE:
      os2::WinPostMsg(window, os2::WM_QUIT, 0, 0);
      return 0;
    default:
      break;
  }
  return defaultProc(window, msg, mp1, mp2);
}

// The notebook is asked which page is on top now, whatever the notification
// carries.
void NotesWindow::onPageSelected() {
  const auto top = static_cast<uint32_t>(
      os2::WinSendMsg(notebook_, os2::BKM_QUERYPAGEID, 0, twoShorts(os2::BKA_TOP, 0)));
  const int page = top == pages_[0] ? 1 : top == pages_[1] ? 2 : 0;
  if (page == 0) return;
  notify("page", {{"control", "200"}, {"page", std::to_string(page)}});
}

void NotesWindow::notify(const char* event,
                         std::initializer_list<std::pair<const char*, std::string>> pairs) {
  // Each new pair goes in front of the list: build from the last one back.
  std::vector<std::pair<const char*, std::string>> ordered(pairs);
  _VRNParmPair* list = nullptr;
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    list = VRN_BuildPair(it->first, it->second.data(),
                         static_cast<unsigned short>(it->second.size()), list);
  }
  lastNotify_ = VRN_NotifyDel3(event, kObject, VRN_BuildParms(list));
}

}  // namespace notes
