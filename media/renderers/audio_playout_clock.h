// Which media time is being heard while audio is written to an output device at varying playback
// rates. Each device callback reports the frames written, the frames the device asked for, the
// frames still queued in the device and the rate the written frames were stretched to; the clock
// then answers the media time now heard (front), the media time of the last written frame (back)
// and how long until a given media time is heard.
//
// Written but unheard audio is kept as runs of {frames, rate}; rate 0 marks silence (the device's
// delay ahead of the first write and frames that were requested but not written). Runs merge at
// the back whenever the rate repeats, so the queue stays as short as the number of rate changes
// inside the device buffer. The two timestamps are doubles, carrying fractions of a microsecond
// from one write to the next.
#ifndef BRONTILE_MEDIA_RENDERERS_AUDIO_PLAYOUT_CLOCK_H_
#define BRONTILE_MEDIA_RENDERERS_AUDIO_PLAYOUT_CLOCK_H_

#include <cstdint>
#include <deque>

#include "media/base/media_time.h"

namespace media {

// Infinite gives +infinity, no time −infinity, every other value its nearest double.
double MediaTimeToDoubleUs(MediaTime time);
// Rounds half away from zero and saturates; NaN gives 0.
MediaTime DoubleUsToMediaTime(double us);

class AudioPlayoutClock {
 public:
  struct Run {
    int64_t frames = 0;
    double rate = 0.0;  // 0: silence
  };

  AudioPlayoutClock(MediaTime start_timestamp, int sample_rate);
  AudioPlayoutClock(const AudioPlayoutClock&) = delete;
  AudioPlayoutClock& operator=(const AudioPlayoutClock&) = delete;

  void RecordWrittenAudio(int32_t frames_written, int32_t frames_requested, int32_t delay_frames,
                          double playback_rate);
  // Microseconds from now until `timestamp` is heard; meant for timestamps between the front and
  // the back timestamp.
  MediaTime TimeUntilHeard(MediaTime timestamp) const;

  MediaTime front_timestamp() const { return DoubleUsToMediaTime(front_us_); }
  MediaTime back_timestamp() const { return DoubleUsToMediaTime(back_us_); }
  MediaTime start_timestamp() const { return start_; }
  int64_t total_buffered_frames() const { return total_frames_; }
  const std::deque<Run>& runs() const { return runs_; }
  double microseconds_per_frame() const { return us_per_frame_; }

 private:
  void PopPlayedAudio(int64_t frames);

  MediaTime start_;
  double us_per_frame_;
  std::deque<Run> runs_;
  int64_t total_frames_ = 0;
  double front_us_;
  double back_us_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_AUDIO_PLAYOUT_CLOCK_H_
