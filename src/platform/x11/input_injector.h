// Played input into the X display: each message a journal playback delivers
// becomes XTest events, as a user's keyboard and mouse would make them.
//
// One InputInjector per playback (the backend makes one when a hook is
// installed and drops it when the hook goes):
//  - begin() takes the display's playback guard (one playback at a time per
//    display, for every process of the user, whatever its namespace; see
//    pm/display_guard.h for how long it waits), lets go of what a killed player
//    left pressed (the guard's record), makes sure that no other client holds
//    the keyboard or the pointer grabbed (every key or click would go to that
//    client: a grab that has not ended within kGrabWaitMs fails the
//    playback), and lets go of modifiers held now;
//  - deliver() turns one PM message into XTest events (see the table in
//    input_injector.cpp): WM_CHAR press or release (KC_KEYUP) of a virtual
//    key (through the one virtual-key table) or of a character byte (ASCII,
//    or UTF-8 put back together when the locale's codeset is UTF-8, Latin-1
//    otherwise), with the modifiers of the flags and of the keysym's level,
//    worked out with xkbcommon against the modifiers locked now; mouse moves
//    and buttons at desktop points (PM button 2 is X button 3);
//  - end() releases every key and button the playback pressed, unbinds the
//    keysyms bound for it, clears the record and gives the guard back.
// Keysyms that have no keycode are bound to spare keycodes the first time the
// playback needs them and stay bound until end(), never undone per key. When
// the spare keycodes are used up, the bound key let go longest ago carries
// the next keysym, but no sooner than the server has processed its release
// (a round trip) and the client has had time to read the character it
// typed (a client that reads the map after it changed would lose it).
// When the keyboard's map changes during the playback (the connection hears
// of it: MappingNotify, XKB's map notification), the next key is mapped
// against the new map; a key bound for the playback that another client has
// taken over meanwhile is left as that client set it.
//
// A failed request (the display going away) makes deliver do nothing more;
// it never ends the process. Input that cannot be played (see deliver) is
// left out and the rest is played; the backend tells the playback.
//
// Thread safety: one thread at a time (the playing thread).
#ifndef VRN_PLATFORM_X11_INPUT_INJECTOR_H_
#define VRN_PLATFORM_X11_INPUT_INJECTOR_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pm/display_player.h"
#include "platform/x11/connection.h"
#include "vrnuser/platform/win.h"

namespace os2::x11 {

// How long begin() waits for another client's keyboard or pointer grab to end.
constexpr uint32_t kGrabWaitMs = 1000;

class InputInjector final : public pm::DisplayPlayer {
 public:
  // `readEvents` hands the connection's pending events on (Connection::
  // drainEvents as its owner must call it; the backend takes its tree's lock
  // for that); empty: the injector drains the connection itself.
  explicit InputInjector(Connection& connection, std::function<void()> readEvents = {});
  ~InputInjector() override;  // end() when begin() succeeded and end() was not called
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Also false when another client holds a grab.
  bool begin() override;
  // Lost: a character no key types and none can be bound to, bytes that are
  // no character, a display that is gone. Returns once the server has
  // processed the message's events.
  bool deliver(const QMSG& message) override;
  bool end() override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_INPUT_INJECTOR_H_
