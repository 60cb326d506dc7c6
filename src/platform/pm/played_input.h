// What the display backends' players share of one playback before a display
// is involved: the reading of its key messages and the account of the input
// that could go nowhere.
//
// A player (the X11 injector, the Wayland player) makes one PlayedInput per
// playback. key() decodes a WM_CHAR message as pm/input_actions.h says, with
// the locale's codeset read at begin(); bytes that make no character (an
// ill-formed UTF-8 sequence, an unpaired surrogate written as UTF-8) are
// lost. The player reports what its display could not take with lose():
// each loss counts, and its line goes to standard error once per playback
// ("vrnuser: playback: " and the line), so a character that no key can type
// is named once however often it comes. finish() counts a character whose
// last bytes never came (the text ended inside it).
//
// The count tells the player's deliver whether one message lost input, and
// the backend hands that on to the message core, which answers
// WinPlaybackLostInput; the rest of the playback is played all the same.
//
// A plain value; one thread at a time (the playing thread).
#ifndef VRN_PLATFORM_PM_PLAYED_INPUT_H_
#define VRN_PLATFORM_PM_PLAYED_INPUT_H_

#include <cstdint>
#include <set>
#include <string>

#include "platform/pm/input_actions.h"
#include "vrnuser/platform/win.h"

namespace os2::pm {

// One line "vrnuser: playback: <line>" on standard error.
void sayPlayback(const std::string& line);

// A keysym as a line names it: a character's keysym as the character and its
// code point ("'µ' (U+00B5)"), any other as its number ("keysym 0xfd06").
std::string keysymText(uint32_t keysym);

class PlayedInput {
 public:
  // A new playback: the codeset of the environment's locale, nothing lost.
  void begin();

  // The key action of a WM_CHAR message; bytes that ended up as no
  // character are counted lost.
  KeyAction key(const QMSG& message);

  // Input the display could not take; `line` says why, once per playback.
  void lose(const std::string& line);

  // The end of the playback: a character cut short by it is lost. False
  // when finish() itself found something lost.
  bool finish();

  // Losses so far in this playback.
  uint32_t losses() const { return losses_; }

 private:
  KeyMessageDecoder decoder_{false};
  uint32_t losses_ = 0;
  std::set<std::string> said_;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_PLAYED_INPUT_H_
