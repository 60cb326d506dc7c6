// TextString: REXX-style positions, words, numbers and pads, and the exact
// buffer sizes that construction and growth give.
#include "vrnuser/foundation/text_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using vrn::TextString;

// Checks what TextString reports and returns for given texts, and how large its buffer is after
// construction, growth and assignment. Positions count from 1, so 0 can stand for "not found" in
// searches, and many cases probe 0, the last character and the place just past it. Sizes count
// bytes including the terminator, and a default-constructed string has capacity 0 because it
// points at a shared empty string. Extraction is tried from a C string, from a TextString and in
// place, which must agree on the text though their buffers may differ. The str helper copies the
// characters out for comparison by content.
std::string str(const TextString& s) { return static_cast<const char*>(s); }

TEST(TextStringTest, ConstructionOwnsExactlyWhatItNeeds) {
  const TextString empty;
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(str(empty), "");

  const TextString copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.capacity(), 0u);
  EXPECT_EQ(static_cast<const char*>(copyOfEmpty), static_cast<const char*>(empty))
      << "both point at the one shared empty string";

  // A null text still gets a buffer of one byte for the terminator; only the default constructor
  // and an explicit size of 0, below, give capacity 0.
  const TextString fromNull(nullptr);
  EXPECT_EQ(fromNull.capacity(), 1u);
  EXPECT_EQ(str(fromNull), "");

  const TextString abc("abc");
  EXPECT_EQ(abc.capacity(), 4u);

  const TextString sized("ab", 10);
  EXPECT_EQ(sized.capacity(), 10u);
  EXPECT_EQ(str(sized), "ab");
  const TextString sizedNull(nullptr, 0);
  EXPECT_EQ(sizedNull.capacity(), 0u);
  const TextString tooSmall("abcdefghijkl", 5);  // needs 13 after 5: grows to 26
  EXPECT_EQ(tooSmall.capacity(), 26u);
  EXPECT_EQ(str(tooSmall), "abcdefghijkl");

  const TextString copyOfSized(sized);  // the source's capacity, not the text's
  EXPECT_EQ(copyOfSized.capacity(), 10u);
  EXPECT_EQ(str(copyOfSized), "ab");
  // Equal text in different buffers: writing to one string cannot change the other.
  EXPECT_NE(static_cast<const char*>(copyOfSized), static_cast<const char*>(sized));
}

// The rule looks at the need, not at the old capacity: 1999 gives 3998, 2000 gives 3000, and 2001
// gives 3001 because the half is rounded down. A need that already fits changes nothing, and a
// string without a buffer takes the need exactly.
TEST(TextStringTest, GrowthDoublesBelow2000AndTakesHalfAgainFromThereOn) {
  struct Case {
    uint32_t capacity, need, expected;
  };
  const Case cases[] = {
      {10, 11, 22},     {10, 10, 10},     {10, 3, 10},       {0, 11, 11},
      {10, 1999, 3998}, {10, 2000, 3000}, {100, 2001, 3001},
  };
  for (const Case& c : cases) {
    TextString s(nullptr, c.capacity);
    // "keep" takes 5 bytes. Assigning it to a smaller buffer would grow the buffer before the call
    // under test and spoil the expected capacity.
    if (c.capacity > 4) s = "keep";
    s.reserve(c.need);
    EXPECT_EQ(s.capacity(), c.expected) << c.capacity << " needing " << c.need;
    if (c.capacity > 4) {
      EXPECT_EQ(str(s), "keep") << "growth keeps the text";
    }
  }
  TextString none;
  none.reserve(0);
  EXPECT_EQ(none.capacity(), 0u);
}

TEST(TextStringTest, CharAtGrowsToThePositionButNotBelowOne) {
  TextString s;
  // Positions below 1 read as a zero byte and allocate nothing, even on a string without a buffer.
  EXPECT_EQ(s.charAt(0), '\0');
  EXPECT_EQ(s.charAt(-5), '\0');
  EXPECT_EQ(s.capacity(), 0u);

  s = "abc";
  EXPECT_EQ(s.charAt(2), 'b');
  EXPECT_EQ(s.capacity(), 4u);
  // charAt returns a reference into the buffer, so it can be assigned through. A later call that
  // grows the buffer may leave such a reference dangling.
  s.charAt(2) = 'X';
  EXPECT_EQ(str(s), "aXc");

  s.charAt(5) = 'e';  // room for 5 bytes: 4 needed 5, so 10
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(str(s), "aXc") << "a byte past the terminator does not join the text";
  // Position 4 held the terminator. Overwriting it joins the 'e' at position 5 to the text, so
  // position 6 must be set to zero before the string is read again.
  s.charAt(4) = 'd';
  s.charAt(6) = '\0';
  EXPECT_EQ(str(s), "aXcde");
}

TEST(TextStringTest, ReserveGivesAnOutputBufferOfTheSize) {
  TextString s("ab");
  char* buffer = s.reserve(8);
  EXPECT_EQ(buffer, static_cast<const char*>(s));
  // The literal has 7 characters and its terminator makes 8, so the copy ends the text itself.
  std::memcpy(buffer, "1234567", 8);  // all 8 bytes are ours
  EXPECT_EQ(str(s), "1234567");
  // From 4 - 1 = 3 bytes to a need of 8, the growth rule doubles the need to 16; the caller may
  // rely on 8.
  EXPECT_EQ(s.capacity(), 16u);
}

TEST(TextStringTest, AssignmentKeepsTheBufferAndAcceptsItsOwnText) {
  TextString s("a longer text");  // 14 bytes
  s = "short";
  EXPECT_EQ(s.capacity(), 14u) << "capacity never shrinks";
  EXPECT_EQ(str(s), "short");

  s = s;
  EXPECT_EQ(str(s), "short");
  // Source and destination overlap: "ort" and its terminator move down two places in the same 14
  // bytes, so the buffer must not be cleared or released before the copy.
  s = static_cast<const char*>(s) + 2;  // a suffix of our own buffer
  EXPECT_EQ(str(s), "ort");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(str(s), "");

  TextString grown;
  grown = TextString("0123456789");
  EXPECT_EQ(grown.capacity(), 11u) << "from no buffer the need is taken exactly";
  grown = "0123456789ab";
  // Twelve characters need 13 bytes where 11 are held, and twice 13 is 26.
  EXPECT_EQ(grown.capacity(), 26u);

  std::ostringstream out;
  out << TextString("shown") << '|' << TextString();
  EXPECT_EQ(out.str(), "shown|");
}

// A search from start returns the position of the first match, or 0. An empty or null needle
// matches at start itself, as far as one past the last character: in "abc" that is 4. Start 0
// finds nothing, even for an empty needle.
TEST(TextStringTest, PositionQueries) {
  struct Case {
    const char* text;
    const char* needle;
    uint32_t start, expected;
  };
  const Case cases[] = {
      {"ctrl-x", "-", 1, 5},  {"-x", "-", 1, 1}, {"x", "-", 1, 0},       {"abcabc", "bc", 3, 5},
      {"abcabc", "bc", 6, 0}, {"abc", "", 2, 2}, {"abc", "", 4, 4},      {"abc", "c", 9, 0},
      {"abc", "a", 0, 0},     {"abc", "", 0, 0}, {"abc", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    const TextString s(c.text);
    EXPECT_EQ(s.pos(c.needle, c.start), c.expected) << c.text << " / " << c.start;
    // The overload for a single character must agree with the one for strings. The null test comes
    // first because strlen may not be given a null pointer.
    if (c.needle != nullptr && std::strlen(c.needle) == 1) {
      EXPECT_EQ(s.pos(c.needle[0], c.start), c.expected) << c.text << " / char";
    }
  }
  EXPECT_EQ(TextString("12:34").pos(':', 1), 3u);
  EXPECT_EQ(TextString("abc").pos('\0', 1), 0u) << "the terminator is no character";
  // Bytes above 0x7F must compare equal whether char is signed or not.
  EXPECT_EQ(TextString("a\xE9").pos('\xE9', 1), 2u);

  // skipAny gives the first position whose character is not in the set, findAny the first whose
  // character is. If there is none, both give the length plus 1. In "  ab c" with a blank, from 3,
  // skip stays at 3 and find stops at 5. A start outside the text, such as 0 or 7 in "abc", comes
  // back unchanged, and a null set is an empty one.
  struct SetCase {
    const char* text;
    const char* set;
    uint32_t start, skip, find;
  };
  const SetCase sets[] = {
      {"  ab c", " ", 1, 3, 1}, {"  ab c", " ", 3, 3, 5},  {"   ", " ", 1, 4, 1},
      {"abc", "xyz", 1, 1, 4},  {"abc", "xyz", 4, 4, 4},   {"abc", " ", 0, 0, 0},
      {"abc", " ", 7, 7, 7},    {"abc", nullptr, 2, 2, 4},
  };
  for (const SetCase& c : sets) {
    const TextString s(c.text);
    EXPECT_EQ(s.skipAny(c.set, c.start), c.skip) << c.text << " skip from " << c.start;
    EXPECT_EQ(s.findAny(c.set, c.start), c.find) << c.text << " find from " << c.start;
  }
}

// Parsing skips leading blanks and tabs, takes one sign and stops at the first character that is
// no digit, so "- 5" is 0. Length limits what is read: "12:34" from 2 for 1 sees just "2". Values
// outside 32 bits end at INT32_MIN or INT32_MAX instead of wrapping.
TEST(TextStringTest, NumbersReadAsAtolWithDefinedOverflow) {
  struct Case {
    const char* text;
    uint32_t start;
    int32_t length, expected;
  };
  const Case cases[] = {
      {"12:34", 1, -1, 12},
      {"12:34", 4, -1, 34},
      {"12:34", 2, 1, 2},
      {"12:34", 1, 2, 12},
      {"12:34", 4, 5, 34},  // runs past the end: the rest
      {"12:34", 1, 0, 0},
      {"12:34", 0, 1, 0},
      {"12:34", 0, -1, 0},
      {"12:34", 9, -1, 0},
      {"  -42x", 1, -1, -42},
      {"\t+7", 1, -1, 7},
      {"- 5", 1, -1, 0},
      {"abc", 1, -1, 0},
      {"2147483647", 1, -1, INT32_MAX},
      {"2147483648", 1, -1, INT32_MAX},
      {"-2147483648", 1, -1, INT32_MIN},
      {"-99999999999999999999999", 1, -1, INT32_MIN},
      {"99999999999999999999999", 1, -1, INT32_MAX},
  };
  for (const Case& c : cases) {
    const TextString s(c.text);
    EXPECT_EQ(s.asLong(c.start, c.length), c.expected)
        << c.text << " at " << c.start << " for " << c.length;
    // Limiting the read to a length must leave no terminator behind in the text.
    EXPECT_EQ(str(s), c.text);
  }

  struct First {
    const char* text;
    int32_t expected;
  };
  // The number begins at the first digit, so the hyphen in "ctrl-7" is no sign, and "id 0x1F"
  // stops at the x after reading 0.
  const First firsts[] = {{"F12", 12}, {"ctrl-7", 7}, {"id 0x1F", 0}, {"none", 0}, {"", 0}};
  for (const First& c : firsts) EXPECT_EQ(TextString(c.text).firstNumber(), c.expected) << c.text;
}

TEST(TextStringTest, Checksum) {
  EXPECT_EQ(TextString().checksum(), 0xFFFF);
  // Bytes pair up low byte first, with a zero filling an odd end: 0x6261 + 0x0063 = 0x62C4, whose
  // complement is 0x9D3B.
  EXPECT_EQ(TextString("abc").checksum(), 0x9D3B);
  // 0xFFFF + 0xFFFF = 0x1FFFE folds to 0xFFFF: complement 0. Bytes are unsigned.
  EXPECT_EQ(TextString("\xFF\xFF\xFF\xFF").checksum(), 0x0000);
  EXPECT_EQ(TextString("\x80").checksum(), 0xFF7F);
}

TEST(TextStringTest, CaseMapsUnsignedBytes) {
  // The hex escape ends at x, which is no hex digit; a letter from a to f there would become part
  // of the escape.
  TextString s("Ctrl-\xE4x");
  s.upper();
  EXPECT_EQ(str(s), "CTRL-\xE4X");
  s.lower();
  EXPECT_EQ(str(s), "ctrl-\xE4x");

  TextString big("mixed Case", 40);
  const TextString up = TextString::upper(big);
  EXPECT_EQ(str(up), "MIXED CASE");
  EXPECT_EQ(up.capacity(), 11u) << "a copy form fits its result exactly";
  EXPECT_EQ(str(big), "mixed Case");
  EXPECT_EQ(str(TextString::lower(TextString("ABC"))), "abc");

  TextString none;
  none.upper();  // the shared empty string is never written
  EXPECT_EQ(none.capacity(), 0u);
}

// Substr counts from 1, so position 0 is one place before the text and yields a pad: "abc" from 0
// for 2 gives "*a". Length -1 means the rest for substr and the whole text for left, but an empty
// result for right. Left and Right rows do not use n.
TEST(TextStringTest, ExtractionPadsOutsideTheText) {
  enum Op { Substr, Left, Right };
  struct Case {
    Op op;
    const char* text;
    uint32_t n;
    int32_t length;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {Substr, "shift-a", 7, -1, ' ', "a"}, {Substr, "abc", 2, 5, '*', "bc***"},
      {Substr, "abc", 5, -1, ' ', ""},      {Substr, "abc", 4, -1, ' ', ""},
      {Substr, "abc", 0, -1, '*', "*abc"},  {Substr, "abc", 0, 2, '*', "*a"},
      {Substr, "abc", 2, 0, '*', ""},       {Substr, "abc", 7, 2, '*', "**"},
      {Substr, "", 1, 3, '.', "..."},       {Left, "abc", 0, 5, '.', "abc.."},
      {Left, "abc", 0, -1, ' ', "abc"},     {Left, "abc", 0, 0, ' ', ""},
      {Left, "abc", 0, 2, ' ', "ab"},       {Right, "abc", 0, 5, '.', "..abc"},
      {Right, "abc", 0, 2, ' ', "bc"},      {Right, "abc", 0, -1, ' ', ""},
      {Right, "abc", 0, 0, ' ', ""},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.text) + " " + std::to_string(c.n) + "," +
                              std::to_string(c.length) + " op " + std::to_string(c.op);
    const TextString source(c.text);
    TextString byChars, byString, inPlace(c.text);
    switch (c.op) {
      case Substr:
        byChars = TextString::substr(c.text, c.n, c.length, c.pad);
        byString = TextString::substr(source, c.n, c.length, c.pad);
        inPlace.substr(c.n, c.length, c.pad);
        break;
      case Left:
        byChars = TextString::left(c.text, c.length, c.pad);
        byString = TextString::left(source, c.length, c.pad);
        inPlace.left(c.length, c.pad);
        break;
      case Right:
        byChars = TextString::right(c.text, c.length, c.pad);
        byString = TextString::right(source, c.length, c.pad);
        inPlace.right(c.length, c.pad);
        break;
    }
    EXPECT_EQ(str(byChars), c.expected) << label;
    EXPECT_EQ(str(byString), c.expected) << label;
    EXPECT_EQ(str(inPlace), c.expected) << label;
    EXPECT_EQ(str(source), c.text) << label;
  }
}

TEST(TextStringTest, ExtractionBuffers) {
  // Copy forms come back in a buffer of exactly length + 1 bytes.
  EXPECT_EQ(TextString::substr("abcdef", 2, 3, ' ').capacity(), 4u);
  EXPECT_EQ(TextString::left("abc", 6, ' ').capacity(), 7u);
  // Neither the 50 bytes of the source nor its longer text carries over into the copy.
  EXPECT_EQ(TextString::right(TextString("abc", 50), 1, ' ').capacity(), 2u);
  EXPECT_EQ(TextString::left("abc", 0, ' ').capacity(), 1u);

  // A null source counts as empty.
  EXPECT_EQ(str(TextString::left(static_cast<const char*>(nullptr), 3, '-')), "---");
  EXPECT_EQ(str(TextString::substr(static_cast<const char*>(nullptr), 1, -1, '-')), "");

  // In place the buffer only grows under the growth rule.
  TextString s("abc");
  s.left(6, '.');  // needs 7 after 4: 14
  EXPECT_EQ(str(s), "abc...");
  EXPECT_EQ(s.capacity(), 14u);
  s.right(2, ' ');
  EXPECT_EQ(str(s), "..");
  EXPECT_EQ(s.capacity(), 14u);

  TextString none;
  none.substr(1, -1, ' ');
  EXPECT_EQ(str(none), "");
  // The string may still have no buffer of its own here, and the two pads must not land in the
  // shared empty string.
  none.substr(1, 2, '#');
  EXPECT_EQ(str(none), "##");
}

// Blanks, tabs and newlines separate words; carriage return, form feed and vertical tab do not.
// Word 0 counts as word 1. Counting begins at start, even inside a word: position 5 falls on the p
// of "alpha", so word 1 from there is "pha". Start 0 or one past the end gives nothing.
TEST(TextStringTest, Words) {
  const TextString text("  alpha  beta\tgamma\n");
  struct Case {
    uint32_t n, start;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, "alpha"}, {1, 1, "alpha"}, {2, 1, "beta"}, {3, 1, "gamma"},
      {4, 1, ""},      {1, 5, "pha"},   {2, 5, "beta"}, {1, 0, ""},
      {1, 20, ""},     {1, 21, ""},     {1, 19, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(TextString::word(text, c.n, c.start)), c.expected) << c.n << " from " << c.start;
  }
  EXPECT_EQ(str(TextString::word(TextString("a\rb c"), 1, 1)), "a\rb");
  EXPECT_EQ(str(TextString::word(TextString("a\fb\vc d"), 2, 1)), "d");
  EXPECT_EQ(str(TextString::word(TextString(), 1, 1)), "");
  EXPECT_EQ(TextString::word(text, 2, 1).capacity(), 5u);
}

// The separators between the chosen words are kept, and those after the last one are dropped. A
// count of -1, or one larger than the words left, runs to the end of the text, including its
// closing blank. The last word is n + count - 1, so n 0 with count 3 ends at word 2 and gives "one
// two".
TEST(TextStringTest, Subwords) {
  const TextString text(" one  two\tthree four ");
  struct Case {
    uint32_t n;
    int32_t count;
    uint32_t start;
    const char* expected;
  };
  const Case cases[] = {
      {1, 1, 1, "one"},
      {1, 2, 1, "one  two"},
      {2, 2, 1, "two\tthree"},
      {2, -1, 1, "two\tthree four "},
      {3, 9, 1, "three four "},  // too few words: to the end
      {4, 1, 1, "four"},
      {5, 1, 1, ""},
      {2, 0, 1, ""},
      {0, 1, 1, "one"},
      {0, 2, 1, "one"},  // words 0 and max(1, 1)
      {0, 3, 1, "one  two"},
      {1, 2, 6, "two\tthree"},
      {1, 1, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(TextString::subword(text, c.n, c.count, c.start)), c.expected)
        << c.n << "," << c.count << " from " << c.start;
  }
}

}  // namespace
