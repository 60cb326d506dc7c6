#include "platform/pm/played_input.h"

#include <cstdio>

#include "platform/pm/utf8_assembler.h"

namespace os2::pm {

void sayPlayback(const std::string& line) {
  std::fprintf(stderr, "vrnuser: playback: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string keysymText(uint32_t keysym) {
  // The inverse of keysymOfCodePoint.
  char32_t cp = 0;
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    cp = keysym;
  } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
    cp = keysym - 0x01000000;
  }
  char number[32];
  if (cp == 0) {
    std::snprintf(number, sizeof number, "keysym 0x%x", keysym);
    return number;
  }
  std::string text = "'";
  appendUtf8(text, cp);
  std::snprintf(number, sizeof number, "' (U+%04X)", static_cast<unsigned>(cp));
  return text + number;
}

void PlayedInput::begin() {
  decoder_ = KeyMessageDecoder(environmentCodesetIsUtf8());
  losses_ = 0;
  said_.clear();
}

KeyAction PlayedInput::key(const QMSG& message) {
  const uint32_t before = decoder_.illFormed();
  KeyAction action = decoder_.decode(message.mp1, message.mp2);
  if (decoder_.illFormed() != before) {
    lose("bytes of the text that are no UTF-8 character are not typed");
  }
  return action;
}

void PlayedInput::lose(const std::string& line) {
  ++losses_;
  if (said_.insert(line).second) sayPlayback(line);
}

bool PlayedInput::finish() {
  if (!decoder_.unfinished()) return true;
  lose("the text ends inside a UTF-8 character, which is not typed");
  decoder_ = KeyMessageDecoder(false);  // said once, counted once
  return false;
}

}  // namespace os2::pm
