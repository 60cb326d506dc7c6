#include "platform/pm/utf8_assembler.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace os2::pm {

bool Utf8Assembler::begin(uint8_t byte) {
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    codePoint_ = byte & 0x1F;
    needed_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    codePoint_ = byte & 0x0F;
    needed_ = 2;
    if (byte == 0xE0) low_ = 0xA0;   // below: overlong
    if (byte == 0xED) high_ = 0x9F;  // above: surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    codePoint_ = byte & 0x07;
    needed_ = 3;
    if (byte == 0xF0) low_ = 0x90;   // below: overlong
    if (byte == 0xF4) high_ = 0x8F;  // above: past U+10FFFF
  } else {
    needed_ = 0;  // C0, C1 (overlong) and F5..FF lead nothing
    return false;
  }
  return true;
}

std::optional<char32_t> Utf8Assembler::press(uint8_t byte) {
  if (byte < 0x80) {
    if (underWay()) ++illFormed_;  // cut short
    restart();
    return byte;
  }
  if (byte > 0xBF) {  // a lead byte ends whatever was under way
    if (underWay()) ++illFormed_;
    if (!begin(byte)) ++illFormed_;
    return std::nullopt;
  }
  // A continuation byte.
  if (needed_ == 0 || byte < low_ || byte > high_) {
    ++illFormed_;  // a stray byte, or one that breaks the sequence under way
    restart();
    return std::nullopt;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  low_ = 0x80;
  high_ = 0xBF;
  if (--needed_ > 0) return std::nullopt;

  if (downCount_ == down_.size()) {
    for (size_t i = 1; i < down_.size(); ++i) down_[i - 1] = down_[i];
    --downCount_;
  }
  down_[downCount_++] = Down{byte, codePoint_};
  return codePoint_;
}

std::optional<char32_t> Utf8Assembler::release(uint8_t byte) {
  if (byte < 0x80) return byte;
  // The latest code point this byte ends: a key pressed twice is let go
  // in the order a keyboard would.
  for (size_t i = downCount_; i-- > 0;) {
    if (down_[i].lastByte != byte) continue;
    const char32_t cp = down_[i].codePoint;
    for (size_t j = i + 1; j < downCount_; ++j) down_[j - 1] = down_[j];
    --downCount_;
    return cp;
  }
  return std::nullopt;
}

bool environmentCodesetIsUtf8() {
  // newlocale reads LC_ALL, LC_CTYPE and LANG as setlocale would, into an
  // object of our own; the process's locale is not touched.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  const char* codeset = nl_langinfo_l(CODESET, loc);
  const bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  freelocale(loc);
  return utf8;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  // The lead byte's marker and the continuation bytes after it.
  const int continuations = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
  const unsigned lead = continuations == 1 ? 0xC0 : continuations == 2 ? 0xE0 : 0xF0;
  out += static_cast<char>(lead | (cp >> (6 * continuations)));
  for (int i = continuations - 1; i >= 0; --i) {
    out += static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
  }
}

}  // namespace os2::pm
