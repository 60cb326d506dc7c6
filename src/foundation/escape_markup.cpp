#include "vrnuser/foundation/escape_markup.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace vrn {
namespace {

struct Reference {
  const char* name;
  char character;
};

// In the order in which a reference is looked up.
constexpr Reference kReferences[] = {
    {"gt", '>'},
    {"lt", '<'},
    {"amp", '&'},
    {"quot", '"'},
};
static_assert(sizeof(kReferences) / sizeof(kReferences[0]) == 4,
              "the four markup-significant characters, and no apostrophe");

// No name is longer, so a scan for the semicolon can stop after this many.
constexpr uint32_t kLongestName = [] {
  uint32_t longest = 0;
  for (const Reference& r : kReferences) {
    const auto n = static_cast<uint32_t>(std::char_traits<char>::length(r.name));
    if (n > longest) longest = n;
  }
  return longest;
}();
static_assert(kLongestName == 4, "\"quot\" is the longest name");

const Reference* referenceFor(char c) {
  for (const Reference& r : kReferences) {
    if (r.character == c) return &r;
  }
  return nullptr;
}

const Reference* referenceNamed(const char* name) {
  for (const Reference& r : kReferences) {
    if (std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

// The character at 1-based position p, which lies within the text.
char at(const TextString& s, uint32_t p) { return static_cast<const char*>(s)[p - 1]; }

bool endsName(char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

TextString& escapeMarkup(TextString& s) {
  // Every position up to and including the last one: a final "<" is as
  // dangerous as any other.
  for (uint32_t p = 1; p <= s.length();) {
    const Reference* r = referenceFor(at(s, p));
    if (r == nullptr) {
      ++p;
      continue;
    }
    // The character becomes the ampersand; name and semicolon follow it.
    const TextString rest = TextString::insert(r->name, ";", std::strlen(r->name), -1, ' ');
    s.overlay("&", p, -1, ' ');
    s.insert(rest, p, -1, ' ');
    p += 1 + rest.length();
  }
  return s;
}

TextString& unescapeMarkup(TextString& s) {
  for (uint32_t i = 1; i <= s.length(); ++i) {
    if (at(s, i) != '&') continue;
    uint32_t j = i + 1;
    const uint32_t len = s.length();
    while (j <= len && j - i <= kLongestName && !endsName(at(s, j))) ++j;
    // Only a name of the table closed by its semicolon is a reference; any
    // other ampersand is the user's text and stays.
    if (j > len || at(s, j) != ';') continue;
    const Reference* r =
        referenceNamed(TextString::substr(s, i + 1, static_cast<int32_t>(j - i - 1), ' '));
    if (r == nullptr) continue;
    const char replacement[2] = {r->character, '\0'};
    s.delstr(i, static_cast<int32_t>(j - i + 1));
    s.insert(replacement, i - 1, -1, ' ');
    // The scan goes on after the decoded character, so "&amp;lt;" gives "&lt;".
  }
  return s;
}

}  // namespace vrn
