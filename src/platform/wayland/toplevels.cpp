/*
 * Keeps the list of the compositor's top-levels, each under a serial number. attach() sets the
 * manager's listener; each handle it announces becomes an Item in added(), and the handle's title,
 * app id and state events collect in that Item's pending half until done() copies it to info.
 * Queries report only complete Items, so they show no half-told update. closed() drops one Item,
 * finished() drops them all, and both raise the change counter as done() does.
 */
#include "platform/wayland/toplevels.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "platform/wayland/protocols/foreign-toplevel.h"

namespace os2::wayland {

// Its address is the handle listener's data, so it is allocated on its own and stays put while
// items_ grows.
struct TopLevels::Item {
  TopLevels* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  TopLevelInfo info;     // as of the last done
  TopLevelInfo pending;  // what came since
  bool complete = false;
};

namespace {

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<TopLevels::Item*>(data)->pending.title = title != nullptr ? title : "";
}

void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<TopLevels::Item*>(data)->pending.appId = appId != nullptr ? appId : "";
}

void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* item = static_cast<TopLevels::Item*>(data);
  // Each state event carries the full set, so a state missing from the array has ended; both flags
  // start cleared.
  item->pending.activated = false;
  item->pending.minimized = false;
  const size_t n = states->size / sizeof(uint32_t);
  for (size_t i = 0; i < n; ++i) {
    uint32_t s;
    std::memcpy(&s, static_cast<const char*>(states->data) + i * sizeof s, sizeof s);
    if (s == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) item->pending.activated = true;
    if (s == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) item->pending.minimized = true;
  }
}

void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* item = static_cast<TopLevels::Item*>(data);
  item->owner->done(item);
}

void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* item = static_cast<TopLevels::Item*>(data);
  item->owner->closed(item);
}

void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* handle) {
  static_cast<TopLevels*>(data)->added(handle);
}

void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  static_cast<TopLevels*>(data)->finished();
}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

}  // namespace

TopLevels::TopLevels() = default;

TopLevels::~TopLevels() {
  for (auto& item : items_) zwlr_foreign_toplevel_handle_v1_destroy(item->handle);
}

void TopLevels::attach(zwlr_foreign_toplevel_manager_v1* manager) {
  manager_ = manager;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kManagerListener, this);
}

void TopLevels::added(zwlr_foreign_toplevel_handle_v1* handle) {
  auto item = std::make_unique<Item>();
  item->owner = this;
  item->handle = handle;
  // The serial reaches info with the first done. Until then info.serial is 0, which counting from
  // 1 leaves free.
  item->pending.serial = nextSerial_++;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, item.get());
  items_.push_back(std::move(item));
}

void TopLevels::done(Item* item) {
  // pending is copied, not cleared: an update that tells only a new title keeps the app id, states
  // and serial from before.
  item->info = item->pending;
  item->complete = true;
  ++changes_;
}

// Frees item, so the listener that calls this must not touch it afterwards.
void TopLevels::closed(Item* item) {
  zwlr_foreign_toplevel_handle_v1_destroy(item->handle);
  std::erase_if(items_, [&](const std::unique_ptr<Item>& i) { return i.get() == item; });
  ++changes_;
}

void TopLevels::finished() {
  // The compositor stops telling: what we know goes stale, so it goes.
  for (auto& item : items_) zwlr_foreign_toplevel_handle_v1_destroy(item->handle);
  items_.clear();
  manager_ = nullptr;
  ++changes_;
}

// Two passes keep the announced order within each group: serials 1, 2, 3 with 3 activated come out
// as 3, 1, 2.
std::vector<TopLevelInfo> TopLevels::list() const {
  std::vector<TopLevelInfo> out;
  for (const auto& item : items_) {
    if (item->complete && item->info.activated) out.push_back(item->info);
  }
  for (const auto& item : items_) {
    if (item->complete && !item->info.activated) out.push_back(item->info);
  }
  return out;
}

// The pointer leads into the Item: the next done overwrites what it shows and a close frees it, so
// it must not be kept past the lock.
const TopLevelInfo* TopLevels::find(uint32_t serial) const {
  for (const auto& item : items_) {
    if (item->complete && item->info.serial == serial) return &item->info;
  }
  return nullptr;
}

// If serials 4, 6 and 9 share title and app id, 4 gives 0 and 9 gives 2; an unknown serial gives 0
// too.
size_t TopLevels::sameBefore(uint32_t serial) const {
  const TopLevelInfo* t = find(serial);
  if (t == nullptr) return 0;
  size_t n = 0;
  for (const auto& item : items_) {
    if (item->info.serial == serial) break;
    if (item->complete && item->info.appId == t->appId && item->info.title == t->title) ++n;
  }
  return n;
}

// True means that the request was made, not that the focus has moved; a later state event and its
// done tell that.
bool TopLevels::activate(uint32_t serial, wl_seat* seat) {
  for (const auto& item : items_) {
    if (item->info.serial == serial && item->complete) {
      zwlr_foreign_toplevel_handle_v1_activate(item->handle, seat);
      return true;
    }
  }
  return false;
}

}  // namespace os2::wayland
