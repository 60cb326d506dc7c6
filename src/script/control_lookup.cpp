// findControl and the walk of the visible window tree behind it.
#include "script/control_lookup.h"

#include "script/rexx_entry.h"
#include "vrnuser/foundation/text_string.h"

namespace vrn::script {

os2::HWND findControl(const char* spec) {
  const TextString text(spec);
  const uint32_t id = static_cast<uint32_t>(text.asLong(1, -1));
  const unsigned colon = text.pos(':', 1);
  const uint32_t occurrence = colon != 0 ? static_cast<uint32_t>(text.asLong(colon + 1, -1)) : 1;

  // An id outside 0..65535 or an occurrence below 1 (taken as 32-bit
  // unsigned values) never matches. The walk ends at the match: the entries
  // after it cannot change which window is the n-th with that id.
  ControlList list(0, PointerArrayMode::Ordered);
  const Wanted wanted{id, occurrence};
  if (selectedWindow == 0 || !addVisibleSubtree(selectedWindow, list, &wanted)) return 0;
  return list.at(list.present() - 1)->window;
}

bool collectControls(os2::HWND root, ControlList& list) {
  list.clear();
  if (root != 0) addVisibleSubtree(root, list);
  return list.present() != 0;
}

bool addVisibleSubtree(os2::HWND window, ControlList& list, const Wanted* wanted) {
  if (!os2::WinIsWindowVisible(window)) return false;
  ControlEntry* entry = list.append();
  entry->window = window;
  entry->id = os2::WinQueryWindowUShort(window, os2::QWS_ID);
  entry->occurrence = 1;
  const unsigned newest = list.present() - 1;
  for (unsigned i = 0; i < newest; ++i) {
    if (list.at(i)->id == entry->id) ++entry->occurrence;
  }
  if (wanted != nullptr && entry->id == wanted->id && entry->occurrence == wanted->occurrence) {
    return true;
  }
  if (os2::WinQueryWindow(window, os2::QW_TOP) == 0) return false;
  const os2::HENUM henum = os2::WinBeginEnumWindows(window);
  bool found = false;
  for (os2::HWND child; !found && (child = os2::WinGetNextWindow(henum)) != 0;) {
    found = addVisibleSubtree(child, list, wanted);
  }
  os2::WinEndEnumWindows(henum);
  return found;
}

}  // namespace vrn::script
