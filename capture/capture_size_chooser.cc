/*
 * Chooses the size to capture at and decides which finished frames are delivered. A source size is
 * bounded by the minimum and maximum and turned into a ladder of sizes; UpdateTargetArea on the
 * tracker passes a wanted area to the chooser, UpdateCaptureSize then picks a rung, and
 * CommitCaptureSizeAndReset adopts it. The tracker does not call UpdateCaptureSize itself, so a
 * new target has no effect until the caller does. Separately, BeginCapture numbers a frame and
 * stores its time, and CompleteCapture looks that time up again by number.
 */
#include "capture/capture_size_chooser.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "base/logging.h"

namespace capture {
namespace {

// Clamps instead of truncating, so an oversized 64-bit result becomes the largest 32-bit side
// rather than a wrapped one.
int32_t ToSide(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

// The largest size of `size`'s aspect ratio that fits inside `bound`.
FrameSize FitInside(FrameSize size, FrameSize bound) {
  // Cross-multiplying compares the aspect ratios without rounding. 1920x1080 in 1280x1280 is
  // limited by width and gives 1280x720. Division rounds down, so the result stays within the
  // bound; `size` must have non-zero sides, which BoundedBaseSize checks first.
  if (int64_t{size.width} * bound.height >= int64_t{size.height} * bound.width)
    return {bound.width, ToSide(int64_t{size.height} * bound.width / size.width)};
  return {ToSide(int64_t{size.width} * bound.height / size.height), bound.height};
}

// The smallest size of `size`'s aspect ratio that covers `bound`.
FrameSize Cover(FrameSize size, FrameSize bound) {
  // Rounds up so that the result is never short of the bound: 3x2 covering 100x50 needs a height
  // of 200/3, which becomes 67.
  auto ceil_div = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
  if (int64_t{size.width} * bound.height <= int64_t{size.height} * bound.width)
    return {bound.width, ToSide(ceil_div(int64_t{size.height} * bound.width, size.width))};
  return {ToSide(ceil_div(int64_t{size.width} * bound.height, size.height)), bound.height};
}

}  // namespace

std::string FrameSizeText(const FrameSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

CaptureSizeChooser::CaptureSizeChooser(FrameSize min_size, FrameSize max_size, bool fit_to_max)
    : min_size_(min_size), max_size_(max_size), fit_to_max_(fit_to_max) {}

// Rebuilds the ladder only; the capture size stays as it was until UpdateCaptureSize runs.
void CaptureSizeChooser::SetSourceSize(FrameSize size) {
  source_size_ = size;
  RecomputeSnappedSizes();
}

FrameSize CaptureSizeChooser::BoundedBaseSize() const {
  FrameSize size = (source_size_.width != 0 && source_size_.height != 0) ? source_size_ : capture_size_;
  if (size.IsEmpty() || max_size_.IsEmpty())
    return {};
  // Scales small sources up as well as large ones down, so one side meets the maximum.
  if (fit_to_max_)
    size = FitInside(size, max_size_);
  if (size.width > max_size_.width || size.height > max_size_.height) {
    size = FitInside(size, max_size_);
    // The minimum wins over the aspect ratio here. With bounds of 320x180 and 1280x720, a 4000x400
    // source shrinks to 1280x128 and is then raised to 1280x180.
    size.width = std::max(size.width, min_size_.width);
    size.height = std::max(size.height, min_size_.height);
  } else if (size.width < min_size_.width || size.height < min_size_.height) {
    size = Cover(size, min_size_);
    // Covering the minimum can overshoot the maximum: with the same bounds, 1000x100 grows to
    // 1800x180 and is cut to 1280x180.
    size.width = std::min(size.width, max_size_.width);
    size.height = std::min(size.height, max_size_.height);
  }
  return size;
}

void CaptureSizeChooser::RecomputeSnappedSizes() {
  snapped_sizes_.clear();
  const FrameSize largest = BoundedBaseSize();
  // The areas are 64-bit: a 32-bit (last_area - a) * 100 overflows above about 21 megapixels. A
  // zero area is no rung, and nothing is divided by it.
  int64_t last_area = largest.area();
  if (last_area <= 0)
    return;
  snapped_sizes_.push_back(largest);
  for (int64_t h = int64_t{largest.height} - kSnappedHeightStep; h >= min_size_.height;
       h -= kSnappedHeightStep) {
    // Derived from the largest rung each time, so rounding does not build up from rung to rung.
    const int64_t w = int64_t{largest.width} * h / largest.height;
    if (w < min_size_.width)
      break;
    const int64_t a = w * h;
    // With a minimum of zero the loop could reach an empty size; stopping keeps `last_area`
    // positive for the division below.
    if (a <= 0)
      break;
    // Compares with the last kept rung, not the last one tried. From 2560x1440, 2400x1350 is only
    // 12% smaller and is dropped, then 2240x1260 is 23% smaller than 2560x1440 and is kept.
    if ((last_area - a) * 100 / last_area >= kMinAreaStepPercent) {
      snapped_sizes_.push_back({ToSide(w), ToSide(h)});
      last_area = a;
    }
  }
  // Built from the largest down, but UpdateCaptureSize relies on ascending order for its ties and
  // for finding the largest rung at the back.
  std::reverse(snapped_sizes_.begin(), snapped_sizes_.end());
  if (verbose_level_ >= 1) {
    std::ostringstream line;
    line << "Capture size ladder:";
    for (size_t i = 0; i < snapped_sizes_.size(); ++i)
      line << (i == 0 ? " " : ", ") << FrameSizeText(snapped_sizes_[i]);
    LOG(INFO) << line.str();
  }
}

void CaptureSizeChooser::UpdateCaptureSize() {
  if (snapped_sizes_.empty())
    return;
  const FrameSize old_size = capture_size_;
  const FrameSize* nearest = &snapped_sizes_.front();
  int64_t nearest_distance = std::numeric_limits<int64_t>::max();
  for (const FrameSize& rung : snapped_sizes_) {
    const int64_t distance = rung.area() > target_area_ ? rung.area() - target_area_ : target_area_ - rung.area();
    // The strict comparison leaves a tie with the earlier, smaller rung. For a target of 300000,
    // 640x360 is 69600 away and 800x450 is 60000 away, so the latter wins.
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = &rung;
    }
  }
  capture_size_ = *nearest;
  if (verbose_level_ >= 1 && !(capture_size_ == old_size)) {
    const double percent = capture_size_.height * 100.0 / snapped_sizes_.back().height;
    LOG(INFO) << "Capture size changed from " << FrameSizeText(old_size) << " to "
              << FrameSizeText(capture_size_) << " (" << percent << "% of the largest height)";
  }
}

// Current and previous values and times are made equal, so no change from before the reset remains
// visible.
void FeedbackSignal::Reset(double new_value, base::TimeTicks t) {
  value = new_value;
  previous_value = new_value;
  reset_time = t;
  update_time = t;
  previous_update_time = t;
}

CaptureFrameTracker::CaptureFrameTracker(FrameSize min_size, FrameSize max_size, bool fit_to_max)
    : chooser_(min_size, max_size, fit_to_max) {}

void CaptureFrameTracker::set_verbose_level(int level) {
  verbose_level_ = level;
  chooser_.set_verbose_level(level);
}

void CaptureFrameTracker::set_area_analyses(AreaAnalysis first, AreaAnalysis second) {
  first_analysis_ = std::move(first);
  second_analysis_ = std::move(second);
}

int32_t CaptureFrameTracker::BeginCapture(base::TimeTicks timestamp) {
  const int32_t frame_number = next_frame_number_;
  // Frame numbers wrap only after 2^31 frames; keep them non-negative.
  next_frame_number_ = next_frame_number_ == std::numeric_limits<int32_t>::max() ? 0 : next_frame_number_ + 1;
  ++frames_pending_;
  // Frames 16 apart share a slot, so frame 19 overwrites the time of frame 3.
  timestamps_[frame_number % kTimestampRingSize] = timestamp;
  return frame_number;
}

bool CaptureFrameTracker::CompleteCapture(int32_t frame_number, bool capture_succeeded,
                                          base::TimeTicks* timestamp) {
  // Counted down before any check, because refused and failed frames are no longer pending either.
  // Each BeginCapture therefore needs exactly one matching call.
  --frames_pending_;
  if (frame_number < last_delivered_frame_) {
    if (capture_succeeded) {
      LOG(WARNING) << "Captured frame " << frame_number << " arrived after frame " << last_delivered_frame_
                   << " and is dropped";
    }
    return false;
  }
  // The ring still holds the frame's start time only while fewer than 16 frames began after it.
  if (frame_number < 0 || frame_number >= next_frame_number_ ||
      next_frame_number_ - frame_number > kTimestampRingSize) {
    // With 20 as the next number, frame 4 still passes (20 - 4 = 16), but frame 3 ends up here
    // because its slot now holds frame 19. Numbers that are negative or not yet handed out do too.
    LOG(WARNING) << "Captured frame " << frame_number << " is older than the kept frame history";
    return false;
  }
  if (!capture_succeeded) {
    if (verbose_level_ >= 2)
      LOG(INFO) << "Capture of frame " << frame_number << " failed";
    return false;
  }
  last_delivered_frame_ = frame_number;
  *timestamp = timestamps_[frame_number % kTimestampRingSize];
  if (verbose_level_ >= 3 && frame_number > 0) {
    const int64_t d =
        (*timestamp - timestamps_[(frame_number - 1) % kTimestampRingSize]).InMicroseconds();
    std::ostringstream line;
    line << "Frame " << frame_number << " interval " << d << " us";
    if (content_period_) {
      line << ", content period " << content_period_->InMicroseconds() << " us";
    } else {
      // Without a known content period the interval is compared with fixed durations; 50000 us is
      // logged as 25% from 40000.
      for (int64_t duration : {41666, 40000, 33333})
        line << ", " << (static_cast<double>(d - duration) / duration * 100.0) << "% from " << duration;
    }
    LOG(INFO) << line.str();
  }
  return true;
}

void CaptureFrameTracker::CommitCaptureSizeAndReset(base::TimeTicks last_frame_time) {
  committed_capture_size_ = chooser_.capture_size();
  if (verbose_level_ >= 2)
    LOG(INFO) << "Committed capture size " << FrameSizeText(committed_capture_size_);
  const int64_t t = last_frame_time.ToInternalValue();
  // The signals start one internal tick after the last frame, which puts that frame before the
  // reset. The largest value is kept as it is, since adding 1 would overflow.
  const base::TimeTicks start =
      base::TimeTicks::FromInternalValue(t == std::numeric_limits<int64_t>::max() ? t : t + 1);
  ratio_signal_.Reset(1.0, start);
  area_signal_.Reset(static_cast<double>(committed_capture_size_.area()), start);
}

// The first analysis takes precedence, the second is asked only if the first is unset or has no
// opinion, and the committed size is the fallback. Only a result from the first is reported to the
// log callback.
void CaptureFrameTracker::UpdateTargetArea(base::TimeTicks t) {
  if (first_analysis_) {
    const int64_t area = first_analysis_(t);
    if (area > 0) {
      chooser_.SetTargetArea(area);
      if (log_callback_) {
        char text[160];
        std::snprintf(text, sizeof(text), "Target area from the frame feedback: ratio %f, area %f, committed %s",
                      ratio_signal_.value, area_signal_.value, FrameSizeText(committed_capture_size_).c_str());
        log_callback_(text);
      }
      return;
    }
  }
  if (second_analysis_) {
    const int64_t area = second_analysis_(t);
    if (area > 0) {
      chooser_.SetTargetArea(area);
      return;
    }
  }
  // Before any commit this area is 0, which makes UpdateCaptureSize pick the smallest rung.
  chooser_.SetTargetArea(committed_capture_size_.area());
}

}  // namespace capture
