#include "vrnuser/foundation/monotonic_time.h"

#include <mutex>

#include "vrnuser/platform/clock.h"

namespace vrn {
namespace {

// The clock is read inside the lock: a caller that read the system time
// before another caller's whole call must not store its older reading after
// that call's result.
std::mutex g_clockMutex;
int64_t lastTime = 0;    // the value returned by the last call
int64_t timeOffset = 0;  // seconds added to the system time; 0 or positive

}  // namespace

int64_t monotonicTime() {
  std::lock_guard lock(g_clockMutex);
  const int64_t now = os2::calendarTime();
  if (now + timeOffset < lastTime) timeOffset = lastTime - now;  // the clock went back
  if (timeOffset != 0 && now - lastTime > 0) timeOffset = 0;     // and has caught up again
  lastTime = now + timeOffset;
  return lastTime;
}

}  // namespace vrn
