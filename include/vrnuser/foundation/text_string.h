// TextString: the library's byte string with the string functions of REXX.
//
// Positions are 1-based and unsigned (position len + 1 is the terminator);
// lengths are signed, and a negative length means "the rest" or "all" as each
// operation says. Words are runs of bytes other than blank, tab and newline.
// Pads fill a result wherever a position runs outside the text. Bytes are
// unsigned values 0..255; the text is NUL-terminated, keeps no length and so
// cannot hold a zero byte.
//
// Ownership: an object owns its buffer (global scalar operator new/delete) when
// capacity() is nonzero; with capacity 0 it points at one shared, read-only
// empty string and owns nothing. The buffer never shrinks during the object's
// life. A string built from a NUL-terminated text fits it exactly; growth after
// that doubles the need below 2000 bytes and takes one and a half times the
// need from 2000 bytes on. The copy forms (static members) return a new string
// in a buffer of exactly its length + 1 bytes.
//
// Failure: no operation reports an error; out-of-range positions and lengths
// are absorbed. A null `const char*` counts as the empty text everywhere.
// Allocation failure behaves as the global operator new does (std::bad_alloc);
// a result that would need more than a 32-bit capacity can hold is such a
// failure, raised before anything is written. A failed growth leaves the
// object as it was.
//
// Thread safety: an object belongs to one thread at a time; distinct objects
// may be used on different threads at once.
#ifndef VRNUSER_FOUNDATION_TEXT_STRING_H_
#define VRNUSER_FOUNDATION_TEXT_STRING_H_

#include <cstdint>
#include <iosfwd>

#include "vrnuser/export.h"

namespace vrn {

class VRN_EXPORT TextString {
 public:
  // Empty, owning no buffer.
  TextString();
  // Exactly strlen(s) + 1 bytes; a null `s` gives an empty text in a 1-byte
  // buffer.
  TextString(const char* s);  // NOLINT: converts implicitly, as callers expect
  // First exactly `capacity` bytes (none for 0), then `s` assigned under the
  // growth rule; a null `s` leaves the text empty.
  TextString(const char* s, uint32_t capacity);
  // The same capacity as `other`, with its text.
  TextString(const TextString& other);
  ~TextString();

  // Room for the source's text under the growth rule, then a copy of it. The
  // source may lie inside this string's own buffer.
  TextString& operator=(const TextString& other);
  TextString& operator=(const char* s);

  operator const char*() const { return data_; }  // NOLINT: the text itself
  const char* c_str() const { return data_; }
  // The number of bytes of the owned buffer, 0 when none is owned.
  uint32_t capacity() const { return capacity_; }
  // strlen of the text.
  uint32_t length() const;

  // The character at position i. The buffer grows to hold i bytes first, so
  // the position always lies inside it (bytes past the terminator mean nothing
  // until written). For i < 1 it is the first byte, without growth: for a
  // string that owns no buffer that is the shared empty string, which may only
  // be read.
  char& charAt(int i);
  // Grows the buffer to hold n bytes and returns its first byte, for use as a
  // raw output buffer of n bytes.
  char* reserve(uint32_t n);

  // --- Queries -------------------------------------------------------------
  // A scan from position p starts at the p-th character when 1 <= p <= len + 1
  // and on an empty remainder otherwise; results are p + the offset of the hit.

  // Position of the first occurrence of `needle` at or after `start`, 0 if
  // none. An empty needle is found at once and gives `start`.
  uint32_t pos(const char* needle, uint32_t start) const;
  // Position of the first byte `c` at or after `start`, 0 if none (a zero byte
  // is never found).
  uint32_t pos(char c, uint32_t start) const;
  // `start` + the number of leading characters of the remainder in `set`.
  uint32_t skipAny(const char* set, uint32_t start) const;
  // `start` + the number of leading characters of the remainder not in `set`.
  uint32_t findAny(const char* set, uint32_t start) const;
  // The number written at `start`, read as atol reads it: leading white space,
  // an optional sign, decimal digits up to the first other character; 0 when
  // no digit follows. A negative length, or one that runs past the end, reads
  // to the end of the text; length 0 gives 0; start 0 gives 0. A number beyond
  // the signed 32-bit range saturates at INT32_MAX or INT32_MIN.
  int32_t asLong(uint32_t start, int32_t length) const;
  // The value of the digits from the first decimal digit on; 0 without one.
  int32_t firstNumber() const;
  // 16-bit ones'-complement checksum of the text (0xFFFF for the empty text).
  uint16_t checksum() const;

  // --- Case (toupper / tolower of the current locale) ---------------------
  TextString& upper();
  TextString& lower();
  static TextString upper(const TextString& source);
  static TextString lower(const TextString& source);

  // --- Extraction ------------------------------------------------------------
  // Positions n to n + length - 1 of the source; positions outside the text
  // give `pad`. A negative length means the rest of the text from n (none
  // when n is past the end).
  TextString& substr(uint32_t n, int32_t length, char pad);
  static TextString substr(const TextString& source, uint32_t n, int32_t length, char pad);
  static TextString substr(const char* source, uint32_t n, int32_t length, char pad);
  // Positions 1 to length, padded on the right; a negative length: all.
  TextString& left(int32_t length, char pad);
  static TextString left(const TextString& source, int32_t length, char pad);
  static TextString left(const char* source, int32_t length, char pad);
  // The last `length` positions, padded on the left; a negative length: none.
  TextString& right(int32_t length, char pad);
  static TextString right(const TextString& source, int32_t length, char pad);
  static TextString right(const char* source, int32_t length, char pad);

  // --- Words -----------------------------------------------------------------
  // Word n counted from `start` (word 0 is word 1); empty when there is none
  // or `start` is 0 or past the end.
  static TextString word(const TextString& source, uint32_t n, uint32_t start);
  // From the start of word n through word n + count - 1, the delimiters
  // between them kept. A negative count, or too few words, runs to the end of
  // the text; a count of 0 or a missing word n gives the empty text.
  static TextString subword(const TextString& source, uint32_t n, int32_t count, uint32_t start);

  // --- Translation -----------------------------------------------------------
  // Each byte of the text goes through a map of all 256 byte values: the j-th
  // byte of `tableIn` becomes the j-th byte of `tableOut`, and the bytes of
  // `tableIn` beyond the end of `tableOut` become `pad`; a byte listed twice
  // takes its last listing. A null or empty `tableIn` changes nothing.
  TextString& translate(const char* tableOut, const char* tableIn, char pad);
  static TextString translate(const TextString& source, const char* tableOut, const char* tableIn,
                              char pad);

  // --- Editing ---------------------------------------------------------------
  // Removes positions n to n + length - 1; a negative length, or a range that
  // reaches the end, cuts the text after position n - 1. An n outside 1..len
  // changes nothing.
  TextString& delstr(uint32_t n, int32_t length);
  static TextString delstr(const TextString& source, uint32_t n, int32_t length);

  // The field of insert and overlay is `length` bytes: the first bytes of
  // `text`, then `pad` up to `length`; a negative length makes it exactly
  // `text`. `text` may lie inside this string's own buffer.

  // Puts the field after the n-th character (n = 0: in front); past the end
  // the text is first padded with `pad` to n characters.
  TextString& insert(const TextString& text, uint32_t n, int32_t length, char pad);
  TextString& insert(const char* text, uint32_t n, int32_t length, char pad);
  static TextString insert(const TextString& target, const TextString& text, uint32_t n,
                           int32_t length, char pad);
  static TextString insert(const TextString& target, const char* text, uint32_t n, int32_t length,
                           char pad);
  // Writes the field over the characters from position n on, padding with
  // `pad` up to position n when the text is shorter; the characters after the
  // field remain. n = 0 or length = 0 changes nothing.
  TextString& overlay(const TextString& text, uint32_t n, int32_t length, char pad);
  TextString& overlay(const char* text, uint32_t n, int32_t length, char pad);
  static TextString overlay(const TextString& target, const TextString& text, uint32_t n,
                            int32_t length, char pad);
  static TextString overlay(const TextString& target, const char* text, uint32_t n, int32_t length,
                            char pad);
  // Writes `value` in base `radix` (as _ltoa writes it: lower-case letters, a
  // minus sign only in base 10, other bases show the 32-bit two's complement)
  // over positions n to n + width - 1, right-aligned and led by `pad`; a width
  // below the number of digits keeps the first `width` digits, a negative
  // width is the number of digits. n = 0 empties the text first and writes at
  // 1; a negative n appends. A gap between the old end and n is filled with
  // blanks. A radix outside 2..36 changes nothing.
  TextString& overlayNumber(int32_t value, int32_t n, int32_t width, char pad, int32_t radix);

  // --- Repetition ------------------------------------------------------------
  // The source text `count` times over.
  static TextString copies(const TextString& source, uint32_t count);
  static TextString copies(const char* source, uint32_t count);

 private:
  // The growth rule: makes the buffer hold at least `need` bytes.
  void grow(uint32_t need);
  // Replaces the text by `count` positions of itself starting at `first`
  // (positions outside 1..len give `pad`).
  void extractInPlace(int64_t first, int64_t count, char pad);
  static TextString extractCopy(const char* source, int64_t first, int64_t count, char pad);
  // The growth rule for a need computed in 64 bits: one that no 32-bit
  // capacity holds fails as an allocation would.
  void growChecked(uint64_t need);
  // Whether `p` points into the buffer this string owns.
  bool owns(const char* p) const;

  uint32_t capacity_;
  char* data_;
};

// Inserts the text as a NUL-terminated string.
VRN_EXPORT std::ostream& operator<<(std::ostream& out, const TextString& s);

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_TEXT_STRING_H_
