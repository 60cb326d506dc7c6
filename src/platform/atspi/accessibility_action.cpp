// A click without a point: where the window system cannot tell where a
// control lies (a Wayland compositor without an IPC of its own), a click on
// it is the control's own action, the one a button, a check box or a tab
// does when clicked.
#include <atspi/atspi.h>

#include <cctype>
#include <string>

#include "platform/atspi/accessibility_atspi.h"
#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/backend.h"

namespace os2::atspi {
namespace {

// The actions a click stands for, best first (GTK: "click", Qt: "Press",
// entries and tabs: "activate").
constexpr const char* kClickActions[] = {"click", "press", "activate"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool AccessibilityTree::clickByAction(HWND h) {
  std::lock_guard lock(AccessibilityBus::instance().lock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return false;
  const auto started = std::chrono::steady_clock::now();
  AtspiAction* action = atspi_accessible_get_action_iface(atspi(n->object.get()));
  if (action == nullptr) {
    pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  CallError e;
  const int count = atspi_action_get_n_actions(action, e.out());
  if (e.e != nullptr) {
    g_object_unref(action);
    return failed(h, started);
  }
  int chosen = -1;
  size_t rank = std::size(kClickActions);
  for (int i = 0; i < count; ++i) {
    CallError ne;
    gchar* name = atspi_action_get_action_name(action, i, ne.out());
    const std::string word = lower(name != nullptr ? name : "");
    g_free(name);
    for (size_t r = 0; r < rank; ++r) {
      if (word == kClickActions[r]) {
        chosen = i;
        rank = r;
      }
    }
  }
  bool done = false;
  if (chosen >= 0) {
    CallError de;
    done = atspi_action_do_action(action, chosen, de.out()) && de.e == nullptr;
    if (de.e != nullptr) {
      g_object_unref(action);
      return failed(h, started);
    }
  }
  g_object_unref(action);
  if (!done) pm::setLastError(PMERR_INVALID_PARAMETERS);
  return done;
}

}  // namespace os2::atspi
