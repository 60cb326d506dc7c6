// Played messages as XTest events.
//
//   message                          X events
//   -------------------------------  ------------------------------------------
//   WM_CHAR press, a key             press each modifier key the chord needs
//                                    and no one holds yet, then the key
//   WM_CHAR release (KC_KEYUP)       release that key, then the modifier keys
//                                    pressed for it (reverse order); nothing
//                                    for a key this playback did not press
//   WM_CHAR, VK_BUTTON1/2/3          press / release X button 1 / 3 / 2 where
//                                    the pointer is, with the flags' modifiers
//   WM_CHAR, nothing to play         nothing (a byte inside a UTF-8 sequence,
//                                    VK_ENDDRAG); an ill-formed sequence, or
//                                    a keysym no key has and none can be
//                                    bound to, is lost (pm/played_input.h)
//   WM_MOUSEMOVE                     motion to the point (absolute, root)
//   WM_BUTTON1DOWN / WM_BUTTON1UP    motion to the point, button 1 press / release
//   WM_BUTTON2DOWN / WM_BUTTON2UP    motion to the point, button 3 press / release
//   any other message                nothing
//
// The chord of a key (key_mapper.h) is worked out at its press, against the
// map and the modifiers of that moment (the keymap is read again when the
// connection heard of a change since the last key); a keysym no key has is
// bound to a spare keycode then and stays bound until end(); when no spare
// keycode is left, the bound key let go longest ago is given the keysym
// instead, once its last character has had time to be read. The motion
// before a button goes out whether or not the pointer is there already:
// nothing waits for the motion event it may or may not cause.
//
// Every key and button goes through one count per keycode (per button), so
// a modifier that two keys need is pressed once and released when the last
// of them lets go, and the guard's record always says what is down.
#include "platform/x11/input_injector.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pm/display_guard.h"
#include "platform/pm/input_actions.h"
#include "platform/pm/played_input.h"
#include "platform/pm/pressed_keys.h"
#include "platform/x11/key_mapper.h"
#include "vrnuser/platform/dos.h"

namespace os2::x11 {

using pm::DisplayGuard;
using pm::GuardRecord;
using pm::KeyAction;
using pm::PointerAction;
using pm::sayPlayback;

namespace {

// Between the last key of a playback and taking its bindings back: a
// client reads the keyboard map when it gets to the key event, which may
// be a little after the event was sent.
constexpr std::chrono::milliseconds kBindingSettle{100};
// How often begin() looks again whether another client's grab has ended.
constexpr uint32_t kGrabPollMs = 50;

}  // namespace

struct InputInjector::State {
  State(Connection& connection, std::function<void()> read)
      : conn(connection), readEvents(std::move(read)) {}

  Connection& conn;
  std::function<void()> readEvents;
  uint32_t mapChangesSeen = 0;  // Connection::keyboardMapChanges the keymap was read at
  std::unique_ptr<DisplayGuard> guard;
  std::unique_ptr<KeyMapper> mapper;
  std::string noMapper;  // why keys cannot be played, when mapper is null
  pm::PlayedInput input;
  GuardRecord record = GuardRecord::empty();
  // Keys by keysym and buttons by X button, each with the modifier keys
  // pressed for it; the X events go out as the counts change.
  pm::PressedKeys pressed{[this](bool button, uint32_t code, bool down) {
    if (down) {
      acquire(button, static_cast<uint8_t>(code));
    } else {
      release(button, static_cast<uint8_t>(code));
    }
  }};
  // When each key was last let go: a bound key is given another keysym no
  // sooner than kBindingSettle after that.
  std::array<std::chrono::steady_clock::time_point, 256> releasedAt{};
  bool begun = false;
  bool dead = false;
  bool recordUnwritable = false;

  xcb_connection_t* c() const { return conn.raw(); }

  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    const xcb_window_t root = type == XCB_MOTION_NOTIFY ? conn.root() : XCB_NONE;
    xcb_test_fake_input(c(), type, detail, XCB_CURRENT_TIME, root, x, y, 0);
  }

  void saveRecord() {
    if (guard && !guard->write(record) && !recordUnwritable) {
      recordUnwritable = true;  // said once; the playback itself goes on
      sayPlayback("cannot write the record of " + guard->path());
    }
  }

  // --- what the counts send ---------------------------------------------------
  void acquire(bool button, uint8_t code) {
    // Recorded before it is sent: a player killed in between leaves a
    // record of a key that is not down, which costs nothing to release.
    if (button) {
      record.setButton(code, true);
    } else {
      record.setKey(code, true);
    }
    saveRecord();
    fake(button ? XCB_BUTTON_PRESS : XCB_KEY_PRESS, code);
  }

  void release(bool button, uint8_t code) {
    fake(button ? XCB_BUTTON_RELEASE : XCB_KEY_RELEASE, code);
    conn.flush();
    if (button) {
      record.setButton(code, false);
    } else {
      record.setKey(code, false);
      releasedAt[code] = std::chrono::steady_clock::now();
    }
    saveRecord();
  }

  // The real modifiers the keys held by this playback set.
  xkb_mod_mask_t heldModifiers() const {
    xkb_mod_mask_t m = 0;
    for (unsigned k = 0; k < 256; ++k) {
      if (pressed.keyDown(k)) m |= mapper->layout().modifiersOf(k);
    }
    return m;
  }

  // --- keys -------------------------------------------------------------------
  // Binds `keysym` to a spare keycode, or, when none is left, to the bound
  // key that was let go longest ago.
  bool bindSpare(uint32_t keysym) {
    std::optional<xkb_keycode_t> key;
    if (mapper->bindings().size() < GuardRecord::kMaxBindings) key = mapper->spareKey();
    if (!key) return rebindOldest(keysym);
    // Recorded first, so that a player killed right after binding still
    // has its binding undone by the next one.
    GuardRecord::Binding& slot = record.bindings[mapper->bindings().size()];
    slot = GuardRecord::Binding{keysym, static_cast<uint8_t>(*key), {}};
    saveRecord();
    const bool bound = mapper->bind(*key, keysym);
    const bool kept = !mapper->bindings().empty() && mapper->bindings().back().key == *key;
    if (!kept) {
      slot = GuardRecord::Binding{};
      saveRecord();
    }
    return bound;
  }

  bool rebindOldest(uint32_t keysym) {
    const std::vector<KeyMapper::Binding>& bound = mapper->bindings();
    size_t oldest = bound.size();
    for (size_t i = 0; i < bound.size(); ++i) {
      if (pressed.keyDown(bound[i].key)) continue;  // down: its character is not typed yet
      if (oldest == bound.size() || releasedAt[bound[i].key] < releasedAt[bound[oldest].key]) {
        oldest = i;
      }
    }
    if (oldest == bound.size()) return false;
    const KeyMapper::Binding was = bound[oldest];
    // XTest events are processed in order, so after this round trip the
    // server has processed the key's release. The client it went to reads
    // the map when it gets to that event, and once the map has changed it
    // would read the new keysym: as at the end of a playback, it is given
    // kBindingSettle from the release before the key carries another.
    conn.sync();
    std::this_thread::sleep_until(releasedAt[was.key] + kBindingSettle);
    // Recorded first, as a new binding is.
    GuardRecord::Binding& slot = record.bindings[oldest];
    slot = GuardRecord::Binding{keysym, static_cast<uint8_t>(was.key), {}};
    saveRecord();
    const bool rebound = mapper->rebind(was.key, keysym);
    slot.keysym = mapper->bindings()[oldest].keysym;
    saveRecord();
    return rebound;
  }

  std::optional<Chord> chordFor(const KeyAction& a) {
    KeyboardState state;
    if (!mapper->readState(&state)) return std::nullopt;
    state.depressed = heldModifiers();
    std::optional<Chord> chord = mapper->layout().chordFor(a.keysym, a.modifiers, a.text, state);
    if (!chord && bindSpare(a.keysym)) {
      chord = mapper->layout().chordFor(a.keysym, a.modifiers, a.text, state);
    }
    return chord;
  }

  void key(const KeyAction& a) {
    const bool button = a.kind == KeyAction::Kind::Button;
    const uint32_t id = button ? a.button : a.keysym;
    if (!a.press) {
      pressed.letGo(button, id);  // nothing for what this playback did not press
      return;
    }
    if (pressed.held(button, id)) return;  // down already
    if (button) {
      std::vector<xkb_keycode_t> modifiers;
      if (mapper) modifiers = mapper->layout().modifierKeysFor(a.modifiers, heldModifiers());
      pressed.press(true, id, a.button, modifiers);
      return;
    }
    if (!mapper) {
      input.lose(noMapper);
      return;
    }
    const std::optional<Chord> chord = chordFor(a);
    if (!chord) {
      input.lose("no key types " + pm::keysymText(a.keysym) +
                 " and none could be bound to it; it is not typed");
      return;
    }
    pressed.press(false, id, chord->key, chord->modifiers);
  }

  // --- pointer ----------------------------------------------------------------
  void pointer(const PointerAction& p) {
    if (p.kind == PointerAction::Kind::None) return;
    fake(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(p.x), static_cast<int16_t>(p.y));
    if (p.kind == PointerAction::Kind::Press) {
      pressed.press(true, p.button, p.button, {});
    } else if (p.kind == PointerAction::Kind::Release) {
      pressed.letGo(true, p.button);
    }
  }

  // Hands the connection's pending events on, so that its count of keymap
  // changes is up to date.
  void readPending() {
    if (readEvents) {
      readEvents();
    } else {
      conn.drainEvents();
    }
  }
  // Reads the keymap again when the connection has seen it change since it
  // was read (a layout switch, xmodmap, another player's bindings).
  void followMapChanges() {
    if (!mapper) return;
    readPending();
    const uint32_t changes = conn.keyboardMapChanges();
    if (changes == mapChangesSeen) return;
    mapChangesSeen = changes;
    mapper->refresh();
  }

  // --- grabs of other clients ---------------------------------------------------
  // "the keyboard" or "the pointer" when another client holds it grabbed, ""
  // when neither is: a grab of our own on the root answers AlreadyGrabbed
  // (or Frozen, under another client's synchronous grab); one that succeeds
  // is let go at once.
  std::string grabbedDevice() {
    const xcb_window_t root = conn.root();
    const auto keyboard =
        xcb_grab_keyboard(c(), 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const auto pointer = xcb_grab_pointer(c(), 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                          XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    auto k = makeReply(xcb_grab_keyboard_reply(c(), keyboard, nullptr));
    auto p = makeReply(xcb_grab_pointer_reply(c(), pointer, nullptr));
    if (k && k->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(c(), XCB_CURRENT_TIME);
    if (p && p->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c(), XCB_CURRENT_TIME);
    conn.flush();
    auto taken = [](uint8_t status) {
      return status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
    };
    if (k && taken(k->status)) return "the keyboard";
    if (p && taken(p->status)) return "the pointer";
    return "";
  }

  // Waits up to kGrabWaitMs for another client's grab to end; false, with
  // the reason in `why`, when it did not (or the wait was interrupted).
  bool waitForNoGrab(std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGrabWaitMs);
    for (;;) {
      const std::string device = grabbedDevice();
      if (device.empty()) return true;
      if (std::chrono::steady_clock::now() >= deadline) {
        *why = device +
               " is grabbed by another client, which would get every key and click; "
               "nothing is played";
        return false;
      }
      if (DosSleep(kGrabPollMs) == ERROR_INTERRUPT) {
        *why = "the wait for " + device + " to be let go was interrupted";
        return false;
      }
    }
  }

  // --- begin and end ----------------------------------------------------------
  // Lets go of what a killed player left down and takes back its bindings.
  void undoLeftovers() {
    const GuardRecord left = guard->read();
    if (left.clear()) return;
    for (unsigned k = 8; k < 256; ++k) {
      if (left.keyDown(k)) fake(XCB_KEY_RELEASE, static_cast<uint8_t>(k));
    }
    for (unsigned b = 1; b < 32; ++b) {
      if (left.buttonDown(b)) fake(XCB_BUTTON_RELEASE, static_cast<uint8_t>(b));
    }
    bool unbound = false;
    for (const GuardRecord::Binding& b : left.bindings) {
      if (b.keycode == 0 || !mapper) continue;
      mapper->unbindLeftover(b.keycode, b.keysym);
      unbound = true;
    }
    if (unbound) mapper->refresh();
    conn.flush();
  }

  // Modifier keys held now (by the user, or by anyone else's XTest) would
  // change every key played; they are let go.
  void releaseHeldModifiers() {
    if (!mapper) return;
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c(), xcb_query_keymap(c()), nullptr);
    if (reply == nullptr) return;
    for (unsigned k = 8; k < 256; ++k) {
      const bool down = (reply->keys[k / 8] >> (k % 8)) & 1u;
      if (down && mapper->layout().modifiersOf(k) != 0) {
        fake(XCB_KEY_RELEASE, static_cast<uint8_t>(k));
      }
    }
    std::free(reply);
  }

  bool checkConnection() {
    if (!dead && xcb_connection_has_error(c()) != 0) {
      dead = true;
      sayPlayback("the display connection is gone; nothing more is played");
    }
    return !dead;
  }
};

InputInjector::InputInjector(Connection& connection, std::function<void()> readEvents)
    : s_(std::make_unique<State>(connection, std::move(readEvents))) {}

InputInjector::~InputInjector() {
  if (s_->begun) end();
}

bool InputInjector::begin() {
  State& s = *s_;
  if (s.begun) return true;
  std::string why;
  s.guard = DisplayGuard::acquire("x11", s.conn.displayKey(), &why);
  if (!s.guard) {
    sayPlayback(why);
    return false;
  }
  s.dead = false;
  s.readPending();  // what changed before the keymap is read is in it
  s.mapChangesSeen = s.conn.keyboardMapChanges();
  s.mapper = KeyMapper::open(s.c(), &why);
  if (!s.mapper) s.noMapper = why + "; keys are not played";
  s.undoLeftovers();
  s.record = GuardRecord::empty();
  s.saveRecord();
  s.conn.sync();
  // After the leftovers: a button a killed player left down holds the
  // pointer grabbed for the client it went to.
  if (!s.waitForNoGrab(&why)) {
    sayPlayback(why);
    s.mapper.reset();
    s.guard.reset();
    return false;
  }
  s.begun = true;
  s.releaseHeldModifiers();
  s.conn.sync();  // the display is in a known state before the first message
  s.checkConnection();
  s.input.begin();
  return true;
}

bool InputInjector::deliver(const QMSG& message) {
  State& s = *s_;
  if (!s.begun || !s.checkConnection()) return false;
  const uint32_t losses = s.input.losses();
  if (message.msg == WM_CHAR) {
    s.followMapChanges();
    const KeyAction action = s.input.key(message);
    if (action.kind != KeyAction::Kind::None) s.key(action);
  } else {
    s.pointer(pm::pointerActionOf(message, s.conn.width(), s.conn.height()));
  }
  // Delivered means processed by the server: the next message's 20 ms are
  // counted from here, so a busy server cannot bunch two messages up.
  s.conn.sync();
  return s.checkConnection() && s.input.losses() == losses;
}

bool InputInjector::end() {
  State& s = *s_;
  if (!s.begun) return true;
  s.begun = false;
  const bool whole = s.input.finish();
  if (s.checkConnection()) {
    const std::vector<pm::PressedKeys::Pressed> down = s.pressed.takeAll();
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
      s.fake(it->button ? XCB_BUTTON_RELEASE : XCB_KEY_RELEASE, static_cast<uint8_t>(it->code));
    }
    s.conn.flush();
    s.record = GuardRecord::empty();
    for (size_t i = 0; s.mapper && i < s.mapper->bindings().size(); ++i) {
      s.record.bindings[i] = GuardRecord::Binding{
          s.mapper->bindings()[i].keysym, static_cast<uint8_t>(s.mapper->bindings()[i].key), {}};
    }
    s.saveRecord();
    if (s.mapper && !s.mapper->bindings().empty()) {
      s.conn.sync();
      std::this_thread::sleep_for(kBindingSettle);
      s.mapper->unbindAll();
      s.conn.flush();
    }
    if (s.checkConnection()) {
      s.record = GuardRecord::empty();
      s.saveRecord();
    }
  }
  // A display that went away keeps the record: whoever plays next on a
  // display of that name lets go of what it says.
  s.mapper.reset();
  s.guard.reset();
  return whole;
}

}  // namespace os2::x11
