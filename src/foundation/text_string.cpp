#include "vrnuser/foundation/text_string.h"

#include <cctype>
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

std::ostream& operator<<(std::ostream& out, const TextString& s) {
  return out << static_cast<const char*>(s);
}

}  // namespace vrn
