#include "platform/pm/track_rect.h"

#include <algorithm>

#include "platform/pm/backend.h"

namespace os2 {
namespace pm {
namespace {

// One axis of the rectangle: low and high edge, which of them move, the
// size limits and the boundary.
struct Axis {
  int32_t lo, hi;
  bool loMoves, hiMoves;
};

// A moving edge dragged past the opposite one stops there.
void meetAtMostAtOpposite(Axis& a) {
  if (a.lo <= a.hi) return;
  if (a.loMoves) {
    a.lo = a.hi;
  } else {
    a.hi = a.lo;
  }
}

void limitSize(Axis& a, int32_t minSize, int32_t maxSize) {
  const int32_t size = std::clamp(a.hi - a.lo, minSize, maxSize);
  if (a.loMoves && !a.hiMoves) {
    a.lo = a.hi - size;
  } else {
    a.hi = a.lo + size;
  }
}

void keepInBoundary(Axis& a, int32_t lo, int32_t hi, bool partly) {
  if (a.loMoves && a.hiMoves) {  // moving: shift, the size stays
    const int32_t size = a.hi - a.lo;
    int32_t shift = 0;
    if (partly) {
      if (a.hi <= lo) shift = lo + 1 - a.hi;
      if (a.lo >= hi) shift = hi - 1 - a.lo;
    } else {
      if (a.hi > hi) shift = hi - a.hi;
      if (a.lo + shift < lo) shift = lo - a.lo;  // too big: the low edges meet
    }
    a.lo += shift;
    a.hi = a.lo + size;
    return;
  }
  if (partly) {
    if (a.loMoves) a.lo = std::min(a.lo, hi - 1);
    if (a.hiMoves) a.hi = std::max(a.hi, lo + 1);
  } else {
    if (a.loMoves) a.lo = std::max(a.lo, lo);
    if (a.hiMoves) a.hi = std::min(a.hi, hi);
  }
  meetAtMostAtOpposite(a);
}

}  // namespace

RECTL trackedRect(const TRACKINFO& info, const RECTL& answer) {
  const RECTL& start = info.rclTrack;
  const uint32_t edges = info.fs & TF_MOVE;
  Axis x{start.xLeft, start.xRight, (edges & TF_LEFT) != 0, (edges & TF_RIGHT) != 0};
  Axis y{start.yBottom, start.yTop, (edges & TF_BOTTOM) != 0, (edges & TF_TOP) != 0};
  if (edges == TF_MOVE) {
    x.hi = answer.xLeft + (x.hi - x.lo);
    x.lo = answer.xLeft;
    y.hi = answer.yBottom + (y.hi - y.lo);
    y.lo = answer.yBottom;
  } else {
    if (x.loMoves) x.lo = answer.xLeft;
    if (x.hiMoves) x.hi = answer.xRight;
    if (y.loMoves) y.lo = answer.yBottom;
    if (y.hiMoves) y.hi = answer.yTop;
    meetAtMostAtOpposite(x);
    meetAtMostAtOpposite(y);
  }
  limitSize(x, info.ptlMinTrackSize.x, info.ptlMaxTrackSize.x);
  limitSize(y, info.ptlMinTrackSize.y, info.ptlMaxTrackSize.y);
  const RECTL& b = info.rclBoundary;
  if (b.xRight > b.xLeft && b.yTop > b.yBottom) {
    const bool partly = (info.fs & TF_PARTINBOUNDARY) != 0;
    keepInBoundary(x, b.xLeft, b.xRight, partly);
    keepInBoundary(y, b.yBottom, b.yTop, partly);
  }
  return RECTL{x.lo, y.lo, x.hi, y.hi};
}

}  // namespace pm

bool WinTrackRect(HWND hwnd, HPS hps, TRACKINFO* info) {
  if (info == nullptr || info->rclTrack.xRight < info->rclTrack.xLeft ||
      info->rclTrack.yTop < info->rclTrack.yBottom ||
      info->ptlMinTrackSize.x > info->ptlMaxTrackSize.x ||
      info->ptlMinTrackSize.y > info->ptlMaxTrackSize.y) {
    pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  TRACKINFO asked = *info;
  const bool tracked = pm::dispatchWindowCall(false, PMERR_INVALID_HWND, [&](pm::WindowSystem& ws) {
    return ws.trackRect(hwnd, hps, &asked);
  });
  if (!tracked) return false;
  info->rclTrack = pm::trackedRect(*info, asked.rclTrack);
  return true;
}

}  // namespace os2
