/*
 * Owns a Wayland display connection and the thread that reads it. open connects and makes the
 * eventfd that stop uses to wake the thread; start launches run, which dispatches events with mu_
 * held and signals cv_ after each batch. sync waits on that signal, so it needs run going on
 * another thread, and the destructor stops the thread before closing anything it uses.
 */
#include "platform/wayland/connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace os2::wayland {
namespace {

struct SyncState {
  bool done = false;
};

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* name, std::string* why) {
  std::string n = name != nullptr ? name : "";
  // A null or empty name falls back to the environment.
  if (n.empty()) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    n = env != nullptr ? env : "";
  }
  if (n.empty()) {
    *why = "WAYLAND_DISPLAY is not set";
    return nullptr;
  }
  wl_display* d = wl_display_connect(n.c_str());
  if (d == nullptr) {
    *why = "cannot connect to the Wayland display " + n + ": " + std::strerror(errno);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    *why = std::string("eventfd: ") + std::strerror(errno);
    // No Connection owns the display yet, so it is released by hand.
    wl_display_disconnect(d);
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(d, n, wake));
}

Connection::Connection(wl_display* display, std::string name, int wake)
    : display_(display), name_(std::move(name)), wake_(wake) {}

Connection::~Connection() {
  stop();
  close(wake_);
  wl_display_disconnect(display_);
}

void Connection::stop() {
  // Makes a second call, or one without a start, do nothing.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    // Set before the wake-up is written, so the woken thread finds it true.
    stopping_ = true;
  }
  const uint64_t one = 1;
  // An eventfd cannot be full after one write; nothing else can fail here.
  (void)!write(wake_, &one, sizeof one);
  thread_.join();
}

void Connection::start() {
  thread_ = std::thread([this] { run(); });
}

void Connection::flush() { wl_display_flush(display_); }

// Dispatches on the calling thread without taking mu_, unlike run.
bool Connection::roundtripNow() { return wl_display_roundtrip(display_) >= 0; }

void Connection::run() {
  for (;;) {
    // Whatever is queued already is dispatched before the thread waits.
    while (wl_display_prepare_read(display_) != 0) {
      std::lock_guard lock(mu_);
      wl_display_dispatch_pending(display_);
      cv_.notify_all();
    }
    // Sends buffered requests before sleeping; otherwise poll could wait for replies to requests
    // that never left.
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) {
      // A successful prepare_read must be paired with a read or a cancel, so each path that skips
      // reading cancels.
      wl_display_cancel_read(display_);
      continue;
    }
    bool stop = false;
    {
      std::lock_guard lock(mu_);
      stop = stopping_;
    }
    if (n < 0 || stop || (fds[1].revents & POLLIN) != 0) {
      wl_display_cancel_read(display_);
      if (stop || n < 0) break;
      continue;
    }
    if (wl_display_read_events(display_) != 0) break;
    std::lock_guard lock(mu_);
    if (wl_display_dispatch_pending(display_) < 0) break;
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  // Waking the waiters after clearing this lets a pending sync return false at once instead of
  // sitting out its timeout.
  alive_ = false;
  cv_.notify_all();
}

// Returns true only if the compositor answered within the timeout. The caller passes mu_ locked;
// the wait releases it so that run can dispatch the answer.
bool Connection::sync(std::unique_lock<std::mutex>& held, std::chrono::milliseconds timeout) {
  if (!alive_) return false;
  // The state lives until the callback came or the connection died: the
  // callback is destroyed by its own event, never by us while it is pending.
  auto state = std::make_shared<SyncState>();
  wl_callback* cb = wl_display_sync(display_);
  if (cb == nullptr) return false;
  // Kept alive by the listener's own reference.
  auto* keep = new std::shared_ptr<SyncState>(state);
  static const wl_callback_listener listener = {[](void* data, wl_callback* c, uint32_t) {
    auto* s = static_cast<std::shared_ptr<SyncState>*>(data);
    (*s)->done = true;
    delete s;
    wl_callback_destroy(c);
  }};
  wl_callback_add_listener(cb, &listener, keep);
  wl_display_flush(display_);
  return cv_.wait_for(held, timeout, [&] { return state->done || !alive_; }) && state->done;
}

}  // namespace os2::wayland
