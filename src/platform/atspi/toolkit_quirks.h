// What toolkits report differently on the accessibility bus, told by the
// toolkit's name and version as the application publishes them.
//
// Pure functions; no state.
#ifndef VRN_PLATFORM_ATSPI_TOOLKIT_QUIRKS_H_
#define VRN_PLATFORM_ATSPI_TOOLKIT_QUIRKS_H_

#include <string_view>

namespace os2::atspi {

// GTK 4 (4.8 measured): SHOWING only on frames, extents relative to the
// window, no grab focus.
inline bool gtk4Toolkit(std::string_view name, std::string_view version) {
  return name == "GTK" && version.substr(0, 2) == "4.";
}

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_TOOLKIT_QUIRKS_H_
