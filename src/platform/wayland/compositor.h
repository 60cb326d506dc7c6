// What a Wayland compositor offers the backend, found out at open: one
// adapter per family of compositors says which protocols and which IPC
// stand behind each need. The wlroots family (sway, labwc, Hyprland, river,
// Wayfire) is the first:
//
//   need                         wlroots
//   ---------------------------  ---------------------------------------------
//   top-levels, titles, activate zwlr_foreign_toplevel_manager_v1 (required)
//   keys                         zwp_virtual_keyboard_manager_v1, a keymap of
//                                ours per playback
//   pointer                      zwlr_virtual_pointer_manager_v1,
//                                motion_absolute over the layout's extent
//   windows' places and pids     sway's IPC (SWAYSOCK, GET_TREE); none
//                                elsewhere yet
//
// Pure data; one value per backend.
#ifndef VRN_PLATFORM_WAYLAND_COMPOSITOR_H_
#define VRN_PLATFORM_WAYLAND_COMPOSITOR_H_

#include <string>

namespace os2::wayland {

struct Compositor {
  bool toplevels = false;  // listing, titles, activation
  bool keys = false;
  bool pointer = false;
  std::string ipc;  // the IPC socket that tells windows' places ("" none)

  // What the backend cannot do without: the top-levels. `why` names what
  // is missing.
  bool usable(std::string* why) const {
    if (toplevels) return true;
    *why = "the compositor offers no zwlr_foreign_toplevel_manager_v1 (not a wlroots compositor)";
    return false;
  }
};

}  // namespace os2::wayland

#endif  // VRN_PLATFORM_WAYLAND_COMPOSITOR_H_
