/*
 * Reads the system clocks into microsecond values and prints times and durations as text.
 */
#include "base/time/time.h"

#include <time.h>

namespace base {

timespec TimeDelta::ToTimeSpec() const {
  // A negative duration becomes zero, as a timespec may not hold negative nanoseconds.
  int64_t us = us_ < 0 ? 0 : us_;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
  return ts;
}

Time Time::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimeSpec(ts);
}

TimeTicks TimeTicks::Now() {
  timespec ts;
  // Unlike the realtime clock, this one does not jump when the system time is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // +1 keeps a reading taken in the first microsecond after boot from looking null.
  return TimeTicks(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + 1);
}

std::ostream& operator<<(std::ostream& out, TimeDelta d) { return out << d.InSecondsF() << " s"; }

std::ostream& operator<<(std::ostream& out, Time t) {
  if (t.is_null()) return out << "null time";
  time_t secs = t.ToTimeT();
  tm parts;
  gmtime_r(&secs, &parts);
  char text[64];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  int64_t micros = t.ToUnixMicros() % 1000000;
  // Before 1970 the remainder can be negative; -1 becomes 999999, which keeps the six printed
  // digits free of a sign.
  if (micros < 0) micros += 1000000;
  char frac[16];
  snprintf(frac, sizeof(frac), ".%06lld UTC", static_cast<long long>(micros));
  return out << text << frac;
}

}  // namespace base
