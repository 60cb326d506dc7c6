// Characters of a typed or played text put back together from its bytes.
//
// Text travels one byte at a time: a press and a release of each byte, so
// "é" (c3 a9 in UTF-8) arrives as press c3, release c3, press a9, release
// a9. Two places need the character whole: the X11 player, where a
// character is one key, and the built-in entry field, which takes a
// character as one change. The assembler turns the presses of a sequence
// into one press of its code point, on the press of the sequence's last
// byte, and the release of that last byte into the release of the code
// point. The presses and releases of the bytes before the last give
// nothing.
//
// Only well-formed UTF-8 comes out: an overlong form, a surrogate, a code
// point above U+10FFFF, a stray continuation byte or a sequence cut short by
// a byte that cannot continue it gives nothing at all (never U+FFFD: a
// replacement character the user did not write is worse than a gap). The
// byte that cut a sequence short starts afresh: an ASCII byte is itself, a
// lead byte begins a new sequence.
//
// Whether a text is UTF-8 at all is the locale's business
// (environmentCodesetIsUtf8); with any other codeset the bytes are
// characters of their own (Latin-1) and need no assembler.
//
// Lives in pm/, below both of its users (the X11 backend builds on pm/).
// A plain value; one thread at a time.
#ifndef VRN_PLATFORM_PM_UTF8_ASSEMBLER_H_
#define VRN_PLATFORM_PM_UTF8_ASSEMBLER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace os2::pm {

class Utf8Assembler {
 public:
  // The byte of a press message: the code point this byte completes, or
  // nothing (a sequence under way, or an ill-formed one).
  std::optional<char32_t> press(uint8_t byte);

  // The byte of a release message: the code point to release, when the
  // byte is ASCII or is the last byte of a code point pressed and not yet
  // released; nothing otherwise. Releases do not disturb a sequence under
  // way.
  std::optional<char32_t> release(uint8_t byte);

  // How many ill-formed sequences (and stray bytes) the presses have met so
  // far: bytes that made no character.
  uint32_t illFormed() const { return illFormed_; }
  // A sequence is under way: its last bytes have not come yet.
  bool underWay() const { return needed_ > 0; }

 private:
  void restart() { needed_ = 0; }
  // Begins a sequence at a lead byte; false for a byte that leads none.
  bool begin(uint8_t byte);

  // The sequence under way.
  char32_t codePoint_ = 0;
  int needed_ = 0;       // continuation bytes still to come
  uint8_t low_ = 0x80;   // range of the next continuation byte (the second
  uint8_t high_ = 0xBF;  // byte of some sequences is narrower)

  // Code points pressed and not released, with the byte whose release ends
  // them; the oldest falls out when more are down than keys are held at
  // once.
  struct Down {
    uint8_t lastByte;
    char32_t codePoint;
  };
  std::array<Down, 8> down_{};
  size_t downCount_ = 0;
  uint32_t illFormed_ = 0;
};

// Whether the codeset of the environment's locale (LC_ALL, LC_CTYPE, LANG)
// is UTF-8. Reads the locale without setting it, so the process's own
// locale, and its interpreter's, stay as they are. False when the
// environment names no locale this system has.
bool environmentCodesetIsUtf8();

// Appends the UTF-8 bytes of a code point that the assembler gave.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_UTF8_ASSEMBLER_H_
