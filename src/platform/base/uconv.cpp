// The Unicode services on glibc: conversion objects are pairs of iconv
// descriptors (one per direction), locale objects are locale_t values, both
// kept in handle tables.
#include "platform/base/uconv.h"

#include <iconv.h>
#include <locale.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/codepage.h"

namespace os2 {
namespace {

// --- Host errors ------------------------------------------------------------------

// What a host call was doing when it failed: EINVAL of iconv_open means "no
// such conversion", of iconv "the input ends inside a character".
enum class HostCall { kOpenConverter, kConvert, kOpenLocale };

// The one place where errno values of this area become ULS_ codes.
uint32_t ulsError(int err, HostCall call) {
  switch (err) {
    case ENOMEM:
      return ULS_NOMEMORY;
    case EMFILE:
      return ULS_MAXFILESPERPROC;
    case ENFILE:
      return ULS_MAXFILES;
    case E2BIG:
      return ULS_BUFFERFULL;
    case EILSEQ:
      return ULS_ILLEGALSEQUENCE;
    case EINVAL:
      if (call == HostCall::kConvert) return ULS_ILLEGALSEQUENCE;
      return call == HostCall::kOpenConverter ? ULS_UNSUPPORTED : ULS_INVALID;
    case ENOENT:
      return call == HostCall::kOpenLocale ? ULS_UNSUPPORTED : ULS_OTHER;
    default:
      return ULS_OTHER;
  }
}

// --- Handle tables ------------------------------------------------------------------

// Handles carry the slot (1-based, low 16 bits) and the slot's generation
// (high 16 bits), so a freed handle stays invalid when its slot is reused.
// Conversions look their object up on every call, so lookups take no lock:
// slots live in chunks that never move, and a slot's handle word is published
// only once its object is in place. Making and freeing take the table's lock.
// An object is used by one thread at a time, so none is freed while in use.
template <typename T>
class HandleTable {
 public:
  uint32_t add(std::unique_ptr<T> object, uint32_t* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (used_ == kMaxSlots) return ULS_MAXFILES;
      index = used_;
      std::atomic<Slot*>& chunk = chunks_[index / kChunkSlots];
      if (chunk.load(std::memory_order_relaxed) == nullptr) {
        chunk.store(new (std::nothrow) Slot[kChunkSlots], std::memory_order_release);
        if (chunk.load(std::memory_order_relaxed) == nullptr) return ULS_NOMEMORY;
      }
      ++used_;
    }
    Slot& slot = slotAt(index);
    slot.object = object.release();
    *handle = (uint32_t{slot.generation} << 16) | (index + 1);
    slot.handle.store(*handle, std::memory_order_release);
    return ULS_SUCCESS;
  }

  T* find(uint32_t handle) const {
    const uint32_t index = (handle & 0xFFFF) - 1;
    if ((handle & 0xFFFF) == 0 || index >= kMaxSlots) return nullptr;
    const Slot* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
    if (chunk == nullptr) return nullptr;
    const Slot& slot = chunk[index % kChunkSlots];
    return slot.handle.load(std::memory_order_acquire) == handle ? slot.object : nullptr;
  }

  bool remove(uint32_t handle) {
    std::unique_ptr<T> object;  // destroyed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    if (find(handle) == nullptr) return false;
    const uint32_t index = (handle & 0xFFFF) - 1;
    Slot& slot = slotAt(index);
    slot.handle.store(0, std::memory_order_release);
    object.reset(slot.object);
    slot.object = nullptr;
    slot.generation = slot.generation == 0xFFFF ? 1 : slot.generation + 1;
    free_.push_back(index);
    return true;
  }

  // A child forked while another thread made or freed an object must not
  // inherit a held lock.
  void lockForFork() { mutex_.lock(); }
  void unlockAfterFork() { mutex_.unlock(); }

 private:
  static constexpr uint32_t kChunkSlots = 256;
  static constexpr uint32_t kChunks = 256;
  static constexpr uint32_t kMaxSlots = kChunkSlots * kChunks - 1;  // 16-bit slot numbers
  struct Slot {
    std::atomic<uint32_t> handle{0};  // 0 while free
    T* object = nullptr;
    uint16_t generation = 1;
  };

  Slot& slotAt(uint32_t index) {
    return chunks_[index / kChunkSlots].load(std::memory_order_relaxed)[index % kChunkSlots];
  }

  std::mutex mutex_;
  std::atomic<Slot*> chunks_[kChunks] = {};  // chunks live to the end of the process
  uint32_t used_ = 0;
  std::vector<uint32_t> free_;
};

// --- Conversion objects ---------------------------------------------------------------

// UniChar text is in host order.
constexpr const char* kUcsName =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

struct Converter {
  iconv_t toUcs = kNoDescriptor;
  iconv_t fromUcs = kNoDescriptor;
  char substitution = '?';

  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (toUcs != kNoDescriptor) iconv_close(toUcs);
    if (fromUcs != kNoDescriptor) iconv_close(fromUcs);
  }
};

// The IBM PC code pages, whose substitution character is 0x7F; every other
// page substitutes its own SUB control.
constexpr uint32_t kPcPages[] = {437, 737, 775, 850, 852, 855, 857, 858, 860, 861,
                                 862, 863, 864, 865, 866, 869, 932, 942, 943, 949};
static_assert(std::size(kPcPages) == 20);
static_assert(std::is_sorted(std::begin(kPcPages), std::end(kPcPages)));
constexpr char kPcSubstitution = 0x7F;

char substitutionOf(uint32_t codePage, iconv_t fromUcs) {
  if (std::binary_search(std::begin(kPcPages), std::end(kPcPages), codePage)) {
    return kPcSubstitution;
  }
  const UniChar sub[] = {0x001A};
  char* in = reinterpret_cast<char*>(const_cast<UniChar*>(sub));
  size_t inLeft = sizeof sub;
  char produced[8];
  char* out = produced;
  size_t outLeft = sizeof produced;
  const size_t r = iconv(fromUcs, &in, &inLeft, &out, &outLeft);
  iconv(fromUcs, nullptr, nullptr, nullptr, nullptr);
  if (r != static_cast<size_t>(-1) && out - produced == 1) return produced[0];
  return '?';
}

HandleTable<Converter> g_converters;

// --- Locale objects -----------------------------------------------------------------

struct Locale {
  locale_t value;
  explicit Locale(locale_t v) : value(v) {}
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  ~Locale() { freelocale(value); }
};

HandleTable<Locale> g_locales;

void forkPrepare() {
  g_converters.lockForFork();
  g_locales.lockForFork();
}
void forkDone() {
  g_locales.unlockAfterFork();
  g_converters.unlockAfterFork();
}
[[maybe_unused]] const int g_atfork = pthread_atfork(forkPrepare, forkDone, forkDone);

// Country codes and the locales the host knows them by, in ascending order.
struct CountryLocale {
  uint32_t country;
  std::string_view locale;
};
constexpr CountryLocale kCountryLocales[] = {
    {1, "en_US"},   {2, "fr_CA"},   {7, "ru_RU"},   {27, "en_ZA"},  {30, "el_GR"},  {31, "nl_NL"},
    {32, "nl_BE"},  {33, "fr_FR"},  {34, "es_ES"},  {36, "hu_HU"},  {39, "it_IT"},  {40, "ro_RO"},
    {41, "de_CH"},  {42, "cs_CZ"},  {43, "de_AT"},  {44, "en_GB"},  {45, "da_DK"},  {46, "sv_SE"},
    {47, "nb_NO"},  {48, "pl_PL"},  {49, "de_DE"},  {52, "es_MX"},  {55, "pt_BR"},  {61, "en_AU"},
    {64, "en_NZ"},  {81, "ja_JP"},  {82, "ko_KR"},  {86, "zh_CN"},  {90, "tr_TR"},  {351, "pt_PT"},
    {353, "en_IE"}, {354, "is_IS"}, {358, "fi_FI"}, {359, "bg_BG"}, {385, "hr_HR"}, {386, "sl_SI"},
    {421, "sk_SK"}, {886, "zh_TW"}, {972, "he_IL"},
};
static_assert(std::size(kCountryLocales) == 39);
static_assert(std::is_sorted(std::begin(kCountryLocales), std::end(kCountryLocales),
                             [](const CountryLocale& a, const CountryLocale& b) {
                               return a.country < b.country;
                             }));

// --- Names ---------------------------------------------------------------------------

// Names reach iconv and newlocale only when they are plain names: no path
// separators (newlocale reads files by such names) and no "//" suffixes
// (which change iconv's error behaviour).
bool plainName(std::string_view name, std::string_view extra) {
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.' || extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A 16-bit name as bytes; false when it holds anything but ASCII or is longer
// than any name of a code set or locale.
bool asciiName(const UniChar* name, std::string* out) {
  constexpr size_t kLongest = 64;
  out->clear();
  for (; *name != 0; ++name) {
    if (*name > 0x7F || out->size() == kLongest) return false;
    out->push_back(static_cast<char>(*name));
  }
  return true;
}

uint32_t copyName(std::string_view name, UniChar* target, size_t n) {
  if (target == nullptr) return ULS_INVALID;
  if (name.size() + 1 > n) return ULS_BUFFERFULL;
  for (size_t i = 0; i < name.size(); ++i) target[i] = static_cast<unsigned char>(name[i]);
  target[name.size()] = 0;
  return ULS_SUCCESS;
}

UniChar unitAt(const char* p) {
  UniChar u;
  std::memcpy(&u, p, sizeof u);
  return u;
}

// How many units at `p` (of `bytes` bytes) make one well-formed character: 1,
// 2 for a surrogate pair, 0 for a lone surrogate.
size_t characterUnits(const char* p, size_t bytes) {
  const UniChar u = unitAt(p);
  if (u >= 0xDC00 && u <= 0xDFFF) return 0;
  if (u < 0xD800 || u > 0xDBFF) return 1;
  if (bytes < 4) return 0;
  const UniChar low = unitAt(p + 2);
  return low >= 0xDC00 && low <= 0xDFFF ? 2 : 0;
}

}  // namespace

size_t UniStrlen(const UniChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

UniChar* UniStrcpy(UniChar* target, const UniChar* source) {
  std::memmove(target, source, (UniStrlen(source) + 1) * sizeof(UniChar));
  return target;
}

UniChar* UniStrncpy(UniChar* target, const UniChar* source, size_t n) {
  size_t i = 0;
  for (; i < n && source[i] != 0; ++i) target[i] = source[i];
  for (; i < n; ++i) target[i] = 0;
  return target;
}

uint32_t UniMapCpToUcsCp(uint32_t codePage, UniChar* name, size_t n) {
  return copyName(codePage == 0 ? std::string() : "IBM-" + std::to_string(codePage), name, n);
}

uint32_t UniCreateUconvObject(const UniChar* name, UconvObject* object) {
  if (name == nullptr || object == nullptr) return ULS_INVALID;
  *object = 0;
  std::string given;
  if (!asciiName(name, &given) || !plainName(given, ":")) return ULS_UNSUPPORTED;
  // "" is the process's page; "IBM-<n>" names a page by number; anything else
  // is a code set name of the host.
  std::string iconvName = given.empty() ? detail::environmentCodeset() : given;
  const uint32_t codePage = detail::codePageOfCodeset(iconvName);
  if (given.size() > 4 && given.compare(0, 4, "IBM-") == 0) {
    iconvName = detail::iconvNameOfCodePage(codePage);
    if (iconvName.empty()) return ULS_UNSUPPORTED;
  }
  auto converter = std::make_unique<Converter>();
  converter->toUcs = iconv_open(kUcsName, iconvName.c_str());
  if (converter->toUcs == kNoDescriptor) return ulsError(errno, HostCall::kOpenConverter);
  converter->fromUcs = iconv_open(iconvName.c_str(), kUcsName);
  if (converter->fromUcs == kNoDescriptor) return ulsError(errno, HostCall::kOpenConverter);
  converter->substitution = substitutionOf(codePage, converter->fromUcs);
  return g_converters.add(std::move(converter), object);
}

uint32_t UniFreeUconvObject(UconvObject object) {
  return g_converters.remove(object) ? ULS_SUCCESS : ULS_BADOBJECT;
}

uint32_t UniUconvToUcs(UconvObject object, void** input, size_t* inputBytes, UniChar** ucs,
                       size_t* ucsChars, size_t* nonidentical) {
  Converter* const converter = g_converters.find(object);
  if (converter == nullptr) return ULS_BADOBJECT;
  if (nonidentical != nullptr) *nonidentical = 0;
  if (input == nullptr || *input == nullptr) {
    iconv(converter->toUcs, nullptr, nullptr, nullptr, nullptr);
    return ULS_SUCCESS;
  }
  if (inputBytes == nullptr || ucs == nullptr || *ucs == nullptr || ucsChars == nullptr) {
    return ULS_INVALID;
  }
  char* in = static_cast<char*>(*input);
  size_t inLeft = *inputBytes;
  char* out = reinterpret_cast<char*>(*ucs);
  size_t outLeft = *ucsChars * sizeof(UniChar);
  uint32_t rc = ULS_SUCCESS;
  const size_t r = iconv(converter->toUcs, &in, &inLeft, &out, &outLeft);
  if (r == static_cast<size_t>(-1)) {
    rc = ulsError(errno, HostCall::kConvert);
  } else if (nonidentical != nullptr) {
    *nonidentical = r;
  }
  *input = in;
  *inputBytes = inLeft;
  *ucs = reinterpret_cast<UniChar*>(out);
  *ucsChars = outLeft / sizeof(UniChar);
  return rc;
}

uint32_t UniUconvFromUcs(UconvObject object, UniChar** ucs, size_t* ucsChars, void** output,
                         size_t* outputBytes, size_t* nonidentical) {
  Converter* const converter = g_converters.find(object);
  if (converter == nullptr) return ULS_BADOBJECT;
  if (nonidentical != nullptr) *nonidentical = 0;
  if (ucs == nullptr || *ucs == nullptr) {
    iconv(converter->fromUcs, nullptr, nullptr, nullptr, nullptr);
    return ULS_SUCCESS;
  }
  if (ucsChars == nullptr || output == nullptr || *output == nullptr || outputBytes == nullptr) {
    return ULS_INVALID;
  }
  char* in = reinterpret_cast<char*>(*ucs);
  size_t inLeft = *ucsChars * sizeof(UniChar);
  char* out = static_cast<char*>(*output);
  size_t outLeft = *outputBytes;
  size_t substituted = 0;
  uint32_t rc = ULS_SUCCESS;
  while (inLeft > 0) {
    const size_t r = iconv(converter->fromUcs, &in, &inLeft, &out, &outLeft);
    if (r != static_cast<size_t>(-1)) {
      substituted += r;
      break;
    }
    const int err = errno;
    if (err != EILSEQ && err != EINVAL) {
      rc = ulsError(err, HostCall::kConvert);
      break;
    }
    // iconv stopped at a character: one the page cannot hold is substituted
    // and the conversion goes on; a lone surrogate is no character at all.
    const size_t units = characterUnits(in, inLeft);
    if (units == 0) {
      rc = ULS_ILLEGALSEQUENCE;
      break;
    }
    if (outLeft == 0) {
      rc = ULS_BUFFERFULL;
      break;
    }
    *out++ = converter->substitution;
    --outLeft;
    in += units * sizeof(UniChar);
    inLeft -= units * sizeof(UniChar);
    ++substituted;
  }
  *ucs = reinterpret_cast<UniChar*>(in);
  *ucsChars = inLeft / sizeof(UniChar);
  *output = out;
  *outputBytes = outLeft;
  if (nonidentical != nullptr) *nonidentical = substituted;
  return rc;
}

uint32_t UniMapCtryToLocale(uint32_t country, UniChar* name, size_t n) {
  const auto* end = std::end(kCountryLocales);
  const auto* it =
      std::lower_bound(std::begin(kCountryLocales), end, country,
                       [](const CountryLocale& c, uint32_t value) { return c.country < value; });
  if (it == end || it->country != country) return ULS_UNSUPPORTED;
  return copyName(it->locale, name, n);
}

uint32_t UniCreateLocaleObject(int specType, const void* spec, LocaleObject* locale) {
  if (locale == nullptr || spec == nullptr) return ULS_INVALID;
  *locale = 0;
  std::string name;
  if (specType == UNI_UCS_STRING_POINTER) {
    if (!asciiName(static_cast<const UniChar*>(spec), &name)) return ULS_INVALID;
  } else if (specType == UNI_MBS_STRING_POINTER) {
    name = static_cast<const char*>(spec);
  } else {
    return ULS_INVALID;
  }
  if (!plainName(name, "@")) return ULS_INVALID;
  if (name == "UNIV") name = "C";
  locale_t value = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  int err = errno;
  if (value == static_cast<locale_t>(0) && !name.empty() && name.find('.') == std::string::npos) {
    value = newlocale(LC_ALL_MASK, (name + ".UTF-8").c_str(), static_cast<locale_t>(0));
    if (value == static_cast<locale_t>(0)) err = errno;
  }
  if (value == static_cast<locale_t>(0)) return ulsError(err, HostCall::kOpenLocale);
  return g_locales.add(std::make_unique<Locale>(value), locale);
}

uint32_t UniFreeLocaleObject(LocaleObject locale) {
  return g_locales.remove(locale) ? ULS_SUCCESS : ULS_BADOBJECT;
}

}  // namespace os2
