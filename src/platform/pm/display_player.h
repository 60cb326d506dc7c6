// What a backend with a real input stream plays one playback through: the
// X11 injector (XTest), the Wayland player (virtual keyboard and pointer).
// The backend makes one when the first hook is installed, hands it every
// played message, and ends it when the last hook goes (message_core.h says
// when those calls come).
//
// Losses: input a player cannot put anywhere (a character no key can type,
// bytes that are no character, a display that is gone) is left out, the
// rest is played, and the reason goes to standard error once per playback
// (played_input.h); deliver and end answer false for it, which the backend
// hands on to the message core.
//
// Thread safety: one thread at a time (the playing thread); the backend's
// input lock guards it.
#ifndef VRN_PLATFORM_PM_DISPLAY_PLAYER_H_
#define VRN_PLATFORM_PM_DISPLAY_PLAYER_H_

#include "vrnuser/platform/win.h"

namespace os2::pm {

class DisplayPlayer {
 public:
  virtual ~DisplayPlayer() = default;

  // Blocks until this process may play into the display (the display's
  // playback guard, display_guard.h); false when it cannot, with the reason
  // on standard error.
  virtual bool begin() = 0;
  // Plays one message; false when its input went nowhere.
  virtual bool deliver(const QMSG& message) = 0;
  // Lets go of everything the playback pressed and gives the guard back;
  // false when the end lost input (a character the text's end cut short).
  virtual bool end() = 0;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_DISPLAY_PLAYER_H_
