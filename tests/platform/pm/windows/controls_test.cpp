// The built-in controls as an application uses them: an entry field that
// takes characters and tells its owner, a push button that commands its
// owner, a notebook that turns and tells.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

using namespace os2;

namespace {

struct Note {
  uint32_t msg;
  MPARAM mp1, mp2;
  uint32_t pageNew = 0;
  std::string text;  // EN_CHANGE: the entry field's text then
};
std::vector<Note> gNotes;

MRESULT ownerProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROL || msg == WM_COMMAND || msg == WM_CHAR) {
    Note n{msg, mp1, mp2, 0, {}};
    if (msg == WM_CONTROL && (mp1 >> 16) == BKN_PAGESELECTED) {
      n.pageNew = reinterpret_cast<const PAGESELECTNOTIFY*>(mp2)->ulPageIdNew;
    }
    if (msg == WM_CONTROL && (mp1 >> 16) == EN_CHANGE) {
      char text[64] = {};
      WinQueryWindowText(static_cast<HWND>(mp2), sizeof text, text);
      n.text = text;
    }
    gNotes.push_back(n);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MPARAM charMp1(uint16_t flags) { return flags | (1u << 16); }

class Controls : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_TRUE(WinRegisterClass(hab_, "Owner", ownerProc, 0, 0));
    owner_ = WinCreateWindow(HWND_DESKTOP, "Owner", "Owner", WS_VISIBLE, 0, 0, 300, 200, 0,
                             HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(owner_, 0u);
    gNotes.clear();
  }
  void TearDown() override {
    WinDestroyWindow(owner_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    desktop_.uninstall();
  }
  HWND control(const char* cls, uint32_t style, uint32_t id, const char* text = "") {
    return WinCreateWindow(owner_, cls, text, style | WS_VISIBLE, 10, 10, 100, 30, owner_, HWND_TOP,
                           id, nullptr, nullptr);
  }
  std::string text(HWND h) {
    char b[64];
    WinQueryWindowText(h, sizeof b, b);
    return b;
  }
  void pump() {
    QMSG q{};
    while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
  }
  sim::Desktop desktop_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND owner_ = 0;
};

TEST_F(Controls, EntryFieldTakesCharactersAndTellsItsOwner) {
  const HWND entry = control(WC_ENTRYFIELD, 0, 101, "ab");
  struct Key {
    uint16_t flags;
    uint16_t ch, vk;
    const char* after;
    bool changed;   // EN_CHANGE to the owner
    bool passedOn;  // the WM_CHAR reached the owner
  };
  const std::vector<Key> keys = {
      {KC_CHAR, 'c', 0, "abc", true, false},
      {KC_CHAR | KC_KEYUP, 'c', 0, "abc", false, true},
      {KC_CHAR | KC_CTRL, 's', 0, "abc", false, true},
      {KC_VIRTUALKEY | KC_CHAR, ' ', VK_SPACE, "abc ", true, false},
      {KC_VIRTUALKEY, 0, VK_BACKSPACE, "abc", true, false},
      {KC_VIRTUALKEY, 0, 0x20 /* VK_F1 */, "abc", false, true},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.after);
    gNotes.clear();
    WinSendMsg(entry, WM_CHAR, charMp1(k.flags), k.ch | (uint32_t{k.vk} << 16));
    EXPECT_EQ(text(entry), k.after);
    bool changed = false, passed = false;
    for (const Note& n : gNotes) {
      changed |= n.msg == WM_CONTROL && n.mp1 == (101u | (uint32_t{EN_CHANGE} << 16));
      passed |= n.msg == WM_CHAR;
    }
    EXPECT_EQ(changed, k.changed);
    EXPECT_EQ(passed, k.passedOn);
  }
  gNotes.clear();
  WinSetWindowText(entry, "new");
  ASSERT_EQ(gNotes.size(), 1u);
  EXPECT_EQ(gNotes[0].mp1 >> 16, EN_CHANGE);
  char cls[8];
  EXPECT_EQ(WinQueryClassName(entry, sizeof cls, cls), 2);
  EXPECT_STREQ(cls, "#6");
}

TEST_F(Controls, EntryFieldTakesACharacterWholeInAUtf8Locale) {
  // Text is typed one byte per WM_CHAR press: in a UTF-8 locale a character
  // of several bytes is one change, and no reported text holds part of one.
  struct Case {
    const char* locale;
    const char* name;
    std::string bytes;                 // pressed one by one after "A"
    std::vector<std::string> changes;  // the text at each EN_CHANGE
  };
  const Case cases[] = {
      {"C.UTF-8", "two bytes", "\xC3\xA9", {"A\xC3\xA9"}},
      {"C.UTF-8",
       "three and four bytes",
       "\xE2\x82\xAC\xF0\x9F\x98\x80",
       {"A\xE2\x82\xAC", "A\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      {"C.UTF-8", "cut short by ASCII", "\xC3z", {"Az"}},
      {"C.UTF-8", "cut short by a lead byte", "\xE2\xC3\xA9", {"A\xC3\xA9"}},
      {"C.UTF-8", "stray continuation", "\xA9", {}},
      {"C.UTF-8", "overlong", "\xC0\xAF\xE0\x80\xAF", {}},
      {"C.UTF-8", "surrogate", "\xED\xA0\x80", {}},
      {"C.UTF-8", "past U+10FFFF", "\xF4\x90\x80\x80", {}},
      // Elsewhere each byte is a character of its own (Latin-1).
      {"C", "two bytes", "\xC3\xA9", {"A\xC3", "A\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.name);
    vrntest::ScopedEnv locale("LC_ALL", c.locale);
    const HWND entry = control(WC_ENTRYFIELD, 0, 101, "A");
    gNotes.clear();
    for (char b : c.bytes) {
      WinSendMsg(entry, WM_CHAR, charMp1(KC_CHAR), static_cast<unsigned char>(b));
      WinSendMsg(entry, WM_CHAR, charMp1(KC_CHAR | KC_KEYUP), static_cast<unsigned char>(b));
    }
    std::vector<std::string> changes;
    for (const Note& n : gNotes) {
      if (n.msg == WM_CONTROL && (n.mp1 >> 16) == EN_CHANGE) changes.push_back(n.text);
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(text(entry), c.changes.empty() ? "A" : c.changes.back());
    WinDestroyWindow(entry);
  }
}

TEST_F(Controls, PushButtonCommandsItsOwnerOnKeysAndClicks) {
  const HWND button = control(WC_BUTTON, BS_PUSHBUTTON, 1001, "Save");
  struct Case {
    const char* what;
    uint32_t msg;
    MPARAM mp1, mp2;
    bool pressed;
  };
  const MPARAM inside = 5 | (5u << 16), outside = 500 | (5u << 16);
  const std::vector<std::vector<Case>> sequences = {
      {{"space", WM_CHAR, charMp1(KC_VIRTUALKEY), uint32_t{VK_SPACE} << 16, true}},
      {{"enter", WM_CHAR, charMp1(KC_VIRTUALKEY), uint32_t{VK_ENTER} << 16, true}},
      {{"space released", WM_CHAR, charMp1(KC_VIRTUALKEY | KC_KEYUP), uint32_t{VK_SPACE} << 16,
        false}},
      {{"down", WM_BUTTON1DOWN, inside, 0, false}, {"up inside", WM_BUTTON1UP, inside, 0, true}},
      {{"down", WM_BUTTON1DOWN, inside, 0, false}, {"up outside", WM_BUTTON1UP, outside, 0, false}},
      {{"up without down", WM_BUTTON1UP, inside, 0, false}},
      {{"BM_CLICK", BM_CLICK, 0, 0, true}},
  };
  for (const auto& seq : sequences) {
    for (const Case& c : seq) {
      SCOPED_TRACE(c.what);
      gNotes.clear();
      WinSendMsg(button, c.msg, c.mp1, c.mp2);
      auto commands = [] {
        int n = 0;
        for (const Note& note : gNotes) {
          n += note.msg == WM_COMMAND && note.mp1 == 1001 &&
               (note.mp2 & 0xFFFF) == CMDSRC_PUSHBUTTON;
        }
        return n;
      };
      EXPECT_EQ(commands(), 0) << "WM_COMMAND is posted, not sent";
      pump();
      EXPECT_EQ(commands(), c.pressed ? 1 : 0);
    }
  }
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), button) << "button 1 gave it the focus";
}

TEST_F(Controls, NotebookInsertsTurnsAndTells) {
  const HWND book = control(WC_NOTEBOOK, 0, 200);
  const HWND p1 = control(WC_STATIC, 0, 201);
  const HWND p2 = control(WC_STATIC, 0, 202);
  const auto first = WinSendMsg(book, BKM_INSERTPAGE, 0, uint32_t{BKA_LAST} << 16);
  const auto second = WinSendMsg(book, BKM_INSERTPAGE, first, uint32_t{BKA_NEXT} << 16);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, first);
  EXPECT_EQ(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, first, p1), 1u);
  EXPECT_EQ(WinSendMsg(book, BKM_SETPAGEWINDOWHWND, second, p2), 1u);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGECOUNT, 0, BKA_END), 2u);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, 0, BKA_FIRST), first);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, first, BKA_NEXT), second);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, second, BKA_NEXT), 0u);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, 999, BKA_NEXT), BOOKERR_INVALID_PARAMETERS);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, second, 0), p2);
  EXPECT_TRUE(WinIsWindowVisible(p1));
  EXPECT_FALSE(WinIsWindowVisible(p2)) << "only the top page shows";

  gNotes.clear();
  EXPECT_EQ(WinSendMsg(book, BKM_TURNTOPAGE, second, 0), 1u);
  EXPECT_TRUE(WinIsWindowVisible(p2));
  EXPECT_FALSE(WinIsWindowVisible(p1));
  ASSERT_EQ(gNotes.size(), 1u);
  EXPECT_EQ(gNotes[0].mp1, 200u | (uint32_t{BKN_PAGESELECTED} << 16));
  EXPECT_EQ(gNotes[0].pageNew, second);
  EXPECT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, 0, BKA_TOP), second);
  EXPECT_EQ(WinSendMsg(book, BKM_TURNTOPAGE, 999, 0), 0u);
}

}  // namespace
