// Timestamps for decoded audio by frame counting, and the trimming of decoder output by the
// container's discard amounts, codec delay and preroll.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_DISCARD_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_DISCARD_H_

#include <cstdint>

#include "media/audio/decoded_audio_buffer.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_time.h"

namespace media {

// Advances by the exact duration of every frame, so that rounding never accumulates.
class AudioTimestampCounter {
 public:
  explicit AudioTimestampCounter(int sample_rate);

  void SetBase(MediaTime base);
  MediaTime base() const { return base_; }
  void AddFrames(int64_t frames) { frames_ = SaturatedAdd(frames_, frames); }
  int64_t frame_count() const { return frames_; }
  // base + frames x frame duration, saturating. Meaningless before a base is set.
  MediaTime GetTimestamp() const;
  // The duration of `frames` more frames from the current position.
  MediaTime GetFramesDuration(int64_t frames) const;

 private:
  MediaTime TimestampAt(int64_t frames) const;

  double frame_duration_us_;
  MediaTime base_ = MediaTime::NoTime();
  int64_t frames_ = 0;
};

// Duration in seconds times the rate, rounded half away from zero.
int64_t DurationToFrameCount(MediaTime duration, int sample_rate);

// What an encoded buffer says about the time of its decoded output.
struct EncodedTimeInfo {
  MediaTime timestamp;
  MediaTime duration;
  DiscardPadding discard;

  static EncodedTimeInfo FromBuffer(const EncodedMediaBuffer& buffer) {
    return {buffer.timestamp(), buffer.duration(), buffer.discard_padding()};
  }
};

class AudioDiscardState {
 public:
  AudioDiscardState(int sample_rate, int64_t decoder_delay, bool delayed_discard);

  // After a seek: the frames to drop from the new start; the timestamp base is set again by the next
  // encoded buffer.
  void Reset(int64_t frames_to_discard);

  // Trims `decoded` (which may be null when the decoder gave nothing for this input) and stamps it.
  // Returns true when the trimmed buffer is to be played.
  bool Apply(const EncodedTimeInfo& info, DecodedAudioBuffer* decoded);

  const AudioTimestampCounter& counter() const { return counter_; }
  uint64_t frames_to_discard() const { return frames_to_discard_; }
  MediaTime last_input_timestamp() const { return last_input_timestamp_; }

 private:
  // Microseconds to frames at this rate: (us / 1e6 x rate + 0.5) truncated, taken as unsigned.
  uint64_t TimeToFrames(MediaTime time) const;

  int sample_rate_;
  int64_t decoder_delay_;
  AudioTimestampCounter counter_;
  uint64_t frames_to_discard_ = 0;
  MediaTime last_input_timestamp_ = MediaTime::NoTime();
  bool delayed_discard_;
  DiscardPadding delayed_padding_;
  int64_t delayed_end_discard_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_DISCARD_H_
