// Dialog controls of the in-memory desktop taking played input as PM's do:
// entry fields collect characters, tab and backtab walk the tab stops, push
// buttons are pressed by a click, enter or space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::sim::Desktop;
using os2::sim::EntryText;
using os2::sim::Event;
using os2::sim::WindowClass;
using os2::sim::WindowSpec;

// PM's virtual keys, and the flags the package plays a named key with.
constexpr uint32_t VK_BACKSPACE = 0x05, VK_TAB = 0x06, VK_BACKTAB = 0x07, VK_NEWLINE = 0x08,
                   VK_SPACE = 0x10, VK_ENTER = 0x1E;
constexpr uint32_t kNamedKey = KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE;

std::vector<QMSG>* gMessages = nullptr;
size_t gNext = 0;
HMQ gReplyQueue = 0;

// Plays the messages one after the other without delay.
uint32_t playAll(HAB, bool skip, QMSG* qmsg) {
  if (skip) {
    if (++gNext >= gMessages->size()) WinPostQueueMsg(gReplyQueue, WM_QUIT, 0, 0);
    return 0;
  }
  const uint32_t now = qmsg->time;
  *qmsg = gNext < gMessages->size() ? (*gMessages)[gNext] : QMSG{};
  qmsg->time = now;
  return 0;
}

QMSG message(uint32_t msg, uint32_t mp1, uint32_t mp2 = 0) {
  QMSG m{};
  m.msg = msg;
  m.mp1 = mp1;
  m.mp2 = mp2;
  return m;
}

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    desktop.install();
    hab = WinInitialize(0);
    gReplyQueue = WinCreateMsgQueue(hab, 0);
    // dialog (0,0 400x300): label, user, a hidden entry, group > pass, ok,
    // cancel (no tab stop); and another top-level window with an entry.
    dialog = make(HWND_DESKTOP, "dialog", WindowClass::Plain, false, 0, 0, 400, 300);
    label = make(dialog, "label", WindowClass::Plain, false, 10, 260, 100, 20);
    user = make(dialog, "user", WindowClass::Entry, true, 10, 230, 200, 20);
    const HWND hidden = make(dialog, "hidden", WindowClass::Entry, true, 10, 200, 200, 20);
    desktop.setVisible(hidden, false);
    const HWND group = make(dialog, "group", WindowClass::Plain, false, 0, 100, 400, 90);
    pass = make(group, "pass", WindowClass::Entry, true, 10, 10, 200, 20, "old");
    ok = make(dialog, "ok", WindowClass::Button, true, 10, 10, 80, 30);
    cancel = make(dialog, "cancel", WindowClass::Button, false, 100, 10, 80, 30);
    const HWND other = make(HWND_DESKTOP, "other", WindowClass::Plain, false, 500, 0, 200, 200);
    make(other, "elsewhere", WindowClass::Entry, true, 10, 10, 100, 20);
  }
  ~DialogTest() override { gMessages = nullptr; }

  HWND make(HWND parent, const std::string& name, WindowClass cls, bool tabStop, int32_t x,
            int32_t y, int32_t w, int32_t h, const std::string& text = "") {
    WindowSpec s;
    s.name = name;
    s.text = text;
    s.windowClass = cls;
    s.tabStop = tabStop;
    s.x = x, s.y = y, s.width = w, s.height = h;
    return desktop.createWindow(parent, s);
  }

  // Press and release, as the package plays a key.
  void key(uint32_t flags, uint32_t byte) {
    const uint32_t mp2 =
        ((flags & KC_CHAR) ? byte : 0) | ((flags & KC_VIRTUALKEY) ? byte << 16 : 0);
    messages.push_back(message(WM_CHAR, 0x01000000 | flags, mp2));
    messages.push_back(message(WM_CHAR, 0x01000000 | flags | KC_KEYUP, mp2));
  }
  void type(const std::string& text) {
    for (unsigned char c : text) key(KC_CHAR, c);
  }
  void click(int32_t x, int32_t y, bool releaseElsewhere = false) {
    const uint32_t at = static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16);
    messages.push_back(message(WM_MOUSEMOVE, at));
    messages.push_back(message(WM_BUTTON1DOWN, at));
    if (releaseElsewhere) messages.push_back(message(WM_MOUSEMOVE, 399u | (299u << 16)));
    messages.push_back(message(WM_BUTTON1UP, at));
  }

  void play() {
    gMessages = &messages;
    gNext = 0;
    ASSERT_TRUE(WinSetHook(hab, 0, HK_JOURNALPLAYBACK, playAll, 0));
    QMSG q{};
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    EXPECT_TRUE(WinReleaseHook(hab, 0, HK_JOURNALPLAYBACK, playAll, 0));
    messages.clear();
  }

  // The names of the windows of the events of one kind, in order.
  std::vector<std::string> seen(Event::Kind kind) {
    std::vector<std::string> out;
    for (const Event& e : desktop.events()) {
      if (e.kind == kind) out.push_back(desktop.windowName(e.window));
    }
    return out;
  }

  Desktop desktop;
  HAB hab = 0;
  HWND dialog = 0, label = 0, user = 0, pass = 0, ok = 0, cancel = 0;
  std::vector<QMSG> messages;
};

using Names = std::vector<std::string>;

TEST_F(DialogTest, EntryFieldsCollectWhatIsTypedIntoThem) {
  WinSetFocus(HWND_DESKTOP, user);
  type("anx");
  key(kNamedKey, VK_BACKSPACE);
  type("na");
  key(KC_CHAR | KC_CTRL, 's');  // an accelerator, not a character
  key(KC_CHAR | KC_ALT, 'f');
  type("\x1e\t");  // control characters type nothing
  key(kNamedKey, VK_SPACE);
  type("\xc3\xa9");  // é, two bytes, taken back whole by one backspace
  key(kNamedKey, VK_BACKSPACE);
  type("\xc3\xa9!");
  play();
  // The old text of the other field is taken back and typed again: it has not
  // changed, and the label typed at has no text to change.
  WinSetFocus(HWND_DESKTOP, pass);
  for (int i = 0; i < 4; ++i) key(kNamedKey, VK_BACKSPACE);
  type("old");
  WinSetFocus(HWND_DESKTOP, label);
  type("x");
  play();

  const std::vector<EntryText> changed = desktop.changedEntryTexts();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].window, user);
  EXPECT_EQ(changed[0].text, "anna \xc3\xa9!");
  char text[64] = "";
  WinQueryWindowText(user, sizeof text, text);
  EXPECT_STREQ(text, "anna \xc3\xa9!") << "the text is the window's text";
}

TEST_F(DialogTest, TabAndBacktabWalkTheVisibleTabStopsOfTheDialog) {
  WinSetFocus(HWND_DESKTOP, dialog);
  desktop.clearEvents();
  for (int i = 0; i < 4; ++i) key(kNamedKey, VK_TAB);
  key(kNamedKey, VK_BACKTAB);
  key(kNamedKey | KC_SHIFT, VK_TAB);
  key(kNamedKey, VK_BACKTAB);
  key(kNamedKey, VK_BACKTAB);
  play();
  // Depth first, the hidden entry and the button without a tab stop left
  // out, round from the last to the first and back; never into the other
  // top-level window.
  EXPECT_EQ(seen(Event::Kind::Focus),
            (Names{"user", "pass", "ok", "user", "ok", "pass", "user", "ok"}));
  EXPECT_TRUE(desktop.changedEntryTexts().empty()) << "tab types nothing";
}

TEST_F(DialogTest, PushButtonsArePressedByAClickEnterOrSpace) {
  WinSetFocus(HWND_DESKTOP, ok);
  key(kNamedKey, VK_ENTER);
  key(kNamedKey, VK_NEWLINE);
  key(kNamedKey, VK_SPACE);
  key(KC_CHAR, 'x');  // a button takes no text
  play();
  EXPECT_EQ(seen(Event::Kind::Press), (Names{"ok", "ok", "ok"}));

  desktop.clearEvents();
  click(110, 20);                            // cancel: focus, then pressed
  click(20, 20, /*releaseElsewhere=*/true);  // ok: focus, released off it: not pressed
  click(20, 240);                            // an entry field: focus, nothing pressed
  key(kNamedKey, VK_ENTER);                  // enter at an entry field presses nothing
  click(20, 270);                            // the label takes no focus
  play();
  EXPECT_EQ(seen(Event::Kind::Press), (Names{"cancel"}));
  EXPECT_EQ(seen(Event::Kind::Focus), (Names{"cancel", "ok", "user"}));
  EXPECT_EQ(desktop.focus(), user);
}

}  // namespace
