// monotonicTime: the calendar time in whole seconds that never goes back.
//
// The result is the system's calendar time (seconds since 1970, as the C
// runtime's time() reports it), except that it is never smaller than a value
// returned before in the same process: when the system clock is set back, the
// result stands still for one call and then carries on from where it stood at
// the real rate; once the system time is ahead of the last result again
// (the clock was set forward past it), the result is the system time again.
// Values and state are 64-bit, so the result runs past 2038.
//
// Threads: any thread. Calls are serialised, so a call never returns less
// than any call that returned before it began, in whatever thread. The state
// belongs to the process and starts at 0 when the library is loaded.
// Failure: none; nothing throws.
#ifndef VRNUSER_FOUNDATION_MONOTONIC_TIME_H_
#define VRNUSER_FOUNDATION_MONOTONIC_TIME_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace vrn {

VRN_EXPORT int64_t monotonicTime();

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_MONOTONIC_TIME_H_
