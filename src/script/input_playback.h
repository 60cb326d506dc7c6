// Input playback: keys and clicks fed into the system input stream through a
// journal playback hook, so that they reach the focus window or the window
// under the pointer exactly as a user's input would.
//
// The calling thread fills PlaybackState, installs a system-wide playback
// hook and runs its message loop; the window system asks the hook for one
// message at a time and waits the delay the hook returns; when the script is
// exhausted the hook posts WM_QUIT to the waiting thread's queue, which
// leaves its loop, releases the hook, pauses 100 ms and returns.
// An interrupt (Ctrl-C, once VORNA_LOAD_FUNCS has run) ends the loop as that
// WM_QUIT would, before the script is through: the hook is released and the
// lock given back all the same, and the pause is cut short.
//
// PlaybackState is one record for every process of the user, kept in the
// library's shared data area: the hook runs wherever the window system calls
// it and finds its script there. One playback runs at a time in the whole
// system: a playback holds the shared data lock from its first write to the
// record until it returns, so a second one, in this process or another, waits
// for the first. A holder that dies leaves the lock to the next playback. The
// wait ends with 41 at an interrupt, and when the other playback has not
// moved on for os2::kStalledPlaybackMs (a player stopped by a signal or a
// debugger): then one line on standard error names the holder's process,
// which the area records beside the record while it holds the lock.
//
// Failure shows only as the result code (2 rejected, 41 hook not installed,
// 42 module handle not found; 2 also when the window system could not play
// some of the input, such as a character no key of the display can type:
// the rest is played, and the window system names what it left out on
// standard error), the console lines "Failed to install hook" and
// "Failed to get module handle", and a 500 Hz beep when the hook cannot be
// released. A shared data area or playback lock that cannot be had gets the
// library's failure report (Base OS Error, DosGetSharedDataArea or
// DosRequestSharedDataLock) and 41: no playback can start. A playback asked
// for by the thread that is running one (from a window procedure its message
// loop dispatched) is refused with 2.
//
// The hooks write one trace line per built key message to standard output:
// "built msg c=<c> 0x<c> mp1=0x<mp1> mp2=0x<mp2>", the numbers in lower-case
// hexadecimal without leading zeros.
#ifndef VRN_SCRIPT_INPUT_PLAYBACK_H_
#define VRN_SCRIPT_INPUT_PLAYBACK_H_

#include <cstddef>
#include <cstdint>

#include "vrnuser/platform/win.h"

namespace vrn::script {

// Result codes of playKeys and playMouse.
constexpr uint32_t kPlayed = 0;
constexpr uint32_t kPlayRejected = 2;
constexpr uint32_t kHookNotInstalled = 41;
constexpr uint32_t kNoModuleHandle = 42;

// Each message is delivered this long after the window system first asked
// for it.
constexpr uint32_t kPlaybackDelayMs = 20;
// Pause after a playback, so that the input is processed before the script
// goes on.
constexpr uint32_t kPlaybackPauseMs = 100;
// keyText holds at most this many characters and a terminator.
constexpr size_t kKeyTextSize = 80;

// The playback record. It is shared only between processes running this
// build of the library, so it keeps the natural alignment of its fields; the
// offsets below pin the layout (one padding byte after mouseStep).
struct PlaybackState {
  uint32_t replyQueue;    // queue of the thread running the playback
  uint32_t moduleHandle;  // this library's module, given with the hook
  uint32_t starting;      // 1 from installing a hook until its first call
  os2::QMSG current;      // the message being played
  uint8_t mouseStep;      // step of the mouse script built next
  uint16_t mouseX;        // desktop position of the mouse action
  uint16_t mouseY;
  char keyText[kKeyTextSize];  // characters to type, zero-terminated
  uint16_t keyFlags;           // KC_ flags used for every character
  uint32_t keyIndex;           // position in keyText being played
  uint32_t keyPhase;           // 0: next message is the press; 1: the release
};
static_assert(offsetof(PlaybackState, replyQueue) == 0);
static_assert(offsetof(PlaybackState, moduleHandle) == 4);
static_assert(offsetof(PlaybackState, starting) == 8);
static_assert(offsetof(PlaybackState, current) == 12);
static_assert(offsetof(PlaybackState, mouseStep) == 44);
static_assert(offsetof(PlaybackState, mouseX) == 46);
static_assert(offsetof(PlaybackState, mouseY) == 48);
static_assert(offsetof(PlaybackState, keyText) == 50);
static_assert(offsetof(PlaybackState, keyFlags) == 130);
static_assert(offsetof(PlaybackState, keyIndex) == 132);
static_assert(offsetof(PlaybackState, keyPhase) == 136);
static_assert(sizeof(PlaybackState) == 140);

// The shared record, created with its initial contents (all zero, starting 1)
// by the first process that asks; null when the shared data area cannot be
// had.
PlaybackState* playbackState();

// Plays a press and a release for each character of the zero-terminated
// `text`, with `flags` as the key flags of every message. Blocks until the
// playback has ended. 2 when `flags` has neither KC_CHAR nor KC_VIRTUALKEY,
// the text is empty or has 80 or more characters, or this thread is running
// a playback already (nothing is played then), and when the window system
// lost some of the input (the rest is played).
uint32_t playKeys(const char* text, uint16_t flags);

// Plays a click or double click (WM_BUTTON1CLICK, WM_BUTTON1DBLCLK,
// WM_BUTTON2CLICK, WM_BUTTON2DBLCLK) at the desktop point x, y. 2 for any
// other action; moves are not played.
uint32_t playMouse(uint32_t action, uint16_t x, uint16_t y);

// The journal playback hook procedures (see os2::JournalPlaybackHook).
uint32_t keyPlaybackHook(os2::HAB hab, bool skip, os2::QMSG* qmsg);
uint32_t mousePlaybackHook(os2::HAB hab, bool skip, os2::QMSG* qmsg);

// Build the next message of the script into `message` (the hooks pass
// PlaybackState::current); false when the script is exhausted.
bool nextKeyMessage(os2::QMSG& message);
bool nextMouseMessage(os2::QMSG& message);

}  // namespace vrn::script

#endif  // VRN_SCRIPT_INPUT_PLAYBACK_H_
