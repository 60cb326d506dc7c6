// Carried messages (see carried_messages.h): both ends of a message that
// another process sends to one of our windows, and the reader's errands
// that the window's own thread carries out.
//
// Ownership: the OwnDisplay owns the tickets; the backend the atoms of its
// first connection, on which it sends.
// Thread rules: the tickets are guarded by ticketsMu_; relay runs on the
// reader thread, redeem and reply on the window's thread (in sendMsg);
// sendAcross may run on any thread and waits for the answer without a lock.
#include "platform/x11/carried_messages.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/x11/own_windows.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_events.h"

namespace os2::x11 {
namespace {

// How long a message to another process's window waits for its answer.
constexpr auto kReplyWait = std::chrono::milliseconds(1000);

// Messages after which a control looks different.
bool changesLook(uint32_t msg) {
  switch (msg) {
    case WM_SETFOCUS:
    case WM_BUTTON1DOWN:
    case WM_BUTTON1UP:
    case WM_CHAR:
    case BM_CLICK:
    case BM_SETCHECK:
    case BKM_INSERTPAGE:
    case BKM_TURNTOPAGE:
    case BKM_SETPAGEWINDOWHWND:
      return true;
    default:
      return false;
  }
}

}  // namespace

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = makeReply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// --- The receiving end, in the own display ---------------------------------------------------

void OwnDisplay::relay(HWND h, const Carried& c) {
  if (!carried(c.msg)) {
    reply(c.xid, c.serial, 0);
    return;
  }
  uint32_t ticket = 0;
  {
    std::lock_guard lock(ticketsMu_);
    ticket = nextTicket_++;
    if (nextTicket_ == 0) nextTicket_ = 1;
    tickets_[ticket] = c;
  }
  // Run on the window's own thread, as any message to it is.
  if (!backend_.postInput(h, kRelayMessage, ticket, 0)) {
    std::lock_guard lock(ticketsMu_);
    tickets_.erase(ticket);
    reply(c.xid, c.serial, 0);
  }
}

bool OwnDisplay::redeem(uint32_t ticket, Carried* out) {
  std::lock_guard lock(ticketsMu_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  *out = it->second;
  tickets_.erase(it);
  return true;
}

void OwnDisplay::reply(xcb_window_t xid, uint32_t serial, uint32_t result) {
  const uint32_t value[2] = {serial, result};
  xcb_change_property(raw(), XCB_PROP_MODE_REPLACE, xid, reply_, XCB_ATOM_CARDINAL, 32, 2, value);
  xcb_flush(raw());
}

// --- The backend: the reader's errands, and sending across -----------------------------------

MRESULT X11Backend::sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kRelayMessage || msg == kTabClick) {
    // The reader's errands, on the window's own thread.
    if (!isOwn(hwnd)) return 0;
    OwnDisplay* d = ownDisplay();
    if (d == nullptr) return 0;
    if (msg == kTabClick) {
      MRESULT page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, 0, BKA_FIRST);
      for (MPARAM i = 0; i < mp1 && page != 0; ++i) {
        page = WindowCore::sendMsg(hwnd, BKM_QUERYPAGEID, page, BKA_NEXT);
      }
      if (page != 0 && page != BOOKERR_INVALID_PARAMETERS) {
        sendMsg(hwnd, BKM_TURNTOPAGE, page, 0);
      }
      return 0;
    }
    OwnDisplay::Carried c{};
    if (!d->redeem(static_cast<uint32_t>(mp1), &c)) return 0;
    MRESULT r = sendMsg(hwnd, c.msg, c.mp1, c.mp2);
    if (c.msg == BKM_QUERYPAGEWINDOWHWND) r = ownXid(r);  // handles are this process's
    d->reply(c.xid, c.serial, static_cast<uint32_t>(r));
    return 0;
  }
  const MRESULT r = WindowCore::sendMsg(hwnd, msg, mp1, mp2);
  if (changesLook(msg) && isOwn(hwnd)) {
    const std::string cls = classOf(hwnd);
    if (cls == WC_BUTTON || cls == WC_NOTEBOOK || cls == WC_ENTRYFIELD) {
      invalidateRect(hwnd, nullptr, false);
    }
  }
  return r;
}

std::optional<MRESULT> X11Backend::sendAcross(xcb_window_t xid, uint32_t msg, MPARAM mp1,
                                              MPARAM mp2) {
  if (!carried(msg) || !fitsQueueParam(mp1) || !fitsQueueParam(mp2)) return std::nullopt;
  xcb_connection_t* c = conn_->raw();
  {
    static std::mutex internMu;
    std::lock_guard lock(internMu);
    if (messageAtom_ == 0) {
      messageAtom_ = intern(c, "_VRN_MESSAGE");
      replyAtom_ = intern(c, "_VRN_REPLY");
      answersAtom_ = intern(c, "_VRN_MESSAGES");
    }
  }
  // Only windows that say they answer are asked: any other would leave the
  // caller waiting for nothing.
  auto answers = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, xid, answersAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!answers || answers->format != 32 || xcb_get_property_value_length(answers.get()) < 4) {
    return std::nullopt;
  }
  static std::atomic<uint32_t> counter{0};
  const uint32_t serial = (static_cast<uint32_t>(getpid()) << 12) ^ ++counter;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = xid;
  e.type = messageAtom_;
  e.data.data32[0] = msg;
  e.data.data32[1] = static_cast<uint32_t>(mp1);
  e.data.data32[2] = static_cast<uint32_t>(mp2);
  e.data.data32[3] = serial;
  // An empty event mask: X hands the event to the window's creator alone.
  xcb_send_event(c, 0, xid, 0, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = makeReply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xid, replyAtom_, XCB_ATOM_CARDINAL, 0, 2), nullptr));
    if (!r) return std::nullopt;  // the window is gone
    if (r->format == 32 && xcb_get_property_value_length(r.get()) >= 8) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
      if (v[0] == serial) {
        return v[1] == 0xFFFFFFFFu ? BOOKERR_INVALID_PARAMETERS : static_cast<MRESULT>(v[1]);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return MRESULT{0};
}

}  // namespace os2::x11
