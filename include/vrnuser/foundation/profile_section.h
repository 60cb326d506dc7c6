// ProfileSection: typed access to one application section of a profile.
//
// An object binds an application name (at most 31 characters; a longer one
// is cut) to a profile: a profile file it opens itself, or the user profile
// when it is given no file name. It writes, reads with defaults and deletes
// the section's keys as raw data, strings, 32-bit numbers, TextString and
// UniTextString values. Byte images: numbers are their 4 bytes in the
// machine's order, strings are stored with their NUL, 16-bit text with its
// zero character ((length + 1) * 2 bytes).
//
// Results: every operation answers nonzero on success and 0 on failure; no
// message is shown and nothing is thrown. An object whose profile could not
// be opened, or that was given no application name, answers 0 to everything
// and changes nothing (the sizes of querySize and queryData included).
// A missing key makes the typed reads fall back to their defaults. A read
// that fails after the key's size was known leaves the value empty, never
// holding bytes of an earlier content (when another process changed the
// value's size in between, the read is made again).
//
// Ownership: the object closes the profile file it opened when it is
// destroyed; it never closes the user profile. It is not copyable (a copy
// would close the profile twice).
//
// Threads and processes: an object belongs to one thread at a time. Any
// number of objects, threads and processes may use one profile at once; each
// operation is one transaction of the profile (see the README's profile
// section for the file).
#ifndef VRNUSER_FOUNDATION_PROFILE_SECTION_H_
#define VRNUSER_FOUNDATION_PROFILE_SECTION_H_

#include <cstdint>

#include "vrnuser/export.h"
#include "vrnuser/foundation/text_string.h"

namespace vrn {

class UniTextString;

class VRN_EXPORT ProfileSection {
 public:
  // The profile handle of the user profile.
  static constexpr uint32_t kUserProfile = 0xFFFFFFFFu;

  // With `fileName`, opens that profile file (created when missing); without
  // one, the user profile. A null or empty `appName` leaves the object
  // unusable.
  explicit ProfileSection(const char* appName, const char* fileName = nullptr);
  ~ProfileSection();
  ProfileSection(const ProfileSection&) = delete;
  ProfileSection& operator=(const ProfileSection&) = delete;

  // --- Writing (key null or empty: 0) ------------------------------------------
  int writeData(const char* key, const void* data, unsigned long size);
  // A null value deletes the key.
  int writeString(const char* key, const char* value);
  int writeString(const char* key, const TextString& value);
  int writeUniString(const char* key, const UniTextString& value);
  // The value's 4 bytes; a value that does not fit in 32 bits is refused with
  // 0 (nothing written) rather than stored cut.
  int writeLong(const char* key, long value);
  int writeLong(const char* key, int value);
  int deleteKey(const char* key);
  // Removes the whole section.
  int deleteSection();

  // --- Reading -------------------------------------------------------------------
  // The size of the key's value; a null key: of the section's key list (each
  // key with its NUL, then one more NUL).
  int querySize(const char* key, unsigned long& size);
  // Reads into `buffer` with `room` bytes; `size` receives the bytes read (0
  // when the read fails, e.g. because the value is larger than `room`). A null
  // key reads the key list.
  int queryData(const char* key, void* buffer, unsigned long& size, unsigned long room);
  // A 4-byte value; anything else (a missing key, another size) gives the
  // default. The result is the read's. When the key is null or empty the
  // value stays as it was and the result is 0.
  int queryLong(const char* key, long& value, long defaultValue);
  int queryLong(const char* key, int& value, int defaultValue);
  int queryLong(const char* key, unsigned long& value, unsigned long defaultValue);
  // The stored text up to its first NUL. A missing key: the default (the
  // empty text for null) and 0.
  int queryString(const char* key, TextString& value, const char* defaultValue);
  // Text stored as 16-bit characters (by writeUniString) is taken as it is;
  // any other value is taken as an 8-bit string and converted in `value`'s
  // code page. A missing key or a value that does not convert: the default
  // (empty for null) and 0.
  int queryUniString(const char* key, UniTextString& value, const uint16_t* defaultValue);

  const char* appName() const { return appName_; }
  // 0 when unusable, kUserProfile for the user profile.
  uint32_t hini() const { return hini_; }
  bool ownsProfile() const { return ownsProfile_ != 0; }

 private:
  bool usable(const char* key) const;

  char appName_[32];
  uint32_t hini_;
  uint32_t ownsProfile_;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_PROFILE_SECTION_H_
