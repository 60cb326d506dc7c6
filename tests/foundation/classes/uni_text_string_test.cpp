// UniTextString: 16-bit text, its storage, and real conversions through
// glibc's iconv to and from OS/2 code pages.
#include "vrnuser/foundation/uni_text_string.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/uconv.h"
#include "support/process.h"

namespace {

using vrn::TextString;
using vrn::UniTextString;

// 16-bit text with its terminator, from a UTF-16 literal.
std::vector<uint16_t> units(const std::u16string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

UniTextString uni(const std::u16string& s) { return UniTextString(units(s).data()); }

std::u16string text(const UniTextString& s) {
  return std::u16string(s.data(), s.data() + s.length());
}

std::string bytes(const TextString& t) { return t.c_str(); }

// --- Storage ---------------------------------------------------------------------

TEST(UniTextStringTest, StorageCountsBytesAndGrowsByTheTextStringRule) {
  const UniTextString empty;
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(UniTextString(nullptr).capacity(), 2u);
  const UniTextString abc = uni(u"abc");
  EXPECT_EQ(abc.capacity(), 8u);

  UniTextString s = uni(u"abc");
  s.reserve(10);  // from 8 bytes: twice the need
  EXPECT_EQ(s.capacity(), 20u);
  EXPECT_EQ(text(s), u"abc");
  s.reserve(2000);
  EXPECT_EQ(s.capacity(), 3000u);

  // A fresh block holds an empty text, to the whole first character.
  UniTextString grown;
  grown.charAt(3) = u'x';
  EXPECT_EQ(grown.capacity(), 6u);
  EXPECT_EQ(grown.length(), 0u);
}

// The length is counted several characters at a time: a zero at any place of
// a block of any size ends it, whatever the characters around it (ones whose
// bytes look like a zero's neighbours included), and one that has no zero
// left is counted to its end, never past it.
TEST(UniTextStringTest, LengthEndsAtTheFirstZeroAtAnyPlaceOfAnyBlock) {
  const uint16_t around[] = {0x8000, 0x0001, 0xFFFF, 0x0100, 0x0080, 0x7FFF, 0x8001};
  for (uint32_t units = 1; units <= 19; ++units) {
    for (uint32_t zeroAt = 0; zeroAt <= units; ++zeroAt) {
      UniTextString s;
      uint16_t* p = s.reserve(units * 2);  // an exact fit from an empty object
      ASSERT_EQ(s.capacity(), units * 2);
      for (uint32_t i = 0; i < units; ++i) p[i] = around[(i + zeroAt) % std::size(around)];
      if (zeroAt < units) p[zeroAt] = 0;
      EXPECT_EQ(s.length(), zeroAt) << units << " units, the zero at " << zeroAt;
    }
  }
}

TEST(UniTextStringTest, AssignmentFromItsOwnBufferSurvives) {
  UniTextString s = uni(u"abcdef");
  s = s.data() + 2;
  EXPECT_EQ(text(s), u"cdef");
  UniTextString copy(s);
  EXPECT_EQ(copy.capacity(), s.capacity());
  copy = s;
  EXPECT_EQ(text(copy), u"cdef");
}

TEST(UniTextStringTest, SubstringPadsEveryPositionOutsideTheSource) {
  const UniTextString source = uni(u"abc");
  struct Case {
    const char* name;
    uint32_t n;
    int32_t length;
    std::u16string expected;
  };
  const Case cases[] = {
      {"padded_to_length", 1, 5, u"abc**"},
      {"middle", 2, 1, u"b"},
      {"position_zero", 0, 3, u"*ab"},
      {"past_the_end", 5, 2, u"**"},
      {"rest", 2, -1, u"bc"},
      {"rest_past_the_end", 5, -1, u""},
      {"rest_from_zero", 0, -1, u"*abc"},
      {"none", 2, 0, u""},
  };
  for (const Case& c : cases) {
    const UniTextString sub(source, c.n, c.length, u'*');
    EXPECT_EQ(text(sub), c.expected) << c.name;
    EXPECT_EQ(sub.capacity(), (c.expected.size() + 1) * 2) << c.name;
    EXPECT_EQ(sub.codePage(), 0u) << c.name;
  }
}

TEST(UniTextStringTest, SizesBeyond32BitsFailAsAllocationsInsteadOfWrapping) {
  const UniTextString source = uni(u"abc");
  // (INT32_MAX + 1) * 2 bytes wraps to 0 in 32 bits.
  EXPECT_THROW(UniTextString(source, 1, INT32_MAX, u' '), std::bad_alloc);

  UniTextString target = uni(u"keep");
  ASSERT_EQ(target.setCodePage(850), 1);
  EXPECT_THROW(target.fromBytes("x", UINT32_MAX), std::bad_alloc);
  EXPECT_EQ(text(target), u"keep");
}

TEST(UniTextStringTest, ChecksumIsTheOnesComplementSumOfTheCharacters) {
  EXPECT_EQ(UniTextString().checksum(), 0xFFFF);
  EXPECT_EQ(uni(u"abc").checksum(), 0xFED9);  // ~(0x61 + 0x62 + 0x63)
  // 0xFFFF + 0x0002 folds to 0x0002: complement 0xFFFD.
  EXPECT_EQ(uni(u"\uFFFF\u0002").checksum(), 0xFFFD);
}

// --- Conversions ----------------------------------------------------------------------

struct Page {
  const char* name;
  uint32_t codePage;
  std::u16string text;
  std::string bytes;  // the text in that page
};

// Characters each page holds at places where the pages differ, so a
// conversion through the wrong table shows.
const Page kPages[] = {
    {"pc_437", 437, u"Caf\u00E9 \u00BD \u03A9", "Caf\x82 \xAB \xEA"},
    {"pc_850", 850, u"\u00E9\u00D8\u00DF", "\x82\x9D\xE1"},
    {"pc_858_euro", 858, u"\u20AC \u00E9", "\xD5 \x82"},
    {"windows_1252", 1252, u"\u20AC\u00E9\u2014", "\x80\xE9\x97"},
    {"shift_jis_943", 943, u"A\u65E5\u672C\uFF71", "A\x93\xFA\x96\x7B\xB1"},
    {"utf8_1208", 1208, u"\u00E9\u20AC\U0001D11E", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
};

class UniTextStringPageTest : public testing::TestWithParam<Page> {};

TEST_P(UniTextStringPageTest, RoundTripsThroughThePage) {
  const Page& page = GetParam();
  UniTextString s = uni(page.text);
  ASSERT_EQ(s.setCodePage(page.codePage), 1) << "result " << std::hex << s.lastResult();
  TextString out;
  ASSERT_EQ(s.toBytes(out), 0u);
  EXPECT_EQ(bytes(out), page.bytes);
  EXPECT_EQ(s.substitutions(), 0u);

  UniTextString back;
  ASSERT_EQ(back.setCodePage(page.codePage), 1);
  ASSERT_EQ(back.fromBytes(page.bytes.c_str(), 1), 0u);
  EXPECT_EQ(text(back), page.text);
}

INSTANTIATE_TEST_SUITE_P(Pages, UniTextStringPageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<Page>& info) {
                           return std::string(info.param.name);
                         });

TEST(UniTextStringTest, ACharacterThePageLacksIsSubstitutedAndCounted) {
  UniTextString euro = uni(u"5\u20AC each");
  ASSERT_EQ(euro.setCodePage(850), 1);
  TextString out;
  EXPECT_EQ(euro.toBytes(out), 0u);
  EXPECT_EQ(bytes(out), "5\x7F each") << "850 has no euro sign; the text goes on after it";
  EXPECT_EQ(euro.substitutions(), 1u);

  // A character beyond the 16-bit plane is one character: one substitution.
  UniTextString clef = uni(u"a\U0001D11Eb");
  ASSERT_EQ(clef.setCodePage(850), 1);
  EXPECT_EQ(clef.toBytes(out), 0u);
  EXPECT_EQ(bytes(out),
            "a\x7F"
            "b");
  EXPECT_EQ(clef.substitutions(), 1u);

  // Pages outside the PC family substitute their SUB control.
  UniTextString greek = uni(u"\u03A9!");
  ASSERT_EQ(greek.setCodePage(1252), 1);
  EXPECT_EQ(greek.toBytes(out), 0u);
  EXPECT_EQ(bytes(out), "\x1A!");
  EXPECT_EQ(greek.substitutions(), 1u);
}

TEST(UniTextStringTest, MalformedInputIsAnErrorThatEndsTheTextWhereItStopped) {
  struct Bad {
    const char* name;
    const char* input;
  };
  const Bad badUtf8[] = {
      {"stray_continuation", "ab\x80z"},
      {"broken_sequence", "ab\xC3(z"},
      {"cut_at_the_end", "ab\xE2\x82"},
      {"overlong", "ab\xC0\xAFz"},
  };
  for (const Bad& b : badUtf8) {
    UniTextString s = uni(u"previous text");
    ASSERT_EQ(s.setCodePage(1208), 1);
    EXPECT_EQ(s.fromBytes(b.input, 1), os2::ULS_ILLEGALSEQUENCE) << b.name;
    EXPECT_EQ(s.lastResult(), os2::ULS_ILLEGALSEQUENCE) << b.name;
    EXPECT_EQ(text(s), u"ab") << b.name;
  }

  const std::u16string loneSurrogates[] = {u"ab\xD800z", u"ab\xDC00z", u"ab\xD800"};
  for (const std::u16string& t : loneSurrogates) {
    UniTextString s = uni(t);
    ASSERT_EQ(s.setCodePage(1208), 1);
    TextString out("stale");
    EXPECT_EQ(s.toBytes(out), os2::ULS_ILLEGALSEQUENCE);
    EXPECT_EQ(bytes(out), "ab");
  }
}

TEST(UniTextStringTest, ToBytesGrowsForMultibytePages) {
  // Three and four bytes per character are more than the two the first room
  // gives each.
  std::u16string t;
  for (int i = 0; i < 40; ++i) t += i % 2 == 0 ? u"\u65E5" : u"\U0001F600";
  UniTextString s = uni(t);
  ASSERT_EQ(s.setCodePage(1208), 1);
  TextString out;
  ASSERT_EQ(s.toBytes(out), 0u);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += i % 2 == 0 ? "\xE6\x97\xA5" : "\xF0\x9F\x98\x80";
  EXPECT_EQ(bytes(out), expected);
}

TEST(UniTextStringTest, FromBytesWritesFromItsPosition) {
  UniTextString s = uni(u"xyzw");
  ASSERT_EQ(s.setCodePage(850), 1);
  EXPECT_EQ(s.fromBytes("abc", 1), 0u);
  EXPECT_EQ(text(s), u"abc");
  EXPECT_EQ(s.fromBytes("\x82t", 3), 0u);
  EXPECT_EQ(text(s), u"ab\u00E9t") << "the first two characters stay";
  EXPECT_EQ(s.fromBytes("Q", 0), 0u);
  EXPECT_EQ(text(s), u"Q") << "position 0 is position 1, never the unit before the block";
  EXPECT_EQ(s.fromBytes("end", 4), 0u);
  EXPECT_EQ(text(s), u"Q  end") << "a gap past the end is blanks";
  EXPECT_EQ(s.fromBytes(nullptr, 1), 0u);
  EXPECT_EQ(text(s), u"");
}

TEST(UniTextStringTest, FromBytesOfItsOwnBufferSurvivesGrowth) {
  UniTextString s = uni(u"abc");  // 8 bytes
  ASSERT_EQ(s.setCodePage(850), 1);
  char* raw = reinterpret_cast<char*>(s.reserve(8));
  std::memcpy(raw, "hello!\0", 8);  // needs 14 bytes as 16-bit text: the block moves
  EXPECT_EQ(s.fromBytes(raw, 1), 0u);
  EXPECT_EQ(text(s), u"hello!");
}

TEST(UniTextStringTest, SetCodePageKeepsOrRemakesItsObjects) {
  UniTextString s = uni(u"\u20AC");
  ASSERT_EQ(s.setCodePage(1252), 1);
  ASSERT_EQ(s.setCodePage(1252), 1);
  EXPECT_EQ(s.codePage(), 1252u);
  ASSERT_EQ(s.setCodePage(858), 1);
  TextString out;
  ASSERT_EQ(s.toBytes(out), 0u);
  EXPECT_EQ(bytes(out), "\xD5") << "converts with the new page";

  // A page iconv does not know: no converter, a locale object all the same.
  UniTextString unknown = uni(u"abc");
  EXPECT_EQ(unknown.setCodePage(99999), 0);
  EXPECT_EQ(unknown.toBytes(out), os2::ULS_UNSUPPORTED);
  EXPECT_EQ(bytes(out), "");
  EXPECT_EQ(unknown.fromBytes("zz", 1), os2::ULS_UNSUPPORTED);
  EXPECT_EQ(text(unknown), u"abc") << "without a converter the text stays";

  // Every attempt replaces the locale object of the one before: the handle
  // table (65535 objects) would fill up if one leaked.
  for (int i = 0; i < 70000; ++i) unknown.setCodePage(99999);
  EXPECT_EQ(unknown.setCodePage(850), 1);
}

TEST(UniTextStringTest, CopiesConvertOnTheirOwn) {
  UniTextString original = uni(u"\u00E9");
  ASSERT_EQ(original.setCodePage(850), 1);
  const UniTextString copy(original);
  EXPECT_EQ(copy.codePage(), 850u);
  std::ostringstream printed;
  printed << copy;
  EXPECT_EQ(printed.str(), "\x82");
}

TEST(UniTextStringTest, PrintingRecordsItsResultAsToBytesDoes) {
  // Each print's result differs from the one recorded before it, so a print
  // that recorded nothing would show.
  auto print = [](const UniTextString& s) {
    std::ostringstream out;
    out << s;
    return out.str();
  };
  UniTextString utf8 = uni(u"ab\xD800z");
  ASSERT_EQ(utf8.setCodePage(1208), 1);
  ASSERT_EQ(utf8.lastResult(), os2::ULS_SUCCESS);
  EXPECT_EQ(print(utf8), "ab");
  EXPECT_EQ(utf8.lastResult(), os2::ULS_ILLEGALSEQUENCE) << "a lone surrogate";
  utf8 = uni(u"\u00E9");
  EXPECT_EQ(print(utf8), "\xC3\xA9");
  EXPECT_EQ(utf8.lastResult(), os2::ULS_SUCCESS);

  UniTextString euro = uni(u"5\u20AC");
  ASSERT_EQ(euro.setCodePage(850), 1);
  EXPECT_EQ(print(euro), "5\x7F");
  EXPECT_EQ(euro.substitutions(), 1u) << "850 has no euro sign";

  UniTextString unknown = uni(u"abc");
  unknown.setCodePage(99999);
  ASSERT_NE(unknown.lastResult(), os2::ULS_UNSUPPORTED) << "the locale object's result";
  EXPECT_EQ(print(unknown), "");
  EXPECT_EQ(unknown.lastResult(), os2::ULS_UNSUPPORTED) << "no converter";
}

TEST(UniTextStringTest, LocaleNamesCountTheirRoomInCharacters) {
  TextString out("stale");
  EXPECT_EQ(UniTextString::localeName(49, out), 0u);
  EXPECT_EQ(bytes(out), "de_DE");
  EXPECT_EQ(UniTextString::localeName(1, out), 0u);
  EXPECT_EQ(bytes(out), "en_US");
  EXPECT_NE(UniTextString::localeName(12345, out), 0u);
  EXPECT_EQ(bytes(out), "");
}

// --- The system code page ---------------------------------------------------------------

struct Environment {
  const char* name;
  const char* lcAll;
  const char* lang;
  uint32_t codePage;
  std::string euro;  // U+20AC through code page 0
};

// Each runs in a child whose environment names the locale; the child's own
// locale (the program's) must stay "C".
TEST(UniTextStringTest, SystemCodePageIsTheEnvironmentsCodeset) {
  const Environment cases[] = {
      {"utf8", "C.UTF-8", nullptr, 1208, "\xE2\x82\xAC"},
      {"ascii", "C", nullptr, 367, "\x1A"},
      {"lang_only", nullptr, "C.UTF-8", 1208, "\xE2\x82\xAC"},
      {"posix", "POSIX", "C.UTF-8", 367, "\x1A"},
  };
  for (const Environment& e : cases) {
    const vrntest::ProcessResult r = vrntest::runInChild([&e] {
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      unsetenv("LANG");
      if (e.lcAll != nullptr) setenv("LC_ALL", e.lcAll, 1);
      if (e.lang != nullptr) setenv("LANG", e.lang, 1);
      uint32_t list[8] = {};
      uint32_t returned = 0;
      if (os2::DosQueryCp(sizeof list, list, &returned) != 0 || returned != 8) return 10;
      if (list[0] != e.codePage || list[1] != e.codePage) return 11;
      if (UniTextString::systemCodePage() != e.codePage) return 12;
      UniTextString s = uni(u"\u20AC");
      TextString out;
      if (s.toBytes(out) != 0 || bytes(out) != e.euro) return 13;  // code page 0
      if (std::string(std::setlocale(LC_ALL, nullptr)) != "C") return 14;
      return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << e.name << r.err;
  }
}

TEST(UniTextStringTest, CodePageListTooSmallIsReported) {
  uint32_t list[1] = {};
  uint32_t returned = 99;
  EXPECT_EQ(os2::DosQueryCp(sizeof list, list, &returned), os2::ERROR_CPLIST_TOO_SMALL);
  EXPECT_EQ(returned, 4u);
  EXPECT_NE(list[0], 0u);
}

}  // namespace
