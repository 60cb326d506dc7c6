// VORNA_SET_FOCUS, VORNA_NOTEBOOK_SET_PAGE, VORNA_NOTEBOOK_SET_INFOPAGE.
#include "script/focus_commands.h"

#include <cstdint>
#include <string>

#include "script/control_lookup.h"
#include "script/rexx_entry.h"
#include "script/window_selection.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace vrn::script {

namespace {

// Notebook page ids are 32-bit; 0 means none and BOOKERR_INVALID_PARAMETERS
// an error.
using PageId = uint32_t;

bool validPage(PageId page) { return page != 0 && page != 0xFFFFFFFFu; }

PageId queryPage(os2::HWND notebook, PageId from, uint16_t order) {
  // Order in the low 16 bits, page style 0 (every page) in the high 16 bits.
  return static_cast<PageId>(
      os2::WinSendMsg(notebook, os2::BKM_QUERYPAGEID, from, static_cast<os2::MPARAM>(order)));
}

os2::HWND pageWindow(os2::HWND notebook, PageId page) {
  return static_cast<os2::HWND>(os2::WinSendMsg(notebook, os2::BKM_QUERYPAGEWINDOWHWND, page, 0));
}

bool turnTo(os2::HWND notebook, PageId page) {
  return os2::WinSendMsg(notebook, os2::BKM_TURNTOPAGE, page, 0) != 0;
}

}  // namespace

int32_t pointCoordinate(int32_t given, int32_t extent) {
  if (given >= 0) return given;
  int64_t v = -static_cast<int64_t>(given) * extent / 100;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

void movePointerInto(os2::HWND window, int32_t x, int32_t y) {
  os2::RECTL rect{};
  if (!os2::WinQueryWindowRect(window, &rect)) return;
  os2::POINTL point{pointCoordinate(x, rect.xRight), pointCoordinate(y, rect.yTop)};
  os2::WinMapWindowPoints(window, os2::HWND_DESKTOP, &point, 1);
  os2::WinSetPointerPos(os2::HWND_DESKTOP, point.x, point.y);
}

}  // namespace vrn::script

using vrn::script::argNumber;
using vrn::script::argPresent;
using vrn::script::argText;
using vrn::script::findControl;
using vrn::script::kIncorrectCall;
using vrn::script::PageId;
using vrn::script::selectedWindow;
using vrn::script::setResult;
using vrn::script::windowSelected;

VORNA_ENTRY(VORNA_SET_FOCUS) {
  if (argc > 1) return kIncorrectCall;
  if (!windowSelected()) return setResult(retstr, 10);
  // Only an empty text means the selected window itself; blanks are a
  // specification (of ID 0).
  const std::string spec = argText(argc, argv, 0);
  const os2::HWND target = spec.empty() ? selectedWindow : findControl(spec.c_str());
  if (target == 0) return setResult(retstr, 1);
  os2::WinSetFocus(os2::HWND_DESKTOP, target);
  vrn::script::movePointerInto(target, -50, -50);
  return setResult(retstr, 0);
}

VORNA_ENTRY(VORNA_NOTEBOOK_SET_PAGE) {
  if (argc != 2 || !argPresent(argc, argv, 0) || !argPresent(argc, argv, 1)) {
    return kIncorrectCall;
  }
  if (!windowSelected()) return setResult(retstr, 10);
  const os2::HWND notebook = findControl(argText(argc, argv, 0).c_str());
  if (notebook == 0) return setResult(retstr, 1);

  PageId page = vrn::script::queryPage(notebook, 0, os2::BKA_FIRST);
  int32_t n = argNumber(argc, argv, 1);
  while (vrn::script::validPage(page) && n > 1) {
    --n;
    page = vrn::script::queryPage(notebook, page, os2::BKA_NEXT);
  }
  int result = 2;  // below 1, or past the last page
  if (vrn::script::validPage(page) && n == 1) {
    result = vrn::script::turnTo(notebook, page) ? 0 : 1;
  }
  os2::DosSleep(vrn::script::kNotebookPauseMs);
  return setResult(retstr, result);
}

VORNA_ENTRY(VORNA_NOTEBOOK_SET_INFOPAGE) {
  if (argc != 2 || !argPresent(argc, argv, 0) || !argPresent(argc, argv, 1)) {
    return kIncorrectCall;
  }
  if (!windowSelected()) return setResult(retstr, 10);
  const os2::HWND notebook = findControl(argText(argc, argv, 0).c_str());
  if (notebook == 0) return setResult(retstr, 1);

  const int32_t wanted = argNumber(argc, argv, 1);
  bool found = false;
  PageId page = vrn::script::queryPage(notebook, 0, os2::BKA_FIRST);
  while (vrn::script::validPage(page)) {
    os2::HWND window = vrn::script::pageWindow(notebook, page);
    if (window == 0) {
      // Applications that attach page windows on demand do so when the page
      // is turned to.
      vrn::script::turnTo(notebook, page);
      window = vrn::script::pageWindow(notebook, page);
    }
    // A page still without a window answers ID 0, as the query does.
    const uint16_t id = window != 0 ? os2::WinQueryWindowUShort(window, os2::QWS_ID) : 0;
    if (static_cast<int32_t>(id) == wanted) {
      found = true;
      break;
    }
    page = vrn::script::queryPage(notebook, page, os2::BKA_NEXT);
  }
  int result = 2;
  if (found) result = vrn::script::turnTo(notebook, page) ? 0 : 1;
  os2::DosSleep(vrn::script::kNotebookPauseMs);
  return setResult(retstr, result);
}
