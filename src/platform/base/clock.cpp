#include "vrnuser/platform/clock.h"

#include <atomic>
#include <ctime>

namespace os2 {
namespace {

static_assert(sizeof(time_t) == sizeof(int64_t), "the calendar clock needs a 64-bit time_t");

int64_t systemClock() { return static_cast<int64_t>(::time(nullptr)); }

std::atomic<CalendarClock> g_clock{&systemClock};

}  // namespace

int64_t calendarTime() { return g_clock.load(std::memory_order_acquire)(); }

void setCalendarClock(CalendarClock clock) {
  g_clock.store(clock != nullptr ? clock : &systemClock, std::memory_order_release);
}

}  // namespace os2
