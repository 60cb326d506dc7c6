// Played input into a Wayland session: each message a journal playback
// delivers becomes virtual keyboard (and pointer) requests, as a user's
// keyboard and mouse would make them.
//
// One InputPlayer per playback (the backend makes one when a hook is
// installed and drops it when the hook goes):
//  - begin() takes the display's playback guard (pm/display_guard.h), makes a
//    virtual keyboard and sends it the playback's keymap (keymap.h), which
//    counts as one played message: the first key waits until it has
//    settled;
//  - deliver() turns one PM message into requests with the decoding the X11
//    backend uses (pm/input_actions.h): WM_CHAR press or release of a
//    virtual key or of a character (ASCII, or UTF-8 put back together when
//    the locale's codeset is UTF-8, Latin-1 otherwise), with the modifier
//    keys of the message's flags pressed around it and the modifiers sent
//    with the modifiers request; a keysym the keymap does not have yet is
//    added and the grown keymap sent (and waited for) before its key;
//    mouse messages move the backend's virtual pointer to the desktop point
//    (absolute over the layout) and press or release its buttons (PM button
//    2 is the right one), as a key message of VK_BUTTON1..3 does where the
//    pointer is;
//  - end() releases every key and button the playback pressed, clears the
//    modifiers, destroys the keyboard and gives the guard back.
//
// Every key goes through one count per keycode, so a modifier that two keys
// need is pressed once and released when the last of them lets go.
//
// Thread safety: one thread at a time (the playing thread).
#ifndef VRN_PLATFORM_WAYLAND_INPUT_PLAYER_H_
#define VRN_PLATFORM_WAYLAND_INPUT_PLAYER_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/pm/display_player.h"
#include "vrnuser/platform/win.h"

namespace os2::wayland {

class Connection;
class Registry;
class VirtualPointer;

class InputPlayer final : public pm::DisplayPlayer {
 public:
  // `pointer` gives the backend's one virtual pointer (null: none), asked
  // with the connection's lock held.
  InputPlayer(Connection& conn, Registry& registry, std::function<VirtualPointer*()> pointer);
  ~InputPlayer() override;  // end() when begin() succeeded and end() was not called
  InputPlayer(const InputPlayer&) = delete;
  InputPlayer& operator=(const InputPlayer&) = delete;

  bool begin() override;
  // Lost: a keysym the keymap cannot carry, bytes that are no character, no
  // virtual keyboard or pointer, a connection that is gone.
  bool deliver(const QMSG& message) override;
  bool end() override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_INPUT_PLAYER_H_
