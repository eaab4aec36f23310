// Clocks the network stack reads, as interfaces so that tests can fix the time, and the
// saturating additions that resolver times use.
#ifndef BRONTILE_NET_BASE_CLOCK_H_
#define BRONTILE_NET_BASE_CLOCK_H_

#include <cstdint>
#include <limits>

#include "base/time/time.h"

namespace net {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual base::Time Now() const = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual base::TimeTicks NowTicks() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  base::Time Now() const override { return base::Time::Now(); }
};

class SystemTickClock final : public TickClock {
 public:
  base::TimeTicks NowTicks() const override { return base::TimeTicks::Now(); }
};

// a + b, held at the 64-bit extremes instead of overflowing.
constexpr int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// A time plus a duration, saturating; the largest duration (an infinite one) gives the largest time.
constexpr base::Time SaturatedAdd(base::Time time, base::TimeDelta delta) {
  if (delta.is_max()) return base::Time::FromInternalValue(std::numeric_limits<int64_t>::max());
  return base::Time::FromInternalValue(SaturatedAdd(time.ToInternalValue(), delta.InMicroseconds()));
}
constexpr base::TimeTicks SaturatedAdd(base::TimeTicks ticks, base::TimeDelta delta) {
  if (delta.is_max()) return base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max());
  return base::TimeTicks::FromInternalValue(SaturatedAdd(ticks.ToInternalValue(), delta.InMicroseconds()));
}

}  // namespace net

#endif  // BRONTILE_NET_BASE_CLOCK_H_
