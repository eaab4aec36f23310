/*
 * Turns queued decoded audio into output at a given playback rate in one of three ways: a plain
 * copy close to rate 1, overlap-add where pitch is to be kept, and resampling where pitch may
 * follow the rate. Configure must come before any fill, as it sets the sizes that the other
 * methods use. Overlap-add repeatedly picks the stretch of input that best continues the last one,
 * blends it into an output bus and hands out half a window at a time. Its input positions count
 * from the front of the queue, so they must change whenever frames are dropped there.
 */
#include "media/renderers/audio_rate_stretcher.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/logging.h"
#include "media/audio/audio_discard.h"

namespace media {
namespace {

constexpr base::FeatureParam<int> kLargeStartingCapacityParam{
    &kEncryptedAudioStartingCapacity, kEncryptedAudioStartingCapacityParam,
    kDefaultEncryptedAudioStartingCapacityMs};

// A periodic Hann window: two copies offset by half its length sum to exactly 1.
void FillWindow(float* out, int n) {
  // Dividing by n, not n - 1, makes the window periodic. For n = 4 it is 0, 0.5, 1, 0.5, and a
  // copy moved by 2 fills each value up to 1.
  const double scale = 2.0 * std::numbers::pi / n;
  for (int i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * (1.0 - std::cos(scale * i)));
}

// The similarity search spends its time here: four lanes at a time where SSE is there.
float Dot(const float* a, const float* b, int n) {
  int i = 0;
  float sum = 0;
#if defined(__SSE2__)
  __m128 acc0 = _mm_setzero_ps();
  __m128 acc1 = _mm_setzero_ps();
  // Candidates start at arbitrary frames, so the loads must accept unaligned addresses.
  for (; i + 8 <= n; i += 8) {
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(acc0, acc1));
  sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
  // Adds the last n % 8 products, or all of them where SSE is absent.
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// The floating-point environment the overlap-add loop runs in. On x86-64 the compiler uses SSE
// with the default control word, which is what the loop needs, so there is nothing to change.
class FloatingPointModeScope {
 public:
  FloatingPointModeScope() = default;
  FloatingPointModeScope(const FloatingPointModeScope&) = delete;
  FloatingPointModeScope& operator=(const FloatingPointModeScope&) = delete;
};

}  // namespace

AudioRateStretcher::AudioRateStretcher(MediaEventLog* log,
                                       std::optional<MediaTime> large_starting_capacity)
    : log_(log) {
  // A value passed in replaces the feature parameter, but both are raised to the same minimum
  // below.
  const MediaTime parameter =
      large_starting_capacity.value_or(MediaTime::Milliseconds(kLargeStartingCapacityParam.Get()));
  large_starting_capacity_time_ =
      std::max(parameter, MediaTime::Microseconds(kMinLargeStartingCapacityUs));
}

AudioRateStretcher::~AudioRateStretcher() = default;

void AudioRateStretcher::Configure(const AudioStreamParameters& params, bool encrypted) {
  CHECK(params.IsValid()) << params.Describe();
  channels_ = params.channels;
  sample_rate_ = params.sample_rate;
  bitstream_format_ = params.IsBitstreamFormat();
  min_playback_threshold_ = 2 * static_cast<int64_t>(params.frames_per_buffer);

  const MediaTime start_time = encrypted ? large_starting_capacity_time_ : starting_capacity_time_;
  // The order minimum threshold <= starting capacity <= maximum capacity is set up here, and
  // SetLatencyHint relies on it when it clamps.
  starting_capacity_ =
      std::max(DurationToFrameCount(start_time, sample_rate_), min_playback_threshold_);
  playback_threshold_ = capacity_ = starting_capacity_;
  max_capacity_ = std::max(DurationToFrameCount(max_capacity_time_, sample_rate_), starting_capacity_);

  candidate_blocks_ = static_cast<int>(
      DurationToFrameCount(MediaTime::Microseconds(kSearchIntervalUs), sample_rate_));
  window_size_ =
      static_cast<int>(DurationToFrameCount(MediaTime::Microseconds(kWindowUs), sample_rate_));
  // An even window splits into two equal hops, which the windows need in order to sum to 1.
  if (window_size_ % 2 != 0) ++window_size_;
  hop_size_ = window_size_ / 2;
  // Places the candidates around the ideal position: the search starts at ideal + hop - this
  // offset, so 10 candidates run from ideal - 4 to ideal + 5.
  search_center_offset_ = candidate_blocks_ / 2 + hop_size_ - 1;

  // A mask that is already set is kept, whether it came from SetChannelMask or from an earlier
  // configuration.
  if (channel_mask_.empty()) channel_mask_.assign(static_cast<size_t>(channels_), true);
  // Buffers made for another format are made again at the next overlap-add fill.
  if (!window_.empty() && (ola_bus_->channels() != channels_ ||
                           static_cast<int>(window_.size()) != window_size_)) {
    // An empty window is the sign that the working buffers must be created, so clearing it is
    // enough to have them all replaced.
    window_.clear();
  }
  if (!window_.empty()) BuildSearchViews();
  ResetOverlapAdd();
  resampler_.reset();
}

void AudioRateStretcher::SetChannelMask(std::vector<bool> mask) {
  channel_mask_ = std::move(mask);
  if (!window_.empty()) BuildSearchViews();
}

void AudioRateStretcher::EnqueueDecodedAudio(DecodedAudioBufferRef buffer) {
  queue_.Append(std::move(buffer));
}

// Counts the frames the resampler has already pulled from the queue but not yet used. Its channels
// advance together, so the first one speaks for all.
int32_t AudioRateStretcher::BufferedFrames() const {
  const int resampler_frames =
      resampler_ ? static_cast<int>(resampler_->channel_resampler(0).BufferedFrames()) : 0;
  return queue_.frames() + resampler_frames;
}

int64_t AudioRateStretcher::MemoryUsage() const {
  // Four bytes for each sample of each channel.
  return static_cast<int64_t>(BufferedFrames()) * channels_ * 4;
}

MediaTime AudioRateStretcher::FramesToTime(int64_t frames) const {
  return MediaTime::FromMicrosecondsD(static_cast<double>(frames) * 1e6 / sample_rate_);
}

void AudioRateStretcher::SetLatencyHint(std::optional<MediaTime> hint) {
  latency_hint_ = hint;
  if (!hint) {
    playback_threshold_ = capacity_ = starting_capacity_;
    if (log_) {
      std::ostringstream text;
      text << "Latency hint cleared; the playback threshold is now "
           << FramesToTime(playback_threshold_) << " (default)";
      log_->AddMessage(MediaLogLevel::kDebug, text.str());
    }
    return;
  }
  // Limited to 32 bits before the cast, so that a huge hint still compares as larger than the
  // maximum.
  const int32_t hint_frames = static_cast<int32_t>(std::clamp<int64_t>(
      DurationToFrameCount(*hint, sample_rate_), INT32_MIN, INT32_MAX));
  const char* note = "";
  if (hint_frames > max_capacity_) {
    playback_threshold_ = max_capacity_;
    note = " (clamped to max)";
  } else if (hint_frames < min_playback_threshold_) {
    playback_threshold_ = min_playback_threshold_;
    note = " (clamped to min)";
  } else {
    playback_threshold_ = hint_frames;
  }
  // A low threshold does not shrink the capacity below its starting value, while a high one raises
  // it to match.
  capacity_ = std::max(playback_threshold_, starting_capacity_);
  if (log_) {
    std::ostringstream text;
    text << "Latency hint applied: " << *hint << ". "
         << "Playback threshold becomes " << FramesToTime(playback_threshold_) << note;
    log_->AddMessage(MediaLogLevel::kDebug, text.str());
  }
}

// Doubles the threshold up to the maximum, so 9600 frames become 19200 if the maximum allows it. A
// latency hint pins the threshold and turns this off.
void AudioRateStretcher::IncreasePlaybackThreshold() {
  if (latency_hint_) return;
  playback_threshold_ = std::min(2 * playback_threshold_, max_capacity_);
  capacity_ = std::max(capacity_, playback_threshold_);
}

// Drops the queued audio and all stretching state but keeps the thresholds and the capacity.
// Clearing the end of stream makes overlap-add wait for full input again.
void AudioRateStretcher::Flush() {
  queue_.ReadFrames(queue_.frames(), true, 0, 0, nullptr);
  ResetOverlapAdd();
  if (resampler_) resampler_->Flush();
  end_of_stream_ = false;
}

void AudioRateStretcher::ResetOverlapAdd() {
  output_position_ = 0;
  search_block_index_ = 0;
  target_block_index_ = 0;
  completed_frames_ = 0;
  ideal_input_position_ = 0;
  // Makes the next iteration take its block straight from the ideal position, as there is nothing
  // to match it against.
  has_previous_block_ = false;
  // Blocks are added into this bus, and without completed frames the next iteration does not shift
  // it, so an old half window would otherwise be mixed into the new audio.
  if (ola_bus_) ola_bus_->Zero();
}

void AudioRateStretcher::CreateWorkingBuffers() {
  const int w = window_size_;
  window_.resize(static_cast<size_t>(w));
  FillWindow(window_.data(), w);
  // Twice the window length, because the cross-fade reads just the first w values, the half that
  // rises from 0 towards 1.
  transition_window_.resize(static_cast<size_t>(2 * w));
  FillWindow(transition_window_.data(), 2 * w);
  ola_bus_ = AudioSampleBus::Create(channels_, w + hop_size_);
  optimal_block_ = AudioSampleBus::Create(channels_, w);
  // The last candidate starts at candidate_blocks_ - 1 and still needs w frames after it.
  search_block_ = AudioSampleBus::Create(channels_, candidate_blocks_ + w - 1);
  target_block_ = AudioSampleBus::Create(channels_, w);
  BuildSearchViews();
}

// Gives the search a view of the enabled channels alone. The views point into the target and
// search blocks without copying, so filling the blocks updates them, but they must be rebuilt
// whenever the blocks are recreated or the mask changes.
void AudioRateStretcher::BuildSearchViews() {
  std::vector<float*> targets;
  std::vector<float*> searches;
  for (int i = 0; i < channels_; ++i) {
    // Channels beyond the end of the mask are left out of the search but are still stretched.
    if (static_cast<size_t>(i) < channel_mask_.size() && channel_mask_[static_cast<size_t>(i)]) {
      targets.push_back(target_block_->channel(i));
      searches.push_back(search_block_->channel(i));
    }
  }
  target_view_ = AudioSampleBus::CreateWrapper(static_cast<int>(targets.size()));
  search_view_ = AudioSampleBus::CreateWrapper(static_cast<int>(searches.size()));
  for (size_t i = 0; i < targets.size(); ++i) {
    target_view_->SetChannelData(static_cast<int>(i), targets[i]);
    search_view_->SetChannelData(static_cast<int>(i), searches[i]);
  }
  target_view_->set_frames(target_block_->frames());
  search_view_->set_frames(search_block_->frames());
}

// Returns the number of frames written from dest_offset on, which may be fewer than requested when
// input runs short.
int AudioRateStretcher::FillStretchedAudio(AudioSampleBus* dest, int dest_offset, int requested,
                                           double rate) {
  if (rate == 0.0) return 0;
  // Bitstream data is passed on unchanged whatever the rate, apart from the zero rate handled
  // above.
  if (bitstream_format_) return queue_.Read(requested, dest_offset, dest);

  const int w = window_size_;
  const int slower_step = static_cast<int>(std::ceil(w * rate));
  const int faster_step = static_cast<int>(std::ceil(w / rate));
  // True when the rate changes a window by less than one frame. With w = 960, rate 0.9995 gives
  // ceil(959.52) = 960 and is copied, while 0.998 gives 959 and is stretched.
  if (faster_step >= w && slower_step >= w) {
    if (fill_mode_ != StretchFillMode::kDirectCopy) {
      // A direct read moves the front of the queue, which would leave the overlap-add positions
      // pointing at the wrong frames.
      if (fill_mode_ == StretchFillMode::kOverlapAdd) ResetOverlapAdd();
      resampler_.reset();
      fill_mode_ = StretchFillMode::kDirectCopy;
    }
    return queue_.Read(std::min(requested, queue_.frames()), dest_offset, dest);
  }

  if (!preserves_pitch_) return FillResampled(dest, dest_offset, requested, rate);

  if (fill_mode_ != StretchFillMode::kOverlapAdd) {
    resampler_.reset();
    fill_mode_ = StretchFillMode::kOverlapAdd;
  }
  if (window_.empty()) CreateWorkingBuffers();

  [[maybe_unused]] FloatingPointModeScope scope;
  int written = 0;
  // Hands out finished frames before making more, since an iteration shifts them out of the bus.
  // With a hop of 480, a request for 1000 takes three iterations and leaves 440 frames for the
  // next call.
  while (true) {
    written += WriteCompletedFrames(dest, dest_offset + written, requested - written);
    if (written >= requested) break;
    if (!RunOverlapAddIteration(rate)) break;
  }
  return written;
}

int AudioRateStretcher::WriteCompletedFrames(AudioSampleBus* dest, int dest_offset, int frames) {
  const int n = std::min(frames, completed_frames_ - output_position_);
  if (n <= 0) return 0;
  for (int c = 0; c < channels_; ++c) {
    std::copy_n(ola_bus_->channel(c) + output_position_, n, dest->channel(c) + dest_offset);
  }
  output_position_ += n;
  return n;
}

// Copies queued frames without consuming them. Places before the front or past the end read as
// silence: offset -3 for 10 frames with 5 queued gives 3 zeros, the 5 frames and 2 zeros.
void AudioRateStretcher::PeekInput(int offset, int frames, AudioSampleBus* dest) {
  int lead = 0;
  if (offset < 0) {
    lead = std::min(-offset, frames);
    dest->ZeroFrames(0, lead);
  }
  const int from = offset + lead;
  int copied = 0;
  if (frames > lead && from < queue_.frames()) {
    copied = queue_.ReadFrames(frames - lead, false, from, lead, dest);
  }
  if (lead + copied < frames) dest->ZeroFrames(lead + copied, frames - lead - copied);
}

// Returns the start, within [first, last), of the search block window most like the target block.
// A coarse pass over shortened signals finds the neighbourhood and a fine pass settles the exact
// frame, which costs far less than comparing every candidate in full.
int AudioRateStretcher::FindBestCandidate(int first, int last) {
  const int w = window_size_;
  const int views = search_view_->channels();
  // With all channels masked out, or a single candidate, there is nothing to compare.
  if (views == 0 || last - first <= 1) return first;
  // The frames that all the candidates cover together, including the full window of the last one.
  const int span = last - first + w - 1;
  std::vector<const float*>& targets = view_pointers_[0];
  std::vector<const float*>& searches = view_pointers_[1];
  targets.resize(static_cast<size_t>(views));
  searches.resize(static_cast<size_t>(views));
  for (int c = 0; c < views; ++c) {
    targets[static_cast<size_t>(c)] = target_view_->channel(c);
    searches[static_cast<size_t>(c)] = search_view_->channel(c);
  }

  // Coarse pass: both blocks averaged over groups of `d` frames, every second decimated
  // candidate. Normalised cross-correlation summed over the enabled channels.
  const int d = std::max(1, w / 240);
  // A window of 960 gives groups of 4 and a coarse block of 240 values. The groups are summed and
  // not divided, as a common scale does not change which candidate wins.
  const int dw = w / d;
  const int dspan = span / d;
  coarse_target_.assign(static_cast<size_t>(views) * dw, 0.0f);
  coarse_search_.assign(static_cast<size_t>(views) * dspan, 0.0f);
  for (int c = 0; c < views; ++c) {
    const float* t = targets[static_cast<size_t>(c)];
    const float* s = searches[static_cast<size_t>(c)] + first;
    float* ct = coarse_target_.data() + static_cast<size_t>(c) * dw;
    float* cs = coarse_search_.data() + static_cast<size_t>(c) * dspan;
    for (int i = 0; i < dw; ++i) {
      float sum = 0;
      for (int j = 0; j < d; ++j) sum += t[i * d + j];
      ct[i] = sum;
    }
    for (int i = 0; i < dspan; ++i) {
      float sum = 0;
      for (int j = 0; j < d; ++j) sum += s[i * d + j];
      cs[i] = sum;
    }
  }
  // Block energies slide along with the candidate: add the frames that enter, drop those that leave.
  // Channel c of a block starts at bases[c] + c * stride.
  auto energy_at = [views](const float* const* bases, size_t stride, int at, int length) {
    double e = 0;
    for (int c = 0; c < views; ++c) {
      const float* p = bases[c] + stride * static_cast<size_t>(c) + at;
      e += Dot(p, p, length);
    }
    return e;
  };
  // Every entry is the start of the same array, and energy_at adds the per-channel stride. The
  // fine pass instead has one pointer per channel and passes stride 0.
  std::vector<const float*> coarse_bases(static_cast<size_t>(views), coarse_search_.data());
  const int coarse_candidates = std::max(1, (last - first) / d);
  int best = first;
  double best_score = -1e300;
  double energy = energy_at(coarse_bases.data(), static_cast<size_t>(dspan), 0, dw);
  for (int k = 0; k < coarse_candidates && k + dw <= dspan; k += 2) {
    if (k > 0) {
      for (int c = 0; c < views; ++c) {
        const float* p = coarse_search_.data() + static_cast<size_t>(c) * dspan;
        // The candidate moved by two values, so two leave the energy and two enter.
        for (int j = k - 2; j < k; ++j) {
          energy -= static_cast<double>(p[j]) * p[j];
          if (j + dw < dspan) energy += static_cast<double>(p[j + dw]) * p[j + dw];
        }
      }
    }
    double dot = 0;
    for (int c = 0; c < views; ++c) {
      dot += Dot(coarse_target_.data() + static_cast<size_t>(c) * dw,
                 coarse_search_.data() + static_cast<size_t>(c) * dspan + k, dw);
    }
    // The target's own energy is the same for every candidate and is left out. The running energy
    // can round to slightly below zero, hence the maximum, and the small constant gives a silent
    // candidate a score of 0 instead of a division by zero.
    const double score = dot / std::sqrt(std::max(energy, 0.0) + 1e-9);
    // The strict comparison keeps the earliest candidate on a tie.
    if (score > best_score) {
      best_score = score;
      best = first + k * d;
    }
  }

  // Fine pass: every candidate around the coarse choice, at full resolution.
  const int reach = 2 * d;
  // Coarse candidates lie 2 * d frames apart, so this reach covers the gaps on both sides. With d
  // = 4 and a coarse choice of 100, it tries 92 to 108.
  const int lo = std::max(first, best - reach);
  const int hi = std::min(last, best + reach + 1);
  best_score = -1e300;
  energy = energy_at(searches.data(), 0, lo, w);
  for (int k = lo; k < hi; ++k) {
    if (k > lo) {
      for (int c = 0; c < views; ++c) {
        const float* p = searches[static_cast<size_t>(c)];
        // Moving one frame on brings in the last frame of the window and drops the one just before
        // it.
        energy += static_cast<double>(p[k + w - 1]) * p[k + w - 1] - static_cast<double>(p[k - 1]) * p[k - 1];
      }
    }
    double dot = 0;
    for (int c = 0; c < views; ++c) {
      dot += Dot(targets[static_cast<size_t>(c)], searches[static_cast<size_t>(c)] + k, w);
    }
    const double score = dot / std::sqrt(std::max(energy, 0.0) + 1e-9);
    if (score > best_score) {
      best_score = score;
      best = k;
    }
  }
  return best;
}

// Produces one more hop of output, or returns false without touching the bus when there is too
// little input. The caller must have handed out all completed frames first.
bool AudioRateStretcher::RunOverlapAddIteration(double rate) {
  const int w = window_size_;
  const int queued = queue_.frames();
  const int ideal = static_cast<int>(std::lround(ideal_input_position_));
  const int search_length = candidate_blocks_ + w - 1;
  // May be negative near the front of the queue, where PeekInput supplies silence.
  search_block_index_ = ideal + hop_size_ - search_center_offset_;

  if (end_of_stream_) {
    // Past the end the input reads as silence; stop once the ideal window starts there.
    if (ideal >= queued) return false;
  } else {
    // Both the continuation of the last block and the whole search region must be queued. The
    // first block is taken without a search and needs just its own window.
    const int needed = has_previous_block_
                           ? std::max(target_block_index_ + w, search_block_index_ + search_length)
                           : ideal + w;
    if (needed > queued) return false;
  }

  // Frames carried over from the previous window move to the front of the output.
  if (completed_frames_ > 0) {
    // The second half of the last window moves to the front and the rest is cleared, so the new
    // block overlaps that half and then runs on into zeros.
    for (int c = 0; c < channels_; ++c) {
      float* out = ola_bus_->channel(c);
      std::copy(out + completed_frames_, out + w, out);
      std::fill(out + w - completed_frames_, out + ola_bus_->frames(), 0.0f);
    }
  }
  completed_frames_ = 0;
  output_position_ = 0;

  int chosen = ideal;
  if (!has_previous_block_) {
    // No earlier block overlaps this one, so its first hop fades in from silence.
    PeekInput(ideal, w, optimal_block_.get());
  } else {
    PeekInput(target_block_index_, w, target_block_.get());
    PeekInput(search_block_index_, search_length, search_block_.get());
    // Candidates must start inside the queue.
    const int first = std::max(0, -search_block_index_);
    // The minimum keeps at least one candidate in the range even if all of them start before the
    // queue.
    const int k = FindBestCandidate(std::min(first, candidate_blocks_ - 1), candidate_blocks_);
    chosen = search_block_index_ + k;
    // The chosen block fades in from the natural continuation of the previous one.
    for (int c = 0; c < channels_; ++c) {
      const float* found = search_block_->channel(c) + k;
      const float* target = target_block_->channel(c);
      float* out = optimal_block_->channel(c);
      for (int i = 0; i < w; ++i) {
        const float t = transition_window_[static_cast<size_t>(i)];
        // Starts as the continuation and ends as the block found, which hides what mismatch the
        // search leaves.
        out[i] = t * found[i] + (1.0f - t) * target[i];
      }
    }
  }

  for (int c = 0; c < channels_; ++c) {
    const float* block = optimal_block_->channel(c);
    float* out = ola_bus_->channel(c);
    // The rising half meets the falling half of the previous block, and their weights sum to 1, so
    // the level stays even.
    for (int i = 0; i < w; ++i) out[i] += window_[static_cast<size_t>(i)] * block[i];
  }
  completed_frames_ = hop_size_;
  has_previous_block_ = true;
  // The frames that follow the chosen block's first hop, which the next block should resemble.
  target_block_index_ = chosen + hop_size_;
  // Output grows by one hop while input advances by hop * rate: 960 frames for a hop of 480 at
  // rate 2. The fraction is kept, so rounding does not build up over many hops.
  ideal_input_position_ += hop_size_ * rate;

  // Input before both the next target and the next search interval is no longer needed.
  const int next_ideal = static_cast<int>(std::lround(ideal_input_position_));
  const int keep_from =
      std::min(target_block_index_, next_ideal + hop_size_ - search_center_offset_);
  // With the target at 1500 and the next search at 1281, 1281 frames go. A negative value drops
  // nothing.
  const int drop = std::clamp(keep_from, 0, queue_.frames());
  if (drop > 0) {
    queue_.ReadFrames(drop, true, 0, 0, nullptr);
    // Positions count from the front of the queue, so they move back by what was dropped. The
    // search index is worked out anew in each iteration.
    target_block_index_ -= drop;
    ideal_input_position_ -= drop;
  }
  return true;
}

// Changes speed and pitch together. The resampler pulls its input through the callback, so the
// output size is limited beforehand to what the buffered input can supply.
int AudioRateStretcher::FillResampled(AudioSampleBus* dest, int dest_offset, int requested,
                                      double rate) {
  if (!resampler_ || fill_mode_ != StretchFillMode::kResample || resampler_rate_ != rate) {
    resampler_ = std::make_unique<MultiChannelResampler>(
        channels_, rate, SincResampler::MinRequestFrames(rate) + 512,
        [this](int, AudioSampleBus* bus) {
          const int got = queue_.Read(std::min(bus->frames(), queue_.frames()), 0, bus);
          // The resampler expects a full block, so a short read is filled up with silence.
          if (got < bus->frames()) bus->ZeroFrames(got, bus->frames() - got);
        });
    resampler_rate_ = rate;
    if (fill_mode_ == StretchFillMode::kOverlapAdd) ResetOverlapAdd();
    fill_mode_ = StretchFillMode::kResample;
  }
  // Includes input already inside the resampler. At rate 2, 1000 available frames yield at most
  // 500 of output.
  const double available =
      queue_.frames() + resampler_->channel_resampler(0).BufferedFrames();
  const int frames = std::min(requested, static_cast<int>(available / rate));
  if (frames <= 0) return 0;
  // Resampling writes from frame 0, so the output passes through this bus before it is copied to
  // dest_offset. The bus is reused while it is long enough.
  if (!resample_bus_ || resample_bus_->frames() < frames) {
    resample_bus_ = AudioSampleBus::Create(channels_, frames);
  }
  resampler_->Resample(frames, resample_bus_.get());
  for (int c = 0; c < channels_; ++c) {
    std::copy_n(resample_bus_->channel(c), frames, dest->channel(c) + dest_offset);
  }
  return frames;
}

}  // namespace media
