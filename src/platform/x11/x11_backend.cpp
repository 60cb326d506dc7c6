#include "platform/x11/x11_backend.h"

#include <utility>

#include "platform/atspi/accessibility_tree.h"
#include "platform/x11/accessible_windows.h"
#include "platform/x11/input_injector.h"
#include "platform/x11/message_box.h"
#include "platform/x11/own_windows.h"

namespace os2::x11 {

std::shared_ptr<X11Backend> X11Backend::open(const char* displayName, std::string* why) {
  std::unique_ptr<Connection> conn = Connection::open(displayName, why);
  if (!conn) return nullptr;
  return std::shared_ptr<X11Backend>(new X11Backend(std::move(conn)));
}

X11Backend::X11Backend(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {
  // Events arrive only while the tree's lock is held (every drain is the
  // tree's), so the listener may touch the tables.
  conn_->addListener([this](const xcb_generic_event_t& e) {
    mu_.assertHeld();
    onEvent(e);
  });
}

X11Backend::~X11Backend() {
  {
    // The reader of own windows stops before anything it uses goes.
    std::unique_ptr<OwnDisplay> own;
    {
      util::MutexLock lock(ownMu_);
      own = std::move(ownDisplay_);
    }
  }
  util::MutexLock lock(inputMu_);
  if (injector_) injector_->end();
}

// --- Messages ------------------------------------------------------------------------

bool X11Backend::postForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  (void)msg, (void)mp1, (void)mp2;
  util::MutexLock lock(mu_);
  // Other programs' windows have no PM queue: a message posted to one is
  // accepted and, like any message a window does not know, has no effect.
  if (AccessibilityTree::isHandle(hwnd)) {
    if (accessibility().known(hwnd)) return true;
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return resolve(hwnd).has_value();
}

MRESULT X11Backend::sendForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  xcb_window_t xid = 0;
  {
    util::MutexLock lock(mu_);
    // A GTK or Qt tab widget answers the notebook messages.
    if (AccessibilityTree::isHandle(hwnd)) {
      return accessibility().notebookMessage(hwnd, msg, mp1, mp2);
    }
    std::optional<Target> t = resolve(hwnd);
    if (!t) return 0;
    if (msg == TBM_QUERYTITLEATOM && t->titleBar) {
      std::optional<std::string> name = titleAtomName(t->xid);
      return name ? addSystemAtom(*name) : 0;
    }
    if (t->desktop || t->titleBar) return 0;
    xid = t->xid;
  }
  // Another process's own windows answer the notebook and button messages
  // (own_windows.h); windows of other programs answer no PM message.
  std::optional<MRESULT> r = sendAcross(xid, msg, mp1, mp2);
  if (!r) return 0;
  if (msg == BKM_QUERYPAGEWINDOWHWND && *r != 0) {
    // The page window came as its X window.
    util::MutexLock lock(mu_);
    return handleOf(static_cast<xcb_window_t>(*r));
  }
  return *r;
}

// --- Message box ----------------------------------------------------------------------

uint32_t X11Backend::messageBox(HWND parent, HWND, const char* text, const char* title, uint32_t,
                                uint32_t style) {
  if (parent != 0 && parent != HWND_DESKTOP) {
    util::MutexLock lock(mu_);
    if (!resolve(parent)) return MBID_ERROR;
  }
  return showMessageBox(conn_->displayName(), text == nullptr ? "" : text, title, style);
}

// --- Playback ---------------------------------------------------------------------------

bool X11Backend::hookInstalling() {
  util::MutexLock lock(inputMu_);
  if (hooks_ == 0) {
    // The injector reads the connection's events (for keyboard map changes)
    // as the tree reads them: under the tree's lock.
    auto injector = std::make_unique<InputInjector>(*conn_, [this] {
      util::MutexLock tree(mu_);
      conn_->drainEvents();
    });
    if (!injector->begin()) {
      pm::setLastError(PMERR_HOOK_NOT_INSTALLED);
      return false;
    }
    injector_ = std::move(injector);
  }
  ++hooks_;
  return true;
}

bool X11Backend::hookReleased() {
  util::MutexLock lock(inputMu_);
  bool whole = true;
  if (hooks_ > 0 && --hooks_ == 0 && injector_) {
    whole = injector_->end();
    injector_.reset();
  }
  return whole;
}

bool X11Backend::deliverPlayed(const QMSG& message) {
  util::MutexLock lock(inputMu_);
  if (!injector_) return false;
  return injector_->deliver(message);
}

}  // namespace os2::x11
