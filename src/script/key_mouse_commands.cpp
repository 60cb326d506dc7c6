// The key and mouse commands: VORNA_KEY plays one named key, VORNA_KEY_STRING
// types a text, VORNA_MOUSE moves the pointer to a point of a control or
// clicks there. Keys and clicks go through the system input stream, so they
// reach the focus window and the window under the pointer as real input
// would; the key commands only require that a window is selected.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/control_lookup.h"
#include "script/focus_commands.h"
#include "script/input_playback.h"
#include "script/key_stroke.h"
#include "script/rexx_entry.h"
#include "script/window_selection.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace vrn::script;

constexpr long long kNoWindowSelected = 10;
constexpr long long kNotFound = 1;
constexpr long long kInvalid = 2;
constexpr long long kDone = 0;

// An omitted position is the middle of the control.
constexpr int32_t kDefaultPosition = -50;

// Action words, compared exactly, in the order they are tried. MOVE sets the
// pointer itself and has no code to play.
struct MouseWord {
  const char* word;
  uint32_t action;
};
constexpr MouseWord kMouseWords[] = {
    {"MOVE", 0},
    {"CLICK1", os2::WM_BUTTON1CLICK},
    {"DBLCLICK1", os2::WM_BUTTON1DBLCLK},
    {"CLICK2", os2::WM_BUTTON2CLICK},
    {"DBLCLICK2", os2::WM_BUTTON2DBLCLK},
};

// Where the player's click lands: the message carries the point in PM's
// signed 16-bit halves, and the window system clamps it to the screen.
os2::POINTL landingPoint(os2::POINTL point) {
  os2::POINTL p{static_cast<int16_t>(static_cast<uint16_t>(point.x)),
                static_cast<int16_t>(static_cast<uint16_t>(point.y))};
  os2::RECTL screen{};
  if (os2::WinQueryWindowRect(os2::HWND_DESKTOP, &screen) && screen.xRight > screen.xLeft &&
      screen.yTop > screen.yBottom) {
    p.x = std::clamp(p.x, screen.xLeft, screen.xRight - 1);
    p.y = std::clamp(p.y, screen.yBottom, screen.yTop - 1);
  }
  return p;
}

// Whether a click at the desktop point lands in the selected window. One
// that lands beside it would click whatever lies there, another
// application perhaps.
bool landsInSelectedWindow(os2::POINTL point) {
  const os2::POINTL p = landingPoint(point);
  os2::RECTL rect{};
  os2::POINTL corner{0, 0};
  if (!os2::WinQueryWindowRect(selectedWindow, &rect) ||
      !os2::WinMapWindowPoints(selectedWindow, os2::HWND_DESKTOP, &corner, 1)) {
    return false;
  }
  return p.x >= corner.x + rect.xLeft && p.x < corner.x + rect.xRight &&
         p.y >= corner.y + rect.yBottom && p.y < corner.y + rect.yTop;
}

}  // namespace

VORNA_ENTRY(VORNA_KEY) {
  if (argc != 1 || !argPresent(argc, argv, 0)) return kIncorrectCall;
  if (!windowSelected()) return setResult(retstr, kNoWindowSelected);

  KeyStroke key{};
  const std::string keyString = argText(argc, argv, 0);
  if (!key.parse(keyString.c_str())) return setResult(retstr, kInvalid);

  // The player puts this one byte into whichever halves of the message the
  // flags announce, so a key with a virtual key is played by that code.
  const auto byte = static_cast<char>((key.flags & os2::KC_VIRTUALKEY) ? (key.virtualKey & 0xFF)
                                                                       : (key.character & 0xFF));
  const char text[2] = {byte, '\0'};
  return setResult(retstr, playKeys(text, key.flags));
}

VORNA_ENTRY(VORNA_KEY_STRING) {
  if (argc != 1 || !argPresent(argc, argv, 0)) return kIncorrectCall;
  if (!windowSelected()) return setResult(retstr, kNoWindowSelected);

  const std::string text = argText(argc, argv, 0);
  return setResult(retstr, playKeys(text.c_str(), os2::KC_CHAR));
}

VORNA_ENTRY(VORNA_MOUSE) {
  if (argc < 2 || argc > 4 || !argPresent(argc, argv, 0) || !argPresent(argc, argv, 1)) {
    return kIncorrectCall;
  }
  if (!windowSelected()) return setResult(retstr, kNoWindowSelected);

  const std::string control = argText(argc, argv, 0);
  const os2::HWND target = findControl(control.c_str());
  if (target == 0) return setResult(retstr, kNotFound);

  int32_t x = argc >= 3 && argPresent(argc, argv, 2) ? argNumber(argc, argv, 2) : kDefaultPosition;
  int32_t y = argc == 4 && argPresent(argc, argv, 3) ? argNumber(argc, argv, 3) : kDefaultPosition;

  os2::RECTL rect{};
  if (!os2::WinQueryWindowRect(target, &rect)) return setResult(retstr, kInvalid);
  os2::POINTL point{vrn::script::pointCoordinate(x, rect.xRight),
                    vrn::script::pointCoordinate(y, rect.yTop)};
  const std::string action = argText(argc, argv, 1);
  // A control that vanished after its rectangle was read has no desktop
  // point; clicking at its own coordinates would hit something else. A
  // control the window system cannot place (a Wayland compositor that tells
  // no window's origin) may still be clicked as a whole: a plain click at
  // its middle is then the control's own click, which it answers with 1.
  if (!os2::WinMapWindowPoints(target, os2::HWND_DESKTOP, &point, 1)) {
    const bool plainClick = action == "CLICK1" && x == kDefaultPosition && y == kDefaultPosition;
    return setResult(
        retstr, plainClick && os2::WinSendMsg(target, os2::BM_CLICK, 0, 0) == 1 ? kDone : kInvalid);
  }

  const MouseWord* word = nullptr;
  for (const MouseWord& w : kMouseWords) {
    if (action == w.word) {
      word = &w;
      break;
    }
  }
  if (word == nullptr) return setResult(retstr, kInvalid);

  if (word->action == 0) {
    return setResult(retstr,
                     os2::WinSetPointerPos(os2::HWND_DESKTOP, point.x, point.y) ? kDone : kInvalid);
  }
  if (!landsInSelectedWindow(point)) return setResult(retstr, kInvalid);
  return setResult(retstr, playMouse(word->action, static_cast<uint16_t>(point.x),
                                     static_cast<uint16_t>(point.y)));
}
