/*
 * Turns the ratio of frame duration to render interval into a repeating list of interval counts,
 * and holds back changes to that list. Each update first classifies the video as variable or
 * constant rate; only constant-rate video reaches the pattern search, whose result must then
 * repeat until it has been held long enough to replace the list in force. Per-frame lookups read
 * that list, so they are valid only while it is non-empty.
 */
#include "media/renderers/render_cadence_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/base/media_time.h"

namespace media {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The two int64 extremes stand for unbounded times, so they become infinities and the later
// divisions treat them as such.
double AsReal(int64_t us) {
  if (us == kMax) return std::numeric_limits<double>::infinity();
  if (us == kMin) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(us);
}

// n entries summing to k, the remainder of k / n spread one each over the last entries.
RenderCadence SpreadPattern(int64_t k, int n) {
  RenderCadence pattern(static_cast<size_t>(n), static_cast<int32_t>(k / n));
  const int64_t remainder = k % n;
  for (int64_t i = 0; i < remainder; ++i) ++pattern[static_cast<size_t>(n - 1 - i)];
  return pattern;
}

}  // namespace

RenderCadenceEstimator::RenderCadenceEstimator(int64_t minimum_time_until_max_drift_us)
    : minimum_time_until_max_drift_us_(minimum_time_until_max_drift_us) {
  ResetRenderCadenceEstimator();
}

void RenderCadenceEstimator::ResetRenderCadenceEstimator() {
  cadence_.clear();
  pending_cadence_.clear();
  held_intervals_ = 0;
  change_count_ = 0;
  // The next constant-rate update records a zero sample again, so the histogram also counts
  // playbacks whose cadence never changes.
  first_update_ = true;
}

bool RenderCadenceEstimator::UpdateRenderCadence(int64_t render_interval_us, int64_t frame_duration_us,
                                                 int64_t duration_deviation_us,
                                                 int64_t max_acceptable_drift_us) {
  const double interval = AsReal(render_interval_us);
  const int64_t high = SaturatedDoubleToInt64(kCadenceVariableRateFactor * interval);
  const int64_t low = SaturatedDoubleToInt64(kCadenceConstantRateFactor * interval);
  if (duration_deviation_us > high) {
    variable_frame_rate_ = true;
  } else if (duration_deviation_us < low) {
    variable_frame_rate_ = false;
  }
  // Variable-rate video drops the cadence without hysteresis, and true is returned only if there
  // was one to drop.
  if (variable_frame_rate_) {
    held_intervals_ = 0;
    if (cadence_.empty()) return false;
    cadence_.clear();
    return true;
  }

  ComputedCadence computed =
      ComputeRenderCadence(render_interval_us, frame_duration_us, max_acceptable_drift_us);
  if (first_update_) {
    first_update_ = false;
    base::RecordHistogramSample(kCadenceChangeHistogram, 0);
  }
  // Two empty lists also compare equal, so video that has no cadence and still finds none reports
  // no change.
  if (computed.cadence == cadence_) {
    held_intervals_ = 0;
    return false;
  }
  // A render interval at or above the threshold satisfies it alone, so a new pattern is then
  // adopted on its first computation. With 16,667 us intervals the first sighting counts as 1 and
  // the sixth in a row reaches 100,002 us, which is enough. An empty result waits in the same way
  // before it replaces a pattern.
  if (computed.cadence == pending_cadence_ || hysteresis_threshold_us_ <= render_interval_us) {
    ++held_intervals_;
    const int64_t held_time = static_cast<int64_t>(std::clamp<__int128>(
        static_cast<__int128>(held_intervals_) * render_interval_us, kMin, kMax));
    if (held_time < hysteresis_threshold_us_) return false;
    cadence_ = std::move(computed.cadence);
    ++change_count_;
    base::RecordHistogramSample(kCadenceChangeHistogram, change_count_);
    return true;
  }
  pending_cadence_ = std::move(computed.cadence);
  held_intervals_ = 1;
  return false;
}

ComputedCadence RenderCadenceEstimator::SingleEntryCadence(double perfect,
                                                           int64_t max_acceptable_drift_us) const {
  ComputedCadence result;
  double k = std::round(perfect);
  if (std::isnan(k) || k < 0) return result;
  // A frame shorter than half an interval rounds to 0 but still has to be shown for one interval.
  if (k == 0) k = 1;
  const double error = std::fabs(1.0 - perfect / k);
  // An exact match has an error of 0, so a positive drift limit divides to infinity and saturates
  // to the largest time.
  result.time_until_max_drift_us = SaturatedDoubleToInt64(AsReal(max_acceptable_drift_us) / error);
  if (result.time_until_max_drift_us >= minimum_time_until_max_drift_us_) {
    result.cadence = {static_cast<int32_t>(std::min(k, static_cast<double>(INT32_MAX)))};
  }
  return result;
}

ComputedCadence RenderCadenceEstimator::ComputeRenderCadence(int64_t render_interval_us,
                                                             int64_t frame_duration_us,
                                                             int64_t max_acceptable_drift_us) const {
  const double perfect = AsReal(frame_duration_us) / AsReal(render_interval_us);
  // Two unbounded times, or two zeros, would give NaN here.
  CHECK(!std::isnan(perfect)) << "a cadence needs a finite ratio of frame duration to interval";
  // From this point on the ratio below would be 1 or more, making 1 - ratio zero or negative and
  // the upper bound meaningless.
  if (max_acceptable_drift_us >= minimum_time_until_max_drift_us_) {
    return SingleEntryCadence(perfect, max_acceptable_drift_us);
  }
  const double ratio = AsReal(max_acceptable_drift_us) / AsReal(minimum_time_until_max_drift_us_);
  const double lo = perfect / (1 + ratio);
  const double hi = perfect / (1 - ratio);

  int best_n = 0;
  int64_t best_k = 0;
  double best_error = 0;
  for (int n = 1; n <= kMaxCadenceLength; ++n) {
    // Length n qualifies only if a whole number of intervals lies within the tolerated range for n
    // frames. With 40,000 us frames, 16,667 us intervals, 20,000 us of drift and an 8 s minimum,
    // the ratio is 0.0025 and the range per frame about 2.394 to 2.406; only n = 5 spans an
    // integer, 12.
    if (!(std::floor(lo * n) < std::floor(hi * n))) continue;
    const double k = std::round(perfect * n);
    if (!std::isfinite(k) || k <= 0 || k > INT32_MAX) continue;
    const double error = std::fabs(1.0 - perfect * n / k);
    // An exact shorter pattern has error 0 and cannot be beaten, so a ratio of 2.5 stays at two
    // entries rather than four.
    if (best_n == 0 || error < kCadenceTieFactor * best_error) {
      best_n = n;
      best_k = static_cast<int64_t>(k);
      best_error = error;
    }
  }
  // The single-entry attempt reports its drift time even when it leaves the cadence empty.
  if (best_n == 0) return SingleEntryCadence(perfect, max_acceptable_drift_us);
  ComputedCadence result;
  result.cadence = SpreadPattern(best_k, best_n);
  result.time_until_max_drift_us = SaturatedDoubleToInt64(AsReal(max_acceptable_drift_us) / best_error);
  return result;
}

int32_t RenderCadenceEstimator::CadenceValueForFrame(uint64_t frame_number) const {
  CHECK(!cadence_.empty()) << "no cadence in force";
  // With {2, 3}, frame 7 maps to entry 1 and is shown for 3 intervals.
  return cadence_[frame_number % cadence_.size()];
}

}  // namespace media
