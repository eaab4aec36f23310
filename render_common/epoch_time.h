// Times that arrive as a count of some unit since 1970-01-01 UTC, made into the engine's times:
// signed 64-bit microseconds since 1601-01-01 UTC.
#ifndef BRONTILE_RENDER_COMMON_EPOCH_TIME_H_
#define BRONTILE_RENDER_COMMON_EPOCH_TIME_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace render_common {

inline constexpr int64_t kMicrosecondsFrom1601To1970 = 11644473600000000;

// Adds the 1601-to-1970 offset, saturating at the largest value; the two extreme values (the
// saturated "infinite" times) stay as they are.
inline int64_t ShiftUnixMicrosTo1601(int64_t us) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (us == kMin || us == kMax) return us;
  if (us > kMax - kMicrosecondsFrom1601To1970) return kMax;
  return us + kMicrosecondsFrom1601To1970;
}

// `value` units since 1970 times `scale` microseconds per unit, saturated to the 64-bit range,
// then shifted. A value that is not a number gives 0, the null time.
inline int64_t UnixScaledToTime(double value, double scale) {
  if (std::isnan(value)) return 0;
  const double us = value * scale;
  int64_t whole;
  if (us >= 9223372036854775807.0)
    whole = std::numeric_limits<int64_t>::max();
  else if (us <= -9223372036854775808.0)
    whole = std::numeric_limits<int64_t>::min();
  else
    whole = static_cast<int64_t>(us);
  return ShiftUnixMicrosTo1601(whole);
}

// Seconds: the unit of trial-token expiries and stored file modification times.
inline constexpr double kMicrosecondsPerSecond = 1e6;

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_EPOCH_TIME_H_
