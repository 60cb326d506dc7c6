// The connection to a Wayland compositor and its event thread.
//
// A Connection opens the display (a socket name or an absolute path, as
// WAYLAND_DISPLAY gives one) and runs one thread of its own that reads the
// compositor's events and dispatches them, with the connection's lock held,
// to the listeners the backend installed. Whoever waits for something the
// compositor will say (a new top-level, an activation) waits on changed()
// with that lock held: every batch of dispatched events wakes the waiters,
// so nothing polls.
//
// Requests may be sent from any thread (libwayland locks its own queue);
// proxies are made and destroyed with the lock held, so that no event of
// theirs is being dispatched meanwhile. sync() asks the compositor for a
// round trip and waits until everything it sent before has been dispatched.
//
// A compositor that goes away (or a protocol error) ends the event thread;
// alive() is then false, waits end at once, and every later call of the
// backend answers failure, never a crash.
//
// Thread safety: as above; lock() guards everything the listeners touch.
#ifndef VRN_PLATFORM_WAYLAND_CONNECTION_H_
#define VRN_PLATFORM_WAYLAND_CONNECTION_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct wl_display;

namespace os2::wayland {

class Connection {
 public:
  // The display `name` (null or empty: $WAYLAND_DISPLAY); null with `why`
  // filled when it cannot be opened. The event thread starts with start().
  static std::unique_ptr<Connection> open(const char* name, std::string* why);
  ~Connection();  // stop(), then disconnects
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  // The display's name as given, for the playback guard and messages.
  const std::string& name() const { return name_; }

  // Starts the event thread; until then the caller dispatches (setup).
  void start();
  // Stops it (waits for it); the connection stays open for the proxies'
  // destruction. Idempotent.
  void stop();
  std::mutex& lock() { return mu_; }
  std::condition_variable& changed() { return cv_; }
  bool alive() const { return alive_; }

  // Round trip: waits (lock held by `held`) until the compositor has
  // answered everything sent before, at most `timeout`; false when it did
  // not (gone, or slow).
  bool sync(std::unique_lock<std::mutex>& held,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // Sends what is queued.
  void flush();

  // Before start(): one blocking round trip on the caller's thread.
  bool roundtripNow();

 private:
  Connection(wl_display* display, std::string name, int wake);
  void run();

  wl_display* display_;
  std::string name_;
  int wake_;  // eventfd that ends the thread's wait
  std::mutex mu_;
  std::condition_variable cv_;
  bool alive_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_CONNECTION_H_
