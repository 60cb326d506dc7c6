#include "vrnuser/foundation/uni_text_string.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/uconv.h"

namespace vrn {
namespace {

using os2::UniChar;

// The one empty text that every object without a block points at. It lives in
// read-only storage and is never written or released.
alignas(UniChar) constexpr UniChar kSharedEmpty[1] = {0};

UniChar* sharedEmpty() { return const_cast<UniChar*>(kSharedEmpty); }

// Below this need growth doubles; from it on it takes one and a half times.
constexpr uint64_t kDoublingLimit = 2000;
constexpr uint64_t kLargestBlock = std::numeric_limits<uint32_t>::max() - 1;  // even

// Conversion names are at most this many 16-bit characters, terminator included.
constexpr size_t kConversionNameUnits = 20;
// The country-to-locale mapping writes into 40 bytes: 20 characters.
constexpr size_t kLocaleNameBytes = 40;
constexpr size_t kLocaleNameUnits = kLocaleNameBytes / sizeof(UniChar);
static_assert(kLocaleNameUnits == 20);

// The universal locale that setCodePage makes beside its converter.
constexpr const char* kUniversalLocale = "UNIV";

constexpr UniChar kBlank = 0x0020;

// Blocks hold whole 16-bit characters, so byte counts are taken up to even.
uint64_t wholeUnits(uint64_t bytes) { return (bytes + 1) & ~uint64_t{1}; }

UniChar* allocate(uint64_t bytes) {
  if (bytes > kLargestBlock) throw std::bad_alloc();
  return static_cast<UniChar*>(::operator new(static_cast<size_t>(bytes)));
}

// Units before the first zero unit among the `units` units at `p` (all of
// them when none is zero). Conversions ask for the length every time, so
// eight units are compared at once; every load lies inside the block.
uint32_t unitsBeforeZero(const UniChar* p, uint32_t units) {
  using Lanes = UniChar __attribute__((vector_size(16)));
  uint32_t i = 0;
  for (; i + 8 <= units; i += 8) {
    Lanes lanes;
    std::memcpy(&lanes, p + i, sizeof lanes);
    const Lanes zero = lanes == Lanes{};  // all ones where a unit is zero
    uint64_t halves[2];
    std::memcpy(halves, &zero, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  while (i < units && p[i] != 0) ++i;
  return i;
}

bool inside(const void* p, const void* block, uint32_t bytes) {
  const auto* b = static_cast<const char*>(block);
  const auto* q = static_cast<const char*>(p);
  return bytes != 0 && q >= b && q < b + bytes;
}

// Maps a code page to its conversion name and makes a conversion object from
// it; returns the result of the step that ended it.
uint32_t makeConverter(uint32_t codePage, os2::UconvObject* converter) {
  *converter = 0;
  UniChar name[kConversionNameUnits];
  uint32_t rc = os2::UniMapCpToUcsCp(codePage, name, kConversionNameUnits);
  if (rc != os2::ULS_SUCCESS) return rc;
  return os2::UniCreateUconvObject(name, converter);
}

// The converter one conversion works with: the object's own, or one made for
// this conversion alone and released after it.
class ConverterUse {
 public:
  ConverterUse(uint32_t cached, uint32_t codePage) : handle_(cached) {
    if (handle_ != 0) return;
    result_ = makeConverter(codePage != 0 ? codePage : UniTextString::systemCodePage(), &handle_);
    temporary_ = handle_ != 0;
  }
  ConverterUse(const ConverterUse&) = delete;
  ConverterUse& operator=(const ConverterUse&) = delete;
  ~ConverterUse() {
    if (temporary_) os2::UniFreeUconvObject(handle_);
  }

  os2::UconvObject handle() const { return handle_; }
  uint32_t result() const { return result_; }

 private:
  os2::UconvObject handle_;
  uint32_t result_ = os2::ULS_SUCCESS;
  bool temporary_ = false;
};

}  // namespace

UniTextString::UniTextString()
    : capacity_(0),
      data_(sharedEmpty()),
      codePage_(0),
      converter_(0),
      locale_(0),
      lastResult_(0),
      substitutions_(0) {}

UniTextString::UniTextString(const uint16_t* s) : UniTextString() {
  const UniChar* src = s != nullptr ? s : kSharedEmpty;
  const uint64_t bytes = (uint64_t{os2::UniStrlen(src)} + 1) * sizeof(UniChar);
  grow(bytes);
  os2::UniStrcpy(data_, src);
}

UniTextString::UniTextString(const UniTextString& source, uint32_t n, int32_t length, uint16_t pad)
    : UniTextString() {
  const int64_t len = source.length();
  int64_t count = length;
  if (length < 0) {
    const int64_t avail = len - int64_t{n} + 1;
    count = avail < 0 ? 0 : avail;
  }
  grow((static_cast<uint64_t>(count) + 1) * sizeof(UniChar));
  // Positions outside the source (0, or past its end) give the pad, so the
  // source is never read outside its text.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t position = int64_t{n} + i;
    data_[i] = position >= 1 && position <= len ? source.data_[position - 1] : pad;
  }
  data_[count] = 0;
}

UniTextString::UniTextString(const UniTextString& other) : UniTextString() {
  if (other.capacity_ != 0) {
    grow(other.capacity_);
    os2::UniStrcpy(data_, other.data_);
  }
  codePage_ = other.codePage_;
  // Converters keep shift state and belong to one object each.
  if (other.converter_ != 0) setCodePage(codePage_);
}

UniTextString::~UniTextString() { release(); }

void UniTextString::release() {
  if (converter_ != 0) os2::UniFreeUconvObject(converter_);
  if (locale_ != 0) os2::UniFreeLocaleObject(locale_);
  converter_ = 0;
  locale_ = 0;
  if (capacity_ != 0) ::operator delete(data_);
  capacity_ = 0;
  data_ = sharedEmpty();
}

UniTextString& UniTextString::operator=(const UniTextString& other) {
  if (this == &other) return *this;
  return *this = other.data_;
}

UniTextString& UniTextString::operator=(const uint16_t* s) {
  const UniChar* src = s != nullptr ? s : kSharedEmpty;
  const uint64_t bytes = (uint64_t{os2::UniStrlen(src)} + 1) * sizeof(UniChar);
  // A source inside our own buffer always fits it, so growth never frees it.
  grow(bytes);
  if (src != data_) std::memmove(data_, src, static_cast<size_t>(bytes));
  return *this;
}

uint32_t UniTextString::length() const {
  return unitsBeforeZero(data_, capacity_ / sizeof(UniChar));
}

void UniTextString::grow(uint64_t need) {
  need = wholeUnits(need);
  if (capacity_ >= need) return;
  if (capacity_ == 0) {
    data_ = allocate(need);
    data_[0] = 0;  // a whole zero character: the new text is empty
    capacity_ = static_cast<uint32_t>(need);
    return;
  }
  uint64_t wanted = need < kDoublingLimit ? need * 2 : need * 3 / 2;
  wanted = wholeUnits(wanted);
  if (wanted > kLargestBlock) wanted = need;
  // The new block comes first, so a failed allocation leaves us unchanged.
  UniChar* block = allocate(wanted);
  std::memcpy(block, data_, capacity_);
  ::operator delete(data_);
  data_ = block;
  capacity_ = static_cast<uint32_t>(wanted);
}

uint16_t& UniTextString::charAt(int i) {
  if (i < 1) return data_[0];
  grow(uint64_t(i) * sizeof(UniChar));
  return data_[i - 1];
}

uint16_t* UniTextString::reserve(uint32_t bytes) {
  grow(bytes);
  return data_;
}

uint16_t UniTextString::checksum() const {
  // Folding until no carry is left gives the same sum as the two folds of a
  // 32-bit accumulator wherever that does not overflow, and the right one for
  // texts long enough to overflow it.
  uint64_t sum = 0;
  for (const UniChar* p = data_; *p != 0; ++p) sum += *p;
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

int UniTextString::setCodePage(uint32_t codePage) {
  if (codePage == 0) codePage = systemCodePage();
  if (converter_ != 0 && codePage_ != codePage) {
    os2::UniFreeUconvObject(converter_);
    converter_ = 0;
    if (locale_ != 0) os2::UniFreeLocaleObject(locale_);
    locale_ = 0;
  }
  if (converter_ == 0) {
    codePage_ = codePage;
    lastResult_ = makeConverter(codePage, &converter_);
    // A locale object left from an earlier attempt whose converter failed is
    // replaced, not leaked.
    if (locale_ != 0) os2::UniFreeLocaleObject(locale_);
    locale_ = 0;
    os2::LocaleObject locale = 0;
    lastResult_ =
        os2::UniCreateLocaleObject(os2::UNI_MBS_STRING_POINTER, kUniversalLocale, &locale);
    if (lastResult_ == os2::ULS_SUCCESS) locale_ = locale;
  }
  return converter_ != 0 && locale_ != 0 ? 1 : 0;
}

uint32_t UniTextString::toBytes(TextString& out) { return recordOut(out); }

uint32_t UniTextString::recordOut(TextString& out) const {
  substitutions_ = 0;
  // `out` is emptied first, as an assignment of "" empties it: a block of
  // one byte when it has none, which the growth below then doubles. The
  // conversion writes over the rest, so only that block is made here.
  if (out.capacity() == 0) out.reserve(1)[0] = '\0';
  ConverterUse use(converter_, codePage_);
  if (use.handle() == 0) {
    out.reserve(1)[0] = '\0';
    return lastResult_ = use.result();
  }

  const uint64_t units = uint64_t{length()} + 1;  // the terminator converts too
  const uint64_t room = units * sizeof(UniChar);
  if (room > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  char* buffer = out.reserve(static_cast<uint32_t>(room));
  buffer[room - 1] = '\0';

  UniChar* in = data_;
  size_t inLeft = static_cast<size_t>(units);
  size_t written = 0;
  uint32_t rc;
  for (;;) {
    // One byte stays free, so the output can be ended wherever the
    // conversion stops.
    void* at = buffer + written;
    size_t outLeft = out.capacity() - 1 - written;
    size_t nonidentical = 0;
    rc = os2::UniUconvFromUcs(use.handle(), &in, &inLeft, &at, &outLeft, &nonidentical);
    substitutions_ += static_cast<uint32_t>(nonidentical);
    written = static_cast<size_t>(static_cast<char*>(at) - buffer);
    if (rc != os2::ULS_BUFFERFULL) break;
    // Multibyte pages need more than two bytes for some characters.
    const uint64_t more = uint64_t{out.capacity()} + 1;
    if (more > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    buffer = out.reserve(static_cast<uint32_t>(more));
  }
  buffer[written] = '\0';
  // A whole text ends in its terminator, which leaves every page in its
  // initial shift state; a conversion that stopped early may not.
  if (rc != os2::ULS_SUCCESS) {
    os2::UniUconvFromUcs(use.handle(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return lastResult_ = rc;
}

uint32_t UniTextString::fromBytes(const char* bytes, uint32_t n) {
  substitutions_ = 0;
  if (n == 0) n = 1;  // position 0 would lie before the text
  const char* src = bytes != nullptr ? bytes : "";
  // Growth releases the old block: a source inside it is copied out first
  // (apart, so that the usual call carries no string of its own).
  if (inside(src, data_, capacity_)) {
    const std::string ownCopy = src;
    return fromBytes(ownCopy.c_str(), n);
  }
  ConverterUse use(converter_, codePage_);
  if (use.handle() == 0) return lastResult_ = use.result();

  const uint64_t inBytes = uint64_t{std::strlen(src)} + 1;  // the terminator converts too
  const uint64_t start = n - 1;
  // Only the characters before position n matter: a text that ends earlier
  // leaves a gap.
  uint64_t kept = 0;
  while (kept < start && data_[kept] != 0) ++kept;
  grow((start + inBytes) * sizeof(UniChar));
  // Characters between the end of the text and position n would be whatever
  // the block held; they become blanks.
  for (uint64_t i = kept; i < start; ++i) data_[i] = kBlank;

  void* in = const_cast<char*>(src);
  size_t inLeft = static_cast<size_t>(inBytes);
  uint64_t written = start;
  uint32_t rc;
  for (;;) {
    UniChar* at = data_ + written;
    size_t outLeft = static_cast<size_t>(capacity_ / sizeof(UniChar) - written);
    size_t nonidentical = 0;
    rc = os2::UniUconvToUcs(use.handle(), &in, &inLeft, &at, &outLeft, &nonidentical);
    substitutions_ += static_cast<uint32_t>(nonidentical);
    written = static_cast<uint64_t>(at - data_);
    if (rc != os2::ULS_BUFFERFULL) break;
    grow(uint64_t{capacity_} + sizeof(UniChar));
  }
  // A failed conversion ends the text where it stopped.
  if (rc != os2::ULS_SUCCESS) {
    grow((written + 1) * sizeof(UniChar));
    data_[written] = 0;
    os2::UniUconvToUcs(use.handle(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return lastResult_ = rc;
}

uint32_t UniTextString::systemCodePage() {
  uint32_t list[8];
  static_assert(sizeof list == 32, "the code page list is asked for with 32 bytes");
  uint32_t returned = 0;
  if (os2::DosQueryCp(sizeof list, list, &returned) != 0 || returned < 8) return 0;
  return list[1];  // the first prepared page; list[0] is the process's current one
}

uint32_t UniTextString::localeName(uint32_t country, TextString& out) {
  out = "";
  UniChar name[kLocaleNameUnits];
  name[0] = 0;
  // The service counts its room in 16-bit characters.
  const uint32_t rc = os2::UniMapCtryToLocale(country, name, kLocaleNameUnits);
  size_t i = 0;
  for (; i < kLocaleNameUnits; ++i) {
    const char c = static_cast<char>(name[i] & 0xFF);
    out.charAt(static_cast<int>(i) + 1) = c;
    if (c == '\0') return rc;
  }
  out.charAt(static_cast<int>(i) + 1) = '\0';
  return rc;
}

std::ostream& operator<<(std::ostream& out, const UniTextString& s) {
  TextString bytes;
  // The stream has no room for a result: it is recorded as toBytes records
  // it, and the text as far as it converts is written.
  s.recordOut(bytes);
  return out << bytes.c_str();
}

}  // namespace vrn
