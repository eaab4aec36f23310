/*
 * Stamps decoded audio from a running frame count and cuts out the frames that must not be heard.
 * Apply trims in a fixed order (start of stream, delayed end, front, back) and advances the
 * counter by what is left. Amounts that reach past the current output are kept as state for the
 * next one, so Apply has to see the inputs in decode order.
 */
#include "media/audio/audio_discard.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace media {

AudioTimestampCounter::AudioTimestampCounter(int sample_rate)
    : frame_duration_us_(1000000.0 / sample_rate) {
  CHECK_GT(sample_rate, 0);
}

void AudioTimestampCounter::SetBase(MediaTime base) {
  base_ = base;
  frames_ = 0;
}

MediaTime AudioTimestampCounter::TimestampAt(int64_t frames) const {
  const int64_t offset =
      SaturatedDoubleToInt64(static_cast<double>(frames) * frame_duration_us_);
  // Raw saturation: with no base set the answer is meaningless but never stops the process.
  return MediaTime::Microseconds(SaturatedAdd(base_.InMicroseconds(), offset));
}

MediaTime AudioTimestampCounter::GetTimestamp() const { return TimestampAt(frames_); }

MediaTime AudioTimestampCounter::GetFramesDuration(int64_t frames) const {
  const MediaTime current = TimestampAt(frames_);
  const MediaTime next = TimestampAt(SaturatedAdd(frames_, frames));
  // An infinite position has no finite distance to measure: equal ends give a default MediaTime,
  // others the opposite infinity.
  if (current.is_infinite()) return next == current ? MediaTime() : -current;
  return MediaTime::Microseconds(SaturatedSub(next.InMicroseconds(), current.InMicroseconds()));
}

int64_t DurationToFrameCount(MediaTime duration, int sample_rate) {
  return SaturatedDoubleToInt64(std::round(duration.InSecondsF() * sample_rate));
}

AudioDiscardState::AudioDiscardState(int sample_rate, int64_t decoder_delay, bool delayed_discard)
    : sample_rate_(sample_rate),
      decoder_delay_(decoder_delay),
      counter_(sample_rate),
      delayed_discard_(delayed_discard) {
  CHECK_GE(decoder_delay, 0);
}

void AudioDiscardState::Reset(int64_t frames_to_discard) {
  frames_to_discard_ = static_cast<uint64_t>(std::max<int64_t>(frames_to_discard, 0));
  last_input_timestamp_ = MediaTime::NoTime();
  counter_.SetBase(MediaTime::NoTime());
  delayed_padding_ = {};
}

uint64_t AudioDiscardState::TimeToFrames(MediaTime time) const {
  // Example: 6500 us at 48000 Hz is 312.5 after the addition and truncates to 312. The checks
  // below keep NaN, negative and too large values from the cast, where they would be undefined.
  const double frames = time.InSecondsF() * sample_rate_ + 0.5;
  if (std::isnan(frames) || frames <= 0) return 0;
  if (frames >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(frames);
}

bool AudioDiscardState::Apply(const EncodedTimeInfo& info, DecodedAudioBuffer* decoded) {
  last_input_timestamp_ = info.timestamp;
  if (counter_.base().is_no_time()) counter_.SetBase(std::max(MediaTime(), info.timestamp));

  if (!decoded) {
    if (delayed_discard_) delayed_padding_ = info.discard;
    return false;
  }

  const int64_t initial = decoded->frame_count();
  DiscardPadding padding = info.discard;
  // The decoder is one input behind here: this output takes the padding saved from the previous
  // input, and this input's padding waits for the next output.
  if (delayed_discard_) std::swap(padding, delayed_padding_);

  // Frames still to drop from the start of the stream (codec delay, preroll after a seek).
  if (frames_to_discard_ > 0) {
    const auto frames = static_cast<uint64_t>(decoded->frame_count());
    const uint64_t n = std::min(frames_to_discard_, frames);
    // With 1500 frames to drop and outputs of 1024, the first output goes entirely and the second
    // loses 476. A dropped output does not advance the counter.
    frames_to_discard_ -= n;
    if (n == frames) return false;
    decoded->TrimStart(static_cast<int>(n));
  }

  // The part of an earlier back discard that lies at the decoder-delay position of this output.
  if (delayed_end_discard_ > 0) {
    const int64_t count = decoded->frame_count();
    const int64_t end = std::clamp<int64_t>(decoder_delay_, 0, count);
    const int64_t start = std::clamp<int64_t>(decoder_delay_ - delayed_end_discard_, 0, end);
    decoded->TrimRange(static_cast<int>(start), static_cast<int>(end));
    delayed_end_discard_ = 0;
  }

  if (padding.front.is_positive()) {
    const int64_t frames = decoded->frame_count();
    uint64_t wanted;
    if (padding.front.is_positive_infinite() && decoder_delay_ == 0) {
      wanted = static_cast<uint64_t>(frames);
    } else if (padding.front.is_positive_infinite()) {
      wanted = TimeToFrames(info.duration);
    } else {
      wanted = TimeToFrames(padding.front);
    }
    // The input's first frame sits decoder_delay_ frames into the output, less what was already
    // cut. With a delay of 312 and 100 of 1024 frames gone, start is 212; a wanted 1000 then cuts
    // the remaining 712 and leaves 288 for the next outputs.
    const int64_t start = decoder_delay_ == 0 ? 0 : decoder_delay_ - (initial - frames);
    // More frames already trimmed than the decoder delay: the amounts no longer fit this buffer.
    if (start < 0) return false;
    if (start >= frames) return false;
    const uint64_t n = std::min(wanted, static_cast<uint64_t>(frames - start));
    frames_to_discard_ = wanted - n;
    if (n == static_cast<uint64_t>(frames)) return false;
    decoded->TrimRange(static_cast<int>(start), static_cast<int>(start + static_cast<int64_t>(n)));
  }

  if (padding.back.is_positive()) {
    uint64_t end = TimeToFrames(padding.back);
    // The end of this input comes out decoder_delay_ frames late. With a delay of 312, a discard
    // of 500 cuts 188 here and the first 312 of the next output; a discard of 100 cuts nothing
    // here and takes frames 212 to 311 of the next one.
    if (decoder_delay_ > 0) {
      if (decoder_delay_ >= initial) return false;
      const auto delay = static_cast<uint64_t>(decoder_delay_);
      if (end >= delay) {
        frames_to_discard_ = delay;
        end -= delay;
      } else {
        const auto previous = static_cast<uint64_t>(delayed_end_discard_);
        delayed_end_discard_ = static_cast<int64_t>(end);
        end = previous;
      }
    }
    const auto count = static_cast<uint64_t>(decoded->frame_count());
    if (end > count) return false;
    if (end == count && end != 0) return false;
    if (end != 0) decoded->TrimEnd(static_cast<int>(end));
  }

  // Stamped from the counter and not from info.timestamp, so played buffers follow each other
  // without gaps.
  decoded->set_timestamp(counter_.GetTimestamp());
  counter_.AddFrames(decoded->frame_count());
  return true;
}

}  // namespace media
