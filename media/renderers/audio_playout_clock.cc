/*
 * Follows audio from the moment it is written until it has played. A write first works out how
 * much old audio has left the device, appends the new frames and any silence as runs, pops the
 * played frames, and then derives the front time from the back time less the media still queued.
 * Queries walk the same runs, so their answers hold as of the last write.
 */
#include "media/renderers/audio_playout_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"

namespace media {

double MediaTimeToDoubleUs(MediaTime time) {
  if (time.is_positive_infinite()) return std::numeric_limits<double>::infinity();
  if (time.is_no_time()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(time.InMicroseconds());
}

MediaTime DoubleUsToMediaTime(double us) {
  // std::round rounds halves away from zero; the conversion then saturates (NaN gives 0).
  return MediaTime::Microseconds(SaturatedDoubleToInt64(std::round(us)));
}

AudioPlayoutClock::AudioPlayoutClock(MediaTime start_timestamp, int sample_rate)
    : start_(start_timestamp),
      us_per_frame_(1000000.0 / static_cast<double>(sample_rate)),
      front_us_(MediaTimeToDoubleUs(start_timestamp)),
      back_us_(front_us_) {
  CHECK_GT(sample_rate, 0);
}

void AudioPlayoutClock::RecordWrittenAudio(int32_t frames_written, int32_t frames_requested,
                                           int32_t delay_frames, double playback_rate) {
  // The device's latency before the first write is silence ahead of the first written frame.
  if (front_us_ == MediaTimeToDoubleUs(start_) && delay_frames != 0 && runs_.empty()) {
    total_frames_ += delay_frames;
    runs_.push_back({delay_frames, 0.0});
  }

  // Taken before the new frames are counted, because the delay is compared with earlier audio
  // alone: with 150 frames buffered and a delay of 120, 30 have played.
  const int64_t frames_played = std::max<int64_t>(0, total_frames_ - delay_frames);

  if (frames_written != 0) {
    total_frames_ += frames_written;
    if (!runs_.empty() && runs_.back().rate == playback_rate) {
      runs_.back().frames += frames_written;
    } else {
      runs_.push_back({frames_written, playback_rate});
    }
  }

  // Computed in 64 bits: the 32-bit difference of two 32-bit counts may not fit.
  const int64_t silence = static_cast<int64_t>(frames_requested) - frames_written;
  if (silence != 0) {
    total_frames_ += silence;
    if (!runs_.empty() && runs_.back().rate == 0.0) {
      runs_.back().frames += silence;
    } else {
      runs_.push_back({silence, 0.0});
    }
  }

  PopPlayedAudio(frames_played);

  back_us_ += static_cast<double>(frames_written) * playback_rate * us_per_frame_;

  double queued_media = 0.0;
  for (const Run& run : runs_) queued_media += static_cast<double>(run.frames) * run.rate;
  queued_media *= us_per_frame_;
  // The maximum keeps rounding in the two sums from moving the front backwards.
  const double front = std::max(front_us_, back_us_ - queued_media);
  if (!std::isnan(front)) front_us_ = front;
}

// Takes frames off the oldest runs and splits one that is partly played: popping 70 from 20 silent
// frames and 200 at rate 1 leaves 150 at rate 1.
void AudioPlayoutClock::PopPlayedAudio(int64_t frames) {
  total_frames_ -= frames;
  while (frames > 0 && !runs_.empty()) {
    const int64_t n = std::min(frames, runs_.front().frames);
    runs_.front().frames -= n;
    if (runs_.front().frames == 0) runs_.pop_front();
    frames -= n;
  }
}

MediaTime AudioPlayoutClock::TimeUntilHeard(MediaTime timestamp) const {
  const double target = MediaTimeToDoubleUs(timestamp);
  // Rounded the way front_timestamp() rounds, so asking for that very time counts just the silence
  // ahead of it.
  double media = MediaTimeToDoubleUs(DoubleUsToMediaTime(front_us_));
  int64_t frames_until = 0;
  for (const Run& run : runs_) {
    if (run.rate == 0.0) {
      frames_until += run.frames;
      continue;
    }
    const double delta = static_cast<double>(run.frames) * run.rate * us_per_frame_;
    const double end = media + delta;
    if (target <= end) {
      // The target lies in this run, so a share of its frames is added. At 1000 us per frame, with
      // 20 silent frames and then 100 at rate 2, a target 100000 us past the front gives 20 + 50 =
      // 70 frames, or 70000 us. A target beyond the last run gets the length of the whole queue.
      frames_until = SaturatedDoubleToInt64(static_cast<double>(frames_until) +
                                            (target - media) * static_cast<double>(run.frames) /
                                                delta);
      break;
    }
    media = end;
    frames_until += run.frames;
  }
  return DoubleUsToMediaTime(static_cast<double>(frames_until) * us_per_frame_);
}

}  // namespace media
