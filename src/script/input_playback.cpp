#include "script/input_playback.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/dos.h"

namespace vrn::script {

namespace {

using os2::KC_ALT;
using os2::KC_CHAR;
using os2::KC_CTRL;
using os2::KC_KEYUP;
using os2::KC_LONEKEY;
using os2::KC_SHIFT;
using os2::KC_VIRTUALKEY;

constexpr char kModuleName[] = "VRNUSER.DLL";
constexpr char kNoModuleLine[] = "Failed to get module handle";
constexpr char kNoHookLine[] = "Failed to install hook";
constexpr uint32_t kStuckHookHz = 500;
constexpr uint32_t kStuckHookMs = 500;

// The mouse script: the message each step builds, 0 at an end step. Steps 13
// and above are ends as well.
constexpr uint32_t kMouseScript[] = {
    os2::WM_MOUSEMOVE,
    os2::WM_BUTTON1DOWN,
    os2::WM_BUTTON1UP,  // 0-2
    os2::WM_MOUSEMOVE,
    os2::WM_BUTTON1DOWN,
    os2::WM_BUTTON1UP,  // 3-5
    0,                  // 6
    os2::WM_MOUSEMOVE,
    os2::WM_BUTTON2DOWN,
    os2::WM_BUTTON2UP,  // 7-9
    os2::WM_MOUSEMOVE,
    os2::WM_BUTTON2DOWN,
    os2::WM_BUTTON2UP,  // 10-12
};
static_assert(std::size(kMouseScript) == 13);
static_assert(kMouseScript[6] == 0);

struct MouseAction {
  uint32_t action;
  uint8_t firstStep;
};
constexpr MouseAction kMouseActions[] = {
    {os2::WM_BUTTON1DBLCLK, 0},
    {os2::WM_BUTTON1CLICK, 3},
    {os2::WM_BUTTON2DBLCLK, 7},
    {os2::WM_BUTTON2CLICK, 10},
};
// Every action starts on a move and runs to an end step.
static_assert([] {
  for (const MouseAction& a : kMouseActions) {
    if (kMouseScript[a.firstStep] != os2::WM_MOUSEMOVE) return false;
  }
  return true;
}());

// The shared data area: the record, and the process that holds the playback
// lock, which a waiting player names when it gives up on it.
struct PlaybackArea {
  PlaybackState state;
  uint32_t holder;  // pid; 0 while nobody holds the lock
};
static_assert(offsetof(PlaybackArea, holder) == sizeof(PlaybackState));
static_assert(sizeof(PlaybackArea) == 144);

void initPlaybackArea(void* area) {
  std::memset(area, 0, sizeof(PlaybackArea));
  static_cast<PlaybackArea*>(area)->state.starting = 1;
}

void consoleLine(const char* line) { std::cout << line << std::endl; }

// Appends `value` in lower-case hexadecimal without leading zeros.
void appendHex(std::string& text, uint32_t value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) text += digits[--n];
}

// VRN_TRACE=0 in the environment silences the trace; otherwise it is
// written in its exact form, the raw byte included.
bool keyTraceWanted() {
  const char* setting = std::getenv("VRN_TRACE");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

void traceKeyMessage(unsigned char c, const os2::QMSG& message) {
  if (!keyTraceWanted()) return;
  std::string line = "built msg c=";
  line += static_cast<char>(c);  // the byte itself, a zero byte included
  line += " 0x";
  appendHex(line, c);
  line += " mp1=0x";
  appendHex(line, message.mp1);
  line += " mp2=0x";
  appendHex(line, message.mp2);
  line += '\n';
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

// How often a waiting player tries the playback lock again.
constexpr uint32_t kLockPollMs = 50;

// Holds the system-wide playback lock for one playback. An earlier holder
// that died leaves the lock consistent, so its death counts as obtained.
// The wait for another playback ends as every wait of the package does: at
// an interrupt (Ctrl-C), and when that playback has not moved on for
// os2::kStalledPlaybackMs (its hook rewrites the record at every message;
// the holder's pid counts too, so a new holder starts the time anew).
class PlaybackLock {
 public:
  explicit PlaybackLock(PlaybackArea& area) : area_(area) {
    PlaybackArea seen;
    std::memcpy(&seen, &area_, sizeof seen);
    auto since = std::chrono::steady_clock::now();
    while ((rc_ = os2::DosRequestSharedDataLock(kLockPollMs)) == os2::ERROR_TIMEOUT) {
      if (os2::interruptPending()) {
        rc_ = os2::ERROR_INTERRUPT;
        return;
      }
      PlaybackArea now;
      std::memcpy(&now, &area_, sizeof now);
      if (std::memcmp(&now, &seen, sizeof now) != 0) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >=
                 std::chrono::milliseconds(os2::kStalledPlaybackMs)) {
        stalledHolder_ = seen.holder;
        return;
      }
    }
    if (held()) {
      os2::PIB* pib = nullptr;
      area_.holder = os2::DosGetInfoBlocks(nullptr, &pib) == os2::NO_ERROR && pib != nullptr
                         ? pib->pib_ulpid
                         : 0;
    }
  }
  ~PlaybackLock() {
    if (!held()) return;
    area_.holder = 0;
    os2::DosReleaseSharedDataLock();
  }
  PlaybackLock(const PlaybackLock&) = delete;
  PlaybackLock& operator=(const PlaybackLock&) = delete;

  bool held() const { return rc_ == os2::NO_ERROR || rc_ == os2::ERROR_SEM_OWNER_DIED; }

  // The result for a player that did not get the lock. The one thread that
  // already holds it is inside a playback of its own (a window procedure
  // dispatched by its message loop asked for another one): refused, so the
  // running playback stays intact. An interrupted wait has nothing to say
  // (the interpreter halts the script); a playback that did not move on is
  // named in one line. Any other failure means that no playback can start;
  // it is reported like any failed system call.
  uint32_t refusal(const char* where) const {
    if (rc_ == os2::ERROR_SEM_BUSY) return kPlayRejected;
    if (rc_ == os2::ERROR_INTERRUPT) return kHookNotInstalled;
    if (rc_ == os2::ERROR_TIMEOUT) {
      const std::string holder = stalledHolder_ != 0 ? "process " + std::to_string(stalledHolder_)
                                                     : "a process that wrote nothing";
      std::cerr << "vrnuser: playback: the playback lock is held by " << holder
                << ", whose playback has not moved on for " << os2::kStalledPlaybackMs / 1000
                << " s" << std::endl;
      return kHookNotInstalled;
    }
    reportError(ErrorCategory::BaseOs, 0, "DosRequestSharedDataLock", static_cast<int32_t>(rc_),
                where, 0);
    return kHookNotInstalled;
  }

 private:
  PlaybackArea& area_;
  uint32_t rc_ = os2::ERROR_TIMEOUT;
  uint32_t stalledHolder_ = 0;
};

// Steps common to both players once the script is in place: module handle,
// hook, message loop until the hook posts the end, release, pause.
uint32_t runPlayback(PlaybackState& state, os2::JournalPlaybackHook hook) {
  if (os2::DosQueryModuleHandle(kModuleName, &state.moduleHandle) != os2::NO_ERROR) {
    consoleLine(kNoModuleLine);
    return kNoModuleHandle;
  }
  state.starting = 1;
  if (!os2::WinSetHook(threadHab(), os2::NULLHANDLE, os2::HK_JOURNALPLAYBACK, hook,
                       state.moduleHandle)) {
    consoleLine(kNoHookLine);
    return kHookNotInstalled;
  }
  runMessageLoop();
  if (!os2::WinReleaseHook(threadHab(), os2::NULLHANDLE, os2::HK_JOURNALPLAYBACK, hook,
                           state.moduleHandle)) {
    os2::DosBeep(kStuckHookHz, kStuckHookMs);
  }
  // A window system that could not type a character played the rest and
  // said why on standard error; the script must not take the text as typed.
  const bool lost = os2::WinPlaybackLostInput(threadHab());
  os2::DosSleep(kPlaybackPauseMs);
  return lost ? kPlayRejected : kPlayed;
}

// The get half of both hooks: hand the window system the current message and
// the time left until it is due, kPlaybackDelayMs after it was first asked
// for, however often it asks in between.
uint32_t deliverCurrent(PlaybackState& state, os2::QMSG* qmsg) {
  if (qmsg == nullptr) return 0;
  const uint32_t now = qmsg->time;
  if (state.current.time == 0) state.current.time = now;
  // The millisecond counter wraps; the difference of two readings does not.
  const int64_t delay =
      static_cast<int64_t>(static_cast<int32_t>(state.current.time - now)) + kPlaybackDelayMs;
  std::memcpy(qmsg, &state.current, sizeof *qmsg);
  qmsg->time = now;
  return delay < 0 ? 0 : static_cast<uint32_t>(delay);
}

void skipKey(PlaybackState& state) {
  if (!nextKeyMessage(state.current)) {
    os2::WinPostQueueMsg(state.replyQueue, os2::WM_QUIT, 0, 0);
  }
}

void skipMouse(PlaybackState& state) {
  if (nextMouseMessage(state.current)) {
    ++state.mouseStep;
  } else {
    os2::WinPostQueueMsg(state.replyQueue, os2::WM_QUIT, 0, 0);
  }
}

// Maps the area (creating it with its initial contents for the first
// process); `area` is null when it cannot be had.
uint32_t mapPlaybackArea(PlaybackArea*& area) {
  void* p = nullptr;
  const uint32_t rc = os2::DosGetSharedDataArea(sizeof(PlaybackArea), initPlaybackArea, &p);
  area = rc == os2::NO_ERROR ? static_cast<PlaybackArea*>(p) : nullptr;
  return rc;
}

}  // namespace

PlaybackState* playbackState() {
  PlaybackArea* area = nullptr;
  mapPlaybackArea(area);
  return area != nullptr ? &area->state : nullptr;
}

namespace {

// The area for a player. Without it the hook would have nothing to play
// from, so the playback cannot start; that is reported like any failed
// system call.
PlaybackArea* playerArea(const char* where) {
  PlaybackArea* area = nullptr;
  const uint32_t rc = mapPlaybackArea(area);
  if (rc != os2::NO_ERROR) {
    reportError(ErrorCategory::BaseOs, 0, "DosGetSharedDataArea", static_cast<int32_t>(rc), where,
                0);
  }
  return area;
}

}  // namespace

uint32_t playKeys(const char* text, uint16_t flags) {
  PlaybackArea* area = playerArea("playKeys");
  if (area == nullptr) return kHookNotInstalled;
  PlaybackLock lock(*area);
  if (!lock.held()) return lock.refusal("playKeys");
  PlaybackState* state = &area->state;

  state->replyQueue = threadHmq();
  if (!(flags & (KC_CHAR | KC_VIRTUALKEY)) || text == nullptr || text[0] == '\0') {
    return kPlayRejected;
  }
  const size_t length = strnlen(text, kKeyTextSize);
  if (length >= kKeyTextSize) return kPlayRejected;

  state->keyFlags = flags;
  std::memcpy(state->keyText, text, length + 1);
  return runPlayback(*state, keyPlaybackHook);
}

uint32_t playMouse(uint32_t action, uint16_t x, uint16_t y) {
  PlaybackArea* area = playerArea("playMouse");
  if (area == nullptr) return kHookNotInstalled;
  PlaybackLock lock(*area);
  if (!lock.held()) return lock.refusal("playMouse");
  PlaybackState* state = &area->state;

  state->replyQueue = threadHmq();
  const MouseAction* found = nullptr;
  for (const MouseAction& a : kMouseActions) {
    if (a.action == action) found = &a;
  }
  if (found == nullptr) return kPlayRejected;
  state->mouseStep = found->firstStep;
  state->mouseX = x;
  state->mouseY = y;
  return runPlayback(*state, mousePlaybackHook);
}

uint32_t keyPlaybackHook(os2::HAB, bool skip, os2::QMSG* qmsg) {
  PlaybackState* state = playbackState();
  if (state == nullptr) return 0;
  if (state->starting != 0) {
    state->keyIndex = 0;
    state->keyPhase = 0;
    state->starting = 0;
    if (!skip) skipKey(*state);  // so that a first message exists
  }
  if (skip) {
    skipKey(*state);
    return 0;
  }
  return deliverCurrent(*state, qmsg);
}

uint32_t mousePlaybackHook(os2::HAB, bool skip, os2::QMSG* qmsg) {
  PlaybackState* state = playbackState();
  if (state == nullptr) return 0;
  if (state->starting != 0) {
    state->starting = 0;  // the first step was set by playMouse
    if (!skip) skipMouse(*state);
  }
  if (skip) {
    skipMouse(*state);
    return 0;
  }
  return deliverCurrent(*state, qmsg);
}

bool nextKeyMessage(os2::QMSG& message) {
  PlaybackState* state = playbackState();
  if (state == nullptr) return false;
  // keyIndex never passes the terminator while the text is played; the bound
  // keeps a record written by anyone else from reading past keyText.
  const auto c = state->keyIndex < kKeyTextSize
                     ? static_cast<unsigned char>(state->keyText[state->keyIndex])
                     : static_cast<unsigned char>(0);
  if (c == 0) {
    message.msg = 0;
    traceKeyMessage(c, message);
    message.time = 0;
    return false;
  }
  message.msg = os2::WM_CHAR;

  uint16_t flags = state->keyFlags;
  if (state->keyPhase == 1) flags |= KC_KEYUP;
  if ((flags & KC_CHAR) && c >= 'A' && c <= 'Z') flags |= KC_SHIFT;
  if (!(flags & (KC_SHIFT | KC_CTRL | KC_ALT))) flags |= KC_LONEKEY;

  message.mp1 = static_cast<uint32_t>(flags) | (1u << 16);  // repeat count 1, scan code 0
  const uint32_t low = (flags & KC_CHAR) ? c : 0;
  const uint32_t high = (flags & KC_VIRTUALKEY) ? c : 0;
  message.mp2 = low | (high << 16);

  if (state->keyPhase == 1) ++state->keyIndex;
  state->keyPhase = state->keyPhase == 1 ? 0 : 1;

  traceKeyMessage(c, message);
  message.time = 0;
  return true;
}

bool nextMouseMessage(os2::QMSG& message) {
  PlaybackState* state = playbackState();
  if (state == nullptr) return false;
  message.mp1 = static_cast<uint32_t>(state->mouseX) | (static_cast<uint32_t>(state->mouseY) << 16);
  message.mp2 = 0;
  const uint8_t step = state->mouseStep;
  message.msg = step < std::size(kMouseScript) ? kMouseScript[step] : 0;
  message.time = 0;
  return message.msg != 0;
}

}  // namespace vrn::script
