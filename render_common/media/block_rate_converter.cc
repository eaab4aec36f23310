/*
 * Converts interleaved audio between sample rates in blocks of 10 ms, using a windowed-sinc
 * polyphase filter per channel. Configure sizes the blocks and builds one resampler per channel;
 * ConvertInterleaved then splits out each channel, filters it as float and interleaves the result.
 * Each resampler carries the tail of its past input from call to call, so blocks must arrive in
 * stream order and a channel must keep its resampler.
 */
#include "render_common/media/block_rate_converter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/logging.h"

namespace render_common {
namespace {

constexpr int64_t kZeroCrossings = 10;
constexpr double kKaiserBeta = 5.0;
constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter_square = x * x / 4.0;
  for (int k = 1; k < 64; ++k) {
    term *= quarter_square / (static_cast<double>(k) * k);
    sum += term;
    // Stops once a term is too small to change the sum in double precision.
    if (term < sum * 1e-17) break;
  }
  return sum;
}

float ToFloat(int16_t s) { return static_cast<float>(s) / 32768.0f; }
float ToFloat(float s) { return s; }

void FromFloat(float v, int16_t* out) {
  // Full scale 1.0 becomes 32768, one more than int16_t holds, so the clamp must come before the
  // cast.
  float scaled = std::nearbyint(v * 32768.0f);
  *out = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}
void FromFloat(float v, float* out) { *out = v; }

}  // namespace

// For 441 to 480 samples, g is 3, up_ 160 and down_ 147, giving a half length of 1600, 3201 taps
// and a history of 22 samples.
BlockResampler::BlockResampler(size_t source_block, size_t destination_block)
    : source_block_(source_block), destination_block_(destination_block) {
  CHECK(source_block > 0 && destination_block > 0);
  const int64_t g = std::gcd(static_cast<int64_t>(source_block), static_cast<int64_t>(destination_block));
  up_ = static_cast<int64_t>(destination_block) / g;
  down_ = static_cast<int64_t>(source_block) / g;
  const int64_t widest = std::max(up_, down_);
  half_length_ = kZeroCrossings * widest;
  // Low-pass at the lower Nyquist frequency, in cycles per sample of the up-sampled stream.
  const double cutoff = 1.0 / static_cast<double>(widest);
  taps_.resize(static_cast<size_t>(2 * half_length_ + 1));
  double sum = 0;
  std::vector<double> taps(taps_.size());
  const double window_norm = BesselI0(kKaiserBeta);
  for (int64_t k = 0; k <= 2 * half_length_; ++k) {
    const double m = static_cast<double>(k - half_length_);
    const double x = cutoff * m;
    const double sinc = m == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double r = m / static_cast<double>(half_length_);
    const double window = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
    taps[static_cast<size_t>(k)] = cutoff * sinc * window;
    sum += taps[static_cast<size_t>(k)];
  }
  // Each output uses only every up_-th tap, so the taps sum to up_ to give each such subset a gain
  // of about 1.
  for (size_t k = 0; k < taps.size(); ++k) taps_[k] = static_cast<float>(taps[k] / sum * static_cast<double>(up_));
  // The longest reach back is 2 * half_length_ / up_ inputs; the 2 extra keep the lowest index in
  // Resample above zero.
  history_ = static_cast<size_t>((2 * half_length_) / up_ + 2);
  extended_.assign(history_ + source_block_, 0.0f);
}

// In output samples: 1600 / 147, about 10.9, for 441 to 480.
double BlockResampler::delay() const { return static_cast<double>(half_length_) / static_cast<double>(down_); }

// A block spans source_block_ * up_ = destination_block_ * down_ steps of the up-sampled line, so
// every block starts at phase 0 and only the input history carries over.
void BlockResampler::Resample(const float* source, float* destination) {
  std::copy(source, source + source_block_, extended_.begin() + static_cast<ptrdiff_t>(history_));
  const int64_t history = static_cast<int64_t>(history_);
  const int64_t taps = static_cast<int64_t>(taps_.size());
  for (size_t n = 0; n < destination_block_; ++n) {
    // The output's place on the up-sampled time line, counted from this block's first input.
    const int64_t t = static_cast<int64_t>(n) * down_;
    double acc = 0;
    // Starting at t % up_ skips the taps that would meet the zeros between inputs, and makes t - k
    // divide exactly even when negative. For 441 to 480, n = 2 gives t = 294, first k = 134 and
    // index 23, the block's second input.
    for (int64_t k = t % up_; k < taps; k += up_) {
      const int64_t index = (t - k) / up_ + history;
      acc += static_cast<double>(taps_[static_cast<size_t>(k)]) * extended_[static_cast<size_t>(index)];
    }
    destination[n] = static_cast<float>(acc);
  }
  // The ranges overlap when the block is shorter than the history; a forward copy to a lower
  // address is still correct.
  std::copy(extended_.end() - history, extended_.end(), extended_.begin());
}

template <typename Sample>
BlockRateConverter<Sample>::~BlockRateConverter() {
  while (!channels_.empty()) channels_.pop_back();
}

// Unchanged settings return early and keep the filter history, while a real change starts every
// channel from silence. A refused call returns -1 with the former setup intact.
template <typename Sample>
int32_t BlockRateConverter<Sample>::Configure(int32_t source_rate, int32_t destination_rate, uint64_t channel_count) {
  if (source_rate == source_rate_ && destination_rate == destination_rate_ && channel_count == channel_count_) {
    return 0;
  }
  // A rate below 100 Hz gives 10-ms blocks of no sample, which no resampler can take.
  if (source_rate < kMinimumConverterRate || destination_rate < kMinimumConverterRate || channel_count == 0) {
    return -1;
  }
  source_rate_ = source_rate;
  destination_rate_ = destination_rate;
  channel_count_ = channel_count;
  const size_t source_block = static_cast<size_t>(source_rate / 100);
  const size_t destination_block = static_cast<size_t>(destination_rate / 100);
  while (!channels_.empty()) channels_.pop_back();
  for (uint64_t c = 0; c < channel_count; ++c) {
    if (channels_.size() == channels_.capacity()) channels_.reserve(std::max(2 * channels_.capacity(), channels_.size() + 1));
    auto& slot = channels_.emplace_back();
    slot.resampler = std::make_unique<BlockResampler>(source_block, destination_block);
    slot.source.resize(source_block);
    slot.destination.resize(destination_block);
  }
  channel_data_.Resize(static_cast<size_t>(channel_count));
  return 0;
}

// The source holds one block per channel, interleaved: in stereo, sample 3 of channel 1 is at
// index 7. Returns false, leaving the destination untouched, while no channels are configured.
template <typename Sample>
bool BlockRateConverter<Sample>::ConvertInterleaved(const Sample* source, Sample* destination) {
  if (channels_.empty()) return false;
  const size_t channels = channels_.size();
  std::vector<float> in;
  std::vector<float> out;
  for (size_t c = 0; c < channels; ++c) {
    auto& slot = channels_[c];
    in.resize(slot.source.size());
    out.resize(slot.destination.size());
    for (size_t i = 0; i < slot.source.size(); ++i) {
      slot.source[i] = source[i * channels + c];
      in[i] = ToFloat(slot.source[i]);
    }
    slot.resampler->Resample(in.data(), out.data());
    for (size_t i = 0; i < slot.destination.size(); ++i) {
      FromFloat(out[i], &slot.destination[i]);
      destination[i * channels + c] = slot.destination[i];
    }
    // Points into the slot's own buffer, which the next conversion overwrites.
    channel_data_[c] = slot.destination.data();
  }
  return true;
}

// The member templates are defined in this source file, so other sample types would not link.
template class BlockRateConverter<int16_t>;
template class BlockRateConverter<float>;

}  // namespace render_common
