#include "platform/atspi/frame_choice.h"

#include <cstdint>
#include <cstdlib>

namespace os2::atspi {
namespace {

// Decorations may reach a pixel past what a toolkit reports for its frame.
constexpr int kSlack = 2;

bool hasArea(const std::optional<ScreenRect>& r) { return r && r->width > 0 && r->height > 0; }

bool contains(const ScreenRect& outer, const ScreenRect& inner) {
  return outer.x - kSlack <= inner.x && outer.y - kSlack <= inner.y &&
         int64_t{outer.x} + outer.width + kSlack >= int64_t{inner.x} + inner.width &&
         int64_t{outer.y} + outer.height + kSlack >= int64_t{inner.y} + inner.height;
}

bool sameSize(const ScreenRect& a, const ScreenRect& b) {
  return std::abs(a.width - b.width) <= kSlack && std::abs(a.height - b.height) <= kSlack;
}

// A frame that counts from its window's origin: at 0,0 with the window's
// size. Where the window itself lies at 0,0 the frame contains it and was
// found by place already.
bool atWindowOrigin(const ScreenRect& frame, const ScreenRect& window) {
  return std::abs(frame.x) <= kSlack && std::abs(frame.y) <= kSlack && sameSize(frame, window);
}

}  // namespace

std::optional<FrameChoice> chooseFrame(const std::vector<FrameCandidate>& frames,
                                       const TopLevelFacts& facts) {
  const ScreenRect& window = facts.rect;
  std::optional<size_t> byPlace, byTitle, byName;
  int64_t bestArea = 0;
  bool titleSized = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameCandidate& f = frames[i];
    const bool named = f.name == facts.title;
    if (!hasArea(f.extents)) {
      if (named && !byName) byName = i;
      continue;
    }
    const ScreenRect& r = *f.extents;
    if (!facts.windowRelative && contains(r, window)) {
      const int64_t area = int64_t{r.width} * r.height;
      if (!byPlace || area < bestArea ||
          (area == bestArea && named && frames[*byPlace].name != facts.title)) {
        byPlace = i;
        bestArea = area;
      }
      continue;
    }
    if (!named) continue;
    if (facts.windowRelative) {
      // Every frame counts from its window: the title decides, the size
      // breaks a tie between windows of the same title.
      const bool sized = sameSize(r, window);
      if (!byTitle || (sized && !titleSized)) {
        byTitle = i;
        titleSized = sized;
      }
    } else if (!byTitle && atWindowOrigin(r, window)) {
      byTitle = i;
    }
  }
  if (byPlace) return FrameChoice{*byPlace, false};
  if (byTitle) return FrameChoice{*byTitle, true};
  if (byName) return FrameChoice{*byName, facts.windowRelative};
  return std::nullopt;
}

}  // namespace os2::atspi
