/*
 * Buffers planar float input and hands it out at a chosen rate, copied at rate 1, resampled, or
 * stretched with overlapping windows. Push appends input and Pull consumes it, both relying on
 * position_, a fractional index into input_ that the two playing modes share, so the rate or mode
 * may change between pulls. Stretching works a hop at a time: StretchStep asks BestOffset where to
 * cut the next window, blends it with the last one into step_, and Pull hands step_ out over as
 * many calls as it takes. Drop trims old input and shifts the indices with it.
 */
#include "engine/renderer/audio_time_stretch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

// At 48000 Hz a window is 960 frames, a hop 480 and the search 240 either way. hop_ and search_
// are computed from window_, so window_ must stay declared before them.
AudioTimeStretch::AudioTimeStretch(int channels, int sample_rate)
    : channels_(std::max(channels, 1)),
      sample_rate_(std::max(sample_rate, 1000)),
      window_(std::max(2 * (sample_rate_ / 100), 32)),  // 20 ms
      hop_(window_ / 2),
      search_(window_ / 4),
      input_(channels_),
      tail_(channels_, std::vector<float>(hop_)),
      step_(channels_, std::vector<float>(hop_)) {}

void AudioTimeStretch::Push(const float* const* planes, int frames, int64_t time_us) {
  if (frames <= 0) return;
  // Where the buffered input ends in media time. A difference of up to 50 ms counts as continuous
  // and leaves input_time_us_ as it was.
  const int64_t expected = input_time_us_ + static_cast<int64_t>(input_[0].size()) * 1000000 / sample_rate_;
  // Input that does not follow on (a seek, a gap in the stream) starts the output over.
  if (input_[0].empty() || std::llabs(time_us - expected) > 50000) {
    Reset();
    input_time_us_ = time_us;
  }
  for (int c = 0; c < channels_; ++c) input_[c].insert(input_[c].end(), planes[c], planes[c] + frames);
}

int64_t AudioTimeStretch::buffered_frames() const {
  // Resampling can step position_ past the end of the input, hence the floor at zero.
  return std::max<int64_t>(0, static_cast<int64_t>(input_[0].size()) - static_cast<int64_t>(position_));
}

int64_t AudioTimeStretch::position_us() const {
  return input_time_us_ + static_cast<int64_t>(position_ * 1e6 / sample_rate_);
}

void AudioTimeStretch::Reset() {
  for (auto& plane : input_) plane.clear();
  // input_time_us_ is not touched here; Push sets it right after its own call.
  for (auto& plane : tail_) std::fill(plane.begin(), plane.end(), 0.0f);
  position_ = 0;
  last_start_ = -1;
  tail_left_ = 0;
}

void AudioTimeStretch::Drop(int64_t frames) {
  frames = std::min<int64_t>(frames, static_cast<int64_t>(input_[0].size()));
  if (frames <= 0) return;
  for (auto& plane : input_) plane.erase(plane.begin(), plane.begin() + frames);
  input_time_us_ += frames * 1000000 / sample_rate_;
  // Indices into input_ move back by what was erased, so they still name the same samples.
  position_ -= static_cast<double>(frames);
  if (last_start_ >= 0) last_start_ -= frames;
}

int AudioTimeStretch::BestOffset(int64_t nominal, int64_t target) const {
  // The window start near `nominal` whose first half is most like what naturally follows the last
  // window (at `target`), by normalised cross-correlation of the channels' sum.
  double best = -2;
  int best_offset = 0;
  const int64_t size = static_cast<int64_t>(input_[0].size());
  for (int offset = -search_; offset <= search_; ++offset) {
    const int64_t start = nominal + offset;
    // Candidates whose window would leave the buffer are passed over; if none fits, the offset
    // stays 0.
    if (start < 0 || start + window_ > size || target + hop_ > size) continue;
    double dot = 0, energy = 0;
    for (int i = 0; i < hop_; i += 2) {
      float a = 0, b = 0;
      for (int c = 0; c < channels_; ++c) {
        a += input_[c][start + i];
        b += input_[c][target + i];
      }
      dot += a * b;
      energy += a * a;
    }
    // Only the candidate's energy divides the score: the target's is the same for every offset and
    // would not change the ranking. Silence scores 0 throughout, and the strict comparison then
    // keeps the earliest candidate.
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > best) {
      best = score;
      best_offset = offset;
    }
  }
  return best_offset;
}

bool AudioTimeStretch::StretchStep(double rate) {
  const int64_t size = static_cast<int64_t>(input_[0].size());
  const int64_t nominal = static_cast<int64_t>(std::llround(position_));
  const int64_t target = last_start_ >= 0 ? last_start_ + hop_ : nominal;
  // Asks for room at the farthest offset the search may pick, so the whole window at `start` lies
  // inside the input.
  if (nominal + search_ + window_ > size || target + window_ > size) return false;
  const int64_t start = last_start_ >= 0 ? nominal + BestOffset(nominal, target) : nominal;
  for (int c = 0; c < channels_; ++c) {
    const float* in = input_[c].data() + start;
    for (int i = 0; i < hop_; ++i) {
      // A Hann window: the rising half of this one and the falling half of the last sum to one.
      const float rise = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * (i + 0.5f) / hop_);
      // The old tail is read before the next line overwrites it. With no last window there is
      // nothing to blend, so the first half goes out at full gain instead of fading in.
      step_[c][i] = (last_start_ >= 0 ? tail_[c][i] : 0.0f) + in[i] * (last_start_ >= 0 ? rise : 1.0f);
      tail_[c][i] = in[hop_ + i] * (1.0f - rise);
    }
  }
  last_start_ = start;
  // Advances from the nominal place, not from `start`, so match offsets do not add up. At rate 1.5
  // and a hop of 480, each step moves 720 input frames on.
  position_ += hop_ * rate;
  tail_left_ = hop_;
  return true;
}

int AudioTimeStretch::Pull(float* const* out, int frames, double rate, bool keep_pitch) {
  int written = 0;
  const int64_t size = static_cast<int64_t>(input_[0].size());
  if (rate <= 0) return 0;
  if (rate == 1.0 || !keep_pitch) {
    // What a stretch left half-handed-out goes first.
    while (written < frames && tail_left_ > 0) {
      for (int c = 0; c < channels_; ++c) out[c][written] = step_[c][hop_ - tail_left_];
      --tail_left_;
      ++written;
    }
    // Ends the chain of windows: a later stretch starts afresh and does not blend in an outdated
    // tail.
    last_start_ = -1;
    if (rate == 1.0) {
      const int64_t at = static_cast<int64_t>(std::llround(position_));
      const int take = static_cast<int>(std::clamp<int64_t>(size - at, 0, frames - written));
      for (int c = 0; c < channels_; ++c) std::copy_n(input_[c].data() + at, take, out[c] + written);
      position_ = static_cast<double>(at + take);
      written += take;
    } else {
      // Resampled: each output frame reads the input `rate` frames on, between two samples.
      while (written < frames) {
        const int64_t at = static_cast<int64_t>(position_);
        // Interpolation needs the following sample too, so the last one waits for more input.
        // Position 1.5 gives the mean of samples 1 and 2.
        if (at + 1 >= size) break;
        const float t = static_cast<float>(position_ - at);
        for (int c = 0; c < channels_; ++c)
          out[c][written] = input_[c][at] + (input_[c][at + 1] - input_[c][at]) * t;
        position_ += rate;
        ++written;
      }
    }
  } else {
    while (written < frames) {
      if (tail_left_ == 0 && !StretchStep(rate)) break;
      const int take = std::min(tail_left_, frames - written);
      for (int c = 0; c < channels_; ++c) std::copy_n(step_[c].data() + (hop_ - tail_left_), take, out[c] + written);
      tail_left_ -= take;
      written += take;
    }
  }
  // Input well behind the place reached (and behind any window still to match) is let go.
  const int64_t keep_from = static_cast<int64_t>(position_) - window_ - search_;
  // Erasing from the front moves all that remains, so it waits until more than four windows can
  // go. The next match target is last_start_ + hop_, which at high rates lies behind keep_from, so
  // nothing from last_start_ on is dropped.
  if (keep_from > 4 * window_) Drop(last_start_ >= 0 ? std::min<int64_t>(keep_from, last_start_) : keep_from);
  return written;
}

}  // namespace engine
