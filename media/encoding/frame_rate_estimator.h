// Turns the durations of recently decoded frames into a whole frame rate, only while the rate is
// steady: the shortest and the longest duration of the last 15 frames must round to the same
// frames-per-second value.
#ifndef BRONTILE_MEDIA_ENCODING_FRAME_RATE_ESTIMATOR_H_
#define BRONTILE_MEDIA_ENCODING_FRAME_RATE_ESTIMATOR_H_

#include <array>
#include <cstdint>
#include <optional>

namespace media {

// The running minimum (or maximum) of the last `kWindowSize` samples: a ring of candidates in
// sample order whose front is the current extreme.
class SlidingExtremeWindow {
 public:
  static constexpr uint32_t kWindowSize = 15;

  explicit SlidingExtremeWindow(bool keep_maximum) : keep_maximum_(keep_maximum) {}
  void Add(int64_t value, uint64_t sample_number);
  // The extreme of the window; the window must not be empty.
  int64_t Extreme() const;
  bool empty() const { return count_ == 0; }
  void Clear() { front_ = back_ = count_ = 0; }

 private:
  bool keep_maximum_;
  std::array<int64_t, kWindowSize> values_{};
  std::array<uint64_t, kWindowSize> sample_numbers_{};
  uint32_t front_ = 0;  // position of the first candidate
  uint32_t back_ = 0;   // position after the last candidate
  uint32_t count_ = 0;
};

class FrameRateEstimator {
 public:
  static constexpr uint32_t kInitialRequiredSamples = 3;
  static constexpr uint32_t kSteadyRequiredSamples = 15;

  FrameRateEstimator() = default;
  void AddFrameDurationSample(int64_t duration_us);
  std::optional<int32_t> GetEstimatedFrameRate() const { return estimate_; }
  void Reset();

  uint32_t required_samples() const { return required_samples_; }

 private:
  SlidingExtremeWindow minimum_{false};
  SlidingExtremeWindow maximum_{true};
  uint64_t sample_count_ = 0;
  uint32_t required_samples_ = kInitialRequiredSamples;
  std::optional<int32_t> estimate_;
};

// Frames per second of one duration, rounded to the nearest whole number. Rates past the int32
// range (a zero duration is an infinite rate) saturate instead of overflowing the conversion.
int32_t DurationToRoundedFrameRate(int64_t duration_us);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_FRAME_RATE_ESTIMATOR_H_
