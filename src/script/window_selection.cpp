// VORNA_SELECT_WINDOW, VORNA_DROP_WINDOW and the title matching behind them.
#include "script/window_selection.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/pm/backend.h"
#include "script/rexx_entry.h"
#include "script/title_pattern.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace vrn::script {

std::string normalizeBlanks(const char* text) { return title_pattern::normalized(text); }

int matchText(const char* text, const char* pattern) {
  const std::string t = normalizeBlanks(text);
  const std::string p = normalizeBlanks(pattern);
  if (p.find('*') == std::string::npos) return std::strcmp(t.c_str(), p.c_str());
  return title_pattern::wildcardMatch(t, p) ? 0 : 1;
}

void queryWindowText(os2::HWND window, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  if (os2::WinQueryWindowText(window, static_cast<int32_t>(length), buffer) == 0) {
    buffer[0] = '\0';
    return;
  }
  buffer[length - 1] = '\0';
  const os2::HWND titleBar = os2::WinWindowFromID(window, os2::FID_TITLEBAR);
  if (titleBar == 0) return;
  const os2::ATOM atom =
      static_cast<os2::ATOM>(os2::WinSendMsg(titleBar, os2::TBM_QUERYTITLEATOM, 0, 0) & 0xFFFF);
  if (atom == 0) return;
  // The name is fetched three bytes past the text, where " - " will go, so
  // that the title stays untouched unless the name is worth showing.
  const size_t len = std::strlen(buffer);
  const int64_t room = static_cast<int64_t>(length) - static_cast<int64_t>(len) - 3;
  if (room < 1) return;
  char* name = buffer + len + 3;
  const uint32_t got = os2::WinQueryAtomName(os2::WinQuerySystemAtomTable(), atom, name,
                                             static_cast<uint32_t>(room));
  buffer[length - 1] = '\0';
  // Integer atoms come back as "#<number>": they name nothing a user sees.
  if (got == 0 || name[0] == '\0' || name[0] == '#') return;
  std::memcpy(buffer + len, " - ", 3);
}

os2::HWND findTopLevelWindow(const char* pattern) {
  os2::HWND found = 0;
  const os2::HENUM henum = os2::WinBeginEnumWindows(os2::HWND_DESKTOP);
  char text[kWindowTextLength];
  for (os2::HWND w; (w = os2::WinGetNextWindow(henum)) != 0;) {
    if (!os2::WinIsWindowVisible(w)) continue;
    queryWindowText(w, text, sizeof text);
    if (matchText(text, pattern) == 0) {
      found = w;
      break;
    }
  }
  os2::WinEndEnumWindows(henum);
  return found;
}

namespace {

// VRN_DEBUG set to anything but "" or "0" asks for the reason of a failed
// selection, on standard error.
bool debugWanted() {
  const char* v = std::getenv("VRN_DEBUG");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// Why no window matched, when a piece of the pattern took the first of
// several occurrences in the title of a visible top-level window.
std::string laterOccurrenceHint(const char* pattern) {
  std::string hint;
  const os2::HENUM henum = os2::WinBeginEnumWindows(os2::HWND_DESKTOP);
  char text[kWindowTextLength];
  for (os2::HWND w; hint.empty() && (w = os2::WinGetNextWindow(henum)) != 0;) {
    if (!os2::WinIsWindowVisible(w)) continue;
    queryWindowText(w, text, sizeof text);
    hint = title_pattern::laterOccurrenceHint(text, pattern);
  }
  os2::WinEndEnumWindows(henum);
  return hint;
}

}  // namespace

void explainFailedSelection(const char* pattern) {
  if (!debugWanted()) return;
  const std::string hint = laterOccurrenceHint(pattern);
  std::cerr << "vrnuser: VORNA_SELECT_WINDOW: no visible top-level window matches '" << pattern
            << "'" << (hint.empty() ? "" : "; " + hint) << std::endl;
}

bool windowSelected() {
  return selectedWindow != 0 && os2::WinIsWindow(threadHab(), selectedWindow);
}

bool beforeDeadline(uint32_t start, uint32_t now, int32_t timeoutMs) {
  // Elapsed time in unsigned arithmetic stays right across the wrap of the
  // millisecond counter, where a deadline of start + timeout would not.
  return timeoutMs > 0 && now - start < static_cast<uint32_t>(timeoutMs);
}

}  // namespace vrn::script

using vrn::script::argNumber;
using vrn::script::argPresent;
using vrn::script::argText;
using vrn::script::kIncorrectCall;
using vrn::script::selectedWindow;
using vrn::script::setResult;

VORNA_ENTRY(VORNA_SELECT_WINDOW) {
  if (argc < 1 || argc > 4 || !argPresent(argc, argv, 0)) return kIncorrectCall;
  const std::string pattern = argText(argc, argv, 0);

  // Without a window system the thread can have no anchor block, and asking
  // for one would end the process with the fatal report of the resources;
  // a script gets its documented answer instead.
  if (!os2::pm::haveWindowSystem()) return setResult(retstr, 30);
  vrn::initThreadResources(1);
  const os2::HAB hab = vrn::threadHab();
  if (hab == 0) return setResult(retstr, 30);

  const uint32_t start = os2::WinGetCurrentTime(hab);
  const int32_t timeout = argc >= 2 && argPresent(argc, argv, 1) ? argNumber(argc, argv, 1) : 0;

  selectedWindow = vrn::script::findTopLevelWindow(pattern.c_str());
  while (selectedWindow == 0 &&
         vrn::script::beforeDeadline(start, os2::WinGetCurrentTime(hab), timeout)) {
    if (os2::DosSleep(vrn::script::kSelectPollMs) == os2::ERROR_INTERRUPT) break;
    selectedWindow = vrn::script::findTopLevelWindow(pattern.c_str());
  }

  if (selectedWindow == 0) {
    vrn::script::explainFailedSelection(pattern.c_str());
    return setResult(retstr, 1);
  }
  os2::WinSetFocus(os2::HWND_DESKTOP, selectedWindow);
  return setResult(retstr, 0);
}

VORNA_ENTRY(VORNA_DROP_WINDOW) {
  (void)argv;
  if (argc != 0) return kIncorrectCall;
  selectedWindow = 0;
  return setResult(retstr, 0);
}
