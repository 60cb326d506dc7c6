// A click without a point: where the window system cannot tell where a
// control lies (a Wayland compositor without an IPC of its own), a click on
// it is the control's own action, the one a button, a check box or a tab
// does when clicked. The actions' names come in one reply (GetActions), the
// action is done by its index (DoAction).
#include <dbus/dbus.h>

#include <cctype>
#include <iterator>
#include <string>

#include "platform/atspi/accessibility_application.h"
#include "platform/atspi/accessibility_snapshot.h"
#include "platform/atspi/accessibility_tree.h"
#include "platform/atspi/dbus_calls.h"
#include "platform/pm/backend.h"

namespace os2::atspi {
namespace {

constexpr const char* kActionInterface = "org.a11y.atspi.Action";
// The actions a click stands for, best first (GTK: "click", Qt: "Press",
// entries and tabs: "activate").
constexpr const char* kClickActions[] = {"click", "press", "activate"};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The index of the best click action among the names of a(sss) (name,
// description, key binding), or -1.
int clickActionIn(DBusMessage* actions) {
  DBusMessageIter it, list;
  dbus_message_iter_init(actions, &it);
  dbus_message_iter_recurse(&it, &list);
  int chosen = -1;
  size_t rank = std::size(kClickActions);
  for (int i = 0; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; ++i) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&list, &fields);
    std::string name;
    readString(&fields, &name);
    const std::string word = lower(name);
    for (size_t r = 0; r < rank; ++r) {
      if (word == kClickActions[r]) {
        chosen = i;
        rank = r;
      }
    }
    dbus_message_iter_next(&list);
  }
  return chosen;
}

}  // namespace

bool AccessibilityTree::clickByAction(HWND h) {
  Question q(*this);
  Node* n = nullptr;
  const Item* item = itemOf(h, &n);
  if (item == nullptr) return false;
  if ((item->interfaces & kInterfacesKnown) != 0 && (item->interfaces & kAction) == 0) {
    pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  const ObjectRef ref{n->bus, n->path};
  Outcome o;
  Message actions(
      callObject(h, methodCall(ref, kActionInterface, "GetActions").release(), "a(sss)", &o));
  if (!actions) {
    // No Action interface after all: the object stays, and has no click.
    if (o == Outcome::kRefused && missingMethod_) pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  const dbus_int32_t chosen = clickActionIn(actions.get());
  if (chosen < 0) {
    pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  Message call = methodCall(ref, kActionInterface, "DoAction");
  if (call) dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &chosen, DBUS_TYPE_INVALID);
  Message done(callObject(h, call.release(), "b"));
  if (!done) return false;
  dbus_bool_t ok = FALSE;
  dbus_message_get_args(done.get(), nullptr, DBUS_TYPE_BOOLEAN, &ok, DBUS_TYPE_INVALID);
  if (!ok) pm::setLastError(PMERR_INVALID_PARAMETERS);
  return ok;
}

}  // namespace os2::atspi
