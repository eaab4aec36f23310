// Clocks the network stack reads, as interfaces so that tests can fix the time. Both count
// microseconds: wall-clock time since the Unix epoch, monotonic ticks since an arbitrary start.
#ifndef BRONTILE_NET_BASE_CLOCK_H_
#define BRONTILE_NET_BASE_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <limits>

namespace net {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual int64_t Now() const = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual int64_t NowTicks() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  int64_t Now() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class SystemTickClock final : public TickClock {
 public:
  int64_t NowTicks() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// a + b, held at the 64-bit extremes instead of overflowing.
constexpr int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace net

#endif  // BRONTILE_NET_BASE_CLOCK_H_
