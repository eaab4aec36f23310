// The queue of decoded video frames that wait for display, and the choice of the frame to show
// for each display refresh. The display side gives the render interval it is about to fill (a
// start and an end on the wall clock); the selector answers with one queued frame, removes frames
// that can no longer be shown, and counts the frames dropped without ever being shown.
//
// Media timestamps become wall-clock times through the owner's callback. The selector keeps a
// moving average and deviation of the frame durations, derives the drift it accepts from them,
// and asks the cadence estimator whether the frames fit a fixed pattern of intervals. Selection
// tries, in order: the frame the cadence calls for, the frame covering most of the interval, and
// the frame closest to the interval start.
//
// All times are microseconds; wall-clock times are points on the monotonic clock, 0 meaning no
// time. Used from one sequence; the owner serialises access.
#ifndef BRONTILE_MEDIA_RENDERERS_VIDEO_FRAME_SELECTOR_H_
#define BRONTILE_MEDIA_RENDERERS_VIDEO_FRAME_SELECTOR_H_

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/media_log.h"
#include "media/frames/video_frame.h"
#include "media/renderers/render_cadence_estimator.h"

namespace media {

// Fills one wall-clock time per media timestamp, in order (for an empty list: one time, that of
// the current media time, or 0 when it is not known); true while media time advances.
using MediaToWallClockCallback =
    base::RepeatingCallback<bool(const std::vector<int64_t>& media_timestamps_us,
                                 std::vector<int64_t>* wall_clock_times_us)>;

inline constexpr int64_t kSelectorMinimumTimeUntilMaxDriftUs = 8000000;
inline constexpr int64_t kSelectorInitialMaxDriftUs = 15000;
inline constexpr int64_t kSelectorMaxDriftFloorUs = 16666;
// Frames closer than this in media time to a queued neighbour are never queued.
inline constexpr int64_t kSelectorMinimumFrameGapUs = 1000;
inline constexpr int32_t kSelectorMessageLimit = 10;
// Starts the last queue message written before a reset (64 characters).
inline constexpr char kSelectorMessageLimitNotice[] =
    "Further video frame queue messages are suppressed until a reset.";

struct QueuedVideoFrame {
  VideoFrameRef frame;
  int64_t start_us = 0;  // wall-clock time of the frame's media timestamp
  int64_t end_us = 0;    // its successor's start, or an estimate; 0 while not known
  bool end_is_estimate = true;
  int32_t ideal_render_count = 0;  // 0 without a cadence
  int32_t render_count = 0;        // intervals returned for, missed ones included
  int32_t drop_count = 0;          // equal to the render count: never really shown
};

// Durations of the last 32 frames: running sum and sum of squares, the latter rebuilt once per
// pass of the ring so rounding errors never outlive 32 samples.
class DurationMovingAverage {
 public:
  static constexpr size_t kSamples = 32;
  // Samples are scaled by this before squaring (milliseconds).
  static constexpr double kUnit = 1000.0;

  void AddDurationSample(int64_t duration_us);
  void Reset();
  uint64_t count() const { return count_; }
  // Sum / min(count, 32); a negative sum gives 0. Only with samples.
  int64_t Average() const;
  // The ring's population standard deviation; 0 without samples.
  int64_t Deviation() const;

 private:
  std::array<int64_t, kSamples> samples_{};
  size_t next_index_ = 0;
  uint64_t count_ = 0;
  int64_t sum_ = 0;
  double sum_of_squares_ = 0;
  double pass_accumulator_ = 0;
};

class VideoFrameSelector {
 public:
  enum class ResetMode : int32_t { kEverything = 0, kKeepFrameEstimates = 1 };

  VideoFrameSelector(MediaEventLog* media_log, MediaToWallClockCallback wall_clock);
  VideoFrameSelector(const VideoFrameSelector&) = delete;
  VideoFrameSelector& operator=(const VideoFrameSelector&) = delete;

  void ResetVideoFrameSelector(ResetMode mode = ResetMode::kEverything);
  // One decoded frame (never an end-of-stream marker). Frames that cannot be queued are counted
  // and reported by the next selection.
  void EnqueueVideoFrame(VideoFrameRef frame);
  // The frame to show for [start, end]; null with an empty queue. `dropped`, when given, receives
  // the frames dropped on insertion since the last call plus those removed now unshown.
  VideoFrameRef SelectFrameForInterval(int64_t start_us, int64_t end_us, uint64_t* dropped);
  // Drops frames that cannot be shown by `deadline`; never the last one. Returns how many of
  // them were never shown.
  uint64_t ExpireFrames(int64_t deadline_us);
  // How many queued frames will still be shown; also stored.
  uint64_t UpdateEffectiveFrameCount();
  uint64_t QueuedFrameBytes() const;

  bool glitch() const { return glitch_; }
  bool first_frame() const { return first_frame_; }
  uint64_t effective_frame_count() const { return effective_frame_count_; }
  int64_t average_frame_duration() const { return average_frame_duration_us_; }
  int64_t max_acceptable_drift() const { return max_acceptable_drift_us_; }
  int64_t render_interval() const { return render_interval_us_; }
  size_t frames_queued() const { return queue_.size(); }
  const std::deque<QueuedVideoFrame>& queue() const { return queue_; }
  const RenderCadenceEstimator& cadence_estimator() const { return cadence_estimator_; }
  bool was_time_moving() const { return was_time_moving_; }
  void clear_was_time_moving() { was_time_moving_ = false; }
  void set_frame_dropping_disabled(bool disabled) { frame_dropping_disabled_ = disabled; }

 private:
  // Wall-clock times of `timestamps`; an answer shorter than the question counts as "no time"
  // (0) for the missing entries.
  bool ConvertToWallClock(const std::vector<int64_t>& timestamps, std::vector<int64_t>* times);
  void RefreshFrameTimes();
  void UpdateIdealRenderCounts();
  int64_t DriftOf(size_t index, int64_t instant) const;
  void PickFrameByCoverage(int64_t min_us, int64_t max_us, int* best, int* second) const;
  int FindFirstUsableFrame() const;
  uint64_t CountEffectiveFrames() const;
  void WriteQueueMessage(const std::string& text);

  MediaEventLog* media_log_;
  int32_t message_count_ = 0;
  std::deque<QueuedVideoFrame> queue_;
  RenderCadenceEstimator cadence_estimator_{kSelectorMinimumTimeUntilMaxDriftUs};
  bool have_rendered_ = false;
  MediaToWallClockCallback wall_clock_;
  int64_t last_deadline_end_us_ = 0;
  DurationMovingAverage duration_statistics_;
  int64_t average_frame_duration_us_ = 0;
  int64_t render_interval_us_ = 0;
  int64_t max_acceptable_drift_us_ = kSelectorInitialMaxDriftUs;
  bool glitch_ = false;
  bool frame_dropping_disabled_ = false;
  uint64_t dropped_during_enqueue_ = 0;
  bool first_frame_ = true;
  uint64_t cadence_frame_counter_ = 0;
  bool was_time_moving_ = false;
  uint64_t effective_frame_count_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_VIDEO_FRAME_SELECTOR_H_
