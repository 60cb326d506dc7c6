// ProfileSection on real profile files: refusals, the typed reads and their
// defaults, 16-bit and 8-bit text, the user profile, and reads racing a
// writer in another process.
#include "vrnuser/foundation/profile_section.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "support/process.h"
#include "vrnuser/foundation/uni_text_string.h"
#include "vrnuser/platform/profile.h"

namespace {

using vrn::ProfileSection;
using vrn::TextString;
using vrn::UniTextString;

// Drives ProfileSection through files in temporary directories: each fixture test opens a section
// by application name and file name, writes keys, reads them back and checks both the result code
// and the output argument. Result 1 means success and 0 refusal or fallback, so a default in the
// output is told apart from a stored value by the code. Two tests go beyond one process: one runs
// a child with its own configuration directory to reach the user profile, the other forks a writer
// that changes values while the parent reads. The asserts here pin that a section object cannot be
// copied.
static_assert(!std::is_copy_constructible_v<ProfileSection>);
static_assert(!std::is_copy_assignable_v<ProfileSection>);

// The length is passed explicitly, so the comparison covers the whole value and would not stop at
// a zero unit inside it.
std::u16string text16(const UniTextString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.length());
}

class ProfileSectionTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own path and no keys carry
  // over from another test.
  void SetUp() override { file = vrntest::makeTempDir() + "/section.db"; }
  std::string file;
};

TEST_F(ProfileSectionTest, WithoutAnApplicationNameEveryOperationAnswersZero) {
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the loop's list without a common type.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    ProfileSection s(name, file.c_str());
    EXPECT_EQ(s.hini(), 0u);
    EXPECT_FALSE(s.ownsProfile());
    TextString t("kept");
    UniTextString u;
    // 7 and 99 are markers that differ from the default 5 passed below, so an output that was
    // touched shows up.
    long l = 7;
    unsigned long size = 99, got = 99;
    char buffer[4];
    EXPECT_EQ(s.writeString("k", "v"), 0);
    EXPECT_EQ(s.writeLong("k", 1), 0);
    EXPECT_EQ(s.writeData("k", "v", 1), 0);
    EXPECT_EQ(s.writeUniString("k", u), 0);
    EXPECT_EQ(s.deleteKey("k"), 0);
    EXPECT_EQ(s.deleteSection(), 0);
    // A failed check changes nothing, the sizes of the queries included.
    EXPECT_EQ(s.querySize("k", size), 0);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(s.queryData("k", buffer, got, sizeof buffer), 0);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(s.queryLong("k", l, 5), 0);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(s.queryString("k", t, "default"), 0);
    EXPECT_STREQ(t.c_str(), "kept");
  }
  // Nothing was written anywhere.
  ProfileSection probe("probe", file.c_str());
  unsigned long size = 0;
  EXPECT_EQ(probe.querySize(nullptr, size), 0);
}

TEST_F(ProfileSectionTest, ALongApplicationNameIsCutTo31Characters) {
  const std::string name(40, 'n');
  ProfileSection s(name.c_str(), file.c_str());
  EXPECT_EQ(std::string(s.appName()), name.substr(0, 31));
  ASSERT_EQ(s.writeString("key", "value"), 1);
  // The lookup goes past the class, straight to the profile call on the same handle, to show that
  // the key is stored under the cut name. The size is 6 because writeString stores the five
  // characters of "value" and the closing zero.
  uint32_t size = 0;
  EXPECT_TRUE(os2::PrfQueryProfileSize(s.hini(), name.substr(0, 31).c_str(), "key", &size));
  EXPECT_EQ(size, 6u);
}

TEST_F(ProfileSectionTest, NumbersTakeTheirFourBytesAndFallBackToTheDefault) {
  ProfileSection s("Numbers", file.c_str());
  ASSERT_EQ(s.writeLong("minus", -5), 1);
  ASSERT_EQ(s.writeLong("wide", static_cast<long>(INT32_MIN)), 1);
  ASSERT_EQ(s.writeData("two", "\x01\x02", 2), 1);
  ASSERT_EQ(s.writeData("eight", "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 1);
  EXPECT_EQ(s.writeLong("huge", 1L << 40), 0);  // would come back as another number
  EXPECT_EQ(s.writeLong("huge", -(1L << 40)), 0);
  unsigned long size = 0;
  // The refused writes must leave no key behind. The low 32 bits of 1L << 40 are all zero, so a
  // cut value would have read back as 0.
  EXPECT_EQ(s.querySize("huge", size), 0);

  struct Case {
    const char* key;
    long expectedLong;
    unsigned long expectedUnsigned;
    int expectedResult;
  };
  // The unsigned column holds the same four bytes without sign extension: -5 is stored as
  // 0xFFFFFFFB and must read as 4294967291, not as a 64-bit value with its upper half set.
  const Case cases[] = {
      {"minus", -5, 0xFFFFFFFBu, 1},
      {"wide", INT32_MIN, 0x80000000u, 1},
      {"two", 42, 42, 1},    // the read succeeds, but it is not a number
      {"eight", 42, 42, 0},  // too large for the 4 bytes
      {"missing", 42, 42, 0},
  };
  for (const Case& c : cases) {
    long l = 0x7777777777777777L;  // upper bytes a 4-byte read must not keep
    EXPECT_EQ(s.queryLong(c.key, l, 42), c.expectedResult) << c.key;
    EXPECT_EQ(l, c.expectedLong) << c.key;
    unsigned long u = 0x7777777777777777UL;
    EXPECT_EQ(s.queryLong(c.key, u, 42UL), c.expectedResult) << c.key;
    EXPECT_EQ(u, c.expectedUnsigned) << c.key;
    int i = 0;
    EXPECT_EQ(s.queryLong(c.key, i, 42), c.expectedResult) << c.key;
    // The cast turns 0xFFFFFFFB back into -5, so the int read can share the unsigned column.
    EXPECT_EQ(i, static_cast<int>(c.expectedUnsigned)) << c.key;
  }
  // A null or empty key is a failed check, not a missing key: the default 1 is not stored and the
  // 9 stays.
  long untouched = 9;
  EXPECT_EQ(s.queryLong(nullptr, untouched, 1), 0);
  EXPECT_EQ(s.queryLong("", untouched, 1), 0);
  EXPECT_EQ(untouched, 9);
}

TEST_F(ProfileSectionTest, StringsDataAndDeletion) {
  ProfileSection s("Strings", file.c_str());
  ASSERT_EQ(s.writeString("name", "Anna"), 1);
  ASSERT_EQ(s.writeString("text", TextString("from a TextString")), 1);
  // The length is given because the data has a zero in the middle; queryString below stops there
  // and yields "ab", while queryData returns all 5 bytes.
  ASSERT_EQ(s.writeData("raw", "ab\0cd", 5), 1);

  TextString value("an earlier, much longer content of the value");
  EXPECT_EQ(s.queryString("name", value, "x"), 1);
  EXPECT_STREQ(value.c_str(), "Anna");
  EXPECT_EQ(s.queryString("text", value, "x"), 1);
  EXPECT_STREQ(value.c_str(), "from a TextString");
  EXPECT_EQ(s.queryString("raw", value, "x"), 1);
  EXPECT_STREQ(value.c_str(), "ab");
  EXPECT_EQ(s.queryString("missing", value, nullptr), 0);
  EXPECT_STREQ(value.c_str(), "");
  EXPECT_EQ(s.queryString("missing", value, "fallback"), 0);
  EXPECT_STREQ(value.c_str(), "fallback");

  unsigned long size = 0;
  EXPECT_EQ(s.querySize("raw", size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(s.querySize(nullptr, size), 1);  // the key list
  // Each key name ends in a zero and one more zero closes the list: 5 + 5 + 4 + 1 = 15.
  EXPECT_EQ(size, std::string("name\0text\0raw\0\0", 15).size());
  char buffer[16] = {};
  EXPECT_EQ(s.queryData("raw", buffer, size, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer, size), std::string("ab\0cd", 5));
  // Five bytes do not fit into 3, so the read fails and sets the size to 0, unlike a section
  // without a name, which leaves the size alone.
  EXPECT_EQ(s.queryData("raw", buffer, size, 3), 0);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(s.deleteKey("name"), 1);
  EXPECT_EQ(s.queryString("name", value, "gone"), 0);
  EXPECT_STREQ(value.c_str(), "gone");
  EXPECT_EQ(s.deleteSection(), 1);
  EXPECT_EQ(s.querySize(nullptr, size), 0);
}

TEST_F(ProfileSectionTest, UniStringsReadBothSixteenBitAndEightBitValues) {
  ProfileSection s("Uni", file.c_str());
  const uint16_t stored[] = {u'G', u'r', 0xFC, 0xDF, u'e', 0x20AC, 0};
  UniTextString written(stored);
  ASSERT_EQ(s.writeUniString("sixteen", written), 1);
  unsigned long size = 0;
  ASSERT_EQ(s.querySize("sixteen", size), 1);
  EXPECT_EQ(size, 14u);  // (length + 1) * 2
  ASSERT_EQ(s.writeString("abc", "abc"), 1);
  // The literal is split because a hex escape takes in all hex digits that follow, and "\x9fe"
  // would be read as one escape.
  ASSERT_EQ(s.writeString("utf8",
                          "Gr\xc3\xbc\xc3\x9f"
                          "e"),
            1);
  ASSERT_EQ(s.writeString("cp850",
                          "Gr\x81\xe1"
                          "e"),
            1);  // ü and ß of code page 850
  ASSERT_EQ(s.writeString("empty", ""), 1);
  // With its closing zero "a" takes two bytes and "abc" four, even sizes that a 16-bit value can
  // have too, so the size alone does not tell the two forms apart.
  ASSERT_EQ(s.writeString("one", "a"), 1);

  struct Case {
    const char* key;
    uint32_t codePage;
    std::u16string expected;
  };
  const Case cases[] = {
      {"sixteen", 1208, u"Gr\u00fc\u00dfe\u20ac"},
      {"abc", 1208, u"abc"},
      {"utf8", 1208, u"Gr\u00fc\u00dfe"},
      {"cp850", 850, u"Gr\u00fc\u00dfe"},
      {"empty", 1208, u""},
      {"one", 850, u"a"},
  };
  for (const Case& c : cases) {
    UniTextString value(reinterpret_cast<const uint16_t*>(u"stale content, longer than any"));
    // The page is set on the receiving string before the query and decides how 8-bit bytes are
    // decoded: "utf8" under 1208 and "cp850" under 850 give the same text.
    ASSERT_EQ(value.setCodePage(c.codePage), 1) << c.codePage;
    EXPECT_EQ(s.queryUniString(c.key, value, nullptr), 1) << c.key;
    EXPECT_EQ(text16(value), c.expected) << c.key;
  }

  const uint16_t fallback[] = {u'd', u'e', u'f', 0};
  UniTextString value;
  value.setCodePage(1208);
  EXPECT_EQ(s.queryUniString("missing", value, fallback), 0);
  EXPECT_EQ(text16(value), u"def");
  EXPECT_EQ(s.queryUniString("missing", value, nullptr), 0);
  EXPECT_EQ(text16(value), u"");
  // Bytes that are not text of the page are not a value: the default, and 0.
  ASSERT_EQ(s.writeString("latin1",
                          "Gr\xfc\xdf"
                          "e"),
            1);
  // The string still has page 1208 (UTF-8) from above, where 0xFC cannot begin a character.
  EXPECT_EQ(s.queryUniString("latin1", value, fallback), 0);
  EXPECT_EQ(text16(value), u"def");
}

TEST_F(ProfileSectionTest, WithoutAFileNameItIsTheUserProfileAndClosesNothing) {
  std::string config = vrntest::makeTempDir();
  // The child keeps the changed environment away from this process, and the variable is set before
  // the profile is first used. Exit codes 10 to 13 tell which step failed.
  auto r = vrntest::runInChild([&] {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    {
      ProfileSection s("User");
      if (s.hini() != ProfileSection::kUserProfile || s.ownsProfile()) return 10;
      if (s.writeLong("count", 3) != 1) return 11;
    }
    // The first object's end left the user profile open and whole.
    ProfileSection again("User");
    long count = 0;
    if (again.queryLong("count", count, 0) != 1 || count != 3) return 12;
    uint32_t size = 0;
    if (!os2::PrfQueryProfileSize(os2::HINI_USERPROFILE, "User", "count", &size)) return 13;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The parent's environment is unchanged, so it opens the file by path, which also checks where
  // the user profile is kept.
  ProfileSection onFile("User", (config + "/vrnuser/profile.db").c_str());
  long count = 0;
  EXPECT_EQ(onFile.queryLong("count", count, 0), 1);
  EXPECT_EQ(count, 3);
}

// Another process keeps changing the value's size between this process's size
// query and its read: every read must still give one of the values whole.
TEST_F(ProfileSectionTest, ReadsRacingAWriterGetWholeValues) {
  const std::string shortValue = "short";
  const std::string longValue(3000, 'L');
  {
    // Both keys exist before the fork, so the reader cannot meet a missing key and take a default
    // for a fault of the race. The block ends this object first, and each process then opens its
    // own.
    ProfileSection s("Race", file.c_str());
    ASSERT_EQ(s.writeString("v", shortValue.c_str()), 1);
    ASSERT_EQ(s.writeUniString("u", UniTextString(reinterpret_cast<const uint16_t*>(u"short"))), 1);
  }
  pid_t writer = fork();
  if (writer == 0) {
    ProfileSection w("Race", file.c_str());
    for (int i = 0;; ++i) {
      w.writeString("v", (i % 2 != 0 ? longValue : shortValue).c_str());
      UniTextString u(
          reinterpret_cast<const uint16_t*>(i % 2 != 0 ? u"a longer 16-bit text" : u"short"));
      w.writeUniString("u", u);
    }
  }
  ProfileSection s("Race", file.c_str());
  int failures = 0, stale = 0;
  for (int i = 0; i < 1500; ++i) {
    TextString value;
    // The default matches neither stored value, so a fallback that reached the caller would count
    // as stale as well as failed.
    if (s.queryString("v", value, "default") != 1) ++failures;
    std::string got = value.c_str();
    if (got != shortValue && got != longValue) ++stale;
    UniTextString u;
    if (s.queryUniString("u", u, nullptr) != 1) ++failures;
    std::u16string text = text16(u);
    if (text != u"short" && text != u"a longer 16-bit text") ++stale;
  }
  // The writer loops without end and has to be killed; waitpid then reaps it before the counts are
  // checked.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(stale, 0);
}

}  // namespace
