// PM coordinates on a screen that counts from the top, as X, Wayland and
// the accessibility bus do.
//
// PM counts from the lower left corner with y growing upwards; the others
// count rows from the top. A window (or the screen) `height` rows high has its
// PM row y at X row height - 1 - y, and the flip is its own inverse. Points
// far outside the 32-bit range stay at its edge rather than wrapping.
#ifndef VRN_PLATFORM_PM_SCREEN_COORDINATES_H_
#define VRN_PLATFORM_PM_SCREEN_COORDINATES_H_

#include <algorithm>
#include <cstdint>

namespace os2::pm {

constexpr int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// PM row <-> X row of something `height` rows high.
constexpr int32_t flipRow(int32_t y, int32_t height) { return saturate(int64_t{height} - 1 - y); }

// X protocol coordinates are 16-bit; the pointer stays on the screen.
constexpr int16_t toScreen(int32_t v, int32_t size) {
  return static_cast<int16_t>(std::clamp(v, 0, std::max(size - 1, 0)));
}

static_assert(flipRow(0, 768) == 767);
static_assert(flipRow(767, 768) == 0);
static_assert(flipRow(flipRow(123, 100), 100) == 123);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_SCREEN_COORDINATES_H_
