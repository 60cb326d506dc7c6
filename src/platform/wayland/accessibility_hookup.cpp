// The controls of GTK and Qt applications in a Wayland session, through the
// accessibility tree (atspi/accessibility_tree.h): the tree made at the
// first question, the top-levels' accessible children, the messages the
// objects answer, and the click that gives a GTK 4 text field the focus.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/wayland/accessible_windows.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/pointer.h"
#include "platform/wayland/registry.h"
#include "platform/wayland/toplevels.h"
#include "platform/wayland/wayland_backend.h"

namespace os2::wayland {
namespace {

bool diagnostics() {
  const char* v = std::getenv("VRN_DEBUG");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

}  // namespace

atspi::AccessibilityTree& WaylandBackend::accessibility() {
  if (!accessibility_) {
    accessibleWindows_ =
        std::make_unique<AccessibleWindows>(*toplevels_, *registry_, compositor_.ipc);
    accessibility_ = std::make_unique<atspi::AccessibilityTree>(*accessibleWindows_);
  }
  return *accessibility_;
}

std::vector<HWND> WaylandBackend::accessibleChildren(uint32_t serial) {
  // Scripts that name no controls never reach the bus.
  if (!accessibility().available()) return {};
  return accessibility().childrenOfTopLevel(serial);
}

void WaylandBackend::sayNoGeometry(const std::string& title) {
  if (saidNoGeometry_ || !diagnostics()) return;
  saidNoGeometry_ = true;
  std::fprintf(
      stderr, "vrnuser: %s\n",
      compositor_.ipc.empty()
          ? "Wayland: this compositor tells no client where its windows are (no "
            "SWAYSOCK): points in windows cannot be had, so moves and clicks at a "
            "point fail (a click on a control is its own action)"
          : ("Wayland: " + compositor_.ipc + " does not say where the window \"" + title + "\" is")
                .c_str());
  std::fflush(stderr);
}

void WaylandBackend::clickToFocus(HWND control) {
  std::optional<atspi::AccessibilityTree::Extents> e = accessibility().extents(control);
  const Extent extent = registry_->extent();
  VirtualPointer* p = pointer();
  if (!e || e->width <= 0 || e->height <= 0 || p == nullptr || extent.height <= 0) return;
  // The middle, from PM's lower left corner to the layout's rows.
  const int32_t x = e->x + e->width / 2;
  const int32_t y = pm::flipRow(e->y + e->height / 2, extent.height);
  p->moveTo(extent.x + x, extent.y + y, extent);
  p->button(1, true);
  p->button(1, false);
  conn_->flush();
}

MRESULT WaylandBackend::accessibleMessage(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == BM_CLICK) return accessibility().clickByAction(hwnd) ? 1 : 0;
  return accessibility().notebookMessage(hwnd, msg, mp1, mp2);
}

}  // namespace os2::wayland
