// The capture size chooser and the frame tracker's completion bookkeeping.
//
// A source whose size changes (a captured screen or page) is not scaled to arbitrary sizes: the
// chooser keeps a short ladder of snapped sizes between the allowed minimum and maximum, derived
// from the source size, and picks the rung nearest to the pixel area the pipeline asks for. The
// frame tracker decides which captured frames are delivered and keeps their start times in a ring
// of 16 slots.
#ifndef BRONTILE_CAPTURE_CAPTURE_SIZE_CHOOSER_H_
#define BRONTILE_CAPTURE_CAPTURE_SIZE_CHOOSER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time/time.h"

namespace capture {

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  int64_t area() const { return int64_t{width} * height; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const FrameSize&) const = default;
};

std::string FrameSizeText(const FrameSize& size);  // "1280x720"

// Rungs are 90 rows apart and kept only when their area is at least this percentage below the
// previous kept rung.
inline constexpr int32_t kSnappedHeightStep = 90;
inline constexpr int64_t kMinAreaStepPercent = 15;

class CaptureSizeChooser {
 public:
  CaptureSizeChooser(FrameSize min_size, FrameSize max_size, bool fit_to_max);

  // Logging of the ladder and of size changes happens from level 1 (written as info messages).
  void set_verbose_level(int level) { verbose_level_ = level; }

  void SetSourceSize(FrameSize size);  // and rebuilds the ladder
  void SetTargetArea(int64_t area) { target_area_ = area; }
  // Sets the capture size directly; it is the base of the ladder while the source size is empty.
  void SetCaptureSize(FrameSize size) { capture_size_ = size; }

  // Rebuilds the ladder, smallest first; its last rung is the bounded base size. An empty base
  // gives an empty ladder.
  void RecomputeSnappedSizes();
  // Sets the capture size to the rung whose area is nearest to the target area (the smaller of two
  // equally near ones). An empty ladder leaves the capture size as it is.
  void UpdateCaptureSize();

  FrameSize min_size() const { return min_size_; }
  FrameSize max_size() const { return max_size_; }
  FrameSize source_size() const { return source_size_; }
  FrameSize capture_size() const { return capture_size_; }
  int64_t target_area() const { return target_area_; }
  const std::vector<FrameSize>& snapped_sizes() const { return snapped_sizes_; }

 private:
  FrameSize BoundedBaseSize() const;

  FrameSize min_size_;
  FrameSize max_size_;
  bool fit_to_max_ = false;
  FrameSize source_size_;
  int64_t target_area_ = 0;
  FrameSize capture_size_;
  std::vector<FrameSize> snapped_sizes_;
  int verbose_level_ = 0;
};

// A value the pipeline's feedback drives, with the times it was reset and last updated.
struct FeedbackSignal {
  double value = 0.0;
  double previous_value = 0.0;
  base::TimeTicks reset_time;
  base::TimeTicks update_time;
  base::TimeTicks previous_update_time;

  void Reset(double new_value, base::TimeTicks t);
};

class CaptureFrameTracker {
 public:
  static constexpr int kTimestampRingSize = 16;

  // An area analysis answers the area it wants at a time, or 0 (or less) when it has no opinion.
  using AreaAnalysis = std::function<int64_t(base::TimeTicks)>;
  using LogCallback = std::function<void(const std::string&)>;

  CaptureFrameTracker(FrameSize min_size, FrameSize max_size, bool fit_to_max);

  void set_verbose_level(int level);
  void set_log_callback(LogCallback callback) { log_callback_ = std::move(callback); }
  void set_area_analyses(AreaAnalysis first, AreaAnalysis second);
  // The period of the content when the sampler has found one (used only in the interval log).
  void set_content_period(std::optional<base::TimeDelta> period) { content_period_ = period; }

  // Starts capturing a frame at `timestamp`: returns its frame number, counts it as pending and
  // keeps the time in the ring.
  int32_t BeginCapture(base::TimeTicks timestamp);

  // Ends frame `frame_number`; true (with `*timestamp` set to its start time) when the frame is
  // to be delivered. Out-of-order, too old and failed frames are refused and never move
  // last_delivered_frame.
  bool CompleteCapture(int32_t frame_number, bool capture_succeeded, base::TimeTicks* timestamp);

  // Adopts the chooser's capture size and resets both feedback signals just after `last_frame_time`.
  void CommitCaptureSizeAndReset(base::TimeTicks last_frame_time);

  // Gives the chooser its new target area from the area analyses (or the committed size).
  void UpdateTargetArea(base::TimeTicks t);

  CaptureSizeChooser& chooser() { return chooser_; }
  const CaptureSizeChooser& chooser() const { return chooser_; }
  FrameSize committed_capture_size() const { return committed_capture_size_; }
  int32_t last_delivered_frame() const { return last_delivered_frame_; }
  int32_t frames_pending() const { return frames_pending_; }
  const FeedbackSignal& ratio_signal() const { return ratio_signal_; }
  const FeedbackSignal& area_signal() const { return area_signal_; }

 private:
  CaptureSizeChooser chooser_;
  int32_t next_frame_number_ = 0;
  int32_t last_delivered_frame_ = -1;
  int32_t frames_pending_ = 0;
  base::TimeTicks timestamps_[kTimestampRingSize];
  FrameSize committed_capture_size_;
  FeedbackSignal ratio_signal_;  // holds a ratio
  FeedbackSignal area_signal_;   // holds a pixel area
  AreaAnalysis first_analysis_;
  AreaAnalysis second_analysis_;
  std::optional<base::TimeDelta> content_period_;
  LogCallback log_callback_;
  int verbose_level_ = 0;
};

}  // namespace capture

#endif  // BRONTILE_CAPTURE_CAPTURE_SIZE_CHOOSER_H_
