// What the accessibility code learns of X top-levels (atspi/window_facts.h):
// a window's owner from _NET_WM_PID, its title from _NET_WM_NAME (else
// WM_NAME), its rectangle on the screen from its geometry, and the
// accessibility bus's address from the root window's AT_SPI_BUS property,
// as desktop sessions publish it there.
//
// Thread safety: as WindowFacts; the backend's tree lock guards it too.
#ifndef VRN_PLATFORM_X11_ACCESSIBLE_WINDOWS_H_
#define VRN_PLATFORM_X11_ACCESSIBLE_WINDOWS_H_

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "platform/atspi/window_facts.h"

namespace os2::x11 {

class Connection;

class AccessibleWindows final : public atspi::WindowFacts {
 public:
  explicit AccessibleWindows(Connection& conn) : conn_(conn) {}

  std::optional<atspi::TopLevelFacts> factsOf(atspi::TopLevel top, std::string* why) override;
  std::string nameOf(atspi::TopLevel top) override;
  int32_t screenHeight() override;
  std::string busAddressOnDisplay() override;

 private:
  Connection& conn_;
  xcb_atom_t wmPid_ = XCB_ATOM_NONE;
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_ACCESSIBLE_WINDOWS_H_
