// The parts of played input that need no display: what each message asks
// for, UTF-8 put back together, the coordinate flip, the virtual-key table
// against the key names, the chords a real xkbcommon keymap gives, and the
// playback guard's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/display_guard.h"
#include "platform/pm/input_actions.h"
#include "platform/pm/key_names.h"
#include "platform/pm/utf8_assembler.h"
#include "platform/pm/virtual_keys.h"
#include "platform/x11/key_mapper.h"
#include "script/input_playback.h"
#include "vrnuser/platform/win.h"

namespace {

using os2::KC_ALT;
using os2::KC_CHAR;
using os2::KC_CTRL;
using os2::KC_KEYUP;
using os2::KC_LONEKEY;
using os2::KC_SCANCODE;
using os2::KC_SHIFT;
using os2::KC_VIRTUALKEY;
using os2::pm::DisplayGuard;
using os2::pm::GuardRecord;
using os2::pm::KeyAction;
using os2::pm::KeyMessageDecoder;
using os2::pm::PointerAction;
using os2::pm::Utf8Assembler;
using os2::x11::Chord;
using os2::x11::KeyboardState;
using os2::x11::KeyLayout;

// --- Every key name's virtual key has a row ------------------------------------

constexpr bool everyVirtualKeyHasARow() {
  using os2::pm::kFirstVirtualKey;
  using os2::pm::kLastVirtualKey;
  // Every name is looked up while the compiler runs, so a gap between the two tables stops the
  // build and needs no test run.
  for (const os2::pm::KeyName& row : os2::pm::keyNameTable) {
    // Names that announce no virtual key have no row to find.
    if (!(row.flags & KC_VIRTUALKEY)) continue;
    // The range test has to come before the indexing below: a row is found by its distance from
    // kFirstVirtualKey, and a constant expression may not read outside an array.
    if (row.virtualKey < kFirstVirtualKey || row.virtualKey > kLastVirtualKey) return false;
    const os2::pm::VirtualKeyRow& vk = os2::pm::kVirtualKeys[row.virtualKey - kFirstVirtualKey];
    // Comparing the row's own code with the one asked for catches a row that is missing or out of
    // order, since one lost row would shift each later one down by one place.
    if (vk.virtualKey != row.virtualKey) return false;
    // Only "enddrag" is neither a key nor a button on X.
    if (vk.keysym == 0 && vk.button == 0 && row.name != "enddrag") return false;
  }
  return true;
}
// A new key name with a virtual key needs a row whose keysym or button is not 0, or this line no
// longer compiles.
static_assert(everyVirtualKeyHasARow(), "every key name's virtual key plays as something on X");

// --- Messages to key actions ---------------------------------------------------

// A WM_CHAR's parameters as the player builds them: repeat count 1, no scan
// code, the byte in whichever halves the flags announce.
struct CharMessage {
  // mp1 holds the flags in its low half and the repeat count from bit 16 up; mp2 holds the
  // character in its low half and the virtual key in its high half.
  uint32_t mp1, mp2;
};
// For example, played(KC_CHAR | KC_VIRTUALKEY, 'a') gives 0x00610061 as mp2, and
// played(KC_VIRTUALKEY, 0x01) gives 0x00010000. With neither flag the byte is dropped and mp2 is
// 0.
constexpr CharMessage played(uint16_t flags, uint8_t byte) {
  return {static_cast<uint32_t>(flags) | (1u << 16),
          ((flags & KC_CHAR) ? byte : 0u) | ((flags & KC_VIRTUALKEY) ? uint32_t{byte} << 16 : 0u)};
}

// The action a case expects for a key. text is true where the key stands for a character and false
// for a named key such as Return, even when that key came from a control character in a text.
KeyAction key(uint32_t keysym, uint16_t modifiers, bool text, bool press = true) {
  KeyAction a;
  a.kind = KeyAction::Kind::Key;
  a.press = press;
  a.keysym = keysym;
  a.modifiers = modifiers;
  a.text = text;
  return a;
}
// The number is X's, not PM's: the cases below expect PM's second button as 3 and its third as 2.
KeyAction button(uint8_t b, bool press = true) {
  KeyAction a;
  a.kind = KeyAction::Kind::Button;
  a.press = press;
  a.button = b;
  return a;
}

struct DecodeCase {
  const char* what;
  CharMessage message;
  // A default KeyAction{} means that the message plays nothing.
  KeyAction expected;
};

// Each row feeds one message to a decoder and compares the whole action. The table also fixes
// which half wins when both are announced: the virtual key if PM names it, otherwise the
// character.
TEST(KeyActions, OneMessageEach) {
  const DecodeCase cases[] = {
      {"ctrl-s", played(KC_CHAR | KC_SCANCODE | KC_CTRL, 's'), key('s', KC_CTRL, true)},
      {"A (the player adds Shift)", played(KC_CHAR | KC_SHIFT, 'A'), key('A', KC_SHIFT, true)},
      {"release of A", played(KC_CHAR | KC_SHIFT | KC_KEYUP, 'A'), key('A', KC_SHIFT, true, false)},
      {"a, a lone key", played(KC_CHAR | KC_LONEKEY, 'a'), key('a', 0, true)},
      // VORNA_KEY plays a key with a virtual key by that code in both halves.
      {"enter", played(0x0007, 0x1E), key(XKB_KEY_Return, 0, false)},
      {"tab", played(0x0007, 0x06), key(XKB_KEY_Tab, 0, false)},
      {"backtab", played(0x000E, 0x07), key(XKB_KEY_ISO_Left_Tab, KC_SHIFT, false)},
      {"f1", played(0x0006, 0x20), key(XKB_KEY_F1, 0, false)},
      {"up-f24", played(0x8046, 0x37), key(XKB_KEY_F24, 0, false, false)},
      {"alt-ctrl-delete", played(0x0036, 0x1B), key(XKB_KEY_Delete, KC_CTRL | KC_ALT, false)},
      {"l_shift carries its own Shift", played(0x000E, 0x09),
       key(XKB_KEY_Shift_L, KC_SHIFT, false)},
      {"r_ctrl is the left one", played(0x0016, 0x0A), key(XKB_KEY_Control_L, KC_CTRL, false)},
      {"pa1", played(0x0006, 0x3B), key(XKB_KEY_3270_PA1, 0, false)},
      // Character and virtual key in one message: the virtual key is played.
      {"q with VK_ESC",
       {KC_CHAR | KC_VIRTUALKEY, 'q' | (0x0Fu << 16)},
       key(XKB_KEY_Escape, 0, false)},
      // A code PM does not name yields to the character.
      {"a text byte as both halves", played(KC_CHAR | KC_VIRTUALKEY, 'a'), key('a', 0, true)},
      {"enddrag", played(KC_VIRTUALKEY, 0x38), KeyAction{}},
      {"enddrag's byte as a character", played(KC_CHAR | KC_VIRTUALKEY, 0x38), key('8', 0, true)},
      {"button1", played(KC_VIRTUALKEY, 0x01), button(1)},
      {"button2 is the right button", played(KC_VIRTUALKEY, 0x02), button(3)},
      {"up-button3", played(KC_VIRTUALKEY | KC_KEYUP, 0x03), button(2, false)},
      // Control characters of a text.
      {"CR", played(KC_CHAR, 0x0D), key(XKB_KEY_Return, 0, false)},
      {"LF", played(KC_CHAR, 0x0A), key(XKB_KEY_Return, 0, false)},
      {"BS", played(KC_CHAR, 0x08), key(XKB_KEY_BackSpace, 0, false)},
      {"ESC", played(KC_CHAR, 0x1B), key(XKB_KEY_Escape, 0, false)},
      {"DEL", played(KC_CHAR, 0x7F), key(XKB_KEY_Delete, 0, false)},
      {"^A", played(KC_CHAR, 0x01), key('a', KC_CTRL, true)},
      {"^_", played(KC_CHAR, 0x1F), key('_', KC_CTRL, true)},
      {"a code point above 0xFF", {KC_CHAR, 0x20AC}, key(0x010020AC, 0, true)},
      {"neither half announced", played(KC_SCANCODE | KC_SHIFT, 'x'), KeyAction{}},
  };
  for (const DecodeCase& c : cases) {
    // A decoder carries unfinished UTF-8 sequences from one message to the next, so each case gets
    // a fresh one. That "release of A" still gives a release here shows that an ASCII release
    // needs no press seen before it, unlike the release of a continuation byte.
    KeyMessageDecoder decoder(true);
    EXPECT_EQ(decoder.decode(c.message.mp1, c.message.mp2), c.expected) << c.what;
  }
}

// The constructor's argument says whether text bytes are UTF-8. Without it each byte is a whole
// character, and its value is already the Latin-1 keysym.
TEST(KeyActions, BytesAboveAsciiAreLatin1OutsideUtf8) {
  KeyMessageDecoder latin1(false);
  EXPECT_EQ(latin1.decode(KC_CHAR, 0xE9), key(0xE9, 0, true));
  EXPECT_EQ(latin1.decode(KC_CHAR | KC_KEYUP, 0xE9), key(0xE9, 0, true, false));
  // This byte is the one where ISO 8859-15 puts the euro, so it tells the two codesets apart.
  EXPECT_EQ(latin1.decode(KC_CHAR, 0xA4), key(0xA4, 0, true));  // currency sign, not €

  // The same bytes in a UTF-8 text: only the whole character plays.
  KeyMessageDecoder utf8(true);
  // 0xC3 opens a two-byte sequence. Neither its press nor its release may reach the display,
  // because no character is known yet.
  EXPECT_EQ(utf8.decode(KC_CHAR, 0xC3), KeyAction{});
  EXPECT_EQ(utf8.decode(KC_CHAR | KC_KEYUP, 0xC3), KeyAction{});
  // The last byte completes the character: the low five bits of 0xC3 give 0x03 << 6 = 0xC0, the
  // low six of 0xA9 give 0x29, together 0xE9.
  EXPECT_EQ(utf8.decode(KC_CHAR, 0xA9), key(0xE9, 0, true));
  // The release has to name the same character as the press. The byte 0xA9 alone does not say
  // which one that was, so the decoder must remember what it ended.
  EXPECT_EQ(utf8.decode(KC_CHAR | KC_KEYUP, 0xA9), key(0xE9, 0, true, false));
}

// The player's own messages for a text, decoded in order: one press and one
// release per character.
TEST(KeyActions, ThePlayersMessagesForAUtf8Text) {
  // The player's state is reached through a pointer and written directly, which puts a text in
  // place without running a script.
  vrn::script::PlaybackState* state = vrn::script::playbackState();
  ASSERT_NE(state, nullptr);
  const char text[] = "H\xC3\xA9\xE2\x82\xAC!";  // H é € !
  // sizeof counts the terminating zero, so the copy in keyText ends as a C string.
  std::memcpy(state->keyText, text, sizeof text);
  // Only KC_CHAR is set, so the KC_SHIFT expected with H below is the player's own addition. The
  // index and phase are put back to 0 so that the text plays from its beginning.
  state->keyFlags = KC_CHAR;
  state->keyIndex = 0;
  state->keyPhase = 0;

  KeyMessageDecoder decoder(true);
  std::vector<KeyAction> actions;
  os2::QMSG m{};
  testing::internal::CaptureStdout();  // the player's trace lines
  // m is filled anew on each turn until the player reports that no key message is left.
  while (vrn::script::nextKeyMessage(m)) {
    ASSERT_EQ(m.msg, os2::WM_CHAR);
    const KeyAction a = decoder.decode(m.mp1, m.mp2);
    // Messages for bytes that complete nothing decode to None and are left out. The seven bytes of
    // the text must come to eight actions, a press and a release for each of its four characters.
    if (a.kind != KeyAction::Kind::None) actions.push_back(a);
  }
  testing::internal::GetCapturedStdout();

  const std::vector<KeyAction> expected = {
      key('H', KC_SHIFT, true), key('H', KC_SHIFT, true, false),  // H
      key(0xE9, 0, true),       key(0xE9, 0, true, false),        // é
      key(0x010020AC, 0, true), key(0x010020AC, 0, true, false),  // €
      key('!', 0, true),        key('!', 0, true, false),         // !
  };
  // Comparing the whole list also checks the order: each character must be released before the
  // next one is pressed.
  EXPECT_EQ(actions, expected);
}

// --- UTF-8 put back together -------------------------------------------------------

struct Step {
  // True for a press of the byte, false for its release.
  bool press;
  uint8_t byte;
  // Signed, so that -1 can stand apart from every code point; the highest, 0x10FFFF, still fits.
  int32_t gives;  // the code point that comes out, -1 for nothing
};
// P is a press and R a release. A step written without a second argument expects that nothing
// comes out.
constexpr Step P(uint8_t b, int32_t gives = -1) { return {true, b, gives}; }
constexpr Step R(uint8_t b, int32_t gives = -1) { return {false, b, gives}; }

struct Utf8Case {
  const char* what;
  std::vector<Step> steps;
};

// Bytes go in one at a time. A character comes out with the press of its last byte and again with
// that byte's release, while malformed input gives nothing instead of a substitute.
TEST(Utf8Assembler, PressesOnTheLastByteAndReleasesWithIt) {
  // The euro shows the arithmetic: 0xE2, 0x82 and 0xAC carry 0x2, 0x02 and 0x2C, so 0x2000 | 0x80
  // | 0x2C = 0x20AC. The malformed rows would otherwise decode to something: C0 AF to 0x2F, a
  // slash; ED A0 80 to the surrogate 0xD800; F4 90 80 80 to 0x110000. In the last row 0xA9 ends
  // two characters that are both held, 0xE9 and 0x20A9, and its releases must give them back
  // latest first.
  const Utf8Case cases[] = {
      {"e acute", {P(0xC3), R(0xC3), P(0xA9, 0xE9), R(0xA9, 0xE9)}},
      {"euro", {P(0xE2), R(0xE2), P(0x82), R(0x82), P(0xAC, 0x20AC), R(0xAC, 0x20AC)}},
      {"four bytes",
       {P(0xF0), R(0xF0), P(0x9F), R(0x9F), P(0x98), R(0x98), P(0x80, 0x1F600), R(0x80, 0x1F600)}},
      {"highest code point", {P(0xF4), P(0x8F), P(0xBF), P(0xBF, 0x10FFFF)}},
      {"ascii between characters",
       {P('a', 'a'), R('a', 'a'), P(0xC3), P(0xA9, 0xE9), R(0xA9, 0xE9), P('b', 'b')}},
      // An ASCII byte cuts a sequence short and is itself; what follows is stray.
      {"ascii inside a sequence", {P(0xC3), P('x', 'x'), R('x', 'x'), P(0xA9), R(0xA9)}},
      // A lead byte cuts the sequence short and begins its own.
      {"lead byte inside a sequence", {P(0xE2), P(0x82), P(0xC3), P(0xA9, 0xE9)}},
      {"stray continuation", {P(0xA9), R(0xA9), P('z', 'z')}},
      {"overlong two bytes", {P(0xC0), P(0xAF), P(0xC1), P(0xBF)}},
      {"overlong three bytes", {P(0xE0), P(0x80), P(0x80)}},
      {"overlong four bytes", {P(0xF0), P(0x8F), P(0xBF), P(0xBF)}},
      {"surrogate", {P(0xED), P(0xA0), P(0x80)}},
      {"above U+10FFFF", {P(0xF4), P(0x90), P(0x80), P(0x80)}},
      {"no lead byte F5..FF", {P(0xF5), P(0x80), P(0xFF), P(0x80)}},
      {"too many continuations", {P(0xC3), P(0xA9, 0xE9), P(0xA9), R(0xA9, 0xE9), R(0xA9)}},
      {"a release that ends nothing", {P(0xC3), R(0xA9), P(0xA9, 0xE9)}},
      {"held twice, let go latest first",
       {P(0xC3), P(0xA9, 0xE9), P(0xE2), P(0x82), P(0xA9, 0x20A9), R(0xA9, 0x20A9), R(0xA9, 0xE9)}},
  };
  for (const Utf8Case& c : cases) {
    // The steps of one case share an assembler, since the later ones depend on what the earlier
    // ones left open or held; the next case starts clean.
    Utf8Assembler a;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const std::optional<char32_t> got = s.press ? a.press(s.byte) : a.release(s.byte);
      // An empty result becomes -1, so that one comparison covers both a wrong character and a
      // character where none was due.
      const int32_t value = got ? static_cast<int32_t>(*got) : -1;
      EXPECT_EQ(value, s.gives) << c.what << ", step " << i;
    }
  }
}

// Code points up to 0xFF are their own keysyms; the higher ones tested here are 0x01000000 plus
// the code point.
TEST(Utf8Assembler, KeysymOfACodePoint) {
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'a'), 0x61u);
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'\u00E9'), 0xE9u);
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'\u00FF'), 0xFFu);
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'\u0100'), 0x01000100u);
  // The euro takes the Unicode form 0x010020AC here, not the older keysym XKB_KEY_EuroSign.
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'\u20AC'), 0x010020ACu);
  EXPECT_EQ(os2::pm::keysymOfCodePoint(U'\U0001F600'), 0x0101F600u);
}

// The codeset comes from the environment, and the process's locale stays.
TEST(Utf8Assembler, CodesetOfTheEnvironmentWithoutSettingTheLocale) {
  // With a null locale setlocale only reports the current one. The name is copied because a later
  // call may overwrite the string it returned.
  const std::string before = setlocale(LC_ALL, nullptr);
  const char* saved = std::getenv("LC_ALL");
  // The value is copied before the first setenv, which may invalidate the pointer from getenv.
  // From then on saved only tells whether the variable was set at all.
  const std::string savedValue = saved != nullptr ? saved : "";

  // LC_ALL outranks LC_CTYPE and LANG, so this one variable settles the codeset whatever else the
  // environment holds.
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_TRUE(os2::pm::environmentCodesetIsUtf8());
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(os2::pm::environmentCodesetIsUtf8());
  // A locale that does not exist must answer no, not fail.
  setenv("LC_ALL", "no_SUCH.locale", 1);
  EXPECT_FALSE(os2::pm::environmentCodesetIsUtf8());
  // The codeset has to be found without switching the process's locale, which other code and
  // threads share.
  EXPECT_EQ(setlocale(LC_ALL, nullptr), before);

  // An unset variable is removed again instead of being left empty, so later tests see the
  // environment as it was.
  if (saved != nullptr) {
    setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// --- Mouse messages and the coordinate flip ---------------------------------------

TEST(PointerActions, PmPointsBecomeRootPoints) {
  struct Case {
    uint32_t msg;
    // The unsigned halves as the message carries them; a negative coordinate is written as its
    // 16-bit pattern.
    uint16_t x, y;
    PointerAction expected;
  };
  using K = PointerAction::Kind;
  // PM counts y from the bottom and X from the top, so the root's y is height - 1 - y: 768 - 1 -
  // 200 = 567. The result is then held to the screen: for y = 800 it would be -33 and becomes 0,
  // and for y = -5 it would be 772 and becomes 767.
  const Case cases[] = {
      {os2::WM_MOUSEMOVE, 100, 200, {K::Move, 0, 100, 567}},
      {os2::WM_MOUSEMOVE, 0, 0, {K::Move, 0, 0, 767}},  // PM's origin: the lower left corner
      {os2::WM_MOUSEMOVE, 1023, 767, {K::Move, 0, 1023, 0}},
      // Off the screen: the nearest edge. The halves are signed, so -5 (0xFFFB)
      // is left of and below the screen, never at its far side.
      {os2::WM_MOUSEMOVE, 5000, 800, {K::Move, 0, 1023, 0}},
      {os2::WM_MOUSEMOVE, 0xFFFB, 0xFFFB, {K::Move, 0, 0, 767}},
      {os2::WM_BUTTON1DOWN, 10, 20, {K::Press, 1, 10, 747}},
      {os2::WM_BUTTON1UP, 10, 20, {K::Release, 1, 10, 747}},
      {os2::WM_BUTTON2DOWN, 10, 20, {K::Press, 3, 10, 747}},  // PM's right button
      {os2::WM_BUTTON2UP, 10, 20, {K::Release, 3, 10, 747}},
      {os2::WM_BUTTON1DBLCLK, 10, 20, {}},  // not input the player sends
      {os2::WM_CHAR, 10, 20, {}},
      {0, 10, 20, {}},  // the message of an exhausted script
  };
  for (const Case& c : cases) {
    os2::QMSG m{};
    m.msg = c.msg;
    // x goes in the low half and y in the high half. y is widened to unsigned first, because
    // 0xFFFB shifted by 16 does not fit a signed int.
    m.mp1 = c.x | (uint32_t{c.y} << 16);
    EXPECT_EQ(os2::pm::pointerActionOf(m, 1024, 768), c.expected) << std::hex << c.msg;
  }
}

// --- Chords from a real keymap ------------------------------------------------------

struct KeymapDeleter {
  // Keymaps are reference counted by libxkbcommon, so the owner gives up its reference instead of
  // deleting the object.
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// Compiles real keymaps without any X server and checks a chord by what it would type, not by
// which keycodes it uses, so the tests do not depend on the numbering of keys.
class Chords : public testing::Test {
 protected:
  // Returns null when the keymap cannot be compiled, for instance where no XKB data is installed;
  // the tests assert on that before using the layout.
  std::unique_ptr<KeyLayout> layoutOf(const char* layout) {
    // The flag keeps the XKB_DEFAULT_* variables of the environment from changing the layout under
    // test.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // The context can go at once, even after a success, because the keymap holds a reference to
    // it.
    xkb_context_unref(context);
    if (!keymap) return nullptr;
    // The local owner drops its reference on return while the tests go on using keymap(), so the
    // KeyLayout has to keep a reference of its own.
    return std::make_unique<KeyLayout>(keymap.get());
  }

  // Turns a modifier's index in the keymap into its mask, the form in which xkb_state and
  // KeyboardState hold modifiers: index 2 becomes 1 << 2 = 4.
  static xkb_mod_mask_t bit(const KeyLayout& l, const char* name) {
    return 1u << xkb_keymap_mod_get_index(l.keymap(), name);
  }

  // What the chord types, as a client with this keymap sees it: the
  // modifier keys and the key pressed on a keyboard in `state`.
  static xkb_keysym_t typed(const KeyLayout& l, const Chord& chord, const KeyboardState& state,
                            xkb_mod_mask_t* heldMods = nullptr) {
    // The modifiers already down count as well as those the chord adds, as they would on a real
    // keyboard.
    xkb_mod_mask_t depressed = state.depressed;
    for (xkb_keycode_t m : chord.modifiers) depressed |= l.modifiersOf(m);
    xkb_state* s = xkb_state_new(l.keymap());
    // Locked modifiers go in apart from the depressed ones, because Caps Lock changes what a key
    // types without being held. No modifier is latched.
    xkb_state_update_mask(s, depressed, 0, state.locked, state.baseLayout, state.latchedLayout,
                          state.lockedLayout);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(s, chord.key);
    xkb_state_unref(s);
    // Only depressed modifiers are reported. Caps Lock or Num Lock in state.locked does not show
    // up here.
    if (heldMods != nullptr) *heldMods = depressed;
    return sym;
  }
};

TEST_F(Chords, CharactersComeOutAsThemselvesWhateverCapsLock) {
  std::unique_ptr<KeyLayout> us = layoutOf("us");
  ASSERT_NE(us, nullptr) << "no keymap for evdev/pc105/us";
  const xkb_mod_mask_t shift = bit(*us, XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t caps = bit(*us, XKB_MOD_NAME_CAPS);
  const xkb_mod_mask_t num = bit(*us, XKB_MOD_NAME_NUM);

  struct Case {
    uint32_t keysym;
    uint16_t flags;
    xkb_mod_mask_t locked;
    // Kept apart from the flags, since the two can differ: the chord must produce the character,
    // and the Shift flag alone does not decide how.
    bool shiftHeld;  // whether the chord holds Shift
  };
  // On this layout Caps Lock turns a plain "a" key into "A", so "a" needs Shift while "A" needs
  // none. It leaves the digits alone, so "1" stays plain even with Num Lock on too.
  const Case cases[] = {
      {'a', 0, 0, false},        {'A', KC_SHIFT, 0, true},
      {'a', 0, caps, true},      {'A', KC_SHIFT, caps, false},  // Caps Lock: Shift inverted
      {'a', KC_SHIFT, 0, false},  // a Shift flag does not make "A" of "a"
      {'1', KC_SHIFT, 0, false},  // nor "!" of "1"
      {'!', 0, caps, true},      {'1', 0, caps | num, false},
      {' ', KC_SHIFT, 0, true},  // where Shift changes nothing it stays
      {'@', 0, num, true},       {'~', 0, caps, true},
  };
  for (const Case& c : cases) {
    KeyboardState state;
    state.locked = c.locked;
    const std::optional<Chord> chord = us->chordFor(c.keysym, c.flags, true, state);
    // The chord is dereferenced below, so a missing one ends the test here.
    ASSERT_TRUE(chord) << std::hex << c.keysym;
    xkb_mod_mask_t held = 0;
    EXPECT_EQ(typed(*us, *chord, state, &held), c.keysym) << std::hex << c.keysym;
    EXPECT_EQ((held & shift) != 0, c.shiftHeld) << std::hex << c.keysym;
    // A plain character may cost Shift and nothing more.
    EXPECT_LE(chord->modifiers.size(), 1u) << std::hex << c.keysym;
  }
}

TEST_F(Chords, TheFlagsModifiersAreHeldOnce) {
  std::unique_ptr<KeyLayout> us = layoutOf("us");
  ASSERT_NE(us, nullptr);
  const xkb_mod_mask_t shift = bit(*us, XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t ctrl = bit(*us, XKB_MOD_NAME_CTRL);
  const xkb_mod_mask_t alt = bit(*us, XKB_MOD_NAME_ALT);
  // A keyboard with nothing held or locked, shared by the cases because nothing writes to it.
  const KeyboardState none;

  struct Case {
    const char* what;
    uint32_t keysym;
    uint16_t flags;
    // True for a character, which must come out as itself; false for a virtual key, which takes
    // its flags literally.
    bool text;
    uint32_t typedKeysym;  // what the client sees
    // The mask covers the modifier keys pressed for the chord, not the key itself. That is why the
    // rows for Shift, Ctrl and Alt themselves expect 0.
    xkb_mod_mask_t held;   // the modifiers held with the key
    // Counted as keys, since two keys for the same modifier would leave the mask unchanged and
    // pass unnoticed.
    size_t modifierKeys;
  };
  const Case cases[] = {
      {"ctrl-s", 's', KC_CTRL, true, 's', ctrl, 1},
      {"ctrl-A", 'A', KC_CTRL | KC_SHIFT, true, 'A', ctrl | shift, 2},
      {"alt-f", 'f', KC_ALT, true, 'f', alt, 1},
      // A virtual key gets its flags as they are: Shift with Tab is Shift-Tab.
      {"shift-tab", XKB_KEY_Tab, KC_SHIFT, false, XKB_KEY_ISO_Left_Tab, shift, 1},
      {"backtab", XKB_KEY_ISO_Left_Tab, KC_SHIFT, false, XKB_KEY_ISO_Left_Tab, shift, 1},
      {"ctrl-shift-f1", XKB_KEY_F1, KC_CTRL | KC_SHIFT, false, XKB_KEY_F1, ctrl | shift, 2},
      // A modifier key with its own flag is not pressed twice.
      {"l_shift", XKB_KEY_Shift_L, KC_SHIFT, false, XKB_KEY_Shift_L, 0, 0},
      {"l_ctrl", XKB_KEY_Control_L, KC_CTRL, false, XKB_KEY_Control_L, 0, 0},
      {"alt", XKB_KEY_Alt_L, KC_ALT, false, XKB_KEY_Alt_L, 0, 0},
      {"break: Ctrl reaches it", XKB_KEY_Break, KC_CTRL, false, XKB_KEY_Break, ctrl, 1},
  };
  for (const Case& c : cases) {
    const std::optional<Chord> chord = us->chordFor(c.keysym, c.flags, c.text, none);
    ASSERT_TRUE(chord) << c.what;
    xkb_mod_mask_t held = 0;
    EXPECT_EQ(typed(*us, *chord, none, &held), c.typedKeysym) << c.what;
    EXPECT_EQ(held, c.held) << c.what;
    EXPECT_EQ(chord->modifiers.size(), c.modifierKeys) << c.what;
    // A key listed among its own modifiers would go down twice in one chord.
    for (xkb_keycode_t m : chord->modifiers) EXPECT_NE(m, chord->key) << c.what;
  }

  // Shift held by this playback already (a "down-shift" still down): not pressed again.
  KeyboardState shifted;
  shifted.depressed = shift;
  const std::optional<Chord> chord = us->chordFor('A', KC_SHIFT, true, shifted);
  ASSERT_TRUE(chord);
  // Pressing Shift again would also mean releasing it with this chord, and the Shift held from
  // before would be lost.
  EXPECT_TRUE(chord->modifiers.empty());
  EXPECT_EQ(typed(*us, *chord, shifted), static_cast<xkb_keysym_t>('A'));

  // A button with modifiers: their keys, less those held.
  EXPECT_EQ(us->modifierKeysFor(KC_CTRL | KC_SHIFT, 0).size(), 2u);
  EXPECT_EQ(us->modifierKeysFor(KC_CTRL | KC_SHIFT, shift).size(), 1u);
}

TEST_F(Chords, ThirdLevelAndMissingKeysyms) {
  std::unique_ptr<KeyLayout> de = layoutOf("de");
  ASSERT_NE(de, nullptr) << "no keymap for evdev/pc105/de";
  // The usual XKB layouts put the third-level shift on Mod5.
  const xkb_mod_mask_t level3 = bit(*de, "Mod5");
  const KeyboardState none;
  // On a German keyboard these three sit on the third level, so none of them can be typed with
  // Shift alone.
  for (uint32_t keysym : {uint32_t{'@'}, uint32_t{XKB_KEY_EuroSign}, uint32_t{'{'}}) {
    const std::optional<Chord> chord = de->chordFor(keysym, 0, true, none);
    ASSERT_TRUE(chord) << std::hex << keysym;
    xkb_mod_mask_t held = 0;
    EXPECT_EQ(typed(*de, *chord, none, &held), keysym) << std::hex << keysym;
    EXPECT_NE(held & level3, 0u) << std::hex << keysym;  // AltGr
  }
  // German letters of the first level need nothing.
  std::optional<Chord> chord = de->chordFor(XKB_KEY_odiaeresis, 0, true, none);
  ASSERT_TRUE(chord);
  EXPECT_TRUE(chord->modifiers.empty());

  std::unique_ptr<KeyLayout> us = layoutOf("us");
  ASSERT_NE(us, nullptr);
  // No key of the US layout has these: they need a spare keycode.
  EXPECT_FALSE(us->chordFor(XKB_KEY_EuroSign, 0, true, none));
  EXPECT_FALSE(us->chordFor(0x010020AC, 0, true, none));
  EXPECT_FALSE(us->chordFor(XKB_KEY_3270_PA1, 0, false, none));
  const std::vector<xkb_keycode_t> spare = us->spareKeys();
  EXPECT_FALSE(spare.empty());
  // A keycode counts as spare only if the keymap gives it no layout at all, so binding a keysym to
  // it takes nothing from the user.
  for (xkb_keycode_t k : spare) EXPECT_EQ(xkb_keymap_num_layouts_for_key(us->keymap(), k), 0u) << k;
}

// --- The playback guard's file --------------------------------------------------------

TEST(DisplayGuardName, OneFilePerDisplayWithADotNoNamespaceHas) {
  // Letters, digits, dot, hyphen and underscore stay; each other byte becomes a percent sign and
  // two hex digits, such as ":" (0x3A) as %3A. A slash can therefore not lead out of the
  // directory, and because "%" itself becomes %25, two different displays cannot end up with the
  // same name.
  EXPECT_EQ(DisplayGuard::escape(":5"), "%3A5");
  EXPECT_EQ(DisplayGuard::escape("host.example-1_a:10"), "host.example-1_a%3A10");
  EXPECT_EQ(DisplayGuard::escape("a/../b c"), "a%2F..%2Fb%20c");
  EXPECT_EQ(DisplayGuard::escape("\xC3\xA9%"), "%C3%A9%25");
  // The window system's name goes in front, followed by a dot and the escaped display.
  EXPECT_EQ(DisplayGuard::nameFor("x11", ":5"), "x11.%3A5");
  EXPECT_EQ(DisplayGuard::nameFor("wayland", "/run/wl-0"), "wayland.%2Frun%2Fwl-0");
}

// Gives each test an empty directory of its own, with path_ naming the guard file that acquire()
// will use in it. The file does not exist until a test creates it.
class GuardFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vrn-guard-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The guard is opened relative to this descriptor; the path passed along with it in acquire()
    // lets messages name the file.
    dirFd_ = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
    path_ = dir_ + "/guard";
  }
  void TearDown() override {
    // One test can leave a directory in the guard's place, which unlink does not remove; for
    // anything else rmdir fails and unlink follows.
    if (rmdir(path_.c_str()) != 0) unlink(path_.c_str());
    unlink((dir_ + "/target").c_str());
    // rmdir only removes an empty directory, so it comes after both files are gone.
    rmdir(dir_.c_str());
    close(dirFd_);
  }
  std::unique_ptr<DisplayGuard> acquire(std::string* why = nullptr,
                                        uint32_t stalledMs = os2::kStalledPlaybackMs) {
    return DisplayGuard::acquireAt(dirFd_, dir_, "guard", why, stalledMs);
  }
  std::string dir_, path_;
  int dirFd_ = -1;
};

TEST_F(GuardFile, OnePlayerAtATimeAcrossProcesses) {
  // The child reports over held once it has the guard, and over done it is told to end.
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  // The fork comes before the waiter thread is started, so the child is a copy of a process
  // without that thread.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<DisplayGuard> g = acquire();
    char c = g ? 'h' : 'f';
    // The exit codes tell a failed write from a failed read. _exit leaves out the atexit handlers
    // and destructors the child inherited; the fixture's directory must stay for the parent.
    if (write(held[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    _exit(0);  // dies holding it: the lock goes with the process
  }
  char c = 0;
  // Blocks until the child has spoken, so the waiter below cannot get to the guard first.
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');

  std::atomic<bool> got{false};
  // acquire() waits while the guard is held, so it runs in a thread of its own and the test can
  // look at got meanwhile.
  std::thread waiter([&] {
    std::unique_ptr<DisplayGuard> g = acquire();
    got = g != nullptr;
  });
  // Time enough for a guard that does not exclude to be taken by mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got) << "the guard was had while another process held it";
  c = 'x';
  ASSERT_EQ(write(done[1], &c, 1), 1);
  // Returns only after the child's death has freed the guard, so got is final when it is read.
  waiter.join();
  EXPECT_TRUE(got);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

// A holder that keeps rewriting its record is waited for however long it
// plays; one whose record stands still is given up on, by its pid.
TEST_F(GuardFile, AWaiterGivesUpOnlyOnAHolderThatDoesNotMoveOn) {
  constexpr uint32_t kStalledMs = 300;
  // Both rounds use a holder that lives equally long and differs only in whether it writes.
  for (const bool movesOn : {true, false}) {
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<DisplayGuard> g = acquire();
      const char c = g ? 'h' : 'f';
      if (write(held[1], &c, 1) != 1) _exit(2);
      GuardRecord r = GuardRecord::empty();
      for (int round = 0; round < 20; ++round) {  // 1 s, more than three times kStalledMs
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Key 38 goes down on even rounds and up on odd ones, so each written record differs from
        // the one before.
        r.setKey(38, round % 2 == 0);
        if (movesOn) g->write(r);
      }
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    // Started once the child is known to hold the guard. What is left of its 20 x 50 ms is then
    // close to a second, and the bound of 900 ms leaves some slack for the time already passed.
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    std::unique_ptr<DisplayGuard> g = acquire(&why, kStalledMs);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (movesOn) {
      EXPECT_NE(g, nullptr) << why;
      // A wait this long means the waiter outlasted the holder and did not give up at 300 ms.
      EXPECT_GE(waited, std::chrono::milliseconds(900));
    } else {
      EXPECT_EQ(g, nullptr);
      EXPECT_GE(waited, std::chrono::milliseconds(kStalledMs));
      // The upper bound proves that the waiter gave up while the holder was still alive, instead
      // of failing after its exit.
      EXPECT_LT(waited, std::chrono::milliseconds(900));
      EXPECT_NE(why.find("process " + std::to_string(child)), std::string::npos) << why;
    }
    g.reset();
    // Reaping the child also waits for its remaining sleeps, so no holder is left when the next
    // round or TearDown begins.
    waitpid(child, nullptr, 0);
    close(held[0]);
    close(held[1]);
  }
}

TEST_F(GuardFile, TheRecordOutlivesItsWriter) {
  {
    std::unique_ptr<DisplayGuard> g = acquire();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->read().clear());  // a new file holds nothing
    GuardRecord r = GuardRecord::empty();
    // 255 is the highest keycode X allows, so the pair tests the far end of the key set as well as
    // an ordinary key.
    r.setKey(38, true);
    r.setKey(255, true);
    r.setButton(3, true);
    r.bindings[0] = {0x010020AC, 248, {}};
    // The guard is released at the end of this block, but its file stays, as it would after a
    // player that died with keys down.
    ASSERT_TRUE(g->write(r));
  }
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Only the owner may read or write the record.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::unique_ptr<DisplayGuard> g = acquire();
  ASSERT_NE(g, nullptr);
  const GuardRecord r = g->read();
  EXPECT_FALSE(r.clear());
  EXPECT_TRUE(r.keyDown(38));
  EXPECT_TRUE(r.keyDown(255));
  EXPECT_FALSE(r.keyDown(39));
  EXPECT_TRUE(r.buttonDown(3));
  EXPECT_FALSE(r.buttonDown(1));
  EXPECT_EQ(r.bindings[0].keysym, 0x010020ACu);
  EXPECT_EQ(r.bindings[0].keycode, 248);
  // The test never sets the pid itself, so it must have been filled in on the way to the file.
  EXPECT_EQ(r.pid, static_cast<uint32_t>(getpid()));

  // A record of another kind, or cut short, says nothing.
  for (const std::string& junk : {std::string("short"), std::string(sizeof(GuardRecord), '\xFF')}) {
    // Truncating keeps the same file instead of replacing it, so the guard g still has open is the
    // one that changes.
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    close(fd);
    EXPECT_TRUE(g->read().clear());
  }
}

TEST_F(GuardFile, RefusesWhatIsNoFileOfTheUser) {
  // The link's target is an ordinary file of the same user, so the link can only be refused for
  // being a link.
  const std::string target = dir_ + "/target";
  const int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    const char* what;
    // Puts the object in the guard's place and says whether that worked.
    std::function<bool()> make;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a symbolic link", [&] { return symlink(target.c_str(), path_.c_str()) == 0; },
       "symbolic link"},
      {"a directory", [&] { return mkdir(path_.c_str(), 0700) == 0; }, "directory"},
      {"a FIFO", [&] { return mkfifo(path_.c_str(), 0600) == 0; }, "not a regular file"},
  };
  // Only root can give a file to another user, so this case is left out for anyone else.
  if (geteuid() == 0) {
    cases.push_back({"a file of another user",
                     [&] {
                       const int own = open(path_.c_str(), O_CREAT | O_WRONLY, 0600);
                       const bool given = own >= 0 && fchown(own, 65534, 65534) == 0;
                       if (own >= 0) close(own);
                       return given;
                     },
                     "another user"});
  }
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make()) << c.what;
    std::string why;
    // For the FIFO it also matters that the call comes back: a plain open for reading or writing
    // alone would wait for the other end.
    EXPECT_EQ(acquire(&why), nullptr) << c.what;
    // The message has to name the file as well as the reason, so that the user can find what is in
    // the way.
    EXPECT_NE(why.find(path_), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // The next case creates its own object under the same name.
    if (rmdir(path_.c_str()) != 0) unlink(path_.c_str());
  }
}

}  // namespace
