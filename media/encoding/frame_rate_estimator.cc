#include "media/encoding/frame_rate_estimator.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace media {

void SlidingExtremeWindow::Add(int64_t value, uint64_t sample_number) {
  // Candidates that fell out of the window leave from the front.
  while (count_ > 0 && sample_numbers_[front_] + kWindowSize <= sample_number) {
    front_ = (front_ + 1) % kWindowSize;
    --count_;
  }
  // Candidates the new value beats can never be the extreme again.
  while (count_ > 0) {
    uint32_t last = (back_ + kWindowSize - 1) % kWindowSize;
    bool beaten = keep_maximum_ ? value > values_[last] : value < values_[last];
    if (!beaten) break;
    back_ = last;
    --count_;
  }
  // Every held candidate is one of the last kWindowSize samples, so the ring has room.
  CHECK_LT(count_, kWindowSize);
  values_[back_] = value;
  sample_numbers_[back_] = sample_number;
  back_ = (back_ + 1) % kWindowSize;
  ++count_;
}

int64_t SlidingExtremeWindow::Extreme() const {
  CHECK_GT(count_, 0u);
  return values_[front_];
}

int32_t DurationToRoundedFrameRate(int64_t duration_us) {
  double seconds = static_cast<double>(duration_us) / 1e6;
  // A zero duration is an infinite rate: saturate rather than convert out of range.
  double rate = std::trunc(1.0 / seconds + 0.5);
  if (std::isnan(rate)) return 0;
  if (rate >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (rate <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rate);
}

void FrameRateEstimator::AddFrameDurationSample(int64_t duration_us) {
  ++sample_count_;
  minimum_.Add(duration_us, sample_count_);
  maximum_.Add(duration_us, sample_count_);
  if (sample_count_ < required_samples_) return;
  int32_t from_shortest = DurationToRoundedFrameRate(minimum_.Extreme());
  int32_t from_longest = DurationToRoundedFrameRate(maximum_.Extreme());
  if (from_shortest == from_longest) {
    estimate_ = from_shortest;
  } else {
    estimate_.reset();
    required_samples_ = kSteadyRequiredSamples;
  }
}

void FrameRateEstimator::Reset() {
  minimum_.Clear();
  maximum_.Clear();
  sample_count_ = 0;
  estimate_.reset();
  required_samples_ = kInitialRequiredSamples;
}

}  // namespace media
