// Durations of the low-latency streams in microseconds: frames at a rate, saturating sums and
// differences, and doubles converted saturating.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_STREAM_TIME_H_
#define BRONTILE_MEDIA_AUDIO_WIN_STREAM_TIME_H_

#include <cstdint>
#include <limits>

namespace media::stream_time {

inline int64_t SaturatedUs(long double us) {
  if (us >= 9.2e18L) return std::numeric_limits<int64_t>::max();
  if (us <= -9.2e18L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

// `frames` at `rate` (0 for a rate of 0).
inline int64_t FramesToUs(uint64_t frames, uint64_t rate) {
  if (rate == 0) return 0;
  return SaturatedUs(static_cast<long double>(frames) * 1000000.0L / static_cast<long double>(rate));
}

inline int64_t AddSaturating(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

inline int64_t SubSaturating(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace media::stream_time

#endif  // BRONTILE_MEDIA_AUDIO_WIN_STREAM_TIME_H_
