// TextString editing: translation, deletion, insertion, overlay, numbers
// written over a position and repetition, in place and as copies; texts taken
// from the string's own buffer, and sizes that 32 bits cannot count.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "vrnuser/foundation/text_string.h"

namespace {

using vrn::TextString;

// Runs tables of edits against TextString and compares the resulting text, usually doing each edit
// twice: on the object itself and through the static form that returns a new string. The insert
// and overlay tables go through checkEdit, which adds the choice between a C string and a
// TextString as the text; the other tests loop over their own tables. Capacities are checked
// beside the text, because a copy has to fit its result exactly while an in-place edit follows the
// buffer's own rules. The last groups cover text that points into the edited buffer and sizes past
// 32 bits. str turns a TextString into a std::string, so comparisons look at characters and not at
// pointers.
std::string str(const TextString& s) { return static_cast<const char*>(s); }

// A byte found in tableIn becomes the byte at the same place in tableOut, or the pad where
// tableOut is shorter. With tableOut "x", tableIn "ab" and pad '-', a becomes x, b has no partner
// and becomes '-', and c is not listed and stays: "abcabc" gives "x-cx-c". A null table behaves
// like an empty one.
TEST(TextStringEditingTest, TranslateMapsUnsignedBytesThroughBothTables) {
  struct Case {
    const char *text, *tableOut, *tableIn;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {"abcabc", "x", "ab", '-', "x-cx-c"},
      {"abcabc", "xyz", "ab", '-', "xycxyc"},  // the surplus of tableOut is unused
      {"abcabc", "", "ab", '-', "--c--c"},
      {"abcabc", nullptr, "ab", '-', "--c--c"},
      {"abcabc", "xy", "", '-', "abcabc"},
      {"abcabc", "xy", nullptr, '-', "abcabc"},
      {"abab", "xy", "aa", '-', "ybyb"},  // the last listing wins
      {"caf\xE9 \x80!", "e?", "\xE9\x80", '-', "cafe ?!"},
      {"\xFF\x01", "\x01\xFF", "\xFF\x01", ' ', "\x01\xFF"},
      {"a\xE9", "b", "a", ' ', "b\xE9"},  // unlisted high bytes stay
  };
  for (const Case& c : cases) {
    const TextString source(c.text);
    TextString inPlace(c.text);
    inPlace.translate(c.tableOut, c.tableIn, c.pad);
    EXPECT_EQ(str(inPlace), c.expected) << c.text << " via " << (c.tableIn ? c.tableIn : "null");
    const TextString copy = TextString::translate(source, c.tableOut, c.tableIn, c.pad);
    EXPECT_EQ(str(copy), c.expected);
    // The copy is initialised straight from the returned object, so this is the capacity the
    // static form chose: the text plus its terminator.
    EXPECT_EQ(copy.capacity(), std::strlen(c.expected) + 1);
    EXPECT_EQ(str(source), c.text);
  }
  TextString none;
  none.translate("x", "a", ' ');  // the shared empty string is never written
  EXPECT_EQ(none.capacity(), 0u);
}

// Positions count from 1. Position 0, or one past the end, deletes nothing, and a negative length
// deletes to the end. Deleting 2 from position 3 of "abcdef" takes out c and d and leaves "abef".
TEST(TextStringEditingTest, Delstr) {
  struct Case {
    const char* text;
    uint32_t n;
    int32_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", 3, 2, "abef"},      {"abcdef", 3, -1, "ab"},   {"abc", 4, 1, "abc"},
      {"abc", 0, 1, "abc"},          {"abc", 3, 5, "ab"},       {"abc", 1, 3, ""},
      {"abc", 2, 0, "abc"},          {"abcdef", 1, 1, "bcdef"}, {"", 1, 1, ""},
      {"abcdef", 2, INT32_MAX, "a"},  // n + length passes 32 signed bits
      {"abc", UINT32_MAX, 1, "abc"},
  };
  for (const Case& c : cases) {
    TextString inPlace(c.text);
    inPlace.delstr(c.n, c.length);
    EXPECT_EQ(str(inPlace), c.expected) << c.text << " " << c.n << "," << c.length;
    EXPECT_EQ(inPlace.capacity(), std::strlen(c.text) + 1) << "deletion never reallocates";
    const TextString source(c.text);
    const TextString copy = TextString::delstr(source, c.n, c.length);
    EXPECT_EQ(str(copy), c.expected);
    EXPECT_EQ(copy.capacity(), std::strlen(c.expected) + 1);
    EXPECT_EQ(str(source), c.text);
  }
  // A default-constructed string has no buffer at all, unlike the "" row above, which owns one
  // byte for its terminator. Deleting from it must not make it allocate.
  TextString none;
  none.delstr(1, 1);
  EXPECT_EQ(none.capacity(), 0u);
}

// The four spellings of an edit must agree: in place and copy, each with a
// TextString and a C string as the text.
enum class Edit { Insert, Overlay };

// target and expected must not be null, since they go into std::string and strlen; text may be
// null and then counts as empty in each of the four forms.
void checkEdit(Edit edit, const char* target, const char* text, uint32_t n, int32_t length,
               char pad, const char* expected) {
  // Adding a null pointer to a std::string is undefined, so the label spells it out as a word.
  const std::string label = std::string(target) + " <- " + (text ? text : "null") + " at " +
                            std::to_string(n) + "," + std::to_string(length);
  const TextString source(target);
  const TextString textString(text);
  TextString byChars(target), byString(target);
  TextString copyByChars, copyByString;
  if (edit == Edit::Insert) {
    byChars.insert(text, n, length, pad);
    byString.insert(textString, n, length, pad);
    copyByChars = TextString::insert(source, text, n, length, pad);
    copyByString = TextString::insert(source, textString, n, length, pad);
  } else {
    byChars.overlay(text, n, length, pad);
    byString.overlay(textString, n, length, pad);
    copyByChars = TextString::overlay(source, text, n, length, pad);
    copyByString = TextString::overlay(source, textString, n, length, pad);
  }
  EXPECT_EQ(str(byChars), expected) << label;
  EXPECT_EQ(str(byString), expected) << label;
  EXPECT_EQ(str(copyByChars), expected) << label;
  EXPECT_EQ(str(copyByString), expected) << label;
  EXPECT_EQ(str(source), target) << label;
  // Built with the copy forms' exact fit (assignment keeps that capacity).
  const TextString fitted = edit == Edit::Insert
                                ? TextString::insert(source, text, n, length, pad)
                                : TextString::overlay(source, text, n, length, pad);
  EXPECT_EQ(fitted.capacity(), std::strlen(expected) + 1) << label;
}

// The field is the text cut or padded to length, with -1 meaning the text's own length. It goes in
// after n characters, so n 0 puts it in front. If the target is shorter than n, pads fill the gap:
// "xy" with n 5, length 3 and '.' on "abc" gives two pads, then "xy.", hence "abc..xy.".
TEST(TextStringEditingTest, InsertPlacesTheFieldAfterPositionN) {
  struct Case {
    const char *target, *text;
    uint32_t n;
    int32_t length;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", "123", 1, -1, ' ', "a123bc"},
      {"abc", "xy", 5, 3, '.', "abc..xy."},
      {"abc", "xy", 0, -1, ' ', "xyabc"},
      {"abc", "xy", 3, -1, ' ', "abcxy"},
      {"abc", "xy", 2, 4, '*', "abxy**c"},
      {"abc", "xyz", 1, 2, ' ', "axybc"},  // the field cuts the text
      {"abc", nullptr, 1, 2, '.', "a..bc"},
      {"abc", "", 1, -1, ' ', "abc"},
      {"", "x", 2, -1, '-', "--x"},
      {"", "", 0, -1, ' ', ""},
  };
  for (const Case& c : cases)
    checkEdit(Edit::Insert, c.target, c.text, c.n, c.length, c.pad, c.expected);

  TextString s("abc");  // 4 bytes; the insertion needs 7: doubled to 14
  s.insert("123", 1, -1, ' ');
  EXPECT_EQ(s.capacity(), 14u);
}

// Here n is the position of the field's first character, so n 0 names no place and changes
// nothing, whereas insert accepts it. Characters outside the field stay. A padded field overwrites
// with its pads too: "xy" at 3 with length 3 turns "abcdef" into "abxy.f".
TEST(TextStringEditingTest, OverlayWritesTheFieldFromPositionN) {
  struct Case {
    const char *target, *text;
    uint32_t n;
    int32_t length;
    char pad;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", "xy", 3, -1, ' ', "abxyef"}, {"ab", "xy", 5, -1, '.', "ab..xy"},
      {"abc", "xy", 0, -1, ' ', "abc"},       {"abc", "xy", 2, 0, ' ', "abc"},
      {"abcdef", "xy", 3, 3, '.', "abxy.f"},  {"abc", "xyz", 3, -1, ' ', "abxyz"},
      {"abc", "xyz", 1, 1, ' ', "xbc"},       {"abc", "xy", 4, -1, ' ', "abcxy"},
      {"abc", "", 5, -1, '.', "abc."},        {"", nullptr, 2, 2, '*', "***"},
  };
  for (const Case& c : cases)
    checkEdit(Edit::Overlay, c.target, c.text, c.n, c.length, c.pad, c.expected);
}

TEST(TextStringEditingTest, ATextFromTheStringsOwnBufferSurvivesTheEdit) {
  TextString grows("abc");  // exact fit: inserting itself reallocates
  // The text argument is the string being changed. The result needs 7 bytes and the buffer has 4,
  // so the characters must still be readable while the buffer is replaced.
  grows.insert(grows, 1, -1, ' ');
  EXPECT_EQ(str(grows), "aabcbc");

  TextString roomy("abcdef", 64);  // no growth, but the move runs over the text
  // The argument points at "def". Making room for three characters shifts "abcdef" up by three,
  // which puts "abc" where the argument points; inserting from there after the move would give
  // "abcabcdef".
  roomy.insert(static_cast<const char*>(roomy) + 3, 0, -1, ' ');
  EXPECT_EQ(str(roomy), "defabcdef");
  EXPECT_EQ(roomy.capacity(), 64u);

  TextString over("abcd");
  // Source "bcd" and destination overlap by two characters, and the result needs 6 bytes where 5
  // are held. A plain forward copy within one buffer would read back what it had just written and
  // give "abbbb".
  over.overlay(static_cast<const char*>(over) + 1, 3, -1, '.');
  EXPECT_EQ(str(over), "abbcd");

  TextString appended("abc");
  appended.overlay(appended, 4, -1, ' ');
  EXPECT_EQ(str(appended), "abcabc");
}

TEST(TextStringEditingTest, SizesBeyondA32BitCapacityFailAsAllocationWithoutHarm) {
  // Each of these needs more than 2^32 bytes; counted in 32 bits it would look
  // like a handful.
  TextString s("abc");
  // The result would be 2^32 - 1 characters of text and gap, one of field and a terminator: 2^32 +
  // 1 bytes, which 32 bits would count as 1.
  EXPECT_THROW(s.insert("x", UINT32_MAX, 1, ' '), std::bad_alloc);
  EXPECT_THROW(s.insert("xy", UINT32_MAX - 1, INT32_MAX, ' '), std::bad_alloc);
  // Two characters from position 2^32 - 1 end at position 2^32; with the terminator that is 2^32 +
  // 1 bytes, again 1 if cut to 32 bits.
  EXPECT_THROW(s.overlay("xy", UINT32_MAX, -1, ' '), std::bad_alloc);
  EXPECT_THROW(s.overlay("x", UINT32_MAX - 5, INT32_MAX, ' '), std::bad_alloc);
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(s.capacity(), 4u) << "a refused growth leaves the buffer as it was";
  EXPECT_THROW(TextString::insert(s, "x", UINT32_MAX, 1, ' '), std::bad_alloc);
  EXPECT_THROW(TextString::overlay(s, "xy", UINT32_MAX, -1, ' '), std::bad_alloc);
  // Two characters times 2^31 is 2^32, which wraps to 0 and would leave room for the terminator
  // alone.
  EXPECT_THROW(TextString::copies("ab", 0x80000000u), std::bad_alloc);
  EXPECT_THROW(TextString::copies(s, 0x55555556u), std::bad_alloc);  // 3 x that is 2^32 + 2
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(s.capacity(), 4u);
}

// A width of -1 takes the number as it is; a larger width pads on the left, even before a minus
// sign, so -5 in width 4 with '0' is "00-5". Position -1 appends and 0 discards the old text
// first. Radix 10 shows a sign, while -1 in radix 16 or 2 shows its 32-bit pattern. A radix
// outside 2 to 36 leaves the string untouched.
TEST(TextStringEditingTest, OverlayNumber) {
  struct Case {
    const char* text;
    int32_t value, n, width;
    char pad;
    int32_t radix;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", 42, 2, -1, ' ', 10, "a42def"},
      {"abcdef", 42, 2, 4, '0', 10, "a0042f"},
      {"abc", 12345, 1, 2, ' ', 10, "12c"},  // the first `width` digits
      {"abc", 5, 0, 3, '0', 10, "005"},      // n 0 starts afresh
      {"abc", 7, -1, -1, ' ', 10, "abc7"},
      {"ab", 7, 5, 2, '0', 10, "ab  07"},  // the gap takes blanks, not the pad
      {"abc", 255, 2, -1, ' ', 16, "aff"},
      {"", -5, 1, -1, ' ', 10, "-5"},
      {"", -5, 1, 4, '0', 10, "00-5"},
      {"", INT32_MIN, 1, -1, ' ', 10, "-2147483648"},
      {"", -1, 1, -1, ' ', 16, "ffffffff"},
      {"", -1, 1, -1, ' ', 2, "11111111111111111111111111111111"},
      {"", 35, 1, -1, ' ', 36, "z"},
      {"", 0, 1, -1, ' ', 8, "0"},
      {"abc", 9, 2, 1, ' ', 1, "abc"},
      {"abc", 9, 2, 1, ' ', 37, "abc"},
      {"abc", 9, 0, 1, ' ', 0, "abc"},  // not even emptied
      {"abc", 9, 2, 1, ' ', -10, "abc"},
  };
  for (const Case& c : cases) {
    TextString s(c.text);
    s.overlayNumber(c.value, c.n, c.width, c.pad, c.radix);
    EXPECT_EQ(str(s), c.expected) << c.text << " " << c.value << " at " << c.n << " width "
                                  << c.width << " radix " << c.radix;
  }
  // Position 0 empties the string before writing, and here there is no buffer to empty, so one has
  // to be allocated for the digit.
  TextString none;
  none.overlayNumber(1, 0, -1, ' ', 10);
  EXPECT_EQ(str(none), "1");
}

TEST(TextStringEditingTest, Copies) {
  struct Case {
    const char* text;
    uint32_t count;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", 3, "ababab"}, {"ab", 1, "ab"}, {"ab", 0, ""}, {"", 5, ""}, {nullptr, 3, ""},
  };
  for (const Case& c : cases) {
    const TextString byChars = TextString::copies(c.text, c.count);
    // The source is a temporary that is gone after this statement, so the result must hold its own
    // characters.
    const TextString byString = TextString::copies(TextString(c.text), c.count);
    EXPECT_EQ(str(byChars), c.expected) << (c.text ? c.text : "null") << " x " << c.count;
    EXPECT_EQ(str(byString), c.expected);
    // An empty result still owns one byte for its terminator, also for count 0 and for a null
    // text.
    EXPECT_EQ(byChars.capacity(), std::strlen(c.expected) + 1);
  }
}

}  // namespace
