/*
 * Compares the timestamp of each encoded buffer with the time reached by the decoded frames
 * counted so far, and logs growing gaps. The frame counter starts at the first decoded output;
 * until then each encoded buffer just replaces the base timestamp. The first comparisons shift the
 * counter's base until the drift is under a millisecond, and from then on the base stays and
 * drifts are only reported. Checking ends for good when settling uses up its tries or a time is
 * infinite.
 */
#include "media/playback/decoded_audio_timestamp_checker.h"

#include <cstdlib>
#include <limits>

namespace media {

namespace {
// 64 characters.
constexpr char kLastGapWarningNote[] =
    "Further audio timestamp gap warnings of this stream are hidden. ";
// 60 characters.
constexpr char kSettlingFailedMessage[] =
    "Audio timestamps did not settle; timestamp checks have ended";
static_assert(sizeof(kLastGapWarningNote) - 1 == 64);
static_assert(sizeof(kSettlingFailedMessage) - 1 == 60);
}  // namespace

DecodedAudioTimestampChecker::DecodedAudioTimestampChecker(const AudioStreamConfig& config,
                                                           MediaEventLog* media_log)
    : has_codec_delay_(config.codec_delay() > 0),
      media_log_(media_log),
      unstable_tries_(kAudioTimestampCheckLimits.unstable_tries),
      unstable_try_limit_(kAudioTimestampCheckLimits.unstable_try_limit),
      drift_warning_threshold_ms_(kAudioTimestampCheckLimits.drift_warning_threshold_ms),
      gap_warnings_(kAudioTimestampCheckLimits.gap_warnings) {}

void DecodedAudioTimestampChecker::RecordDecodedAudioOutput(const DecodedAudioBuffer& buffer) {
  if (!output_counter_) {
    output_counter_ = std::make_unique<AudioTimestampCounter>(buffer.sample_rate());
    output_counter_->SetBase(audio_base_timestamp_);
  }
  output_counter_->AddFrames(buffer.frame_count());
}

void DecodedAudioTimestampChecker::CheckEncodedAudioTimestamp(const EncodedMediaBuffer& buffer) {
  if (buffer.end_of_stream()) return;
  if (audio_base_timestamp_.is_no_time() && !has_codec_delay_ &&
      buffer.discard_padding().front.is_zero() && buffer.discard_padding().back.is_zero()) {
    // With no codec delay and no discard padding there is no constant offset to absorb, so the
    // first mismatch ends the checks: it raises the tries to 1, above a limit of 0, and gave_up()
    // turns true.
    unstable_try_limit_ = 0;
  }
  if (gave_up()) return;
  if (!output_counter_) {
    audio_base_timestamp_ = buffer.timestamp();
    return;
  }

  // Infinite times carry no gap information: the checking ends rather than compare them.
  MediaTime expected = output_counter_->GetTimestamp();
  MediaTime timestamp = buffer.timestamp();
  if (expected.is_infinite() || timestamp.is_infinite() || output_counter_->base().is_infinite()) {
    gave_up_ = true;
    return;
  }
  MediaTime drift =
      MediaTime::Microseconds(SaturatedSub(timestamp.InMicroseconds(), expected.InMicroseconds()));
  if (drift.is_infinite()) {
    gave_up_ = true;
    return;
  }

  if (reached_stable_state_) {
    // The division cuts toward zero, so 1999 microseconds count as 1 ms and a drift under 1 ms
    // never passes the starting threshold of 0.
    int64_t drift_ms = drift.InMicroseconds() / 1000;
    uint64_t magnitude = static_cast<uint64_t>(drift_ms < 0 ? -drift_ms : drift_ms);
    if (magnitude > drift_warning_threshold_ms_) {
      if (gap_warnings_ < kMaxAudioGapWarnings) {
        ++gap_warnings_;
        MEDIA_LOG(kWarning, media_log_)
            << (gap_warnings_ == kMaxAudioGapWarnings ? kLastGapWarningNote : "")
            << "Audio timestamp gap: buffer timestamp " << timestamp << ", expected " << expected
            << ", drift " << drift << ".";
      }
      // Raised even when no warning is left to log. After a drift of 40 ms another 40 ms stays
      // silent, while 45 ms passes.
      drift_warning_threshold_ms_ = static_cast<uint32_t>(magnitude);
    }
    return;
  }

  if (drift.InMicroseconds() >= -999 && drift.InMicroseconds() <= 999) {
    reached_stable_state_ = true;
    return;
  }
  int64_t frames = output_counter_->frame_count();
  MediaTime base = output_counter_->base();
  MediaTime shifted =
      MediaTime::Microseconds(SaturatedAdd(base.InMicroseconds(), drift.InMicroseconds()));
  if (shifted.is_infinite()) {
    gave_up_ = true;
    return;
  }
  // The frames counted so far go back onto the shifted base. With base 0, expected 1000000 and a
  // buffer at 1020000, the base becomes 20000 and the same count now gives the buffer's time.
  output_counter_->SetBase(shifted);
  output_counter_->AddFrames(frames);
  int32_t before = unstable_tries_++;
  // With a limit of 5, the sixth mismatch finds 5 here, logs once and leaves 6 tries, so gave_up()
  // stops later calls.
  if (before >= unstable_try_limit_) MEDIA_LOG(kWarning, media_log_) << kSettlingFailedMessage;
}

}  // namespace media
