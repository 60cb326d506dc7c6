// Key strings: parsing into key strokes, formatting back, matching, and
// records built from received character messages.
#include "script/key_stroke.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/pm/key_names.h"
#include "vrnuser/platform/win.h"

namespace {

using os2::pm::findKeyName;
using os2::pm::KeyName;
using os2::pm::keyNameTable;
using vrn::script::KeyStroke;

// One expected parse result. The low flag bits say which fields carry a value: 0x0001 the
// character, 0x0002 the virtual key, 0x0004 the scan code. Above them, 0x0008 is Shift, 0x0010
// Ctrl, 0x0020 Alt and 0x0040 key-up; 0x8000 is set once "up-" or "down-" was written. So "enter"
// is 0x0007, with all three values filled.
struct Parsed {
  const char* keyString;
  uint16_t flags;
  uint8_t scanCode;
  uint16_t character;
  uint16_t virtualKey;
};

class ParseTest : public testing::TestWithParam<Parsed> {};

TEST_P(ParseTest, GivesThePmValues) {
  const Parsed& p = GetParam();
  KeyStroke k;
  ASSERT_TRUE(k.parse(p.keyString)) << p.keyString;
  EXPECT_EQ(k.flags, p.flags) << p.keyString;
  EXPECT_EQ(k.scanCode, p.scanCode) << p.keyString;
  EXPECT_EQ(k.character, p.character) << p.keyString;
  EXPECT_EQ(k.virtualKey, p.virtualKey) << p.keyString;
}

// Flags of the table row and of the modifiers are or-ed together: "up-tab" is tab's 0x0007 with
// 0x0040 and 0x8000, giving 0x8047, while "down-tab" adds 0x8000 alone. A lone "-" carries just
// its character; the name "minus" gives the same 0x2D but brings the row's scan code 0x0C too.
INSTANTIATE_TEST_SUITE_P(
    KeyStrings, ParseTest,
    testing::Values(
        Parsed{"enter", 0x0007, 0x1C, 0x0D, 0x1E}, Parsed{"Ctrl-Shift-F1", 0x001E, 0x3B, 0, 0x20},
        Parsed{"shift-a", 0x000D, 0x1E, 0x61, 0},  // the letter as written
        Parsed{"A", 0x0005, 0x1E, 0x41, 0}, Parsed{"up-tab", 0x8047, 0x0F, 0x09, 0x06},
        Parsed{"down-tab", 0x8007, 0x0F, 0x09, 0x06},
        Parsed{"up-down-x", 0x8045, 0x2D, 0x78, 0},  // key-up stays once set
        Parsed{"-", 0x0001, 0, 0x2D, 0},             // a leading hyphen is the key
        Parsed{"shift--", 0x0009, 0, 0x2D, 0}, Parsed{"minus", 0x0005, 0x0C, 0x2D, 0},
        Parsed{"!", 0x0001, 0, 0x21, 0}, Parsed{"SHIFT-ALT-CTRL-Page_Down", 0x003E, 0x67, 0, 0x12},
        Parsed{"shift-shift-b", 0x000D, 0x30, 0x62, 0},  // a word twice adds nothing
        Parsed{"alt", 0x0026, 0x38, 0, 0x0B},            // a row, not a modifier
        Parsed{"alt-alt", 0x0026, 0x38, 0, 0x0B}, Parsed{"ctrl-s", 0x0015, 0x1F, 0x73, 0},
        Parsed{"button1", 0x0002, 0, 0, 0x01}, Parsed{"7", 0x0005, 0x08, 0x37, 0},
        Parsed{"\xE9", 0x0001, 0, 0xE9, 0},  // a byte above 127, unsigned
        Parsed{"shift-\xFF", 0x0009, 0, 0xFF, 0}, Parsed{"f24", 0x0006, 0x6B, 0, 0x37},
        Parsed{"r_alt", 0x0026, 0x5E, 0, 0x0B}, Parsed{"sysrq", 0x0016, 0x54, 0, 0x1F},
        Parsed{"backtab", 0x000E, 0x59, 0, 0x07}));

// Names that begin like one another, such as "l", "l_shift" and "left_arrow", or "f1" and "f10",
// must each reach their own row. Flags equal to the row's also show that no part of the name was
// taken for a modifier.
TEST(KeyStrokeParse, FindsNamesNextToPrefixesAndUnderscores) {
  for (const char* name : {"l_bracket", "l_shift", "newline", "nine", "r_bracket", "r_shift", "l",
                           "left_arrow", "f1", "f10", "f19", "f2", "pa1", "page_up", "zero"}) {
    KeyStroke k;
    EXPECT_TRUE(k.parse(name)) << name;
    const KeyName* row = findKeyName(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(k.flags, row->flags) << name;
    EXPECT_EQ(k.virtualKey, row->virtualKey) << name;
  }
}

TEST(KeyStrokeParse, EveryRowIsFoundByItsNameInAnyCase) {
  for (const KeyName& row : keyNameTable) {
    std::string upper(row.name);
    // toupper is defined for unsigned char values and EOF only, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    KeyStroke k;
    ASSERT_TRUE(k.parse(upper.c_str())) << upper;
    EXPECT_EQ(k.flags, row.flags) << upper;
    EXPECT_EQ(k.scanCode, row.scanCode) << upper;
    EXPECT_EQ(k.virtualKey, row.virtualKey) << upper;
    // A one-letter key keeps the character as written, so the row "a" looked up as "A" gives 0x41
    // and not the row's character. Only longer names take it from the row.
    if (row.name.size() > 1) {
      EXPECT_EQ(k.character, row.character) << upper;
    }
  }
}

TEST(KeyStrokeParse, FailuresLeaveTheRecordUntouched) {
  const std::string huge(10000, 'x');
  // 10000 bytes of valid modifiers with no key behind them.
  const std::string hugeModifiers = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "ctrl-";
    return s;
  }();
  for (const char* bad :
       {"shift-", "foo-a", "a-b", "", "--", "ctrl-", "shift-foo", "up-", "xy", "shift-ctrl-enterr",
        "\xE9\xE9", "control-a", huge.c_str(), hugeModifiers.c_str()}) {
    // Non-zero values in every field make a partial write visible: "shift-ctrl-enterr" has two
    // good modifiers before its bad name, yet flags must still be 0x1234.
    KeyStroke k{0x1234, 0x56, 0x789A, 0xBCDE};
    EXPECT_FALSE(k.parse(bad)) << bad;
    EXPECT_EQ(k.flags, 0x1234) << bad;
    EXPECT_EQ(k.scanCode, 0x56) << bad;
    EXPECT_EQ(k.character, 0x789A) << bad;
    EXPECT_EQ(k.virtualKey, 0xBCDE) << bad;
  }
  KeyStroke k{0x1234, 0x56, 0x789A, 0xBCDE};
  EXPECT_FALSE(k.parse(nullptr));
  EXPECT_EQ(k.flags, 0x1234);
}

TEST(KeyStrokeParse, LongModifierChainsAndTextAfterAZeroByte) {
  std::string chain;
  // Repeated modifiers only set the same bits again: enter's 0x0007 with Ctrl 0x0010 and Shift
  // 0x0008 is 0x001F.
  for (int i = 0; i < 2000; ++i) chain += (i % 2) ? "SHIFT-" : "ctrl-";
  chain += "enter";
  KeyStroke k;
  ASSERT_TRUE(k.parse(chain.c_str()));
  EXPECT_EQ(k.flags, 0x001F);

  // The key string ends at its first zero byte.
  const char embedded[] = "ctrl-s\0-junk";
  // The record is reused on purpose: a successful parse replaces the old flags, so the Shift bit
  // of 0x001F is gone from 0x0015.
  ASSERT_TRUE(k.parse(embedded));
  EXPECT_EQ(k.flags, 0x0015);
  EXPECT_EQ(k.character, 0x73);
}

// Modifiers come out in a fixed order, whatever order they were typed in.
TEST(KeyStrokeFormat, RoundTripsAndPrefersTheLaterRow) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"up-ctrl-alt-enter", "up-alt-ctrl-enter"}, Case{"Ctrl-Shift-F1", "shift-ctrl-f1"},
        Case{"1", "one"},  // word names of digits win
        // found by virtual key, the later row wins; the row's own shift bit shows
        Case{"l_shift", "shift-r_shift"}, Case{"alt", "alt-r_alt"}, Case{"down-esc", "down-esc"},
        Case{"a", "a"},  // lower case: described by its scan code
        Case{"shift-a", "shift-a"}, Case{"space", "space"}, Case{"newline", "newline"},
        Case{"double_quote", "quote"}}) {  // the later row shares its scan code
    KeyStroke k;
    ASSERT_TRUE(k.parse(c.in)) << c.in;
    const auto text = k.format();
    ASSERT_NE(text, nullptr) << c.in;
    EXPECT_STREQ(text.get(), c.out) << c.in;
  }
}

// The first text may name another row than the one it came from, so only the second pass has to be
// stable: "alt" gives "alt-r_alt", which parses to the same flags and formats to itself.
TEST(KeyStrokeFormat, EveryRowFormatsToANameThatFormatsToItself) {
  for (const KeyName& row : keyNameTable) {
    const KeyStroke k{row.flags, row.scanCode, row.character, row.virtualKey};
    const auto text = k.format();
    ASSERT_NE(text, nullptr) << row.name;
    KeyStroke back;
    ASSERT_TRUE(back.parse(text.get())) << text.get();
    const auto again = back.format();
    ASSERT_NE(again, nullptr) << text.get();
    EXPECT_STREQ(again.get(), text.get()) << row.name;
  }
}

TEST(KeyStrokeFormat, NullWhenNoRowDescribesTheRecord) {
  KeyStroke k;
  ASSERT_TRUE(k.parse("!"));
  EXPECT_EQ(k.format(), nullptr);
  // Without flags no field counts as filled, so there is nothing to look up.
  EXPECT_EQ((KeyStroke{0, 0, 0, 0}.format()), nullptr);
  EXPECT_EQ((KeyStroke{os2::KC_VIRTUALKEY, 0, 0, 0x99}.format()), nullptr);
}

// "alt" and "r_alt" match although their scan codes are 0x38 and 0x5E, because the virtual key
// 0x0B is compared first. "a" and "A" share scan code 0x1E but already differ in their characters.
TEST(KeyStrokeMatches, ComparesModifiersThenTheStrongestCommonKind) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  for (const Case& c :
       {Case{"enter", "ENTER", true}, Case{"shift-enter", "enter", false},
        Case{"ctrl-s", "ctrl-S", false},  // characters differ: s vs S
        Case{"ctrl-s", "ctrl-s", true}, Case{"alt", "l_alt", true},
        Case{"alt", "r_alt", true},   // both carry the virtual key
        Case{"up-tab", "tab", true},  // key-up counts only when both name it
        Case{"up-tab", "down-tab", false}, Case{"down-tab", "tab", true}, Case{"f1", "f2", false},
        Case{"a", "A", false},  // characters decide before scan codes
        Case{"!", "!", true}, Case{"!", "?", false}}) {
    KeyStroke a, b;
    ASSERT_TRUE(a.parse(c.a));
    ASSERT_TRUE(b.parse(c.b));
    // Both directions are checked because matching must not depend on which record is asked.
    EXPECT_EQ(a.matches(b), c.match) << c.a << " vs " << c.b;
    EXPECT_EQ(b.matches(a), c.match) << c.b << " vs " << c.a;
  }
  // One record has a character and scan code, the other only a virtual key: with no kind in
  // common, the equal number 0x41 is no match.
  EXPECT_FALSE((KeyStroke{0x0005, 0x1E, 0x41, 0}.matches(KeyStroke{0x0002, 0, 0, 0x41})));
}

TEST(KeyStrokeMessage, ReleasedEnterFormatsAndMatchesAsUpEnter) {
  // Enter released, no Shift, Ctrl or Alt: character, virtual key, scan code
  // and key-up flags; repeat count 1; scan code 0x1C.
  const uint32_t mp1 = 0x1C010047;
  // The low half is the character 0x0D, the high half the virtual key 0x1E.
  const uint32_t mp2 = 0x001E000D;
  KeyStroke k;
  k.fromCharMessage(mp1, mp2);
  // The message's own flags are 0x0047; 0x8000 is added because a received message has a definite
  // direction. That is why it matches "up-enter" and not "down-enter".
  EXPECT_EQ(k.flags, 0x8047);
  EXPECT_EQ(k.scanCode, 0x1C);
  EXPECT_EQ(k.character, 0x0D);
  EXPECT_EQ(k.virtualKey, 0x1E);
  const auto text = k.format();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "up-enter");

  KeyStroke up, down;
  ASSERT_TRUE(up.parse("up-enter"));
  ASSERT_TRUE(down.parse("down-enter"));
  EXPECT_TRUE(k.matches(up));
  EXPECT_FALSE(k.matches(down));
}

}  // namespace
