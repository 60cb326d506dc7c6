// UniTextString: a text of 16-bit characters (UCS-2 code units; pairs of
// surrogates for characters beyond the 16-bit plane) with what it needs to
// convert that text to and from the byte strings of an OS/2 code page.
//
// Positions are 1-based. The text is terminated by a zero character and keeps
// no length, so it cannot hold U+0000. Code page 0 means the system's primary
// code page (the code set of the environment's locale).
//
// Ownership: storage follows TextString with bytes as the unit. With
// capacity() 0 the text is one shared, read-only empty text and the object owns
// nothing; otherwise it owns a block of capacity() bytes from the global
// operator new. Growth for `need` bytes: an exact fit from an empty object,
// otherwise twice the need below 2000 bytes and one and a half times from 2000
// bytes on, the old bytes copied. The object also owns the converter and the
// locale object made by setCodePage and releases them when it changes code
// page or is destroyed. A copy has its own block and converter; assignment
// copies only the text.
//
// Failure: the converting operations return the result code of the Unicode
// services (0 success; see platform/base/uconv.h for the others) and keep it in
// lastResult(); nothing is written to a console and nothing is thrown except
// by allocation. A character the target code page cannot hold becomes the
// page's substitution character and is counted in substitutions(); the
// conversion goes on. Malformed input (invalid bytes of the page, a lone
// surrogate) stops the conversion with an error result; the output then ends
// where the conversion stopped. A size beyond 32 bits fails as the global
// operator new fails (std::bad_alloc), leaving the object as it was.
//
// Thread safety: an object belongs to one thread at a time; distinct objects
// may be used on different threads at once.
#ifndef VRNUSER_FOUNDATION_UNI_TEXT_STRING_H_
#define VRNUSER_FOUNDATION_UNI_TEXT_STRING_H_

#include <cstdint>
#include <iosfwd>

#include "vrnuser/foundation/text_string.h"

namespace vrn {

class VRN_EXPORT UniTextString {
 public:
  // Empty, owning no buffer; code page 0, no converter.
  UniTextString();
  // Exactly (length + 1) * 2 bytes holding `s`; a null `s` gives an empty text
  // in a 2-byte block.
  explicit UniTextString(const uint16_t* s);
  // The substring of `source` from position `n`, `length` characters long:
  // positions outside the source (0, or past its end) give `pad`. A negative
  // `length` means the rest of the source from n (none when n is past it).
  // Code page 0, no converter.
  UniTextString(const UniTextString& source, uint32_t n, int32_t length, uint16_t pad);
  // The same capacity and text as `other`, and its code page; a converter of
  // its own when `other` has one.
  UniTextString(const UniTextString& other);
  ~UniTextString();

  // The text of `other` (or `s`) under the growth rule; code page and
  // converter stay this object's. The source may lie in this object's buffer.
  UniTextString& operator=(const UniTextString& other);
  UniTextString& operator=(const uint16_t* s);

  const uint16_t* data() const { return data_; }
  // Bytes of the owned block, 0 when none is owned.
  uint32_t capacity() const { return capacity_; }
  // Characters (16-bit units) before the terminator.
  uint32_t length() const;

  // The character at position i; the block first grows to hold i characters
  // (units past the terminator mean nothing until written). For i < 1 the first
  // character, without growth (for an object without a block: read only).
  uint16_t& charAt(int i);
  // Grows the block to hold `bytes` bytes; returns its first character.
  uint16_t* reserve(uint32_t bytes);

  // 16-bit ones'-complement checksum of the characters (0xFFFF when empty).
  uint16_t checksum() const;

  // Selects the code page (0: the system's) and makes the converter and the
  // locale object "UNIV"; 1 when both exist afterwards, else 0. The same code
  // page again with a converter in place makes nothing anew.
  int setCodePage(uint32_t codePage);
  uint32_t codePage() const { return codePage_; }
  // Result of the last Unicode-service call made for this object (0 success).
  uint32_t lastResult() const { return lastResult_; }
  // Characters replaced by a substitution character in the last conversion.
  uint32_t substitutions() const { return substitutions_; }

  // Converts the text into bytes of the object's code page in `out` (emptied
  // first, grown as the page needs). Returns the result code.
  uint32_t toBytes(TextString& out);
  // Converts the NUL-terminated `bytes` (null: empty) of the object's code page
  // and writes the characters from position n on (0 counts as 1); characters
  // before n remain, and a gap past the end of the text is filled with blanks.
  // Without a converter the text stays unchanged. Returns the result code.
  uint32_t fromBytes(const char* bytes, uint32_t n);

  // The system's primary code page, 0 when it cannot be obtained.
  static uint32_t systemCodePage();
  // The locale name for a country code (1 = "en_US", 49 = "de_DE", ...) as
  // 8-bit text in `out`; returns the mapping's result code (`out` empty on
  // failure).
  static uint32_t localeName(uint32_t country, TextString& out);

 private:
  friend std::ostream& operator<<(std::ostream& out, const UniTextString& s);

  void grow(uint64_t need);
  void release();
  // Converts into `out` with the object's converter (one made for the call
  // when there is none) and records the result and the substitutions:
  // toBytes, and printing, which sees the object as const.
  uint32_t recordOut(TextString& out) const;

  uint32_t capacity_;
  uint16_t* data_;
  uint32_t codePage_;
  uint32_t converter_;  // os2::UconvObject, 0 when none
  uint32_t locale_;     // os2::LocaleObject, 0 when none
  // What the last conversion did; printing records it too.
  mutable uint32_t lastResult_;
  mutable uint32_t substitutions_;
};

// Writes the text converted into the object's code page, as far as it
// converts; the conversion's result is kept in lastResult() and
// substitutions(), as toBytes keeps it.
VRN_EXPORT std::ostream& operator<<(std::ostream& out, const UniTextString& s);

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_UNI_TEXT_STRING_H_
