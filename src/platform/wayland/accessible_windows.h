// What the accessibility code learns of Wayland top-levels
// (atspi/window_facts.h): the title from the foreign top-level, the owner
// and the place on the layout from the compositor's IPC where it has one
// (sway's GET_TREE), else neither; the toolkits' extents always count from
// the window (windowRelative). The accessibility bus has no address on the
// display: it is found through the session bus (org.a11y.Bus).
//
// Thread safety: as WindowFacts; called with the connection's lock held,
// which guards the top-levels it reads.
#ifndef VRN_PLATFORM_WAYLAND_ACCESSIBLE_WINDOWS_H_
#define VRN_PLATFORM_WAYLAND_ACCESSIBLE_WINDOWS_H_

#include <optional>
#include <string>

#include "platform/atspi/window_facts.h"

namespace os2::wayland {

class Registry;
class TopLevels;

class AccessibleWindows final : public atspi::WindowFacts {
 public:
  // `ipc`: the compositor's IPC socket, "" when it has none.
  AccessibleWindows(const TopLevels& toplevels, const Registry& registry, std::string ipc)
      : toplevels_(toplevels), registry_(registry), ipc_(std::move(ipc)) {}

  // `top` is a top-level's serial (toplevels.h).
  std::optional<atspi::TopLevelFacts> factsOf(atspi::TopLevel top, std::string* why) override;
  std::string nameOf(atspi::TopLevel top) override;
  int32_t screenHeight() override;
  std::string busAddressOnDisplay() override { return ""; }

 private:
  const TopLevels& toplevels_;
  const Registry& registry_;
  const std::string ipc_;
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_ACCESSIBLE_WINDOWS_H_
