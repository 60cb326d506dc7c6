#include <string>
#include <utility>
#include <vector>

#include "platform/pm/builtin_controls.h"
#include "platform/sim/desktop_backend.h"

// Dialog controls of the desktop: entry fields that collect the characters
// they are typed, push buttons that are pressed, and the tab stops the focus
// moves among, as PM's dialog manager moves it.
namespace os2::sim {
namespace {

using pm::eraseLastCharacter;

}  // namespace

void DesktopBackend::giveFocus(HWND hwnd) {
  if (focus_ == hwnd) return;
  focus_ = hwnd;
  Event e = eventOf(Event::Kind::Focus);
  e.window = hwnd;
  record(std::move(e));
}

void DesktopBackend::press(HWND button) {
  Event e = eventOf(Event::Kind::Press);
  e.window = button;
  record(std::move(e));
}

void DesktopBackend::controlsTake(const Event& input) {
  const uint32_t flags = input.mp1 & 0xFFFF;
  if (input.msg == WM_CHAR) {
    if ((flags & KC_KEYUP) != 0 || child(focus_) == nullptr) return;
    keyAtControl(focus_, flags, (flags & KC_CHAR) ? (input.mp2 & 0xFFFF) : 0,
                 (flags & KC_VIRTUALKEY) ? (input.mp2 >> 16) : 0);
    return;
  }
  Window* w = child(input.window);
  if (input.msg == WM_BUTTON1DOWN) {
    buttonDown_ = 0;
    if (w == nullptr || w->windowClass == WindowClass::Plain) return;
    giveFocus(input.window);
    if (w->windowClass == WindowClass::Button) buttonDown_ = input.window;
  } else if (input.msg == WM_BUTTON1UP) {
    const HWND down = std::exchange(buttonDown_, 0);
    if (down != 0 && down == input.window) press(down);
  }
}

void DesktopBackend::keyAtControl(HWND focus, uint32_t flags, uint32_t character,
                                  uint32_t virtualKey) {
  Window& w = *child(focus);
  if ((flags & KC_VIRTUALKEY) != 0) {
    // A virtual key decides; the character half of its message is the same
    // byte and types nothing.
    switch (virtualKey) {
      case VK_TAB:
        moveTabFocus(focus, (flags & KC_SHIFT) != 0);
        return;
      case VK_BACKTAB:
        moveTabFocus(focus, true);
        return;
      case VK_BACKSPACE:
        if (w.windowClass == WindowClass::Entry) eraseLastCharacter(w.text);
        return;
      case VK_ENTER:
      case VK_NEWLINE:
        if (w.windowClass == WindowClass::Button) press(focus);
        return;
      case VK_SPACE:
        if (w.windowClass == WindowClass::Button) press(focus);
        if (w.windowClass == WindowClass::Entry && (flags & (KC_CTRL | KC_ALT)) == 0) {
          w.text += ' ';
        }
        return;
      default:
        return;
    }
  }
  if (w.windowClass != WindowClass::Entry || (flags & KC_CHAR) == 0) return;
  // Control and alt combinations are accelerators, control characters type
  // nothing.
  if ((flags & (KC_CTRL | KC_ALT)) != 0 || character < 0x20 || character == 0x7F ||
      character > 0xFF) {
    return;
  }
  w.text += static_cast<char>(character);
}

void DesktopBackend::moveTabFocus(HWND from, bool backwards) {
  // The dialog is the focus window's top-level window.
  HWND top = from;
  for (Window* w = child(top); w != nullptr && w->parent != HWND_DESKTOP; w = child(top)) {
    top = w->parent;
  }
  if (child(top) == nullptr || !visible(top)) return;

  // The visible windows of the dialog in depth-first order, and where the
  // focus stands among them.
  std::vector<HWND> order;
  std::vector<HWND> pending{top};
  while (!pending.empty()) {
    const HWND h = pending.back();
    pending.pop_back();
    Window* w = child(h);
    if (w == nullptr || !shownItself(h, *w)) continue;
    order.push_back(h);
    const std::vector<HWND> kids = presentChildren(*w);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(*it);
  }
  size_t at = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == from) at = i;
  }
  const size_t n = order.size();
  for (size_t step = 1; step <= n; ++step) {
    const size_t i = backwards ? (at + n - step) % n : (at + step) % n;
    if (child(order[i])->tabStop) {
      giveFocus(order[i]);
      return;
    }
  }
}

}  // namespace os2::sim
