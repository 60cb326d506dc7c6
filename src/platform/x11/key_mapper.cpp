#include "platform/x11/key_mapper.h"

#include <xkbcommon/xkbcommon-x11.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>

#include "vrnuser/platform/win.h"

namespace os2::x11 {
namespace {

// X has eight real modifiers; xkbcommon numbers them first.
constexpr int kRealModifiers = 8;
constexpr xkb_mod_mask_t kRealMask = (1u << kRealModifiers) - 1;
constexpr size_t kMaxLevelMasks = 32;

struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

StatePtr stateWith(xkb_keymap* keymap, xkb_mod_mask_t depressed, const KeyboardState& k) {
  StatePtr s(xkb_state_new(keymap));
  if (s) {
    xkb_state_update_mask(s.get(), depressed, 0, k.locked, k.baseLayout, k.latchedLayout,
                          k.lockedLayout);
  }
  return s;
}

xkb_mod_mask_t bitOf(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
  return i == XKB_MOD_INVALID || i >= kRealModifiers ? 0 : 1u << i;
}

}  // namespace

// --- KeyLayout -----------------------------------------------------------------

KeyLayout::KeyLayout(xkb_keymap* keymap) : keymap_(xkb_keymap_ref(keymap)) {
  // What each key does to the modifiers while held: press it alone in a
  // fresh state. Lock and latch keys are not modifier keys for us.
  const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_);
  const xkb_keycode_t hi = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  for (xkb_keycode_t k = lo; k <= hi; ++k) {
    StatePtr s(xkb_state_new(keymap_));
    if (!s) continue;
    xkb_state_update_key(s.get(), k, XKB_KEY_DOWN);
    const xkb_mod_mask_t held = xkb_state_serialize_mods(s.get(), XKB_STATE_MODS_DEPRESSED);
    const xkb_mod_mask_t other = xkb_state_serialize_mods(s.get(), XKB_STATE_MODS_LOCKED) |
                                 xkb_state_serialize_mods(s.get(), XKB_STATE_MODS_LATCHED);
    if (other == 0) modifiersOf_[k] = held & kRealMask;
  }
  // The key for each modifier: the lowest that sets exactly it, else the
  // lowest that sets it among others.
  for (int bit = 0; bit < kRealModifiers; ++bit) {
    const xkb_mod_mask_t m = 1u << bit;
    for (int pass = 0; pass < 2 && keyForModifier_[bit] == 0; ++pass) {
      for (xkb_keycode_t k = lo; k <= hi; ++k) {
        if (pass == 0 ? modifiersOf_[k] == m : (modifiersOf_[k] & m) != 0) {
          keyForModifier_[bit] = k;
          break;
        }
      }
    }
  }
  shift_ = bitOf(keymap_, XKB_MOD_NAME_SHIFT);
  control_ = bitOf(keymap_, XKB_MOD_NAME_CTRL);
  // Alt is whatever the Alt_L key sets (Mod1 nearly everywhere).
  for (xkb_keycode_t k = lo; k <= hi && alt_ == 0; ++k) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, k, 0, 0, &syms) == 1 &&
        syms[0] == XKB_KEY_Alt_L) {
      alt_ = modifiersOf_[k];
    }
  }
  if (alt_ == 0) alt_ = bitOf(keymap_, XKB_MOD_NAME_ALT);
}

KeyLayout::~KeyLayout() { xkb_keymap_unref(keymap_); }

xkb_mod_mask_t KeyLayout::modifiersOf(xkb_keycode_t key) const {
  return key < modifiersOf_.size() ? modifiersOf_[key] : 0;
}

xkb_mod_mask_t KeyLayout::flagModifiers(uint16_t kcFlags) const {
  xkb_mod_mask_t m = 0;
  if (kcFlags & KC_SHIFT) m |= shift_;
  if (kcFlags & KC_CTRL) m |= control_;
  if (kcFlags & KC_ALT) m |= alt_;
  return m;
}

std::vector<xkb_keycode_t> KeyLayout::keysForModifiers(xkb_mod_mask_t mods) const {
  std::vector<xkb_keycode_t> keys;
  for (int bit = 0; bit < kRealModifiers; ++bit) {
    if (!(mods & (1u << bit)) || keyForModifier_[bit] == 0) continue;
    const xkb_keycode_t k = keyForModifier_[bit];
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  return keys;
}

std::vector<xkb_keycode_t> KeyLayout::modifierKeysFor(uint16_t kcFlags,
                                                      xkb_mod_mask_t depressed) const {
  return keysForModifiers(flagModifiers(kcFlags) & ~depressed);
}

std::vector<xkb_keycode_t> KeyLayout::spareKeys() const {
  std::vector<xkb_keycode_t> spare;
  const xkb_keycode_t lo = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 8);
  const xkb_keycode_t hi = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  for (xkb_keycode_t k = lo; k <= hi; ++k) {
    bool any = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, k);
    for (xkb_layout_index_t l = 0; l < layouts && !any; ++l) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, k, l);
      for (xkb_level_index_t v = 0; v < levels && !any; ++v) {
        const xkb_keysym_t* syms = nullptr;
        any = xkb_keymap_key_get_syms_by_level(keymap_, k, l, v, &syms) > 0;
      }
    }
    if (!any) spare.push_back(k);
  }
  return spare;
}

std::optional<Chord> KeyLayout::chordFor(uint32_t keysym, uint16_t kcFlags, bool text,
                                         const KeyboardState& state) const {
  StatePtr now = stateWith(keymap_, state.depressed, state);
  if (!now || keysym == 0) return std::nullopt;

  // The key: lowest level first, then lowest keycode, in the layout each
  // key is in now (a key with fewer layouts wraps, as the server does).
  xkb_keycode_t key = 0;
  xkb_level_index_t level = 0;
  xkb_layout_index_t layout = 0;
  std::array<xkb_mod_mask_t, kMaxLevelMasks> masks{};
  size_t maskCount = 0;
  bool found = false;
  const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_);
  const xkb_keycode_t hi = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  for (xkb_keycode_t k = lo; k <= hi; ++k) {
    const xkb_layout_index_t l = xkb_state_key_get_layout(now.get(), k);
    if (l == XKB_LAYOUT_INVALID) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, k, l);
    for (xkb_level_index_t v = 0; v < levels && (!found || v < level); ++v) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_, k, l, v, &syms) != 1 || syms[0] != keysym) {
        continue;
      }
      std::array<xkb_mod_mask_t, kMaxLevelMasks> m{};
      size_t n = xkb_keymap_key_get_mods_for_level(keymap_, k, l, v, m.data(), m.size());
      if (n == 0 && v == 0) m[n++] = 0;  // the first level needs nothing
      if (n == 0) continue;              // a level no modifiers reach
      key = k;
      level = v;
      layout = l;
      masks = m;
      maskCount = n;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;

  // Only modifiers that some key holds down can be pressed; Lock and the
  // Num Lock modifier reach a level only by being locked, which is the
  // state's business, not ours.
  xkb_mod_mask_t pressable = 0;
  for (int bit = 0; bit < kRealModifiers; ++bit) {
    if (keyForModifier_[bit] != 0) pressable |= 1u << bit;
  }
  const xkb_mod_mask_t flags = flagModifiers(kcFlags);
  auto gives = [&](xkb_mod_mask_t mods) {
    StatePtr s = stateWith(keymap_, state.depressed | mods, state);
    return s && xkb_state_key_get_layout(s.get(), key) == layout &&
           xkb_state_key_get_one_sym(s.get(), key) == keysym;
  };
  // A character must come out as itself with the message's modifiers held
  // (Shift from the flags may go); any other key gets the flags as they are,
  // on top of the level's modifiers.
  std::optional<xkb_mod_mask_t> chosen;
  for (size_t i = 0; i < maskCount && !chosen; ++i) {
    const xkb_mod_mask_t base = (masks[i] & pressable) | (text ? flags : 0);
    for (const xkb_mod_mask_t candidate : {base, base ^ shift_}) {
      if (gives(candidate)) {
        chosen = text ? candidate : candidate | flags;
        break;
      }
    }
  }
  // Nothing gives the keysym exactly (a locked modifier in the way that no
  // key can undo): the level's first mask, as the keymap says.
  if (!chosen) chosen = (masks[0] & pressable) | flags;

  Chord chord;
  chord.key = key;
  chord.modifiers = keysForModifiers(*chosen & ~state.depressed & ~modifiersOf(key));
  chord.modifiers.erase(std::remove(chord.modifiers.begin(), chord.modifiers.end(), key),
                        chord.modifiers.end());
  return chord;
}

// --- KeyMapper -----------------------------------------------------------------

std::unique_ptr<KeyMapper> KeyMapper::open(xcb_connection_t* connection, std::string* why) {
  auto fail = [&](const char* reason) -> std::unique_ptr<KeyMapper> {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  if (!xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return fail("the display has no usable XKB extension");
  }
  // Once a client speaks XKB, the server tells it of keymap changes by the
  // XKB events it selected, and by MappingNotify only then.
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFFFF, 0xFFFF,
                        nullptr);
  std::unique_ptr<KeyMapper> m(new KeyMapper);
  m->c_ = connection;
  m->device_ = xkb_x11_get_core_keyboard_device_id(connection);
  if (m->device_ < 0) return fail("the display has no core keyboard");
  m->context_ = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                               XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (m->context_ == nullptr) return fail("no keyboard context");
  // Keymaps of real servers draw warnings that are no fault of ours.
  xkb_context_set_log_level(m->context_, XKB_LOG_LEVEL_CRITICAL);
  if (!m->refresh()) return fail("the keyboard's keymap cannot be read");
  return m;
}

KeyMapper::~KeyMapper() {
  unbindAll();
  if (c_ != nullptr) xcb_flush(c_);
  layout_.reset();
  if (context_ != nullptr) xkb_context_unref(context_);
}

bool KeyMapper::refresh() {
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(context_, c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  layout_ = std::make_unique<KeyLayout>(keymap);
  xkb_keymap_unref(keymap);  // the layout holds its own reference
  return true;
}

bool KeyMapper::readState(KeyboardState* state) const {
  xkb_state* s = xkb_x11_state_new_from_device(layout_->keymap(), c_, device_);
  if (s == nullptr) return false;
  state->locked = xkb_state_serialize_mods(s, XKB_STATE_MODS_LOCKED) & kRealMask;
  state->baseLayout = xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_DEPRESSED);
  state->latchedLayout = xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_LATCHED);
  state->lockedLayout = xkb_state_serialize_layout(s, XKB_STATE_LAYOUT_LOCKED);
  xkb_state_unref(s);
  return true;
}

std::optional<xkb_keycode_t> KeyMapper::spareKey() const {
  // From the top: the low spare codes are where a layout switch or a
  // driver is most likely to put something of its own.
  std::vector<xkb_keycode_t> spare = layout_->spareKeys();
  for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
    const bool taken = std::any_of(bindings_.begin(), bindings_.end(),
                                   [&](const Binding& b) { return b.key == *it; });
    if (!taken) return *it;
  }
  return std::nullopt;
}

bool KeyMapper::setKeysym(xkb_keycode_t key, uint32_t keysym) {
  // Both levels, so that neither Shift nor Caps Lock gives anything else.
  const xcb_keysym_t syms[2] = {keysym, keysym};
  xcb_generic_error_t* error = xcb_request_check(
      c_, xcb_change_keyboard_mapping_checked(c_, 1, static_cast<xcb_keycode_t>(key), 2, syms));
  if (error == nullptr) return true;
  std::free(error);
  return false;
}

bool KeyMapper::carries(xkb_keycode_t key, uint32_t keysym) const {
  const xkb_keysym_t* syms = nullptr;
  return xkb_keymap_key_get_syms_by_level(layout_->keymap(), key, 0, 0, &syms) == 1 &&
         syms[0] == keysym;
}

bool KeyMapper::bind(xkb_keycode_t key, uint32_t keysym) {
  if (key < 8 || key > 255 || !setKeysym(key, keysym)) return false;
  bindings_.push_back(Binding{key, keysym});
  return refresh() && carries(key, keysym);
}

bool KeyMapper::rebind(xkb_keycode_t key, uint32_t keysym) {
  auto it = std::find_if(bindings_.begin(), bindings_.end(),
                         [&](const Binding& b) { return b.key == key; });
  // A key another client has rewritten meanwhile is that client's now.
  if (it == bindings_.end() || !carries(key, it->keysym) || !setKeysym(key, keysym)) return false;
  it->keysym = keysym;
  return refresh() && carries(key, keysym);
}

void KeyMapper::unbindAll() {
  for (const Binding& b : bindings_) unbindLeftover(b.key, b.keysym);
  bindings_.clear();
}

void KeyMapper::unbindLeftover(xkb_keycode_t key, uint32_t keysym) {
  if (key < 8 || key > 255) return;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, static_cast<xcb_keycode_t>(key), 1), nullptr);
  if (reply == nullptr) return;
  const bool ours = xcb_get_keyboard_mapping_keysyms_length(reply) > 0 &&
                    xcb_get_keyboard_mapping_keysyms(reply)[0] == keysym;
  std::free(reply);
  if (ours) setKeysym(key, XKB_KEY_NoSymbol);
}

}  // namespace os2::x11
