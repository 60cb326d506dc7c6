// The Unicode services on iconv: names, handles, and conversions that stop
// and go on as their pointers and counts say.
#include "platform/base/uconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/codepage.h"

namespace {

using os2::UniChar;

// Drives the conversion calls from code page number to name, from name to handle, and from handle
// to converted bytes, checking the result code at each step. The ucs helper supplies the
// terminated 16-bit strings the calls take, name reads one back, and open joins the first two
// steps. A handle from open must be freed by its test. Conversions advance the caller's pointers
// and lower its counts, so a stopped call can be continued with the same variables.
std::vector<UniChar> ucs(const std::u16string& s) {
  std::vector<UniChar> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

std::u16string name(const UniChar* s) { return std::u16string(s, s + os2::UniStrlen(s)); }

// EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns one. After a failure the caller gets whatever handle was stored, 0 if none
// was.
os2::UconvObject open(uint32_t codePage) {
  UniChar cpName[20];
  EXPECT_EQ(os2::UniMapCpToUcsCp(codePage, cpName, 20), 0u);
  os2::UconvObject object = 0;
  EXPECT_EQ(os2::UniCreateUconvObject(cpName, &object), 0u) << codePage;
  return object;
}

TEST(UconvTest, CodePagesGetIbmNamesAndReachIconv) {
  UniChar buffer[20];
  ASSERT_EQ(os2::UniMapCpToUcsCp(850, buffer, 20), 0u);
  EXPECT_EQ(name(buffer), u"IBM-850");
  ASSERT_EQ(os2::UniMapCpToUcsCp(0, buffer, 20), 0u);
  EXPECT_EQ(name(buffer), u"") << "the process's page";
  // Room is counted in characters: "IBM-1208" has eight and its terminator makes nine, one more
  // than offered.
  EXPECT_EQ(os2::UniMapCpToUcsCp(1208, buffer, 8), os2::ULS_BUFFERFULL);

  EXPECT_EQ(os2::detail::iconvNameOfCodePage(850), "IBM850");
  EXPECT_EQ(os2::detail::iconvNameOfCodePage(1252), "CP1252");
  EXPECT_EQ(os2::detail::iconvNameOfCodePage(1208), "UTF-8");
  EXPECT_EQ(os2::detail::iconvNameOfCodePage(1386), "GBK");
  EXPECT_EQ(os2::detail::iconvNameOfCodePage(1392), "GB18030");
  EXPECT_EQ(os2::detail::iconvNameOfCodePage(99999), "");
}

TEST(UconvTest, NamesThatAreNoConversionAreRefused) {
  const std::u16string refused[] = {u"IBM-99999", u"NOSUCHSET", u"UTF-8//TRANSLIT", u"../../etc/x",
                                    u"IBM-\u00E9"};
  for (const std::u16string& n : refused) {
    // Starting from 7 shows that a refused call sets the handle to 0 itself.
    os2::UconvObject object = 7;
    EXPECT_EQ(os2::UniCreateUconvObject(ucs(n).data(), &object), os2::ULS_UNSUPPORTED);
    EXPECT_EQ(object, 0u);
  }
  os2::UconvObject hostName = 0;
  ASSERT_EQ(os2::UniCreateUconvObject(ucs(u"ISO-8859-15").data(), &hostName), 0u);
  EXPECT_EQ(os2::UniFreeUconvObject(hostName), 0u);
}

TEST(UconvTest, FreedAndMadeUpHandlesAreBadObjects) {
  const os2::UconvObject object = open(850);
  ASSERT_EQ(os2::UniFreeUconvObject(object), 0u);
  EXPECT_EQ(os2::UniFreeUconvObject(object), os2::ULS_BADOBJECT);
  EXPECT_EQ(os2::UniFreeUconvObject(0), os2::ULS_BADOBJECT);
  EXPECT_EQ(os2::UniFreeUconvObject(0x12345678), os2::ULS_BADOBJECT);

  // The slot is taken again by the next object; the old handle still fails.
  const os2::UconvObject next = open(850);
  std::vector<UniChar> in = ucs(u"a");
  UniChar* from = in.data();
  // A count of 1 covers the letter and leaves out the terminator that ucs added.
  size_t count = 1;
  char out[4];
  void* to = out;
  size_t room = sizeof out;
  EXPECT_EQ(os2::UniUconvFromUcs(object, &from, &count, &to, &room, nullptr), os2::ULS_BADOBJECT);
  EXPECT_EQ(os2::UniUconvFromUcs(next, &from, &count, &to, &room, nullptr), 0u);
  EXPECT_EQ(os2::UniFreeUconvObject(next), 0u);

  os2::LocaleObject locale = 0;
  ASSERT_EQ(os2::UniCreateLocaleObject(os2::UNI_MBS_STRING_POINTER, "UNIV", &locale), 0u);
  EXPECT_EQ(os2::UniFreeLocaleObject(locale), 0u);
  EXPECT_EQ(os2::UniFreeLocaleObject(locale), os2::ULS_BADOBJECT);
}

TEST(UconvTest, AFullBufferStopsAtACharacterAndTheRestFollows) {
  const os2::UconvObject object = open(1208);
  std::vector<UniChar> in = ucs(u"a\u20ACb\u20AC");
  UniChar* from = in.data();
  // The count includes the terminator, so the zero is converted as a character too: 1 + 3 + 1 + 3
  // + 1 = 9 bytes in UTF-8.
  size_t count = in.size();
  std::string result;
  char out[4];
  int calls = 0;
  uint32_t rc;
  do {
    // The output starts afresh each round, while from and count carry on where the last call
    // stopped. With 4 bytes of room, "a" and the euro sign fill the first round, "b" and the
    // second euro sign the next, and the zero is left for a third.
    void* to = out;
    size_t room = sizeof out;
    // The 9 is a marker: reading 0 afterwards shows the call stored its count.
    size_t nonidentical = 9;
    rc = os2::UniUconvFromUcs(object, &from, &count, &to, &room, &nonidentical);
    EXPECT_EQ(nonidentical, 0u);
    result.append(out, static_cast<char*>(to) - out);
    ++calls;
  } while (rc == os2::ULS_BUFFERFULL && calls < 10);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(count, 0u);
  // The literal is split because "\xACb" would read the b as another hex digit. The explicit
  // length 9 takes in the terminating zero.
  EXPECT_EQ(result, std::string("a\xE2\x82\xAC"
                                "b\xE2\x82\xAC",
                                9));
  EXPECT_GT(calls, 1);

  // A substitution needs room too: none left stops before the character.
  const os2::UconvObject pc = open(850);
  std::vector<UniChar> euro = ucs(u"a\u20AC");
  from = euro.data();
  count = 2;
  void* to = out;
  // The one byte goes to "a", so the euro sign, which page 850 lacks, finds no room for its
  // substitute.
  size_t room = 1;
  size_t substituted = 0;
  EXPECT_EQ(os2::UniUconvFromUcs(pc, &from, &count, &to, &room, &substituted), os2::ULS_BUFFERFULL);
  EXPECT_EQ(count, 1u) << "the euro sign is still to come";
  EXPECT_EQ(substituted, 0u);
  EXPECT_EQ(os2::UniFreeUconvObject(pc), 0u);
  EXPECT_EQ(os2::UniFreeUconvObject(object), 0u);
}

TEST(UconvTest, LocalesComeFromCountriesAndTheHost) {
  UniChar buffer[20];
  ASSERT_EQ(os2::UniMapCtryToLocale(81, buffer, 20), 0u);
  EXPECT_EQ(name(buffer), u"ja_JP");
  // "ja_JP" fills the five places and leaves none for the terminator.
  EXPECT_EQ(os2::UniMapCtryToLocale(81, buffer, 5), os2::ULS_BUFFERFULL);
  EXPECT_EQ(os2::UniMapCtryToLocale(0, buffer, 20), os2::ULS_UNSUPPORTED);

  os2::LocaleObject locale = 0;
  // The first argument says whether the name is 16-bit or byte text, so it must match the pointer
  // passed.
  EXPECT_EQ(os2::UniCreateLocaleObject(os2::UNI_UCS_STRING_POINTER, ucs(u"UNIV").data(), &locale),
            0u);
  EXPECT_EQ(os2::UniFreeLocaleObject(locale), 0u);
  EXPECT_EQ(os2::UniCreateLocaleObject(os2::UNI_MBS_STRING_POINTER, "xx_NOWHERE", &locale),
            os2::ULS_UNSUPPORTED);
  // A name with a slash is rejected as invalid, while a well-formed name the host lacks, as above,
  // is unsupported.
  EXPECT_EQ(os2::UniCreateLocaleObject(os2::UNI_MBS_STRING_POINTER, "/tmp/x", &locale),
            os2::ULS_INVALID);
  EXPECT_EQ(os2::UniCreateLocaleObject(7, "C", &locale), os2::ULS_INVALID);
}

// Letter case does not matter, and 0 means no known number. The digits must run to the end of the
// name, so "CP12x" is not read as 12.
TEST(UconvTest, CodesetsMapToIbmNumbers) {
  EXPECT_EQ(os2::detail::codePageOfCodeset("UTF-8"), 1208u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("utf-8"), 1208u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("ANSI_X3.4-1968"), 367u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("ISO-8859-15"), 923u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("IBM-850"), 850u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("CP1252"), 1252u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("CP12x"), 0u);
  EXPECT_EQ(os2::detail::codePageOfCodeset("TSCII"), 0u);
}

}  // namespace
