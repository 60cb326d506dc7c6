/*
 * Makes arbitrary bytes fit to show as text. The three public writers share append, which copies
 * what may stand as it is, puts a backslash before a backslash or the quote, and escapes the rest
 * byte by byte. printable and quoted keep UTF-8 characters, judged by utf8Length, while
 * escapedBytes keeps only printable ASCII.
 */
#include "common/printable.h"

#include <cstdint>

namespace vrntools {

// i must be below text.size(). *codePoint is written only on success.
size_t utf8Length(std::string_view text, size_t i, uint32_t* codePoint) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t n;
  uint32_t cp;
  if (b0 < 0x80) {
    n = 1;
    cp = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    // The payload bits of the lead byte: C3 A9 gives 3 here, then 3 << 6 | 0x29 = 0xE9 in the
    // loop.
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond Unicode.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80, for one, decodes to 0, below the 0x800 that three bytes must reach, and is refused.
  if (cp < kSmallest[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  *codePoint = cp;
  return n;
}

namespace {

// The length of the well-formed UTF-8 character at text[i] that is neither a
// control nor a C1 control, 0 when the bytes there are not one.
size_t characterLength(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return b0 >= 0x20 && b0 != 0x7F ? 1 : 0;
  uint32_t cp = 0;
  const size_t n = utf8Length(text, i, &cp);
  // On malformed bytes cp is still 0, so this gives 0 as well.
  return cp <= 0x9F ? 0 : n;  // the C1 controls too
}

// 1 for a printable ASCII byte at text[i], else 0.
size_t asciiLength(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  return b >= 0x20 && b < 0x7F ? 1 : 0;
}

void append(std::string& out, std::string_view text, char quote, bool keepUtf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' || (quote != 0 && c == quote)) {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    if (const size_t n = keepUtf8 ? characterLength(text, i) : asciiLength(text, i); n != 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // Reached for controls and for bytes that are not kept as characters, one at a time: 0x1B
    // becomes \x1b.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) {
      out += "\\0";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    ++i;
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  append(out, text, 0, true);
  return out;
}

std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  append(out, text, quote, true);
  out += quote;
  return out;
}

std::string escapedBytes(std::string_view bytes) {
  std::string out;
  append(out, bytes, '"', false);
  return out;
}

}  // namespace vrntools
