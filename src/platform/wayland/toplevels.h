// The compositor's top-levels as zwlr_foreign_toplevel_management_v1 tells
// them: each with a serial number of ours (never reused, never a protocol
// object), its title, app id and states, applied as a whole at each `done`.
// A top-level that closes leaves the list at once; whoever holds its serial
// finds nothing from then on.
//
// Order: the activated top-level first, then the others in the order the
// compositor announced them (the protocol has no stacking order; the one
// with the seat's focus is the one a user sees on top).
//
// Thread safety: the listeners run on the event thread with the
// connection's lock held; every member is called with that lock held.
#ifndef VRN_PLATFORM_WAYLAND_TOPLEVELS_H_
#define VRN_PLATFORM_WAYLAND_TOPLEVELS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct wl_seat;

namespace os2::wayland {

struct TopLevelInfo {
  uint32_t serial = 0;
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
};

class TopLevels {
 public:
  TopLevels();
  ~TopLevels();
  TopLevels(const TopLevels&) = delete;
  TopLevels& operator=(const TopLevels&) = delete;

  // Listens to the manager (right after it is bound).
  void attach(zwlr_foreign_toplevel_manager_v1* manager);

  // The top-levels that have told their first `done`, in the order above.
  std::vector<TopLevelInfo> list() const;
  // One of them; null when it is gone (or not complete yet).
  const TopLevelInfo* find(uint32_t serial) const;
  // How many complete top-levels with the same app id and title were
  // announced before `serial` (0 for a unique one).
  size_t sameBefore(uint32_t serial) const;
  // Asks the compositor to give `serial` the seat's focus; false when it is
  // gone.
  bool activate(uint32_t serial, wl_seat* seat);
  // Counts every change the compositor told, to tell a wait that something
  // happened.
  uint64_t changes() const { return changes_; }

  // For the listeners (toplevels.cpp).
  struct Item;
  void added(zwlr_foreign_toplevel_handle_v1* handle);
  void done(Item* item);
  void closed(Item* item);
  void finished();

 private:
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;  // in the order announced
  uint32_t nextSerial_ = 1;
  uint64_t changes_ = 0;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_TOPLEVELS_H_
