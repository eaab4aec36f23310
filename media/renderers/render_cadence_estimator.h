// Decides whether video whose frames last a different time than one display refresh can be shown
// on a fixed repeating pattern of render intervals (a cadence), and keeps that pattern stable: a
// new pattern replaces the one in force only after it has been computed for 100 ms worth of
// consecutive render intervals, and a frame-duration deviation beyond a fraction of the render
// interval (variable-rate video) clears it at once.
//
// Entry j of a cadence says for how many render intervals frame number j (modulo the length) is
// shown. All times are microseconds with saturating arithmetic. Used from one sequence.
#ifndef BRONTILE_MEDIA_RENDERERS_RENDER_CADENCE_ESTIMATOR_H_
#define BRONTILE_MEDIA_RENDERERS_RENDER_CADENCE_ESTIMATOR_H_

#include <cstdint>
#include <vector>

namespace media {

// A deviation above this fraction of the render interval makes the video variable-rate; below
// the constant-rate fraction it is constant again; in between the last classification stays.
inline constexpr double kCadenceVariableRateFactor = 0.25;
inline constexpr double kCadenceConstantRateFactor = 0.125;
// A longer pattern replaces a shorter one only when its error is below this share of the
// shorter one's.
inline constexpr double kCadenceTieFactor = 0.5;
inline constexpr int64_t kCadenceHysteresisUs = 100000;
inline constexpr int kMaxCadenceLength = 5;
// Counts of cadence changes per playback (1 to 10, 10 buckets).
inline constexpr char kCadenceChangeHistogram[] = "Media.VideoRenderer.CadenceChanges";

using RenderCadence = std::vector<int32_t>;

struct ComputedCadence {
  RenderCadence cadence;
  int64_t time_until_max_drift_us = 0;
};

class RenderCadenceEstimator {
 public:
  explicit RenderCadenceEstimator(int64_t minimum_time_until_max_drift_us);

  // Both lists emptied, the hysteresis and change count restarted; the variable-rate
  // classification survives.
  void ResetRenderCadenceEstimator();

  // True when the cadence in force changed (to a new pattern or to none). The render interval
  // and frame duration are above 0.
  bool UpdateRenderCadence(int64_t render_interval_us, int64_t frame_duration_us,
                           int64_t duration_deviation_us, int64_t max_acceptable_drift_us);

  ComputedCadence ComputeRenderCadence(int64_t render_interval_us, int64_t frame_duration_us,
                                       int64_t max_acceptable_drift_us) const;

  // How many intervals frame `frame_number` is shown for; only while a cadence is in force.
  int32_t CadenceValueForFrame(uint64_t frame_number) const;

  bool has_cadence() const { return !cadence_.empty(); }
  const RenderCadence& cadence() const { return cadence_; }
  const RenderCadence& pending_cadence() const { return pending_cadence_; }
  int32_t held_intervals() const { return held_intervals_; }
  int32_t change_count() const { return change_count_; }
  bool variable_frame_rate() const { return variable_frame_rate_; }

 private:
  // The one-entry cadence closest to `perfect`, kept only when it drifts slowly enough.
  ComputedCadence SingleEntryCadence(double perfect, int64_t max_acceptable_drift_us) const;

  RenderCadence cadence_;
  RenderCadence pending_cadence_;
  int32_t held_intervals_ = 0;
  int64_t hysteresis_threshold_us_ = kCadenceHysteresisUs;
  bool first_update_ = true;
  int32_t change_count_ = 0;
  int64_t minimum_time_until_max_drift_us_;
  bool variable_frame_rate_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_RENDER_CADENCE_ESTIMATOR_H_
