#include "platform/wayland/input_player.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/pm/display_guard.h"
#include "platform/pm/input_actions.h"
#include "platform/pm/played_input.h"
#include "platform/pm/pressed_keys.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/keyboard.h"
#include "platform/wayland/keymap.h"
#include "platform/wayland/pointer.h"
#include "platform/wayland/registry.h"

namespace os2::wayland {
namespace {

// How long a keyboard-less seat may take to tell us it has ours, and how
// long the clients then get to ask for theirs (measured: 45 ms from the
// seat's news to the compositor's answer on a machine with a load of 30).
constexpr auto kSeatKeyboardWait = std::chrono::milliseconds(1000);
constexpr auto kClientKeyboardSettle = std::chrono::milliseconds(150);

constexpr char kNoPointer[] = "the compositor offers no virtual pointer; the mouse is not played";

}  // namespace

using pm::sayPlayback;

struct InputPlayer::State {
  State(Connection& c, Registry& r, std::function<VirtualPointer*()> p)
      : conn(c), registry(r), pointer(std::move(p)) {}

  Connection& conn;
  Registry& registry;
  std::function<VirtualPointer*()> pointer;
  std::set<uint8_t> buttons;  // X buttons held
  std::unique_ptr<pm::DisplayGuard> guard;
  std::unique_ptr<VirtualKeyboard> keyboard;
  GeneratedKeymap keymap;
  pm::PlayedInput input;
  // Keys by keysym, each with the modifier keys pressed for it; a modifier
  // key sends the modifiers held with it as well.
  pm::PressedKeys pressed{[this](bool, uint32_t code, bool down) {
    keyboard->key(code, down);
    if (keymap.modifiersOf(code) != 0) keyboard->modifiers(heldModifiers());
  }};
  bool begun = false;

  uint32_t heldModifiers() const {
    uint32_t m = 0;
    for (unsigned k = 0; k < 256; ++k) {
      if (pressed.keyDown(k)) m |= keymap.modifiersOf(k);
    }
    return m;
  }

  // The keycodes of the modifier keys the message's flags ask for.
  std::vector<uint32_t> modifierKeys(uint16_t flags) const {
    std::vector<uint32_t> out;
    const std::pair<uint16_t, uint32_t> wanted[] = {
        {KC_SHIFT, XKB_KEY_Shift_L}, {KC_CTRL, XKB_KEY_Control_L}, {KC_ALT, XKB_KEY_Alt_L}};
    for (auto [flag, keysym] : wanted) {
      if ((flags & flag) != 0) out.push_back(*keymap.keycodeOf(keysym));
    }
    return out;
  }

  // The keycode of the keysym, adding it to the keymap (and sending the
  // grown map) when it is new; nullopt when the map is full.
  std::optional<uint32_t> codeFor(uint32_t keysym) {
    if (std::optional<uint32_t> code = keymap.keycodeOf(keysym)) return code;
    if (!keymap.add(keysym)) return std::nullopt;
    std::string why;
    if (!keyboard->sendKeymap(keymap, &why)) sayPlayback(why);
    return keymap.keycodeOf(keysym);
  }

  void button(uint8_t b, bool down) {
    if (down == (buttons.count(b) != 0)) return;  // down already, or not pressed by us
    std::unique_lock lock(conn.lock());
    VirtualPointer* p = pointer();
    if (p == nullptr) {
      input.lose(kNoPointer);
      return;
    }
    p->button(b, down);
    if (down) {
      buttons.insert(b);
    } else {
      buttons.erase(b);
    }
  }

  void point(const pm::PointerAction& a) {
    if (a.kind == pm::PointerAction::Kind::None) return;
    {
      std::unique_lock lock(conn.lock());
      VirtualPointer* p = pointer();
      if (p == nullptr) {
        input.lose(kNoPointer);
        return;
      }
      const Extent e = registry.extent();
      // The motion before a button goes out whether or not the pointer is
      // there already.
      p->moveTo(e.x + a.x, e.y + a.y, e);
    }
    if (a.kind == pm::PointerAction::Kind::Press) button(a.button, true);
    if (a.kind == pm::PointerAction::Kind::Release) button(a.button, false);
  }

  void key(const pm::KeyAction& a) {
    if (a.kind == pm::KeyAction::Kind::Button) {
      button(a.button, a.press);
      return;
    }
    if (a.kind != pm::KeyAction::Kind::Key) return;
    if (!keyboard) {
      input.lose("the compositor offers no virtual keyboard; keys are not played");
      return;
    }
    if (!a.press) {
      pressed.letGo(false, a.keysym);  // nothing for what this playback did not press
      return;
    }
    if (pressed.held(false, a.keysym)) return;  // down already
    const std::optional<uint32_t> code = codeFor(a.keysym);
    if (!code) {
      input.lose("the playback's keymap cannot carry " + pm::keysymText(a.keysym) +
                 "; it is not typed");
      return;
    }
    std::vector<uint32_t> modifiers = modifierKeys(a.modifiers);
    // A modifier key itself (Shift_L with KC_SHIFT) is not doubled.
    std::erase(modifiers, *code);
    pressed.press(false, a.keysym, *code, modifiers);
  }

  // On a seat that had no keyboard (a compositor without input devices),
  // ours gives it one, and each client asks for its own keyboard only when
  // it hears of that. A key pressed before the compositor has handled the
  // client's request reaches it as "already down" when its keyboard enters,
  // which clients ignore: the first key was lost that way in 4 of 8 runs on
  // a loaded machine. The others' requests cannot be seen from here, so the
  // first key waits until the seat has told us of its keyboard, and then
  // kClientKeyboardSettle more. A seat with a keyboard of its own (every
  // desktop with one plugged in) waits for nothing.
  void awaitClientKeyboards() {
    {
      std::unique_lock lock(conn.lock());
      conn.changed().wait_for(lock, kSeatKeyboardWait,
                              [&] { return registry.seatHasKeyboard() || !conn.alive(); });
    }
    std::this_thread::sleep_for(kClientKeyboardSettle);
    settle();
  }

  // The compositor has processed what was sent: the next message's 20 ms
  // are counted from here.
  void settle() {
    std::unique_lock lock(conn.lock());
    conn.sync(lock);
  }
};

InputPlayer::InputPlayer(Connection& conn, Registry& registry,
                         std::function<VirtualPointer*()> pointer)
    : s_(std::make_unique<State>(conn, registry, std::move(pointer))) {}

InputPlayer::~InputPlayer() {
  if (s_->begun) end();
}

bool InputPlayer::begin() {
  State& s = *s_;
  if (s.begun) return true;
  std::string why;
  s.guard = pm::DisplayGuard::acquire("wayland", s.conn.name(), &why);
  if (!s.guard) {
    sayPlayback(why);
    return false;
  }
  s.begun = true;
  s.input.begin();
  if (s.registry.keyboardManager() == nullptr) return true;  // said at the first key
  bool seatHadKeyboard;
  {
    std::unique_lock lock(s.conn.lock());
    seatHadKeyboard = s.registry.seatHasKeyboard();
    s.keyboard = std::make_unique<VirtualKeyboard>(s.registry.keyboardManager(), s.registry.seat());
  }
  if (!s.keyboard->sendKeymap(s.keymap, &why)) sayPlayback(why + "; keys are not played");
  s.settle();
  if (!seatHadKeyboard) s.awaitClientKeyboards();
  return true;
}

bool InputPlayer::deliver(const QMSG& message) {
  State& s = *s_;
  if (!s.begun) return false;
  if (!s.conn.alive()) {
    s.input.lose("the compositor connection is gone; nothing more is played");
    return false;
  }
  const uint32_t losses = s.input.losses();
  if (message.msg == WM_CHAR) {
    const pm::KeyAction action = s.input.key(message);
    if (action.kind != pm::KeyAction::Kind::None) s.key(action);
  } else {
    Extent e;
    {
      std::unique_lock lock(s.conn.lock());
      e = s.registry.extent();
    }
    s.point(pm::pointerActionOf(message, e.width, e.height));
  }
  s.settle();
  return s.input.losses() == losses;
}

bool InputPlayer::end() {
  State& s = *s_;
  if (!s.begun) return true;
  s.begun = false;
  const bool whole = s.input.finish();
  for (uint8_t b : std::set<uint8_t>(s.buttons)) s.button(b, false);
  if (s.keyboard) {
    const std::vector<pm::PressedKeys::Pressed> down = s.pressed.takeAll();
    for (auto it = down.rbegin(); it != down.rend(); ++it) s.keyboard->key(it->code, false);
    s.keyboard->modifiers(0);
    s.settle();
    std::unique_lock lock(s.conn.lock());
    s.keyboard.reset();
    s.conn.flush();
  }
  s.guard.reset();
  return whole;
}

}  // namespace os2::wayland
