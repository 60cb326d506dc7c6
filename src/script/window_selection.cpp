// VORNA_SELECT_WINDOW, VORNA_DROP_WINDOW and the title matching behind them.
#include "script/window_selection.h"

#include <cstring>

#include "platform/pm/backend.h"
#include "script/rexx_entry.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/win.h"

namespace vrn::script {

namespace {

// The standard white-space class, spelled out so that bytes above 127 never
// depend on the locale.
bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Matches a pattern that holds at least one '*' against `text`, left to
// right, each literal piece at its leftmost occurrence after the cursor.
bool wildcardMatch(const std::string& text, const std::string& pattern) {
  size_t star = pattern.find('*');
  // The piece before the first '*' is anchored at the start of the text.
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  size_t cursor = star;
  while (star != std::string::npos) {
    const size_t next = pattern.find('*', star + 1);
    const size_t pieceLength = (next == std::string::npos ? pattern.size() : next) - star - 1;
    if (pieceLength == 0) {
      // A '*' that ends the pattern takes the rest of the text; two in a row
      // change nothing.
      if (star + 1 == pattern.size()) cursor = text.size();
    } else {
      const size_t at = text.find(pattern.data() + star + 1, cursor, pieceLength);
      if (at == std::string::npos) return false;
      cursor = at + pieceLength;
    }
    star = next;
  }
  return cursor == text.size();
}

}  // namespace

std::string normalizeBlanks(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    while (*p != 0 && isBlank(*p)) ++p;
    if (*p == 0) break;
    if (!out.empty()) out.push_back(' ');
    while (*p != 0 && !isBlank(*p)) out.push_back(static_cast<char>(*p++));
  }
  return out;
}

int matchText(const char* text, const char* pattern) {
  const std::string t = normalizeBlanks(text);
  const std::string p = normalizeBlanks(pattern);
  if (p.find('*') == std::string::npos) return std::strcmp(t.c_str(), p.c_str());
  return wildcardMatch(t, p) ? 0 : 1;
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

  if (selectedWindow == 0) return setResult(retstr, 1);
  os2::WinSetFocus(os2::HWND_DESKTOP, selectedWindow);
  return setResult(retstr, 0);
}

VORNA_ENTRY(VORNA_DROP_WINDOW) {
  (void)argv;
  if (argc != 0) return kIncorrectCall;
  selectedWindow = 0;
  return setResult(retstr, 0);
}
