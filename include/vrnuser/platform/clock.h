// The calendar clock: whole seconds since 1970-01-01 00:00 UTC, as the C
// runtime's time() reports them, in 64 bits (no end in 2038).
//
// Everything in the library that asks for the calendar time asks here, so that
// a test can put a clock of its own in place of the system's and set it back
// or forward at will. The clock in use is one process-wide function pointer;
// setting it is safe from any thread, but a test that sets it owns it until it
// puts the system's clock back (null).
#ifndef VRNUSER_PLATFORM_CLOCK_H_
#define VRNUSER_PLATFORM_CLOCK_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace os2 {

using CalendarClock = int64_t (*)();

// The current calendar time from the clock in use.
VRN_EXPORT int64_t calendarTime();

// Replaces the clock; null restores the system's.
VRN_EXPORT void setCalendarClock(CalendarClock clock);

}  // namespace os2

#endif  // VRNUSER_PLATFORM_CLOCK_H_
