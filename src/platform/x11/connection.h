// One XCB connection to the display, shared by the X11 backend's parts.
//
// XCB rather than Xlib: each error comes back with its own request, so a
// window that vanishes between two requests is an answer (a failed call),
// never a process-wide error handler inside someone else's interpreter, and
// requests can be pipelined (send many, then collect the replies).
//
// The connection interns the atoms every part uses once, at open, in one
// round trip. Errors of requests that are not checked are swallowed by
// drainEvents, which also hands window events to whoever listens.
//
// Thread safety: XCB connections are thread-safe; so is this class.
#ifndef VRN_PLATFORM_X11_CONNECTION_H_
#define VRN_PLATFORM_X11_CONNECTION_H_

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os2::x11 {

// The atoms the backend uses, interned once per connection.
struct Atoms {
  xcb_atom_t WM_STATE, WM_NAME, WM_PROTOCOLS, WM_DELETE_WINDOW, UTF8_STRING, COMPOUND_TEXT;
  xcb_atom_t _NET_WM_NAME, _NET_WM_STATE, _NET_WM_STATE_HIDDEN, _NET_ACTIVE_WINDOW, _NET_SUPPORTED,
      _NET_SUPPORTING_WM_CHECK, _NET_CLIENT_LIST_STACKING, _NET_CLIENT_LIST, _NET_WM_PID,
      _NET_WM_WINDOW_TYPE, _NET_WM_WINDOW_TYPE_DIALOG;
  xcb_atom_t _VRN_WINDOW_ID, _VRN_TITLE_ATOM;
};

class Connection {
 public:
  // Opens `displayName` (null or empty: $DISPLAY). Null when the display
  // cannot be reached or lacks the XTEST extension; `why` then says so.
  static std::unique_ptr<Connection> open(const char* displayName, std::string* why);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* raw() const { return c_; }
  xcb_window_t root() const { return root_; }
  const xcb_screen_t& screen() const { return *screen_; }
  int32_t width() const { return screen_->width_in_pixels; }
  int32_t height() const { return screen_->height_in_pixels; }
  const Atoms& atoms() const { return atoms_; }
  // The display as given ($DISPLAY when none was).
  const std::string& displayName() const { return displayName_; }
  // The same string for every way of naming one local display (":5",
  // ":5.0", "unix:5"): host part ("" for local) ':' display number.
  const std::string& displayKey() const { return displayKey_; }

  // Sends every request still buffered.
  void flush();
  // A round trip: when it returns, the server has processed every request
  // sent before it.
  void sync();

  // Hands each event that has arrived to the listeners, without waiting.
  // Errors of unchecked requests are dropped here: a window gone mid-way is
  // not a fault. With `readSocket` false only what earlier replies brought
  // in is looked at, which costs no system call: every reply the backend
  // waits for has read the events the server sent before it.
  void drainEvents(bool readSocket = true);
  // Hands out what has arrived, then waits up to `timeout` for more and
  // hands that out: a wait on the server's events, not on a clock.
  void awaitEvents(std::chrono::milliseconds timeout);
  using Listener = std::function<void(const xcb_generic_event_t&)>;
  void addListener(Listener listener);

  // How often the keyboard's map (its keysyms, its modifiers, or the whole
  // keyboard) has changed, as the events drained so far tell: MappingNotify,
  // and XKB's map and new-keyboard notifications, which a client that speaks
  // XKB gets instead once it selects them (KeyMapper::open does).
  uint32_t keyboardMapChanges() const { return mapChanges_.load(std::memory_order_relaxed); }

  // Canonical key of a display name (see displayKey); empty when the name
  // cannot be parsed.
  static std::string keyOf(const std::string& displayName);

 private:
  Connection() = default;

  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  Atoms atoms_{};
  std::string displayName_, displayKey_;
  std::mutex listenersMu_;
  std::vector<Listener> listeners_;
  uint8_t xkbEvent_ = 0;  // XKB's first event code; 0: no XKB
  std::atomic<uint32_t> mapChanges_{0};
};

// Reply of a checked request, or null when the request failed (the error is
// freed); `T` is the xcb_..._reply_t type.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> makeReply(T* raw) {
  return Reply<T>(raw, &std::free);
}

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_CONNECTION_H_
