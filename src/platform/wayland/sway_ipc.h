// Where windows are, from sway's IPC (SWAYSOCK): GET_TREE gives every
// window's rectangle on the layout, its content's place inside it and its
// process id. The foreign top-level protocol says none of this; Hyprland's
// IPC would serve the same way, other wlroots compositors have none.
//
// A top-level is matched to a window of the tree by its app id and title;
// among several alike, the n-th announced top-level is the n-th window by
// the tree's container id (both count up as windows are made).
//
// Failure: nullopt (the socket does not answer, or no window matches).
// The tests' private sway asks its own questions through ipcRequest.
// Thread safety: a plain function of its arguments; blocks for one request.
#ifndef VRN_PLATFORM_WAYLAND_SWAY_IPC_H_
#define VRN_PLATFORM_WAYLAND_SWAY_IPC_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os2::wayland {

// A window's content on the layout (origin top left, y down) and its owner.
struct WindowPlace {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t pid = 0;
};

// What we know of a top-level to find it: its app id, its title, and how
// many top-levels with the same two were announced before it.
struct WindowKey {
  std::string appId, title;
  size_t sameBefore = 0;
};

std::optional<WindowPlace> placeOf(const std::string& socket, const WindowKey& key);

// The IPC's message types we send.
constexpr uint32_t kIpcGetTree = 4;
constexpr uint32_t kIpcGetVersion = 7;

// One request on the IPC socket at `socket` (i3's framing: magic, payload
// length, type, payload); the reply's payload, "" when the socket does not
// answer or the reply is not framed as one.
std::string ipcRequest(const std::string& socket, uint32_t type, const std::string& payload = "");

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_SWAY_IPC_H_
