// escapeMarkup and unescapeMarkup: every markup-significant character escaped
// wherever it stands, only the four references decoded, and the user's own
// ampersands left alone.
#include "vrnuser/foundation/escape_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vrn::escapeMarkup;
using vrn::TextString;
using vrn::unescapeMarkup;

std::string escaped(const char* text) {
  TextString s(text);
  TextString& same = escapeMarkup(s);
  EXPECT_EQ(&same, &s);
  return static_cast<const char*>(s);
}

std::string unescaped(const char* text) {
  TextString s(text);
  TextString& same = unescapeMarkup(s);
  EXPECT_EQ(&same, &s);
  return static_cast<const char*>(s);
}

TEST(EscapeMarkupTest, EscapesEverySignificantCharacterWhereverItStands) {
  struct Case {
    const char *text, *expected;
  };
  const Case cases[] = {
      {"a<b", "a&lt;b"},
      {"say \"hi\" now", "say &quot;hi&quot; now"},
      {"R&D", "R&amp;D"},
      {"<a", "&lt;a"},
      {"a<", "a&lt;"},
      {"&a", "&amp;a"},
      {"a&", "a&amp;"},
      {"\"a", "&quot;a"},
      {"a\"", "a&quot;"},
      {"a>", "a&gt;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&", "&amp;"},
      {"\"", "&quot;"},
      {"a", "a"},
      {"", ""},
      {"'", "'"},  // no reference for the apostrophe
      {"<<>>", "&lt;&lt;&gt;&gt;"},
      {"\"&\"", "&quot;&amp;&quot;"},
      {"&lt;", "&amp;lt;"},
      {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.text), c.expected) << c.text;
}

TEST(UnescapeMarkupTest, DecodesOnlyTheFourReferences) {
  struct Case {
    const char *text, *expected;
  };
  const Case cases[] = {
      {"a&lt;b", "a<b"},
      {"x &amp; y", "x & y"},
      {"&amp;lt;", "&lt;"},  // a decoded ampersand is not decoded again
      {"&amp;amp;", "&amp;"},
      {"&gt;", ">"},
      {"&quot;hi&quot;", "\"hi\""},
      {"&lt;&gt;", "<>"},
      {"&&lt;", "&<"},
      {"a&lt;", "a<"},
      // The user's own ampersands and anything that is not one of the four.
      {"A&B rocks", "A&B rocks"},
      {"x&abc", "x&abc"},
      {"x&", "x&"},
      {"&", "&"},
      {"&lt", "&lt"},
      {"&l t;", "&l t;"},
      {"&;", "&;"},
      {"&GT;", "&GT;"},
      {"&apos;", "&apos;"},
      {"&unknown;text", "&unknown;text"},
      {"a && b; c", "a && b; c"},
      {"&amp", "&amp"},
      {"&quote;", "&quote;"},
      {"&ampamp;", "&ampamp;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescaped(c.text), c.expected) << c.text;
}

TEST(UnescapeMarkupTest, GivesBackWhatEscapingTook) {
  const char* const texts[] = {
      "&amp;lt;", "A&B rocks",          "<",     "\"",    "&", ">", "a&b;c", "&lt;",
      "&&;;",     "x < y && y > \"z\"", "&quot", "tail&",
  };
  for (const char* text : texts) {
    TextString s(text);
    escapeMarkup(s);
    EXPECT_EQ(std::string(static_cast<const char*>(s)).find_first_of("<>\""), std::string::npos)
        << text;
    unescapeMarkup(s);
    EXPECT_EQ(std::string(static_cast<const char*>(s)), text);
  }
  // Every single byte, alone and between others.
  for (int b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), '\0'};
    const std::string framed = std::string("x") + one + "y";
    TextString s(framed.c_str());
    unescapeMarkup(escapeMarkup(s));
    EXPECT_EQ(std::string(static_cast<const char*>(s)), framed) << b;
    EXPECT_EQ(unescaped(escaped(one).c_str()), one) << b;
  }
}

}  // namespace
