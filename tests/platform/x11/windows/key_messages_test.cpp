// X key events as PM character messages, without a display: the cases a
// display cannot easily make (UTF-8 text, repeats, lone keys, keys no table
// names) and the mouse parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/x11_events.h"

namespace {

using namespace os2;
using os2::x11::KeyFacts;
using os2::x11::keyMessages;

uint16_t flagsOf(const x11::PmMessage& m) { return static_cast<uint16_t>(m.mp1 & 0xFFFF); }
uint8_t scanOf(const x11::PmMessage& m) { return static_cast<uint8_t>(m.mp1 >> 24); }
uint16_t charOf(const x11::PmMessage& m) { return static_cast<uint16_t>(m.mp2 & 0xFFFF); }
uint16_t vkOf(const x11::PmMessage& m) { return static_cast<uint16_t>(m.mp2 >> 16); }

TEST(KeyMessages, TextOfSeveralBytesIsOnePressPerByteWithTheKeysFlags) {
  KeyFacts k;
  k.keysym = 0xE9;  // eacute, on a key bound for the playback (keycode 200)
  k.keycode = 200;
  k.text = "\xC3\xA9";
  const std::vector<x11::PmMessage> m = keyMessages(k);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(charOf(m[0]), 0xC3);
  EXPECT_EQ(charOf(m[1]), 0xA9);
  // No row names the key and its keycode is outside the PC block: no scan code.
  EXPECT_EQ(flagsOf(m[0]), KC_CHAR);
  EXPECT_EQ(flagsOf(m[1]), KC_CHAR);

  k.release = true;
  const std::vector<x11::PmMessage> up = keyMessages(k);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(flagsOf(up[0]), KC_KEYUP);  // a release carries one byte at most
}

TEST(KeyMessages, RepeatsAndLoneKeys) {
  KeyFacts k;
  k.keysym = 'x';
  k.keycode = 53;  // PC scan 0x2D
  k.text = "x";
  k.repeat = true;
  EXPECT_EQ(flagsOf(keyMessages(k)[0]), KC_CHAR | KC_SCANCODE | KC_PREVDOWN);
  k.repeat = false;
  k.release = true;
  k.lone = true;
  const x11::PmMessage up = keyMessages(k)[0];
  EXPECT_EQ(flagsOf(up), KC_CHAR | KC_SCANCODE | KC_KEYUP | KC_LONEKEY);
  EXPECT_EQ(scanOf(up), 0x2D);
  EXPECT_EQ(charOf(up), 'x');
}

TEST(KeyMessages, ModifiersComeFromTheCoreState) {
  struct Case {
    uint16_t state;
    uint16_t flags;
  } cases[] = {{0x01, KC_SHIFT},
               {0x04, KC_CTRL},
               {0x08, KC_ALT},
               {0x0D, KC_SHIFT | KC_CTRL | KC_ALT},
               {0x02, 0} /* Caps Lock */,
               {0x10, 0} /* Num Lock */};
  for (const Case& c : cases) {
    KeyFacts k;
    k.keysym = 0xFFBE;  // F1
    k.keycode = 67;
    k.state = c.state;
    EXPECT_EQ(flagsOf(keyMessages(k)[0]), KC_VIRTUALKEY | KC_SCANCODE | c.flags) << c.state;
  }
}

TEST(KeyMessages, TheKeypadsEnterIsVkEnterAndAKeyPmCannotNameIsDropped) {
  KeyFacts k;
  k.keysym = 0xFF8D;  // KP_Enter
  k.keycode = 104;
  const std::vector<x11::PmMessage> enter = keyMessages(k);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(vkOf(enter[0]), VK_ENTER);
  EXPECT_EQ(charOf(enter[0]), 0x0D);

  KeyFacts none;
  none.keysym = 0x1008FF11;  // XF86AudioLowerVolume: no text, no row, keycode past the block
  none.keycode = 122;
  EXPECT_TRUE(keyMessages(none).empty());
}

TEST(ButtonMessages, PmButtonTwoIsTheRightButtonAndTheWheelIsNone) {
  EXPECT_EQ(x11::buttonMessage(1, true, false), WM_BUTTON1DOWN);
  EXPECT_EQ(x11::buttonMessage(1, false, false), WM_BUTTON1UP);
  EXPECT_EQ(x11::buttonMessage(1, true, true), WM_BUTTON1DBLCLK);
  EXPECT_EQ(x11::buttonMessage(3, true, false), WM_BUTTON2DOWN);
  EXPECT_EQ(x11::buttonMessage(2, true, false), 0x0077u);  // WM_BUTTON3DOWN
  EXPECT_EQ(x11::buttonMessage(4, true, false), 0u);
  // Points are two 16-bit halves; modifiers ride in mp2's high half.
  EXPECT_EQ(x11::pointParam(-1, 2), 0x0002FFFFu);
  EXPECT_EQ(x11::mouseFlags(0x05), MPARAM{KC_SHIFT | KC_CTRL} << 16);
}

}  // namespace
