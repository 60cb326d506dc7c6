#include "platform/x11/connection.h"

#include <xcb/xtest.h>
// xcb's XKB header names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace os2::x11 {
namespace {

// The atoms of Atoms, in member order.
constexpr const char* kAtomNames[] = {
    "WM_STATE",
    "WM_NAME",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_ACTIVE_WINDOW",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_VRN_WINDOW_ID",
    "_VRN_TITLE_ATOM",
};
static_assert(sizeof(Atoms) == std::size(kAtomNames) * sizeof(xcb_atom_t),
              "one name per member of Atoms, in order");

}  // namespace

std::string Connection::keyOf(const std::string& displayName) {
  char* host = nullptr;
  int display = 0, screen = 0;
  if (xcb_parse_display(displayName.c_str(), &host, &display, &screen) == 0) return "";
  std::string h = host == nullptr ? "" : host;
  std::free(host);
  // "unix" and an empty host are the same local server; so is a path to its
  // socket, which xcb gives back as the host.
  if (h == "unix" || (!h.empty() && h[0] == '/')) h.clear();
  return h + ":" + std::to_string(display);
}

std::unique_ptr<Connection> Connection::open(const char* displayName, std::string* why) {
  std::string name = displayName != nullptr && displayName[0] != '\0'
                         ? displayName
                         : (std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
  auto fail = [&](const std::string& reason) -> std::unique_ptr<Connection> {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  if (name.empty()) return fail("DISPLAY is not set");

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(name.c_str(), &screenNumber);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return fail("cannot open display " + name);
  }
  std::unique_ptr<Connection> conn(new Connection);
  conn->c_ = c;
  conn->displayName_ = name;
  conn->displayKey_ = keyOf(name);

  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
  if (it.rem == 0)
    return fail("display " + name + " has no screen " + std::to_string(screenNumber));
  conn->screen_ = it.data;
  conn->root_ = it.data->root;

  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (xtest == nullptr || !xtest->present) return fail("display " + name + " has no XTEST");
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  conn->xkbEvent_ = xkb != nullptr && xkb->present ? xkb->first_event : 0;

  // Every atom in one round trip: all requests first, then the replies.
  xcb_intern_atom_cookie_t cookies[std::size(kAtomNames)];
  for (size_t i = 0; i < std::size(kAtomNames); ++i) {
    cookies[i] =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  auto* out = reinterpret_cast<xcb_atom_t*>(&conn->atoms_);
  bool ok = true;
  for (size_t i = 0; i < std::size(kAtomNames); ++i) {
    auto reply = makeReply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    ok = ok && reply != nullptr;
    out[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  if (!ok) return fail("display " + name + " did not answer");
  return conn;
}

Connection::~Connection() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

void Connection::flush() { xcb_flush(c_); }

void Connection::awaitEvents(std::chrono::milliseconds timeout) {
  // What earlier replies read in first: poll would not wake for those.
  drainEvents(false);
  xcb_flush(c_);
  pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
  const auto ms = std::max<int64_t>(0, timeout.count());
  if (poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 60000))) > 0) drainEvents(true);
}

void Connection::sync() {
  // Any request with a reply will do; the input focus is the cheapest.
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

void Connection::drainEvents(bool readSocket) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(listenersMu_);
    listeners = listeners_;
  }
  while (xcb_generic_event_t* e =
             readSocket ? xcb_poll_for_event(c_) : xcb_poll_for_queued_event(c_)) {
    const uint8_t type = e->response_type & 0x7F;
    const bool mapChanged =
        (type == XCB_MAPPING_NOTIFY &&
         reinterpret_cast<const xcb_mapping_notify_event_t*>(e)->request != XCB_MAPPING_POINTER) ||
        (xkbEvent_ != 0 && type == xkbEvent_ &&
         (reinterpret_cast<const xcb_xkb_map_notify_event_t*>(e)->xkbType == XCB_XKB_MAP_NOTIFY ||
          reinterpret_cast<const xcb_xkb_map_notify_event_t*>(e)->xkbType ==
              XCB_XKB_NEW_KEYBOARD_NOTIFY));
    if (mapChanged) mapChanges_.fetch_add(1, std::memory_order_relaxed);
    // response_type 0 is an error of an unchecked request: nothing to do.
    if (e->response_type != 0) {
      for (const Listener& l : listeners) l(*e);
    }
    std::free(e);
  }
}

void Connection::addListener(Listener listener) {
  std::lock_guard lock(listenersMu_);
  listeners_.push_back(std::move(listener));
}

}  // namespace os2::x11
