/*
 * Gathers what is known of a top-level for the accessibility code: the title from the top-level
 * list, and the process and rectangle from the compositor's IPC when a socket is set and the
 * window is found there.
 */
#include "platform/wayland/accessible_windows.h"

#include "platform/wayland/registry.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/toplevels.h"

namespace os2::wayland {

std::optional<atspi::TopLevelFacts> AccessibleWindows::factsOf(atspi::TopLevel top,
                                                               std::string* why) {
  // Only a closed top-level yields no facts and fills `why`; a window without a known place still
  // returns its title, with placed false.
  const TopLevelInfo* t = toplevels_.find(top);
  if (t == nullptr) {
    *why = "it has closed";
    return std::nullopt;
  }
  atspi::TopLevelFacts facts;
  facts.title = t->title;
  facts.windowRelative = true;
  facts.placed = false;
  std::optional<WindowPlace> place;
  if (!ipc_.empty())
    place = placeOf(ipc_, WindowKey{t->appId, t->title, toplevels_.sameBefore(top)});
  // With the extent's corner at x -1920, a window at x -1900 is reported at 20.
  if (place) {
    // On the layout, counted from its extent's corner as the desktop is.
    const Extent extent = registry_.extent();
    facts.pid = place->pid;
    facts.rect =
        atspi::ScreenRect{place->x - extent.x, place->y - extent.y, place->width, place->height};
    facts.placed = true;
  }
  return facts;
}

std::string AccessibleWindows::nameOf(atspi::TopLevel top) {
  const TopLevelInfo* t = toplevels_.find(top);
  return t != nullptr ? "the Wayland window \"" + t->title + "\"" : "a closed Wayland window";
}

int32_t AccessibleWindows::screenHeight() { return registry_.extent().height; }

}  // namespace os2::wayland
