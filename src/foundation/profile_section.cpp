#include "vrnuser/foundation/profile_section.h"

#include <cstdint>
#include <cstring>

#include "vrnuser/foundation/uni_text_string.h"
#include "vrnuser/platform/profile.h"

namespace vrn {
namespace {

// How often a read is made again when it failed after a good size query:
// another process made the value longer in between (it may have done so
// more than once, even back to the same size). Bounded, so a read that
// fails for any other reason gives up soon.
constexpr int kReadAttempts = 16;

constexpr uint16_t kEmptyUni[1] = {0};

// The profile calls count in 32 bits; a larger room is as good as 4 GiB.
uint32_t room32(unsigned long room) {
  return room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
}

}  // namespace

ProfileSection::ProfileSection(const char* appName, const char* fileName)
    : appName_{}, hini_(0), ownsProfile_(0) {
  if (appName == nullptr || *appName == 0) return;
  // Zero-fills the rest; the last byte, zero from the start, ends a name cut short.
  std::strncpy(appName_, appName, sizeof appName_ - 1);
  if (fileName != nullptr) {
    hini_ = os2::PrfOpenProfile(0, fileName);
    ownsProfile_ = hini_ != 0 ? 1 : 0;
  } else {
    hini_ = os2::HINI_USERPROFILE;
  }
}

ProfileSection::~ProfileSection() {
  if (ownsProfile_ != 0) os2::PrfCloseProfile(hini_);
  hini_ = 0;
}

bool ProfileSection::usable(const char* key) const {
  return hini_ != 0 && key != nullptr && *key != 0;
}

int ProfileSection::writeData(const char* key, const void* data, unsigned long size) {
  if (!usable(key) || size > UINT32_MAX) return 0;
  return os2::PrfWriteProfileData(hini_, appName_, key, data, static_cast<uint32_t>(size));
}

int ProfileSection::writeString(const char* key, const char* value) {
  if (!usable(key)) return 0;
  return os2::PrfWriteProfileString(hini_, appName_, key, value);
}

int ProfileSection::writeString(const char* key, const TextString& value) {
  return writeString(key, value.c_str());
}

int ProfileSection::writeUniString(const char* key, const UniTextString& value) {
  if (!usable(key)) return 0;
  uint64_t bytes = (uint64_t{value.length()} + 1) * 2;
  if (bytes > UINT32_MAX) return 0;
  return os2::PrfWriteProfileData(hini_, appName_, key, value.data(), static_cast<uint32_t>(bytes));
}

int ProfileSection::writeLong(const char* key, long value) {
  // The stored number has 32 bits; a wider one would come back as another.
  if (value < INT32_MIN || value > static_cast<long>(UINT32_MAX)) return 0;
  return writeLong(key, static_cast<int>(static_cast<uint32_t>(value)));
}

int ProfileSection::writeLong(const char* key, int value) {
  if (!usable(key)) return 0;
  int32_t image = value;
  return os2::PrfWriteProfileData(hini_, appName_, key, &image, sizeof image);
}

int ProfileSection::deleteKey(const char* key) {
  if (!usable(key)) return 0;
  return os2::PrfWriteProfileData(hini_, appName_, key, nullptr, 0);
}

int ProfileSection::deleteSection() {
  if (hini_ == 0) return 0;
  return os2::PrfWriteProfileData(hini_, appName_, nullptr, nullptr, 0);
}

// A failed check returns before the size is set: it changes nothing.
int ProfileSection::querySize(const char* key, unsigned long& size) {
  if (hini_ == 0) return 0;
  size = 0;
  uint32_t got = 0;
  int ok = os2::PrfQueryProfileSize(hini_, appName_, key, &got);
  size = got;
  return ok;
}

int ProfileSection::queryData(const char* key, void* buffer, unsigned long& size,
                              unsigned long room) {
  if (hini_ == 0) return 0;
  size = room;
  uint32_t got = room32(room);
  int ok = os2::PrfQueryProfileData(hini_, appName_, key, buffer, &got);
  size = got;
  return ok;
}

// The 4 bytes go into a 32-bit number first: read straight into a wider
// type they would leave its upper bytes as they were.
int ProfileSection::queryLong(const char* key, long& value, long defaultValue) {
  if (!usable(key)) return 0;
  int32_t image = 0;
  uint32_t got = sizeof image;
  int ok = os2::PrfQueryProfileData(hini_, appName_, key, &image, &got);
  value = ok != 0 && got == sizeof image ? image : defaultValue;
  return ok;
}

int ProfileSection::queryLong(const char* key, int& value, int defaultValue) {
  if (!usable(key)) return 0;
  int32_t image = 0;
  uint32_t got = sizeof image;
  int ok = os2::PrfQueryProfileData(hini_, appName_, key, &image, &got);
  value = ok != 0 && got == sizeof image ? image : defaultValue;
  return ok;
}

int ProfileSection::queryLong(const char* key, unsigned long& value, unsigned long defaultValue) {
  if (!usable(key)) return 0;
  uint32_t image = 0;
  uint32_t got = sizeof image;
  int ok = os2::PrfQueryProfileData(hini_, appName_, key, &image, &got);
  value = ok != 0 && got == sizeof image ? image : defaultValue;
  return ok;
}

int ProfileSection::queryString(const char* key, TextString& value, const char* defaultValue) {
  if (!usable(key)) return 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint32_t size = 0;
    if (!os2::PrfQueryProfileSize(hini_, appName_, key, &size)) {
      value = defaultValue != nullptr ? defaultValue : "";
      return 0;
    }
    if (size == UINT32_MAX) break;  // no room for its terminator
    char* buffer = value.reserve(size + 1);
    buffer[size] = 0;
    uint32_t got = size;
    if (os2::PrfQueryProfileData(hini_, appName_, key, buffer, &got)) {
      buffer[got] = 0;
      return 1;
    }
  }
  value = "";  // never the bytes of an earlier content
  return 0;
}

int ProfileSection::queryUniString(const char* key, UniTextString& value,
                                   const uint16_t* defaultValue) {
  if (!usable(key)) return 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint32_t size = 0;
    if (!os2::PrfQueryProfileSize(hini_, appName_, key, &size)) break;
    uint32_t units = size / 2 + 1;  // the last one always holds a zero character
    if (units > UINT32_MAX / 2) break;
    uint16_t* buffer = value.reserve(units * 2);
    buffer[units - 1] = 0;
    uint32_t got = size;
    if (!os2::PrfQueryProfileData(hini_, appName_, key, buffer, &got)) continue;
    if (got >= 2 && buffer[got / 2 - 1] == 0) return 1;  // 16-bit text with its zero
    // An 8-bit string: its bytes up to the first zero, converted in the
    // object's code page.
    TextString bytes;
    char* copy = bytes.reserve(got + 1);
    std::memcpy(copy, buffer, got);
    copy[got] = 0;
    value.charAt(1) = 0;
    if (value.fromBytes(bytes.c_str(), 1) == 0) return 1;
    break;  // bytes that are not text of the page: not the stored value
  }
  value = defaultValue != nullptr ? defaultValue : kEmptyUni;
  return 0;
}

}  // namespace vrn
