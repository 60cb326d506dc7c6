#include "platform/pm/pressed_keys.h"

#include <algorithm>
#include <utility>

namespace os2::pm {

bool PressedKeys::held(bool button, uint32_t id) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& h) { return h.button == button && h.id == id; });
}

void PressedKeys::acquire(bool button, uint32_t code) {
  if (owners(button, code)++ > 0) return;
  order_.push_back(Pressed{button, code});
  send_(button, code, true);
}

void PressedKeys::release(bool button, uint32_t code) {
  uint16_t& n = owners(button, code);
  if (n == 0 || --n > 0) return;
  std::erase_if(order_, [&](const Pressed& p) { return p.button == button && p.code == code; });
  send_(button, code, false);
}

void PressedKeys::press(bool button, uint32_t id, uint32_t code,
                        const std::vector<uint32_t>& modifiers) {
  if (held(button, id)) return;
  for (uint32_t m : modifiers) acquire(false, m);
  acquire(button, code);
  held_.push_back(Held{button, id, code, modifiers});
}

bool PressedKeys::letGo(bool button, uint32_t id) {
  auto h = std::find_if(held_.begin(), held_.end(),
                        [&](const Held& x) { return x.button == button && x.id == id; });
  if (h == held_.end()) return false;
  const Held gone = std::move(*h);
  held_.erase(h);
  release(gone.button, gone.code);
  for (auto it = gone.modifiers.rbegin(); it != gone.modifiers.rend(); ++it) release(false, *it);
  return true;
}

std::vector<PressedKeys::Pressed> PressedKeys::takeAll() {
  std::vector<Pressed> down = std::move(order_);
  order_.clear();
  held_.clear();
  keyOwners_.fill(0);
  buttonOwners_.fill(0);
  return down;
}

}  // namespace os2::pm
