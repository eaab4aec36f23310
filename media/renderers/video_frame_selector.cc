/*
 * Holds decoded frames in timestamp order and chooses one for each render interval. Media
 * timestamps are turned into wall-clock times through a callback, and these are refreshed before
 * each selection or expiry because the clock may have changed. Selection tries the cadence pattern
 * first, then the frame covering most of the interval, then the one with the least drift. Frames
 * ahead of the choice are erased, so the frame just returned stays at the front and can be
 * repeated. `cadence_frame_counter_` has to advance by the number of erased frames, or the rest
 * would lose their place in the pattern.
 */
#include "media/renderers/video_frame_selector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "media/base/media_time.h"
#include "media/frames/video_frame_layout.h"

namespace media {
namespace {

// Serves as the gap to a neighbour that does not exist and as the starting value when searching
// for the least drift.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Widening to 64 bits before adding lets the clamp see the true sum: INT32_MAX plus 1 stays
// INT32_MAX.
int32_t SaturatedAddInt32(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// A ring buffer with running sums. Unfilled slots hold 0, so subtracting the old value is harmless
// before the ring is full.
void DurationMovingAverage::AddDurationSample(int64_t duration_us) {
  ++count_;
  const int64_t old = samples_[next_index_];
  sum_ = SaturatedAdd(sum_, SaturatedSub(duration_us, old));
  const double d = static_cast<double>(duration_us) / kUnit;
  const double o = static_cast<double>(old) / kUnit;
  pass_accumulator_ += d * d;
  // At the end of a pass the accumulator holds the squares of exactly the samples in the ring.
  // Replacing the running value with it keeps floating-point error from building up beyond one
  // pass.
  if (next_index_ == kSamples - 1) {
    sum_of_squares_ = pass_accumulator_;
    pass_accumulator_ = 0;
  } else {
    sum_of_squares_ += d * d - o * o;
  }
  samples_[next_index_] = duration_us;
  next_index_ = (next_index_ + 1) % kSamples;
}

void DurationMovingAverage::Reset() {
  samples_.fill(0);
  next_index_ = 0;
  count_ = 0;
  sum_ = 0;
  sum_of_squares_ = 0;
  pass_accumulator_ = 0;
}

// Divides by the filled slots only, so samples of 20000 and 30000 give 25000. A result of 0 also
// stands for "not known", and selection then just repeats the front frame.
int64_t DurationMovingAverage::Average() const {
  const int64_t n = static_cast<int64_t>(std::min<uint64_t>(count_, kSamples));
  if (n == 0 || sum_ < 0) return 0;
  return sum_ / n;
}

int64_t DurationMovingAverage::Deviation() const {
  const double n = static_cast<double>(std::min<uint64_t>(count_, kSamples));
  if (n == 0) return 0;
  const double scaled_sum = static_cast<double>(sum_) / kUnit;
  // Rounding can push the difference slightly below zero for near-equal samples; the clamp keeps
  // the square root from giving NaN. Samples of 10000 and 30000 give a deviation of 10000.
  const double variance = std::max(0.0, (sum_of_squares_ - scaled_sum * scaled_sum / n) / n);
  return SaturatedDoubleToInt64(std::sqrt(variance) * kUnit);
}

VideoFrameSelector::VideoFrameSelector(MediaEventLog* media_log, MediaToWallClockCallback wall_clock)
    : media_log_(media_log), wall_clock_(std::move(wall_clock)) {
  ResetVideoFrameSelector(ResetMode::kEverything);
}

void VideoFrameSelector::ResetVideoFrameSelector(ResetMode mode) {
  message_count_ = 0;
  dropped_during_enqueue_ = 0;
  glitch_ = false;
  have_rendered_ = false;
  render_interval_us_ = 0;
  queue_.clear();
  cadence_estimator_.ResetRenderCadenceEstimator();
  // Keeping the estimates lets frames queued after the reset get an end time from the earlier
  // average at once.
  if (mode != ResetMode::kKeepFrameEstimates) {
    average_frame_duration_us_ = 0;
    last_deadline_end_us_ = 0;
    duration_statistics_.Reset();
  }
  first_frame_ = true;
  cadence_frame_counter_ = 0;
  effective_frame_count_ = 0;
  was_time_moving_ = false;
  max_acceptable_drift_us_ = kSelectorInitialMaxDriftUs;
}

bool VideoFrameSelector::ConvertToWallClock(const std::vector<int64_t>& timestamps,
                                            std::vector<int64_t>* times) {
  times->clear();
  // Kept alive for the call even if the owner replaces it meanwhile.
  MediaToWallClockCallback callback = wall_clock_;
  const bool moving = callback.Run(timestamps, times);
  // Callers index the result by position, so a short answer is padded with zeros.
  // `FindFirstUsableFrame` reads an end time of 0 as not known.
  if (times->size() < timestamps.size()) times->resize(timestamps.size(), 0);
  return moving;
}

void VideoFrameSelector::WriteQueueMessage(const std::string& text) {
  if (message_count_ >= kSelectorMessageLimit) return;
  ++message_count_;
  if (!media_log_) return;
  // The last message allowed carries the limit notice; later ones are discarded until a reset
  // clears the count.
  if (message_count_ == kSelectorMessageLimit) {
    media_log_->AddMessage(MediaLogLevel::kInfo, std::string(kSelectorMessageLimitNotice) + " " + text);
  } else {
    media_log_->AddMessage(MediaLogLevel::kInfo, text);
  }
}

void VideoFrameSelector::UpdateIdealRenderCounts() {
  const bool cadence = cadence_estimator_.has_cadence();
  for (size_t i = 0; i < queue_.size(); ++i) {
    // A frame's place in the pattern is its queue index plus the frames already removed. After two
    // removals, the frame that was at index 2 is at index 0 and keeps the same value.
    queue_[i].ideal_render_count =
        cadence ? cadence_estimator_.CadenceValueForFrame(i + cadence_frame_counter_) : 0;
  }
}

void VideoFrameSelector::EnqueueVideoFrame(VideoFrameRef frame) {
  const int64_t timestamp = frame->timestamp_us();
  const int64_t metadata_duration = frame->metadata().frame_duration_us.value_or(0);

  QueuedVideoFrame entry;
  entry.frame = frame;

  const auto at = std::lower_bound(
      queue_.begin(), queue_.end(), timestamp,
      [](const QueuedVideoFrame& queued, int64_t t) { return queued.frame->timestamp_us() < t; });
  const size_t index = static_cast<size_t>(at - queue_.begin());

  int64_t previous_gap = kMax;
  if (index == 0) {
    // Once something has been rendered, neither selection nor expiry empties the queue, so index 0
    // means a timestamp at or before the front's. A duplicate of the front is therefore dropped
    // here too.
    if (have_rendered_) {
      std::ostringstream text;
      text << "Dropped a video frame at " << timestamp << " us that is older than the frame shown ("
           << (queue_.empty() ? 0 : queue_.front().frame->timestamp_us()) << " us).";
      WriteQueueMessage(text.str());
      ++dropped_during_enqueue_;
      return;
    }
  } else {
    previous_gap = SaturatedSub(timestamp, queue_[index - 1].frame->timestamp_us());
  }
  const int64_t next_gap =
      index < queue_.size() ? SaturatedSub(queue_[index].frame->timestamp_us(), timestamp) : kMax;
  // `lower_bound` puts an equal timestamp before the queued one, so a duplicate shows up as a
  // `next_gap` of 0.
  if (std::min(previous_gap, next_gap) < kSelectorMinimumFrameGapUs) {
    ++dropped_during_enqueue_;
    return;
  }

  std::vector<int64_t> timestamps{timestamp};
  // Before any duration has been measured, the frame's own metadata is the only source for its
  // end, so that instant is converted along with the start. Later frames use the measured average.
  if (duration_statistics_.count() == 0 && metadata_duration >= 1) {
    timestamps.push_back(SaturatedAdd(timestamp, metadata_duration));
  }
  std::vector<int64_t> times;
  ConvertToWallClock(timestamps, &times);
  entry.start_us = times[0];
  int64_t wall_duration = 0;
  if (duration_statistics_.count() > 0) {
    entry.end_us = SaturatedAdd(entry.start_us, average_frame_duration_us_);
    wall_duration = average_frame_duration_us_;
  } else if (times.size() > 1) {
    entry.end_us = times[1];
    wall_duration = SaturatedSub(entry.end_us, entry.start_us);
  }
  frame->metadata().wall_clock_frame_duration_us = wall_duration;

  if (index != queue_.size()) {
    std::ostringstream text;
    text << "Queued a video frame at " << timestamp << " us out of order.";
    WriteQueueMessage(text.str());
  }

  queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
  // An insertion in the middle shifts the index of the frames after it, and with it their cadence
  // values.
  if (cadence_estimator_.has_cadence()) UpdateIdealRenderCounts();
  UpdateEffectiveFrameCount();
}

// The queue must not be empty. Each frame is taken to end where the next one starts; only the last
// needs its metadata or the average. Timestamps of 0, 20000 and 40000 with a last duration of
// 20000 convert four instants, the fourth being 60000.
void VideoFrameSelector::RefreshFrameTimes() {
  std::vector<int64_t> timestamps;
  timestamps.reserve(queue_.size() + 1);
  for (const QueuedVideoFrame& entry : queue_) timestamps.push_back(entry.frame->timestamp_us());
  const int64_t last_duration = queue_.back().frame->metadata().frame_duration_us.value_or(0);
  const bool metadata_end = last_duration > 0;
  if (metadata_end) timestamps.push_back(SaturatedAdd(timestamps.back(), last_duration));

  std::vector<int64_t> times;
  was_time_moving_ = ConvertToWallClock(timestamps, &times);

  const size_t n = queue_.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    QueuedVideoFrame& entry = queue_[i];
    const bool was_estimate = entry.end_is_estimate;
    entry.start_us = times[i];
    entry.end_us = times[i + 1];
    entry.end_is_estimate = false;
    // The flag lets a frame contribute one sample, when its estimated end is first replaced by a
    // real one. Without it, repeated refreshes would weight long-queued frames more heavily.
    if (was_estimate) duration_statistics_.AddDurationSample(SaturatedSub(entry.end_us, entry.start_us));
  }

  int64_t deviation = 0;
  if (duration_statistics_.count() > 0) {
    average_frame_duration_us_ = duration_statistics_.Average();
    deviation = duration_statistics_.Deviation();
  }

  QueuedVideoFrame& last = queue_.back();
  if (metadata_end) {
    last.start_us = times[n - 1];
    last.end_us = times[n];
    if (duration_statistics_.count() == 0) {
      average_frame_duration_us_ = SaturatedSub(last.end_us, last.start_us);
      if (average_frame_duration_us_ == 0) return;
    }
  } else {
    last.start_us = times[n - 1];
    if (duration_statistics_.count() == 0) return;
    last.end_us = SaturatedAdd(last.start_us, average_frame_duration_us_);
  }

  const int64_t half = average_frame_duration_us_ / 2;
  // Half a frame, but not less than the floor: an average of 40000 gives 20000 when that exceeds
  // the floor.
  max_acceptable_drift_us_ = half >= kSelectorMaxDriftFloorUs + 1 ? half : kSelectorMaxDriftFloorUs;

  if (render_interval_us_ != 0 && average_frame_duration_us_ > 0 &&
      cadence_estimator_.UpdateRenderCadence(render_interval_us_, average_frame_duration_us_, deviation,
                                             max_acceptable_drift_us_)) {
    // The pattern starts over with the current front frame at position 0.
    cadence_frame_counter_ = 0;
    UpdateIdealRenderCounts();
  }
}

// Distance from the instant to the frame's span, with both ends counting as inside. For a frame
// from 20000 to 40000, the instants 15000 and 45000 both give 5000, and 40000 gives 0.
int64_t VideoFrameSelector::DriftOf(size_t index, int64_t instant) const {
  const QueuedVideoFrame& entry = queue_[index];
  if (entry.end_us < instant) return SaturatedSub(instant, entry.end_us);
  if (entry.start_us > instant) return SaturatedSub(entry.start_us, instant);
  return 0;
}

void VideoFrameSelector::PickFrameByCoverage(int64_t min_us, int64_t max_us, int* best, int* second) const {
  *best = -1;
  *second = -1;
  std::vector<int64_t> covered;
  for (size_t i = 0; i < queue_.size(); ++i) {
    const QueuedVideoFrame& entry = queue_[i];
    // Starts are in ascending order, so no later frame can overlap the interval. `covered` may
    // thus be shorter than the queue.
    if (entry.start_us > max_us) break;
    const int64_t end = std::min(entry.end_us, max_us);
    covered.push_back(end >= min_us ? SaturatedSub(end, std::max(entry.start_us, min_us)) : 0);
  }
  int64_t best_length = 0;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (covered[i] > best_length) {
      best_length = covered[i];
      *best = static_cast<int>(i);
    }
  }
  if (*best < 0) return;
  covered[static_cast<size_t>(*best)] = 0;
  int64_t second_length = 0;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (covered[i] > second_length) {
      second_length = covered[i];
      *second = static_cast<int>(i);
    }
  }
  // Near-equal coverage goes to the earlier frame, which avoids skipping it. In an interval of 0
  // to 16666, frames meeting at 8200 cover 8200 and 8466; the difference is 266, so the first
  // wins.
  if (*second >= 0 && *second < *best && SaturatedSub(best_length, second_length) <= 500) {
    std::swap(*best, *second);
  }
}

// Finds the first frame that still has something to show after the last deadline. An end exactly
// at the limit is too old. With a cadence, frames that have used up their render count are passed
// over, and the limit is relaxed by the acceptable drift.
int VideoFrameSelector::FindFirstUsableFrame() const {
  const bool cadence = cadence_estimator_.has_cadence();
  const int64_t limit =
      cadence ? SaturatedSub(last_deadline_end_us_, max_acceptable_drift_us_) : last_deadline_end_us_;
  for (size_t i = 0; i < queue_.size(); ++i) {
    const QueuedVideoFrame& entry = queue_[i];
    if (cadence && entry.render_count >= entry.ideal_render_count) continue;
    if (entry.end_us == 0 || entry.end_us > limit) return static_cast<int>(i);
  }
  return -1;
}

uint64_t VideoFrameSelector::CountEffectiveFrames() const {
  const int first = FindFirstUsableFrame();
  if (first < 0) return 0;
  if (!cadence_estimator_.has_cadence()) return queue_.size() - static_cast<size_t>(first);
  uint64_t count = 0;
  for (size_t i = static_cast<size_t>(first); i < queue_.size(); ++i) count += queue_[i].ideal_render_count > 0;
  return count;
}

uint64_t VideoFrameSelector::UpdateEffectiveFrameCount() {
  if (queue_.empty() || average_frame_duration_us_ == 0 || last_deadline_end_us_ == 0) {
    effective_frame_count_ = queue_.size();
    return effective_frame_count_;
  }
  uint64_t never_rendered = 0;
  if (frame_dropping_disabled_) {
    for (const QueuedVideoFrame& entry : queue_) never_rendered += entry.render_count == 0;
  }
  // With dropping disabled, late frames that were never rendered are still due to be shown, so
  // they count as well.
  effective_frame_count_ = std::max(CountEffectiveFrames(), never_rendered);
  return effective_frame_count_;
}

// Returns null on an empty queue and leaves `*dropped` untouched. Otherwise `*dropped` starts with
// the frames rejected while queuing since the last call.
VideoFrameRef VideoFrameSelector::SelectFrameForInterval(int64_t min_us, int64_t max_us, uint64_t* dropped) {
  if (queue_.empty()) return nullptr;
  if (dropped) *dropped = dropped_during_enqueue_;
  dropped_during_enqueue_ = 0;
  have_rendered_ = true;
  render_interval_us_ = SaturatedSub(max_us, min_us);

  if (last_deadline_end_us_ != 0 && last_deadline_end_us_ < min_us && render_interval_us_ > 0 &&
      was_time_moving_) {
    // Credits the front frame with the intervals that passed without a call, since it stayed on
    // screen. A last deadline of 100000, a new start of 150000 and an interval of 16666 give 3
    // extra renders. If its renders so far were all counted as drops, the drop count rises too, so
    // it still registers as never shown.
    const int64_t missed = SaturatedSub(min_us, last_deadline_end_us_) / render_interval_us_;
    QueuedVideoFrame& front = queue_.front();
    if (missed != 0 && front.render_count != 0) {
      const int32_t k = static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX));
      if (front.render_count == front.drop_count) front.drop_count = SaturatedAddInt32(front.drop_count, k);
      front.render_count = SaturatedAddInt32(front.render_count, k);
    }
  }

  RefreshFrameTimes();

  // With the clock stopped or no usable duration there is nothing to measure against, so the front
  // frame is repeated and the last deadline stays put.
  if (average_frame_duration_us_ <= 0 || !was_time_moving_ || render_interval_us_ == 0) {
    ++queue_.front().render_count;
    UpdateEffectiveFrameCount();
    if (!was_time_moving_) first_frame_ = true;
    return queue_.front().frame;
  }

  last_deadline_end_us_ = max_us;
  const bool cadence = cadence_estimator_.has_cadence();

  int cadence_frame = -1;
  if (cadence) {
    const QueuedVideoFrame& front = queue_.front();
    // The front keeps its turn until its ideal count is used up. With ideal counts of 1, 0, 1 and
    // the front shown once, the frame at index 2 is next.
    if (front.render_count < front.ideal_render_count) {
      cadence_frame = 0;
    } else {
      for (size_t i = 1; i < queue_.size(); ++i) {
        if (queue_[i].ideal_render_count > 0) {
          cadence_frame = static_cast<int>(i);
          break;
        }
      }
    }
  }

  int selected = -1;
  if (cadence_frame >= 0 && DriftOf(static_cast<size_t>(cadence_frame), min_us) <= max_acceptable_drift_us_) {
    selected = cadence_frame;
  }
  if (selected < 0) {
    int best, second;
    PickFrameByCoverage(min_us, max_us, &best, &second);
    int taken = best;
    // Getting here with a cadence frame means it drifted too far, so if coverage picks it again,
    // the runner-up is taken when it is no further off.
    if (cadence_frame >= 0 && cadence_frame == best && second >= 0 &&
        DriftOf(static_cast<size_t>(second), min_us) <= DriftOf(static_cast<size_t>(cadence_frame), min_us)) {
      taken = second;
    }
    if (taken >= 0 && DriftOf(static_cast<size_t>(taken), min_us) <= max_acceptable_drift_us_) selected = taken;
  }
  if (selected < 0) {
    int64_t best_drift = kMax;
    for (size_t i = 0; i < queue_.size(); ++i) {
      const int64_t drift = DriftOf(i, min_us);
      // Ties go to the later frame. As the queue is not empty, this loop always leaves a valid
      // index.
      if (drift <= best_drift) {
        best_drift = drift;
        selected = static_cast<int>(i);
      }
    }
  }

  glitch_ = DriftOf(static_cast<size_t>(selected), min_us) > max_acceptable_drift_us_;
  if (cadence) {
    const QueuedVideoFrame& front = queue_.front();
    // Leaving the front before its count is used up, or holding it beyond that, breaks the pattern
    // even when the drift is acceptable.
    if (selected != 0 && front.render_count < front.ideal_render_count) glitch_ = true;
    if (selected == 0 && front.render_count >= front.ideal_render_count) glitch_ = true;
  }
  const int chosen = selected;

  size_t remove = static_cast<size_t>(selected);
  if (remove > 0 && dropped) {
    for (size_t i = 0; i < static_cast<size_t>(selected); ++i) {
      const QueuedVideoFrame& entry = queue_[i];
      // Equal counts mean the frame was never really shown. One the cadence gives no renders is
      // skipped on purpose and is not a drop. With dropping disabled, the first unshown frame
      // replaces the choice.
      if (entry.render_count != entry.drop_count) continue;
      if (cadence && entry.ideal_render_count == 0) continue;
      if (frame_dropping_disabled_) {
        remove = i;
        break;
      }
      ++*dropped;
      glitch_ = true;
    }
  }
  cadence_frame_counter_ += remove;
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(remove));
  if (remove > 0) first_frame_ = false;

  ++queue_.front().render_count;

  // The pattern was not followed, so it restarts at the frame now in front. This has to come after
  // the erase, as the new values go by queue index.
  if (cadence_frame >= 0 && chosen != cadence_frame) {
    cadence_frame_counter_ = 0;
    UpdateIdealRenderCounts();
  }
  UpdateEffectiveFrameCount();
  return queue_.front().frame;
}

// Removes outdated frames without rendering and returns how many were never shown. The deadline
// only moves forward. At least one frame is kept, even if none is usable, so there is still
// something to paint or repeat.
uint64_t VideoFrameSelector::ExpireFrames(int64_t deadline_us) {
  if (deadline_us > last_deadline_end_us_) last_deadline_end_us_ = deadline_us;
  if (queue_.empty()) return 0;
  RefreshFrameTimes();
  UpdateEffectiveFrameCount();
  if (queue_.size() == 1) return 0;
  const int first = FindFirstUsableFrame();
  const size_t n = first < 0 ? queue_.size() - 1 : static_cast<size_t>(first);
  if (n == 0) return 0;
  const bool cadence = cadence_estimator_.has_cadence();
  uint64_t never_shown = 0;
  for (size_t i = 0; i < n; ++i) {
    const QueuedVideoFrame& entry = queue_[i];
    if (entry.render_count == entry.drop_count && (entry.ideal_render_count > 0 || !cadence)) ++never_shown;
  }
  cadence_frame_counter_ += n;
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return never_shown;
}

uint64_t VideoFrameSelector::QueuedFrameBytes() const {
  uint64_t bytes = 0;
  for (const QueuedVideoFrame& entry : queue_) {
    bytes += VideoFrameAllocationSize(entry.frame->format(), entry.frame->coded_size());
  }
  return bytes;
}

}  // namespace media
