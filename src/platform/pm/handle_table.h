// Handles of the window-system backends: validated table indices with a generation.
//
// A handle packs a 4-bit kind (HandleKind), a 12-bit generation and a 16-bit
// slot index. A slot's generation moves on whenever its object goes, so a handle
// that outlived its object, one of another kind, or one that was never issued
// finds nothing: callers answer failure, never touch freed state. Handles are
// never 0, 1 or 2 (NULLHANDLE, HWND_DESKTOP/HMQ_CURRENT, HWND_OBJECT).
//
// Not thread-safe: the owning backend's lock guards every table.
#ifndef VRN_PLATFORM_PM_HANDLE_TABLE_H_
#define VRN_PLATFORM_PM_HANDLE_TABLE_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace os2::pm {

// Every kind of handle the window system hands out, one value each, so that a
// handle of one kind is never taken for another. Only one backend is active
// in a process, so the backends' windows and enumerations share a kind. A new
// kind takes a free value here; 0 to 3 stay unused, which keeps every handle
// clear of NULLHANDLE, HWND_DESKTOP and HWND_OBJECT.
enum class HandleKind : uint32_t {
  kAnchor = 0x4,
  kQueue = 0x5,
  kEnumeration = 0x6,
  kWindow = 0x8,
  kAccessible = 0x9,  // a control of another application, seen through AT-SPI
  kDeviceContext = 0xA,
  kPresentationSpace = 0xB,
  kBitmap = 0xC,
};

constexpr HandleKind kindOf(uint32_t handle) { return static_cast<HandleKind>(handle >> 28); }

template <typename T>
class HandleTable {
 public:
  static constexpr uint32_t kMaxSlots = 0x10000;

  explicit HandleTable(HandleKind kind) : tag_(static_cast<uint32_t>(kind)) {}

  // A new handle for `value`, or 0 when the table is full.
  uint32_t add(T value) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    slots_[slot].value.emplace(std::move(value));
    return handleOf(slot);
  }

  T* find(uint32_t handle) {
    uint32_t slot = handle & 0xFFFF;
    if ((handle >> 28) != tag_ || slot >= slots_.size()) return nullptr;
    Slot& s = slots_[slot];
    if (!s.value || ((handle >> 16) & 0xFFF) != s.generation) return nullptr;
    return &*s.value;
  }
  const T* find(uint32_t handle) const { return const_cast<HandleTable*>(this)->find(handle); }

  bool remove(uint32_t handle) {
    if (find(handle) == nullptr) return false;
    Slot& s = slots_[handle & 0xFFFF];
    s.value.reset();
    s.generation = s.generation == 0xFFF ? 1 : s.generation + 1;
    free_.push_back(handle & 0xFFFF);
    return true;
  }

  // Calls f(handle, value) for every live entry.
  template <typename F>
  void forEach(F&& f) {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].value) f(handleOf(i), *slots_[i].value);
    }
  }

 private:
  struct Slot {
    uint16_t generation = 1;
    std::optional<T> value;
  };
  uint32_t handleOf(uint32_t slot) const {
    return (tag_ << 28) | (uint32_t{slots_[slot].generation} << 16) | slot;
  }

  uint32_t tag_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_HANDLE_TABLE_H_
