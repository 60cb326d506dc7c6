#include "platform/wayland/wayland_backend.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/atspi/accessibility_tree.h"
#include "platform/wayland/accessible_windows.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/input_player.h"
#include "platform/wayland/pointer.h"
#include "platform/wayland/registry.h"
#include "platform/wayland/toplevels.h"

namespace os2::wayland {

std::shared_ptr<WaylandBackend> WaylandBackend::open(const char* displayName, std::string* why) {
  std::unique_ptr<Connection> conn = Connection::open(displayName, why);
  if (!conn) return nullptr;
  std::shared_ptr<WaylandBackend> b(new WaylandBackend(std::move(conn)));
  if (!b->compositor_.usable(why)) return nullptr;
  return b;
}

WaylandBackend::WaylandBackend(std::unique_ptr<Connection> conn)
    : conn_(std::move(conn)), toplevels_(std::make_unique<TopLevels>()) {
  // Set up on this thread (the event thread is not running yet), so every
  // top-level the compositor has is known before the first call.
  registry_ = std::make_unique<Registry>(
      *conn_, [this](zwlr_foreign_toplevel_manager_v1* m) { toplevels_->attach(m); });
  compositor_.toplevels = registry_->toplevelManager() != nullptr && registry_->seat() != nullptr;
  compositor_.keys = registry_->keyboardManager() != nullptr;
  compositor_.pointer = registry_->pointerManager() != nullptr;
  if (const char* sock = std::getenv("SWAYSOCK")) compositor_.ipc = sock;
  conn_->start();
}

WaylandBackend::~WaylandBackend() {
  {
    std::lock_guard lock(inputMu_);
    if (player_) player_->end();
    player_.reset();
  }
  // The event thread goes first, so that nothing dispatches into the model
  // while its proxies are destroyed (the members, before the connection).
  conn_->stop();
}

bool WaylandBackend::catchUp(std::unique_lock<std::mutex>& held) {
  if (!conn_->sync(held)) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return true;
}

HWND WaylandBackend::handleOf(uint32_t serial) {
  if (auto it = handleOfSerial_.find(serial); it != handleOfSerial_.end()) return it->second;
  const HWND h = windows_.add(Entry{serial});
  if (h != 0) handleOfSerial_[serial] = h;
  return h;
}

std::optional<uint32_t> WaylandBackend::serialOf(HWND hwnd) {
  const Entry* e = windows_.find(hwnd);
  if (e == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  const uint32_t serial = e->serial;
  if (toplevels_->find(serial) == nullptr) {
    // Closed: its handle goes, so it can never name another window, and so
    // does everything found below it.
    handleOfSerial_.erase(serial);
    windows_.remove(hwnd);
    if (accessibility_) accessibility_->forgetTopLevel(serial);
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  return serial;
}

std::vector<HWND> WaylandBackend::topLevelHandles() {
  std::vector<HWND> out;
  for (const TopLevelInfo& t : toplevels_->list()) {
    if (HWND h = handleOf(t.serial)) out.push_back(h);
  }
  return out;
}

// --- Messages ----------------------------------------------------------------------------

MRESULT WaylandBackend::dispatchMsg(HAB hab, const QMSG* qmsg) {
  if (!isAnchorBlock(hab) || qmsg == nullptr) {
    pm::setLastError(PMERR_INVALID_HAB);
    return 0;
  }
  if (qmsg->hwnd == 0) return 0;
  return sendMsg(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

bool WaylandBackend::postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (hwnd == 0) return postToCallerQueue(msg, mp1, mp2);
  // Other programs' windows have no PM queue: a message posted to one is
  // accepted and, like any message a window does not know, has no effect.
  std::unique_lock lock(conn_->lock());
  if (atspi::AccessibilityTree::isHandle(hwnd)) return accessibility().valid(hwnd);
  return serialOf(hwnd).has_value();
}

MRESULT WaylandBackend::sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  std::unique_lock lock(conn_->lock());
  // Controls answer what their accessible objects can: notebook messages
  // and a click.
  if (atspi::AccessibilityTree::isHandle(hwnd)) return accessibleMessage(hwnd, msg, mp1, mp2);
  // Wayland clients answer no PM message (their title bars are the
  // compositor's, and carry no atom).
  (void)serialOf(hwnd);
  return 0;
}

// --- Message box -------------------------------------------------------------------------

uint32_t WaylandBackend::messageBox(HWND, HWND, const char* text, const char* title, uint32_t,
                                    uint32_t) {
  // No box of ours can be shown on a Wayland session yet: the text goes to
  // standard error, so that the run's log says what the box would have said.
  std::fprintf(stderr, "vrnuser: message box \"%s\": %s (no box can be shown on Wayland)\n",
               title != nullptr ? title : "Error", text != nullptr ? text : "");
  std::fflush(stderr);
  return MBID_ERROR;
}

// --- Playback ----------------------------------------------------------------------------

bool WaylandBackend::hookInstalling() {
  std::lock_guard lock(inputMu_);
  if (hooks_ == 0) {
    // The pointer is the backend's, kept from playback to playback.
    auto player = std::make_unique<InputPlayer>(*conn_, *registry_, [this] { return pointer(); });
    if (!player->begin()) {
      pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
      return false;
    }
    player_ = std::move(player);
  }
  ++hooks_;
  return true;
}

bool WaylandBackend::hookReleased() {
  std::lock_guard lock(inputMu_);
  bool whole = true;
  if (hooks_ > 0 && --hooks_ == 0 && player_) {
    whole = player_->end();
    player_.reset();
  }
  return whole;
}

bool WaylandBackend::deliverPlayed(const QMSG& message) {
  std::lock_guard lock(inputMu_);
  return player_ && player_->deliver(message);
}

}  // namespace os2::wayland
