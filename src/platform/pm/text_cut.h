// Window texts cut to a caller's buffer without splitting a character.
//
// Pure functions.
#ifndef VRN_PLATFORM_PM_TEXT_CUT_H_
#define VRN_PLATFORM_PM_TEXT_CUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace os2::pm {

// The longest prefix of at most `max` bytes that does not end inside a
// UTF-8 sequence.
inline size_t utf8Cut(const std::string& s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Copies that prefix of `text` into `buffer` of `length` bytes with a
// terminator; the number of bytes copied (0 without a buffer).
inline int32_t copyCut(const std::string& text, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  const size_t n = utf8Cut(text, static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_TEXT_CUT_H_
