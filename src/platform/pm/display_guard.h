// The display's playback guard: one playback at a time into one display (an
// X display, a Wayland compositor), for every process of the user, whatever
// namespace it runs in, and the record of what the playback holds pressed.
// Every backend that plays input takes it the same way.
//
// The guard is an exclusive flock on a file of the user's own object
// directory (object_directory.h), beside the namespaces, since all of them
// share it: <window system>.<display key> (DisplayGuard::nameFor, e.g.
// x11.%3A1 or wayland.wayland-1; the key with every byte outside
// [A-Za-z0-9_.-] written as %XX). No other user can reach that
// directory, so nobody else can make the name first and hold every playback
// up; the name has a '.', which no namespace's directory has, and the sweep
// of dead namespaces leaves files there alone. The lock goes with the file's
// descriptor, so a player that dies gives it back at once.
//
// acquire waits for the lock while another playback holds it, polling, so
// that the wait ends with an interrupt (Ctrl-C, as every wait of the package
// does once the process watches for interrupts: DosSleep) and ends for good
// when the other playback stops moving on: its holder rewrites the record as
// it presses and releases, so a record that stays the same for
// kStalledPlaybackMs (win.h), with the same holder, is a player that was stopped
// (SIGSTOP, a debugger) or hangs. Then acquire fails, and the reason names
// the holder's process, which every holder writes into the record as soon
// as it has the lock.
//
// XTest presses outlive the client that made them: a player killed with a
// key down would leave it down for everyone. (A Wayland compositor lets go
// of a dead client's virtual keyboard itself, so that backend keeps no
// record beyond its holder.) So the file also holds a small
// record (GuardRecord) that the holder rewrites whenever it presses or
// releases something or binds a keysym; the next holder reads what a dead
// one left, lets go of it and clears the record.
//
// The file is opened relative to the checked directory descriptor, without
// following a symbolic link, close-on-exec, non-blocking (a FIFO in its
// place cannot hold the opener), mode 0600; anything but a regular file
// owned by the user is refused.
//
// Ownership: a DisplayGuard owns the descriptor and the lock; destroying it
// gives both back. One thread at a time.
#ifndef VRN_PLATFORM_PM_DISPLAY_GUARD_H_
#define VRN_PLATFORM_PM_DISPLAY_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vrnuser/platform/win.h"

namespace os2::pm {

// What a playback holds on the display. Fixed layout: the record is read
// back by other processes, other builds included (the version says which).
struct GuardRecord {
  static constexpr uint32_t kMagic = 0x494E5256;  // "VRNI" in memory, little-endian
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kMaxBindings = 32;

  struct Binding {
    uint32_t keysym;
    uint8_t keycode;  // 0: unused
    uint8_t reserved[3];
  };

  uint32_t magic;
  uint16_t version;
  uint16_t reserved;
  uint32_t pid;                    // the last writer
  uint32_t buttons;                // bit b: X pointer button b is down (1..31)
  uint8_t keys[32];                // bit k of byte k/8: keycode k is down
  Binding bindings[kMaxBindings];  // keysyms bound to spare keycodes

  static GuardRecord empty();
  bool keyDown(unsigned keycode) const { return (keys[keycode / 8] >> (keycode % 8)) & 1u; }
  void setKey(unsigned keycode, bool down);
  bool buttonDown(unsigned button) const { return button < 32 && ((buttons >> button) & 1u); }
  void setButton(unsigned button, bool down);
  // True when the record holds nothing to undo.
  bool clear() const;
};
static_assert(sizeof(GuardRecord::Binding) == 8);
static_assert(sizeof(GuardRecord) == 16 + 32 + 8 * GuardRecord::kMaxBindings,
              "the record's layout is fixed");
static_assert(offsetof(GuardRecord, keys) == 16 && offsetof(GuardRecord, bindings) == 48);

// How often a waiting playback tries the lock and looks at the record.
constexpr uint32_t kGuardPollMs = 10;

class DisplayGuard {
 public:
  // The guard of the display with this key of the window system `system`
  // ("x11", "wayland"), in the user's object directory. Waits while another
  // playback holds it (see above); null when the file cannot be used, the
  // wait was interrupted or the other playback did not move on, with the
  // reason in `why`.
  static std::unique_ptr<DisplayGuard> acquire(std::string_view system, std::string_view displayKey,
                                               std::string* why);
  // The same on the file `name` of the open directory `dir`, which reasons
  // call `where`, giving up on a holder after `stalledMs`.
  static std::unique_ptr<DisplayGuard> acquireAt(int dir, const std::string& where,
                                                 const std::string& name, std::string* why,
                                                 uint32_t stalledMs = kStalledPlaybackMs);

  // The file's name for a display: <system>.<escaped key>. It is no object of a
  // namespace, whose sweep removes what no living process holds: the record
  // of a killed player must outlive it.
  static std::string nameFor(std::string_view system, std::string_view displayKey);
  // Every byte outside [A-Za-z0-9_.-] as %XX (upper-case hex).
  static std::string escape(std::string_view key);

  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;

  // The record as the file holds it: empty when it is short, or of another
  // kind or version (nothing can be undone from it).
  GuardRecord read() const;
  // Writes the record in place, with this process as its writer; false
  // when the write failed.
  bool write(const GuardRecord& record);

  const std::string& path() const { return path_; }

 private:
  DisplayGuard(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_DISPLAY_GUARD_H_
