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

  ControlList list(0, PointerArrayMode::Ordered);
  if (!collectControls(selectedWindow, list)) return 0;
  // The pairs are unique, so the direction of the scan does not matter; an
  // id outside 0..65535 or an occurrence below 1 (taken as 32-bit unsigned
  // values) never matches.
  for (unsigned i = list.present(); i-- > 0;) {
    const ControlEntry* e = list.at(i);
    if (e->id == id && e->occurrence == occurrence) return e->window;
  }
  return 0;
}

bool collectControls(os2::HWND root, ControlList& list) {
  list.clear();
  if (root != 0) addVisibleSubtree(root, list);
  return list.present() != 0;
}

void addVisibleSubtree(os2::HWND window, ControlList& list) {
  if (!os2::WinIsWindowVisible(window)) return;
  ControlEntry* entry = list.append();
  entry->window = window;
  entry->id = os2::WinQueryWindowUShort(window, os2::QWS_ID);
  entry->occurrence = 1;
  const unsigned newest = list.present() - 1;
  for (unsigned i = 0; i < newest; ++i) {
    if (list.at(i)->id == entry->id) ++entry->occurrence;
  }
  if (os2::WinQueryWindow(window, os2::QW_TOP) == 0) return;
  const os2::HENUM henum = os2::WinBeginEnumWindows(window);
  for (os2::HWND child; (child = os2::WinGetNextWindow(henum)) != 0;) {
    addVisibleSubtree(child, list);
  }
  os2::WinEndEnumWindows(henum);
}

}  // namespace vrn::script
