#include "vrnuser/foundation/text_string.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

namespace vrn {
namespace {

// The one empty text that every string without a buffer points at. It lives
// in read-only storage and is never written or released.
constexpr char kSharedEmpty[1] = {'\0'};

char* sharedEmpty() { return const_cast<char*>(kSharedEmpty); }

// Below this need growth doubles; from it on it takes one and a half times.
constexpr uint32_t kDoublingLimit = 2000;

char* allocate(uint32_t bytes) { return static_cast<char*>(::operator new(bytes)); }

const char* orEmpty(const char* s) { return s != nullptr ? s : kSharedEmpty; }

// The remainder of a scan that starts at 1-based position `start` of `text`
// (length `len`): the start-th character for 1 <= start <= len + 1, otherwise
// the end of the text.
const char* scanFrom(const char* text, uint32_t len, uint32_t start) {
  if (start >= 1 && start <= static_cast<uint64_t>(len) + 1) return text + (start - 1);
  return text + len;
}

bool isWordDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// atol over exactly [p, end): white space, optional sign, digits. Scripts hand
// us numbers of any size, so the value saturates instead of overflowing.
int32_t readLong(const char* p, const char* end) {
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMinMagnitude = kMax + 1;
  const int64_t limit = negative ? kMinMagnitude : kMax;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Where word n, counted from `start`, begins in `text`; null when there is no
// such word.
const char* findWord(const char* text, uint32_t len, uint64_t n, uint32_t start) {
  if (start == 0 || start > len) return nullptr;
  const char* p = text + (start - 1);
  while (*p != '\0' && isWordDelimiter(*p)) ++p;
  if (*p == '\0') return nullptr;
  for (uint64_t i = 1; i < n; ++i) {
    while (*p != '\0' && !isWordDelimiter(*p)) ++p;
    while (*p != '\0' && isWordDelimiter(*p)) ++p;
    if (*p == '\0') return nullptr;
  }
  return p;
}

const char* wordEnd(const char* p) {
  while (*p != '\0' && !isWordDelimiter(*p)) ++p;
  return p;
}

// The parts of an extraction of `count` positions from `first` out of a text
// of `len` characters: pads before, characters taken (from offset `from`),
// pads after.
struct Layout {
  uint32_t lead = 0, from = 0, take = 0, trail = 0;
  uint32_t total() const { return lead + take + trail; }
};

Layout layoutFor(uint32_t len, int64_t first, int64_t count) {
  Layout l;
  if (count <= 0) return l;
  const int64_t last = first + count - 1;  // inclusive
  const int64_t lo = first < 1 ? 1 : first;
  const int64_t hi = last > len ? len : last;
  if (lo <= hi) {
    l.lead = static_cast<uint32_t>(lo - first);
    l.from = static_cast<uint32_t>(lo - 1);
    l.take = static_cast<uint32_t>(hi - lo + 1);
    l.trail = static_cast<uint32_t>(last - hi);
  } else {
    l.lead = static_cast<uint32_t>(count);
  }
  return l;
}

// The positions an extraction covers, in the terms of extractInPlace.
struct Span {
  int64_t first, count;
};

Span substrSpan(uint32_t len, uint32_t n, int32_t length) {
  int64_t count = length;
  if (length < 0) count = n <= len ? static_cast<int64_t>(len) - n + 1 : 0;
  return {n, count};
}

Span leftSpan(uint32_t len, int32_t length) { return {1, length < 0 ? len : length}; }

Span rightSpan(uint32_t len, int32_t length) {
  if (length < 0) return {1, 0};
  return {static_cast<int64_t>(len) - length + 1, length};
}

// The field that insert and overlay place: `length` bytes, of which the first
// `take` come from the text and the rest are pad.
struct Field {
  uint64_t length, take;
};

Field fieldFor(const char* text, int32_t length) {
  const uint64_t textLen = std::strlen(text);
  const uint64_t fieldLen = length < 0 ? textLen : static_cast<uint64_t>(length);
  return {fieldLen, textLen < fieldLen ? textLen : fieldLen};
}

// Bytes an insertion of `field` after position n of a text of `len`
// characters needs, terminator included. In 64 bits, as n and the field may
// together pass what 32 bits count.
uint64_t insertNeed(uint32_t len, uint32_t n, const Field& field) {
  const uint64_t gap = n > len ? n - len : 0;
  return field.length + gap + len + 1;
}

// Bytes an overlay at n needs; the text itself already fits its buffer.
uint64_t overlayNeed(uint32_t len, uint32_t n, const Field& field) {
  const uint64_t need = uint64_t{n} + field.length;
  return need > uint64_t{len} + 1 ? need : uint64_t{len} + 1;
}

// The digits of `value` in `radix` as the runtime's _ltoa writes them: a sign
// only in base 10; in the other bases the 32 bits as an unsigned number.
// Returns the number of digits written to `out` (at most 33, no terminator).
constexpr int kMaxDigits = 33;  // 32 binary digits, or a sign and 10 decimal digits

int formatLong(int32_t value, int32_t radix, char* out) {
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static_assert(sizeof(kDigits) - 1 == 36, "one digit for every radix up to 36");
  const bool negative = radix == 10 && value < 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (negative) magnitude = 0u - magnitude;
  char reversed[kMaxDigits];
  int count = 0;
  do {
    reversed[count++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  int written = 0;
  if (negative) out[written++] = '-';
  while (count > 0) out[written++] = reversed[--count];
  return written;
}

}  // namespace

TextString::TextString() : capacity_(0), data_(sharedEmpty()) {}

TextString::TextString(const char* s) : capacity_(0), data_(sharedEmpty()) {
  const char* src = orEmpty(s);
  const auto bytes = static_cast<uint32_t>(std::strlen(src) + 1);
  data_ = allocate(bytes);
  capacity_ = bytes;
  std::memcpy(data_, src, bytes);
}

TextString::TextString(const char* s, uint32_t capacity) : capacity_(0), data_(sharedEmpty()) {
  if (capacity > 0) {
    data_ = allocate(capacity);
    data_[0] = '\0';
    capacity_ = capacity;
  }
  if (s != nullptr) *this = s;
}

TextString::TextString(const TextString& other) : capacity_(0), data_(sharedEmpty()) {
  if (other.capacity_ == 0) return;
  data_ = allocate(other.capacity_);
  capacity_ = other.capacity_;
  std::memcpy(data_, other.data_, std::strlen(other.data_) + 1);
}

TextString::~TextString() {
  if (capacity_ != 0) ::operator delete(data_);
}

TextString& TextString::operator=(const TextString& other) { return *this = other.data_; }

TextString& TextString::operator=(const char* s) {
  const char* src = orEmpty(s);
  const auto bytes = static_cast<uint32_t>(std::strlen(src) + 1);
  // A source inside our own buffer always fits it, so growth never frees it.
  grow(bytes);
  if (data_ != src) std::memmove(data_, src, bytes);
  return *this;
}

uint32_t TextString::length() const { return static_cast<uint32_t>(std::strlen(data_)); }

void TextString::grow(uint32_t need) {
  if (capacity_ >= need) return;
  if (capacity_ == 0) {
    data_ = allocate(need);
    data_[0] = '\0';
    capacity_ = need;
    return;
  }
  uint64_t wanted = need < kDoublingLimit ? uint64_t{need} * 2 : uint64_t{need} * 3 / 2;
  if (wanted > std::numeric_limits<uint32_t>::max()) wanted = std::numeric_limits<uint32_t>::max();
  const auto bytes = static_cast<uint32_t>(wanted);
  // The new block comes first, so a failed allocation leaves us unchanged.
  char* block = allocate(bytes);
  std::memcpy(block, data_, capacity_);
  ::operator delete(data_);
  data_ = block;
  capacity_ = bytes;
}

char& TextString::charAt(int i) {
  if (i < 1) return data_[0];
  grow(static_cast<uint32_t>(i));
  return data_[i - 1];
}

char* TextString::reserve(uint32_t n) {
  grow(n);
  return data_;
}

uint32_t TextString::pos(const char* needle, uint32_t start) const {
  const char* from = scanFrom(data_, length(), start);
  const char* hit = std::strstr(from, orEmpty(needle));
  return hit != nullptr ? start + static_cast<uint32_t>(hit - from) : 0;
}

uint32_t TextString::pos(char c, uint32_t start) const {
  if (c == '\0') return 0;
  const char* from = scanFrom(data_, length(), start);
  const char* hit = std::strchr(from, c);
  return hit != nullptr ? start + static_cast<uint32_t>(hit - from) : 0;
}

uint32_t TextString::skipAny(const char* set, uint32_t start) const {
  return start + static_cast<uint32_t>(std::strspn(scanFrom(data_, length(), start), orEmpty(set)));
}

uint32_t TextString::findAny(const char* set, uint32_t start) const {
  return start +
         static_cast<uint32_t>(std::strcspn(scanFrom(data_, length(), start), orEmpty(set)));
}

int32_t TextString::asLong(uint32_t start, int32_t length) const {
  if (length == 0) return 0;
  const uint32_t len = this->length();
  if (length < 0 || static_cast<int64_t>(start) + length > len) {
    const char* from = scanFrom(data_, len, start);
    return readLong(from, data_ + len);
  }
  if (start == 0) return 0;
  const char* from = data_ + (start - 1);
  return readLong(from, from + length);
}

int32_t TextString::firstNumber() const { return asLong(findAny("0123456789", 1), -1); }

uint16_t TextString::checksum() const {
  const auto* p = reinterpret_cast<const unsigned char*>(data_);
  const size_t len = std::strlen(data_);
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < len; i += 2) sum += p[i] + 256u * p[i + 1];
  if (i < len) sum += p[i];
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = sum + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

TextString& TextString::upper() {
  // The shared empty string has nothing to change and must not be written.
  for (char* p = data_; *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return *this;
}

TextString& TextString::lower() {
  for (char* p = data_; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return *this;
}

TextString TextString::upper(const TextString& source) {
  TextString copy(source.data_);
  copy.upper();
  return copy;
}

TextString TextString::lower(const TextString& source) {
  TextString copy(source.data_);
  copy.lower();
  return copy;
}

void TextString::extractInPlace(int64_t first, int64_t count, char pad) {
  const Layout l = layoutFor(length(), first, count);
  grow(l.total() + 1);
  // Source and destination may overlap within the one buffer.
  std::memmove(data_ + l.lead, data_ + l.from, l.take);
  std::memset(data_, pad, l.lead);
  std::memset(data_ + l.lead + l.take, pad, l.trail);
  data_[l.total()] = '\0';
}

TextString TextString::extractCopy(const char* source, int64_t first, int64_t count, char pad) {
  const char* src = orEmpty(source);
  const Layout l = layoutFor(static_cast<uint32_t>(std::strlen(src)), first, count);
  TextString result(nullptr, l.total() + 1);
  std::memset(result.data_, pad, l.lead);
  std::memcpy(result.data_ + l.lead, src + l.from, l.take);
  std::memset(result.data_ + l.lead + l.take, pad, l.trail);
  result.data_[l.total()] = '\0';
  return result;
}

TextString& TextString::substr(uint32_t n, int32_t length, char pad) {
  const Span s = substrSpan(this->length(), n, length);
  extractInPlace(s.first, s.count, pad);
  return *this;
}

TextString TextString::substr(const TextString& source, uint32_t n, int32_t length, char pad) {
  return substr(source.data_, n, length, pad);
}

TextString TextString::substr(const char* source, uint32_t n, int32_t length, char pad) {
  const char* src = orEmpty(source);
  const Span s = substrSpan(static_cast<uint32_t>(std::strlen(src)), n, length);
  return extractCopy(src, s.first, s.count, pad);
}

TextString& TextString::left(int32_t length, char pad) {
  const Span s = leftSpan(this->length(), length);
  extractInPlace(s.first, s.count, pad);
  return *this;
}

TextString TextString::left(const TextString& source, int32_t length, char pad) {
  return left(source.data_, length, pad);
}

TextString TextString::left(const char* source, int32_t length, char pad) {
  const char* src = orEmpty(source);
  const Span s = leftSpan(static_cast<uint32_t>(std::strlen(src)), length);
  return extractCopy(src, s.first, s.count, pad);
}

TextString& TextString::right(int32_t length, char pad) {
  const Span s = rightSpan(this->length(), length);
  extractInPlace(s.first, s.count, pad);
  return *this;
}

TextString TextString::right(const TextString& source, int32_t length, char pad) {
  return right(source.data_, length, pad);
}

TextString TextString::right(const char* source, int32_t length, char pad) {
  const char* src = orEmpty(source);
  const Span s = rightSpan(static_cast<uint32_t>(std::strlen(src)), length);
  return extractCopy(src, s.first, s.count, pad);
}

TextString TextString::word(const TextString& source, uint32_t n, uint32_t start) {
  const char* begin = findWord(source.data_, source.length(), n, start);
  if (begin == nullptr) return extractCopy(kSharedEmpty, 1, 0, ' ');
  return extractCopy(begin, 1, wordEnd(begin) - begin, ' ');
}

TextString TextString::subword(const TextString& source, uint32_t n, int32_t count,
                               uint32_t start) {
  const uint32_t len = source.length();
  const char* begin = findWord(source.data_, len, n, start);
  if (begin == nullptr || count == 0) return extractCopy(kSharedEmpty, 1, 0, ' ');
  const char* end = source.data_ + len;
  if (count > 0) {
    const int64_t lastNumber = static_cast<int64_t>(n) + count - 1;
    const char* last = findWord(source.data_, len, lastNumber < 1 ? 1 : lastNumber, start);
    if (last != nullptr) end = wordEnd(last);
  }
  return extractCopy(begin, 1, end - begin, ' ');
}

void TextString::growChecked(uint64_t need) {
  if (need > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  grow(static_cast<uint32_t>(need));
}

bool TextString::owns(const char* p) const {
  // Compared as addresses: a pointer into another object's storage has no
  // order relative to ours in the language.
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto begin = reinterpret_cast<uintptr_t>(data_);
  return capacity_ != 0 && at >= begin && at < begin + capacity_;
}

TextString& TextString::translate(const char* tableOut, const char* tableIn, char pad) {
  if (tableIn == nullptr || *tableIn == '\0') return *this;
  // Bytes index the map as the unsigned values they are.
  const auto* in = reinterpret_cast<const unsigned char*>(tableIn);
  const auto* out = reinterpret_cast<const unsigned char*>(orEmpty(tableOut));
  unsigned char map[256];
  for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
  size_t j = 0;
  for (; in[j] != '\0' && out[j] != '\0'; ++j) map[in[j]] = out[j];
  for (; in[j] != '\0'; ++j) map[in[j]] = static_cast<unsigned char>(pad);
  // The shared empty string has no byte to change and is never written.
  for (char* p = data_; *p != '\0'; ++p) {
    *p = static_cast<char>(map[static_cast<unsigned char>(*p)]);
  }
  return *this;
}

TextString TextString::translate(const TextString& source, const char* tableOut,
                                 const char* tableIn, char pad) {
  TextString copy(source.data_);
  copy.translate(tableOut, tableIn, pad);
  return copy;
}

TextString& TextString::delstr(uint32_t n, int32_t length) {
  const uint32_t len = this->length();
  if (n < 1 || n > len) return *this;
  if (length < 0 || uint64_t{n} + static_cast<uint64_t>(length) - 1 >= len) {
    data_[n - 1] = '\0';
    return *this;
  }
  const uint32_t from = n - 1 + static_cast<uint32_t>(length);
  std::memmove(data_ + (n - 1), data_ + from, len - from + 1);
  return *this;
}

TextString TextString::delstr(const TextString& source, uint32_t n, int32_t length) {
  const uint32_t len = source.length();
  uint32_t head = len, tailFrom = len;  // keep [0, head) and [tailFrom, len)
  if (n >= 1 && n <= len) {
    head = n - 1;
    if (length >= 0 && uint64_t{n} + static_cast<uint64_t>(length) - 1 < len) {
      tailFrom = n - 1 + static_cast<uint32_t>(length);
    }
  }
  const uint32_t resultLen = head + (len - tailFrom);
  TextString result(nullptr, resultLen + 1);
  std::memcpy(result.data_, source.data_, head);
  std::memcpy(result.data_ + head, source.data_ + tailFrom, len - tailFrom);
  result.data_[resultLen] = '\0';
  return result;
}

TextString& TextString::insert(const TextString& text, uint32_t n, int32_t length, char pad) {
  return insert(text.data_, n, length, pad);
}

TextString& TextString::insert(const char* text, uint32_t n, int32_t length, char pad) {
  const char* src = orEmpty(text);
  // A text from our own buffer would be freed by growth or overrun by the
  // move below; it is taken aside first.
  TextString aside;
  if (owns(src)) {
    aside = src;
    src = aside.data_;
  }
  const uint32_t len = this->length();
  const Field field = fieldFor(src, length);
  growChecked(insertNeed(len, n, field));
  // The need fits 32 bits, so every offset below does as well.
  const auto fieldLen = static_cast<uint32_t>(field.length);
  const auto take = static_cast<uint32_t>(field.take);
  if (n < len) {
    std::memmove(data_ + n + fieldLen, data_ + n, len - n + 1);
  } else {
    std::memset(data_ + len, pad, n - len);
    data_[n + fieldLen] = '\0';
  }
  std::memcpy(data_ + n, src, take);
  std::memset(data_ + n + take, pad, fieldLen - take);
  return *this;
}

TextString TextString::insert(const TextString& target, const TextString& text, uint32_t n,
                              int32_t length, char pad) {
  return insert(target, text.data_, n, length, pad);
}

TextString TextString::insert(const TextString& target, const char* text, uint32_t n,
                              int32_t length, char pad) {
  const uint64_t need = insertNeed(target.length(), n, fieldFor(orEmpty(text), length));
  if (need > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  // Sized for the result up front, so the insertion fits without growth.
  TextString result(target.data_, static_cast<uint32_t>(need));
  result.insert(text, n, length, pad);
  return result;
}

TextString& TextString::overlay(const TextString& text, uint32_t n, int32_t length, char pad) {
  return overlay(text.data_, n, length, pad);
}

TextString& TextString::overlay(const char* text, uint32_t n, int32_t length, char pad) {
  if (n == 0 || length == 0) return *this;
  const char* src = orEmpty(text);
  TextString aside;  // as in insert: our own text would be overwritten or freed
  if (owns(src)) {
    aside = src;
    src = aside.data_;
  }
  const uint32_t len = this->length();
  const Field field = fieldFor(src, length);
  growChecked(uint64_t{n} + field.length);
  const auto fieldLen = static_cast<uint32_t>(field.length);
  const auto take = static_cast<uint32_t>(field.take);
  if (len < n - 1) std::memset(data_ + len, pad, n - 1 - len);
  std::memcpy(data_ + (n - 1), src, take);
  std::memset(data_ + (n - 1) + take, pad, fieldLen - take);
  if (uint64_t{len} < uint64_t{n} + fieldLen - 1) data_[n - 1 + fieldLen] = '\0';
  return *this;
}

TextString TextString::overlay(const TextString& target, const TextString& text, uint32_t n,
                               int32_t length, char pad) {
  return overlay(target, text.data_, n, length, pad);
}

TextString TextString::overlay(const TextString& target, const char* text, uint32_t n,
                               int32_t length, char pad) {
  const uint32_t len = target.length();
  uint64_t need = uint64_t{len} + 1;
  if (n != 0 && length != 0) need = overlayNeed(len, n, fieldFor(orEmpty(text), length));
  if (need > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  TextString result(target.data_, static_cast<uint32_t>(need));
  result.overlay(text, n, length, pad);
  return result;
}

TextString& TextString::overlayNumber(int32_t value, int32_t n, int32_t width, char pad,
                                      int32_t radix) {
  // _ltoa knows no other bases; a number it cannot write leaves the text alone.
  if (radix < 2 || radix > 36) return *this;
  char digits[kMaxDigits];
  const int ndigits = formatLong(value, radix, digits);
  if (n == 0) {
    if (capacity_ != 0) data_[0] = '\0';  // the shared empty string already is
    n = 1;
  }
  const uint32_t len = this->length();
  const uint64_t at = n < 0 ? uint64_t{len} + 1 : static_cast<uint64_t>(n);
  const uint64_t fieldLen = width < 0 ? ndigits : static_cast<uint64_t>(width);
  const uint64_t lead = fieldLen > static_cast<uint64_t>(ndigits) ? fieldLen - ndigits : 0;
  const uint64_t end = at + fieldLen - 1;  // last position of the field
  growChecked((end > len ? end : len) + 1);
  if (len < at - 1) std::memset(data_ + len, ' ', at - 1 - len);
  std::memset(data_ + (at - 1), pad, lead);
  std::memcpy(data_ + (at - 1) + lead, digits, fieldLen - lead);
  if (end > len) data_[end] = '\0';
  return *this;
}

TextString TextString::copies(const TextString& source, uint32_t count) {
  return copies(source.data_, count);
}

TextString TextString::copies(const char* source, uint32_t count) {
  const char* src = orEmpty(source);
  const uint64_t unit = std::strlen(src);
  const uint64_t total = unit * count;  // at most 2^32 times a 32-bit length
  if (total + 1 > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  TextString result(nullptr, static_cast<uint32_t>(total + 1));
  for (uint64_t at = 0; at < total; at += unit) std::memcpy(result.data_ + at, src, unit);
  result.data_[total] = '\0';
  return result;
}

std::ostream& operator<<(std::ostream& out, const TextString& s) {
  return out << static_cast<const char*>(s);
}

}  // namespace vrn
