// PointerArray<T>: a growable array of slots holding owned elements of one
// record type.
//
// The array creates its elements itself, with a plain `new T` (the record is
// not initialised; the caller fills it in), and deletes them with `delete`,
// without any further clean-up. The mode chosen at construction decides how
// removal closes a gap: Sparse leaves a hole (a null slot), Compact moves the
// last element into it, Ordered shifts the following elements down. Indices
// count from 0; `count` is one past the highest slot in use.
//
// Growth for a slot n: nothing while n < capacity; otherwise the capacity
// (10 when there is none) doubles until it exceeds n, so an empty array grows
// to 10, 20, 40, ... slots. Removal halves the capacity while it is more than
// twice the initial capacity and at most a quarter of it is in use; clear()
// shrinks back to the initial capacity.
//
// Ownership: the array owns every element its slots point at and its slot
// array; it is not copyable. Element pointers stay valid until their element
// is removed or the array is cleared or destroyed (growth moves slots, never
// elements).
//
// Failure: no operation reports an error. Out-of-range indices are ignored by
// removeAt, move and swap and served by growth in at and insertAt. Allocation
// failure ends the operation as the allocator fails (std::bad_alloc).
//
// Thread safety: none; an array belongs to one thread at a time.
#ifndef VRNUSER_FOUNDATION_POINTER_ARRAY_H_
#define VRNUSER_FOUNDATION_POINTER_ARRAY_H_

#include <cstdint>
#include <limits>
#include <new>

namespace vrn {

// Any value other than these three behaves as Compact.
enum class PointerArrayMode : uint8_t {
  Sparse = 0,
  Compact = 1,
  Ordered = 2,
};

template <typename T>
class PointerArray {
 public:
  PointerArray(uint32_t initialCapacity, PointerArrayMode mode)
      : items_(nullptr),
        capacity_(initialCapacity),
        count_(0),
        initialCapacity_(initialCapacity),
        mode_(static_cast<uint8_t>(mode)) {
    if (initialCapacity != 0) items_ = newSlots(initialCapacity);
  }

  ~PointerArray() {
    if (capacity_ != 0) clear();
    if (capacity_ != 0) delete[] items_;
  }

  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  // Deletes every element and shrinks the slot array back to the initial
  // capacity (none when that is 0).
  void clear() {
    if (capacity_ == 0) return;
    for (uint32_t i = 0; i < count_; ++i) {
      delete items_[i];
      items_[i] = nullptr;
    }
    count_ = 0;
    if (initialCapacity_ == 0) {
      delete[] items_;
      items_ = nullptr;
      capacity_ = 0;
    } else if (capacity_ > initialCapacity_) {
      resize(initialCapacity_);
    }
  }

  // The number of elements: `count`, less the holes below it in Sparse mode.
  uint32_t present() const {
    if (!sparse()) return count_;
    uint32_t holes = 0;
    for (uint32_t i = 0; i < count_; ++i) holes += items_[i] == nullptr ? 1 : 0;
    return count_ - holes;
  }

  // The element at `index`, created when the slot is empty. Never null.
  T* at(uint32_t index) {
    growFor(index);
    if (items_[index] == nullptr) items_[index] = new T;
    if (index >= count_) count_ = index + 1;
    return items_[index];
  }

  // A new element after the last slot in use.
  T* append() { return at(count_); }

  // A new element at `index`; the occupied slots from there move up as the
  // mode says.
  T* insertAt(uint32_t index) {
    if (index < count_ && items_[index] != nullptr) makeRoom(index);
    return at(index);
  }

  // Deletes the element at `index` and closes the gap as the mode says.
  void removeAt(uint32_t index) {
    if (index >= count_) return;
    delete items_[index];
    items_[index] = nullptr;
    closeGap(index);
  }

  // Moves the element at `from` to `to`, where `to` counts in the array as it
  // is once the element has been taken out.
  void move(uint32_t from, uint32_t to) {
    if (from >= count_) return;
    T* element = items_[from];
    items_[from] = nullptr;
    closeGap(from);
    if (to < count_ && items_[to] != nullptr) {
      makeRoom(to);
    } else {
      growFor(to);
      if (to >= count_) count_ = to + 1;
    }
    items_[to] = element;
  }

  // Exchanges two slots below `count` (holes included); otherwise nothing.
  void swap(uint32_t i, uint32_t j) {
    if (i >= count_ || j >= count_) return;
    T* held = items_[i];
    items_[i] = items_[j];
    items_[j] = held;
  }

  // --- Inspection (does not create elements) ---------------------------------
  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }
  uint32_t initialCapacity() const { return initialCapacity_; }
  PointerArrayMode mode() const { return static_cast<PointerArrayMode>(mode_); }
  // The slot array itself, null when there is none.
  T* const* items() const { return items_; }
  // What slot `index` holds: null for a hole or an index past the capacity.
  T* slot(uint32_t index) const { return index < capacity_ ? items_[index] : nullptr; }

 private:
  static constexpr uint32_t kFirstCapacity = 10;

  bool sparse() const { return mode_ == static_cast<uint8_t>(PointerArrayMode::Sparse); }
  bool ordered() const { return mode_ == static_cast<uint8_t>(PointerArrayMode::Ordered); }

  static T** newSlots(uint32_t n) { return new T*[n](); }

  // Replaces the slot array by one of `n` slots holding the first
  // min(n, capacity) slots of the old one; the rest are null.
  void resize(uint32_t n) {
    T** slots = newSlots(n);
    const uint32_t keep = n < capacity_ ? n : capacity_;
    for (uint32_t i = 0; i < keep; ++i) slots[i] = items_[i];
    delete[] items_;
    items_ = slots;
    capacity_ = n;
  }

  // Makes slot `n` exist.
  void growFor(uint32_t n) {
    if (n < capacity_) return;
    uint64_t wanted = capacity_ != 0 ? capacity_ : kFirstCapacity;
    while (wanted <= n) wanted *= 2;
    constexpr uint64_t kMaxSlots = std::numeric_limits<uint32_t>::max();
    if (wanted > kMaxSlots) {
      // Slot 0xFFFFFFFF would need 2^32 slots, more than a capacity can count.
      if (n == kMaxSlots) throw std::bad_alloc();
      wanted = kMaxSlots;
    }
    if (items_ == nullptr) {
      items_ = newSlots(static_cast<uint32_t>(wanted));
      capacity_ = static_cast<uint32_t>(wanted);
    } else {
      resize(static_cast<uint32_t>(wanted));
    }
  }

  // Frees the occupied slot `index` (< count) by moving the run above it up
  // one place: up to `count`, or in Sparse mode up to the first hole above it,
  // which absorbs the shift.
  void makeRoom(uint32_t index) {
    uint32_t end = count_;
    if (sparse()) {
      for (uint32_t i = index + 1; i < count_; ++i) {
        if (items_[i] == nullptr) {
          end = i;
          break;
        }
      }
    }
    growFor(end);
    for (uint32_t i = end; i > index; --i) items_[i] = items_[i - 1];
    items_[index] = nullptr;
    if (end >= count_) count_ = end + 1;
  }

  // Closes the emptied slot `index` (< count) as the mode says, drops the
  // holes at the end and shrinks the slot array when it is mostly unused.
  void closeGap(uint32_t index) {
    const uint32_t last = count_ - 1;
    if (!sparse() && index != last) {
      if (ordered()) {
        for (uint32_t i = index; i < last; ++i) items_[i] = items_[i + 1];
      } else {
        items_[index] = items_[last];
      }
      items_[last] = nullptr;
    }
    while (count_ > 0 && items_[count_ - 1] == nullptr) --count_;
    uint32_t shrunk = capacity_;
    while (initialCapacity_ < shrunk / 2 && count_ <= shrunk / 4) shrunk /= 2;
    if (shrunk != capacity_) resize(shrunk);
  }

  T** items_;
  uint32_t capacity_;
  uint32_t count_;
  uint32_t initialCapacity_;
  uint8_t mode_;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_POINTER_ARRAY_H_
