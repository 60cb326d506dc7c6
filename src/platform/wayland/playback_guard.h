// One playback at a time into one Wayland display, for every process of the
// user: the one call through which a Wayland playback takes the display's
// guard.
//
// The guard is an exclusive flock on a file of the user's object directory
// (base/object_directory.h, the level that every namespace of the user
// shares), named after the display: "playback-wayland.<display>" with every
// byte outside [A-Za-z0-9_.-] written as %XX. It is opened relative to the
// checked directory, without following a link, 0600, close-on-exec; the
// lock goes with the descriptor, so a player that dies gives it back at
// once. A virtual keyboard's keys are let go by the compositor when the
// client that pressed them is gone, so no record of pressed keys is needed
// here (X11's XTest presses outlive their client; its guard keeps one).
//
// Ownership: the returned object holds the lock until it is destroyed.
#ifndef VRN_PLATFORM_WAYLAND_PLAYBACK_GUARD_H_
#define VRN_PLATFORM_WAYLAND_PLAYBACK_GUARD_H_

#include <memory>
#include <string>

namespace os2::wayland {

class PlaybackGuard {
 public:
  ~PlaybackGuard();
  PlaybackGuard(const PlaybackGuard&) = delete;
  PlaybackGuard& operator=(const PlaybackGuard&) = delete;

 private:
  friend std::unique_ptr<PlaybackGuard> takePlaybackGuard(const std::string&, std::string*);
  explicit PlaybackGuard(int fd) : fd_(fd) {}
  int fd_;
};

// Blocks until this process may play into the display `displayKey`; null
// with `why` filled when the guard's file cannot be used.
std::unique_ptr<PlaybackGuard> takePlaybackGuard(const std::string& displayKey, std::string* why);

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_PLAYBACK_GUARD_H_
