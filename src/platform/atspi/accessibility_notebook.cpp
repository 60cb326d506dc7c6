// Page tab lists as notebooks: what VORNA_NOTEBOOK_SET_PAGE and
// VORNA_NOTEBOOK_SET_INFOPAGE send to a notebook, answered by a GTK or Qt
// tab widget through its accessible page tab list.
//
// Its pages are its children with the page tab role, in their order (Qt
// puts scroll buttons beside them, which are no pages). A page's ID is its
// child index + 1, so it is never 0 or BOOKERR_INVALID_PARAMETERS and stays
// the same while the tabs do. A page's window is the tab's first child (the
// page's contents, as GTK publishes them), 0 while it has none. A turn
// selects the tab through the list's selection, else does the tab's first
// action.
#include <dbus/dbus.h>

#include "platform/atspi/accessibility_application.h"
#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_roles.h"
#include "platform/atspi/accessibility_snapshot.h"
#include "platform/atspi/accessibility_tree.h"
#include "platform/atspi/dbus_calls.h"

namespace os2::atspi {
namespace {

constexpr MRESULT kInvalidParameters = static_cast<MRESULT>(-1);  // BOOKERR_INVALID_PARAMETERS

}  // namespace

// The page tabs of a page tab list, by child index (0 where a child is no
// tab); nullopt when `list` is no page tab list or is gone.
std::optional<std::vector<HWND>> AccessibilityTree::pageTabs(HWND list) {
  const Item* item = itemOf(list);
  if (item == nullptr || item->role != kRolePageTabList) return std::nullopt;
  std::optional<std::vector<HWND>> kids = children(list);
  if (!kids) return std::nullopt;
  for (HWND& k : *kids) {
    const Item* tab = itemOf(k);
    if (tab == nullptr || tab->role != kRolePageTab) k = 0;
  }
  return kids;
}

MRESULT AccessibilityTree::notebookMessage(HWND h, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg != BKM_QUERYPAGEID && msg != BKM_QUERYPAGEWINDOWHWND && msg != BKM_TURNTOPAGE) return 0;
  Question q(*this);
  std::optional<std::vector<HWND>> tabs = pageTabs(h);
  if (!tabs) return 0;  // no notebook: every notebook message answers 0
  const auto count = static_cast<int64_t>(tabs->size());
  auto isPage = [&](int64_t id) { return id >= 1 && id <= count && (*tabs)[id - 1] != 0; };
  const auto page = static_cast<int64_t>(static_cast<uint32_t>(mp1));

  if (msg == BKM_QUERYPAGEID) {
    const uint32_t order = static_cast<uint32_t>(mp2) & 0xFFFF;
    auto scan = [&](int64_t from, int step) -> MRESULT {
      for (int64_t id = from; id >= 1 && id <= count; id += step) {
        if (isPage(id)) return static_cast<MRESULT>(id);
      }
      return 0;
    };
    switch (order) {
      case BKA_FIRST:
        return scan(1, 1);
      case BKA_LAST:
        return scan(count, -1);
      case BKA_NEXT:
        return isPage(page) ? scan(page + 1, 1) : kInvalidParameters;
      case BKA_PREV:
        return isPage(page) ? scan(page - 1, -1) : kInvalidParameters;
      case BKA_TOP: {
        for (int64_t id = 1; id <= count; ++id) {
          if (!isPage(id)) continue;
          const Item* tab = itemOf((*tabs)[id - 1]);
          if (tab != nullptr && hasState(tab->states, kStateSelected)) {
            return static_cast<MRESULT>(id);
          }
        }
        return 0;
      }
      default:
        return kInvalidParameters;
    }
  }

  if (!isPage(page)) return 0;
  const HWND tab = (*tabs)[page - 1];
  if (msg == BKM_QUERYPAGEWINDOWHWND) {
    std::optional<std::vector<HWND>> contents = children(tab);
    return contents && !contents->empty() ? static_cast<MRESULT>(contents->front()) : 0;
  }

  // BKM_TURNTOPAGE
  Node* list = nullptr;
  const Item* listItem = itemOf(h, &list);
  if (listItem == nullptr) return 0;
  if ((listItem->interfaces & kSelection) != 0) {
    Message call = methodCall({list->bus, list->path}, "org.a11y.atspi.Selection", "SelectChild");
    const dbus_int32_t index = static_cast<dbus_int32_t>(page - 1);
    if (call) dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
    Message reply(callObject(h, call.release(), "b"));
    if (!reply) return 0;
    dbus_bool_t done = FALSE;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
    return done ? 1 : 0;
  }
  Node* t = nullptr;
  const Item* tabItem = itemOf(tab, &t);
  if (tabItem == nullptr || (tabItem->interfaces & kAction) == 0) return 0;
  Message call = methodCall({t->bus, t->path}, "org.a11y.atspi.Action", "DoAction");
  const dbus_int32_t first = 0;
  if (call) dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
  Message reply(callObject(tab, call.release(), "b"));
  if (!reply) return 0;
  dbus_bool_t done = FALSE;
  dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
  return done ? 1 : 0;
}

}  // namespace os2::atspi
