// Watches an audio decoding stream for timestamp gaps: compares the timestamp of every encoded
// buffer with the one implied by the decoded audio produced so far. A short settling phase absorbs a
// constant offset; once stable, each drift beyond the largest seen so far is logged, at most ten
// times. It changes no data.
#ifndef BRONTILE_MEDIA_PLAYBACK_DECODED_AUDIO_TIMESTAMP_CHECKER_H_
#define BRONTILE_MEDIA_PLAYBACK_DECODED_AUDIO_TIMESTAMP_CHECKER_H_

#include <cstdint>
#include <memory>

#include "media/audio/audio_discard.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/audio_stream_config.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"

namespace media {

// The starting values of the settling and warning counters.
struct AudioTimestampCheckLimits {
  int32_t unstable_tries = 0;
  int32_t unstable_try_limit = 5;
  uint32_t drift_warning_threshold_ms = 0;
  int32_t gap_warnings = 0;
};
inline constexpr AudioTimestampCheckLimits kAudioTimestampCheckLimits{};
inline constexpr int32_t kMaxAudioGapWarnings = 10;

class DecodedAudioTimestampChecker {
 public:
  DecodedAudioTimestampChecker(const AudioStreamConfig& config, MediaEventLog* media_log);

  // Every encoded buffer, before it is decoded.
  void CheckEncodedAudioTimestamp(const EncodedMediaBuffer& buffer);
  // Every decoded buffer.
  void RecordDecodedAudioOutput(const DecodedAudioBuffer& buffer);

  bool reached_stable_state() const { return reached_stable_state_; }
  // Settling failed, or an infinite time made the comparison meaningless.
  bool gave_up() const { return gave_up_ || unstable_tries_ > unstable_try_limit_; }
  int32_t unstable_tries() const { return unstable_tries_; }
  int32_t unstable_try_limit() const { return unstable_try_limit_; }
  uint32_t drift_warning_threshold_ms() const { return drift_warning_threshold_ms_; }
  int32_t gap_warnings() const { return gap_warnings_; }
  MediaTime audio_base_timestamp() const { return audio_base_timestamp_; }

 private:
  bool has_codec_delay_;
  MediaEventLog* media_log_;
  std::unique_ptr<AudioTimestampCounter> output_counter_;
  MediaTime audio_base_timestamp_ = MediaTime::NoTime();
  bool reached_stable_state_ = false;
  int32_t unstable_tries_;
  int32_t unstable_try_limit_;
  uint32_t drift_warning_threshold_ms_;
  int32_t gap_warnings_;
  bool gave_up_ = false;
};

inline std::unique_ptr<DecodedAudioTimestampChecker> InitDecodedAudioTimestampChecker(
    const AudioStreamConfig& config, MediaEventLog* media_log) {
  return std::make_unique<DecodedAudioTimestampChecker>(config, media_log);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_DECODED_AUDIO_TIMESTAMP_CHECKER_H_
