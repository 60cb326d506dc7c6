#include "platform/x11/x11_backend.h"

#include <utility>

#include "platform/x11/input_injector.h"
#include "platform/x11/message_box.h"

namespace os2::x11 {

std::shared_ptr<X11Backend> X11Backend::open(const char* displayName, std::string* why) {
  std::unique_ptr<Connection> conn = Connection::open(displayName, why);
  if (!conn) return nullptr;
  return std::shared_ptr<X11Backend>(new X11Backend(std::move(conn)));
}

X11Backend::X11Backend(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {
  // Events arrive only while the tree's lock is held (every drain is the
  // tree's), so the listener may touch the tables.
  conn_->addListener([this](const xcb_generic_event_t& e) { onEvent(e); });
}

X11Backend::~X11Backend() {
  std::lock_guard lock(inputMu_);
  if (injector_) injector_->end();
}

// --- Messages ------------------------------------------------------------------------

MRESULT X11Backend::dispatchMsg(HAB hab, const QMSG* qmsg) {
  if (!isAnchorBlock(hab) || qmsg == nullptr) {
    pm::setLastError(qmsg == nullptr ? PMERR_PARAMETER_OUT_OF_RANGE : PMERR_INVALID_HAB);
    return 0;
  }
  return qmsg->hwnd == 0 ? 0 : sendMsg(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2);
}

bool X11Backend::postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (hwnd == 0) return postToCallerQueue(msg, mp1, mp2);
  std::lock_guard lock(mu_);
  // Other programs' windows have no PM queue: a message posted to one is
  // accepted and, like any message a window does not know, has no effect.
  return resolve(hwnd).has_value();
}

MRESULT X11Backend::sendMsg(HWND hwnd, uint32_t msg, MPARAM, MPARAM) {
  std::lock_guard lock(mu_);
  std::optional<Target> t = resolve(hwnd);
  if (!t) return 0;
  if (msg == TBM_QUERYTITLEATOM && t->titleBar) {
    std::optional<std::string> name = titleAtomName(t->xid);
    return name ? addSystemAtom(*name) : 0;
  }
  // The notebook messages and all others: windows of other programs do not
  // answer PM messages.
  return 0;
}

// --- Message box ----------------------------------------------------------------------

uint32_t X11Backend::messageBox(HWND parent, HWND, const char* text, const char* title, uint32_t,
                                uint32_t style) {
  if (parent != 0 && parent != HWND_DESKTOP) {
    std::lock_guard lock(mu_);
    if (!resolve(parent)) return MBID_ERROR;
  }
  return showMessageBox(conn_->displayName(), text == nullptr ? "" : text, title, style);
}

// --- Playback ---------------------------------------------------------------------------

bool X11Backend::hookInstalling() {
  std::lock_guard lock(inputMu_);
  if (hooks_ == 0) {
    auto injector = std::make_unique<InputInjector>(*conn_);
    if (!injector->begin()) {
      pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
      return false;
    }
    injector_ = std::move(injector);
  }
  ++hooks_;
  return true;
}

void X11Backend::hookReleased() {
  std::lock_guard lock(inputMu_);
  if (hooks_ > 0 && --hooks_ == 0 && injector_) {
    injector_->end();
    injector_.reset();
  }
}

void X11Backend::deliverPlayed(const QMSG& message) {
  std::lock_guard lock(inputMu_);
  if (!injector_) return;
  injector_->deliver(message);
  // Delivered means processed by the server: the next message's 20 ms are
  // counted from here, so a busy server cannot bunch two messages up.
  conn_->sync();
}

}  // namespace os2::x11
