/*
 * Builds the gain table that turns one channel layout into another. Build routes input channels
 * straight to the same position in the output where it can, then folds the leftover ones into
 * other speakers. Its helpers share the caller's matrix through matrix_ and the leftover list in
 * unaccounted_, so they depend on Build having set both up. The returned flag tells whether
 * samples can be copied instead of multiplied.
 */
#include "media/audio/channel_mixing_matrix.h"

#include <algorithm>

namespace media {

// Negative counts become 0 because Build uses them as vector sizes.
ChannelMixingMatrix::ChannelMixingMatrix(ChannelLayout input_layout, int input_channels,
                                         ChannelLayout output_layout, int output_channels)
    : input_layout_(input_layout),
      input_channels_(std::max(input_channels, 0)),
      output_layout_(output_layout),
      output_channels_(std::max(output_channels, 0)) {}

// Rows are output positions, columns input positions. A speaker the output lacks is dropped
// silently.
void ChannelMixingMatrix::Mix(Channel from, Channel to, float scale) {
  const int row = ChannelOrder(output_layout_, to);
  const int column = ChannelOrder(input_layout_, from);
  // A layout whose count disagrees with its positions must not index past the matrix.
  if (row < 0 || column < 0 || row >= output_channels_ || column >= input_channels_) return;
  (*matrix_)[row][column] += scale;
}

void ChannelMixingMatrix::AccountFor(Channel channel) {
  unaccounted_.erase(std::remove(unaccounted_.begin(), unaccounted_.end(), channel),
                     unaccounted_.end());
}

bool ChannelMixingMatrix::IsUnaccounted(Channel channel) const {
  return std::find(unaccounted_.begin(), unaccounted_.end(), channel) != unaccounted_.end();
}

bool ChannelMixingMatrix::HasInput(Channel channel) const {
  return ChannelOrder(input_layout_, channel) != -1;
}

bool ChannelMixingMatrix::HasOutput(Channel channel) const {
  return ChannelOrder(output_layout_, channel) != -1;
}

// c and d may be the same speaker, which folds the pair into one channel. Both a and b leave the
// list, so rules test just the left channel of a pair.
void ChannelMixingMatrix::MixPair(Channel a, Channel b, Channel c, Channel d, float scale) {
  Mix(a, c, scale);
  Mix(b, d, scale);
  AccountFor(a);
  AccountFor(b);
}

void ChannelMixingMatrix::Spread(Channel x, Channel c, Channel d, float scale) {
  Mix(x, c, scale);
  Mix(x, d, scale);
  AccountFor(x);
}

bool ChannelMixingMatrix::Build(ChannelMatrix& matrix) {
  matrix_ = &matrix;
  unaccounted_.clear();
  matrix.assign(output_channels_, std::vector<float>(input_channels_, 0.0f));

  // Discrete channels have no positions, so channel i feeds channel i. With 4 inputs and 2
  // outputs, inputs 2 and 3 are lost.
  if (input_layout_ == ChannelLayout::kDiscrete || output_layout_ == ChannelLayout::kDiscrete) {
    const int n = std::min(input_channels_, output_channels_);
    for (int i = 0; i < n; ++i) matrix[i][i] = 1.0f;
    return true;
  }

  const bool mono_in = input_layout_ == ChannelLayout::kMono;
  const bool mono_out = output_layout_ == ChannelLayout::kMono;
  for (int c = 0; c <= kMaxChannel; ++c) {
    const auto channel = static_cast<Channel>(c);
    const int in = ChannelOrder(input_layout_, channel);
    if (in < 0) continue;
    const int out = ChannelOrder(output_layout_, channel);
    if (out < 0 || (mono_in && channel == Channel::kCenter && !mono_out)) {
      // A mono input is spread to the fronts, never routed to a center speaker.
      unaccounted_.push_back(channel);
    } else if (out < output_channels_ && in < input_channels_) {
      matrix[out][in] = 1.0f;
    }
  }
  if (unaccounted_.empty()) return true;

  // This compares enum values, so the folding into left and right below depends on the numeric
  // order of ChannelLayout.
  const bool above_mono =
      static_cast<int32_t>(output_layout_) > static_cast<int32_t>(ChannelLayout::kMono);

  if (IsUnaccounted(Channel::kLeft)) {
    // Halving keeps the sum in range: 0.8 on both sides gives 0.4 + 0.4 = 0.8, where kHalfPower
    // would give about 1.13.
    const float scale = mono_out && input_channels_ == 2 ? kStereoToMono : kHalfPower;
    MixPair(Channel::kLeft, Channel::kRight, Channel::kCenter, Channel::kCenter, scale);
  }
  if (IsUnaccounted(Channel::kCenter)) {
    // A mono input reaches both fronts at full level; a center among other channels is split at
    // 0.707 per side, which keeps its total power.
    Spread(Channel::kCenter, Channel::kLeft, Channel::kRight, mono_in ? 1.0f : kHalfPower);
  }
  if (IsUnaccounted(Channel::kBackLeft)) {
    if (HasOutput(Channel::kSideLeft)) {
      // Side channels in the input already feed these outputs at 1.0, so the back pair is added at
      // reduced level; without them it moves over unscaled.
      MixPair(Channel::kBackLeft, Channel::kBackRight, Channel::kSideLeft, Channel::kSideRight,
              HasInput(Channel::kSideLeft) ? kHalfPower : 1.0f);
    } else if (HasOutput(Channel::kBackCenter)) {
      MixPair(Channel::kBackLeft, Channel::kBackRight, Channel::kBackCenter, Channel::kBackCenter,
              kHalfPower);
    } else if (above_mono) {
      MixPair(Channel::kBackLeft, Channel::kBackRight, Channel::kLeft, Channel::kRight, kHalfPower);
    } else {
      MixPair(Channel::kBackLeft, Channel::kBackRight, Channel::kCenter, Channel::kCenter,
              kHalfPower);
    }
  }
  if (IsUnaccounted(Channel::kSideLeft)) {
    if (HasOutput(Channel::kBackLeft)) {
      MixPair(Channel::kSideLeft, Channel::kSideRight, Channel::kBackLeft, Channel::kBackRight,
              HasInput(Channel::kBackLeft) ? kHalfPower : 1.0f);
    } else if (HasOutput(Channel::kBackCenter)) {
      MixPair(Channel::kSideLeft, Channel::kSideRight, Channel::kBackCenter, Channel::kBackCenter,
              kHalfPower);
    } else if (above_mono) {
      MixPair(Channel::kSideLeft, Channel::kSideRight, Channel::kLeft, Channel::kRight, kHalfPower);
    } else {
      MixPair(Channel::kSideLeft, Channel::kSideRight, Channel::kCenter, Channel::kCenter,
              kHalfPower);
    }
  }
  if (IsUnaccounted(Channel::kBackCenter)) {
    if (HasOutput(Channel::kBackLeft)) {
      Spread(Channel::kBackCenter, Channel::kBackLeft, Channel::kBackRight, kHalfPower);
    } else if (HasOutput(Channel::kSideLeft)) {
      Spread(Channel::kBackCenter, Channel::kSideLeft, Channel::kSideRight, kHalfPower);
    } else if (above_mono) {
      Spread(Channel::kBackCenter, Channel::kLeft, Channel::kRight, kHalfPower);
    } else {
      Mix(Channel::kBackCenter, Channel::kCenter, kHalfPower);
      AccountFor(Channel::kBackCenter);
    }
  }
  if (IsUnaccounted(Channel::kLeftOfCenter)) {
    if (HasOutput(Channel::kLeft)) {
      MixPair(Channel::kLeftOfCenter, Channel::kRightOfCenter, Channel::kLeft, Channel::kRight,
              kHalfPower);
    } else {
      MixPair(Channel::kLeftOfCenter, Channel::kRightOfCenter, Channel::kCenter, Channel::kCenter,
              kHalfPower);
    }
  }
  // For left, right, center and LFE into stereo, the left row ends as 1.0 for left, 0 for right
  // and 0.707 each for center and LFE.
  if (IsUnaccounted(Channel::kLfe)) {
    if (HasOutput(Channel::kCenter)) {
      Mix(Channel::kLfe, Channel::kCenter, kHalfPower);
      AccountFor(Channel::kLfe);
    } else {
      Spread(Channel::kLfe, Channel::kLeft, Channel::kRight, kHalfPower);
    }
  }

  // After mixing, only a single input column of ones is a remapping.
  for (const auto& row : matrix) {
    // A second entry in a row fails at once, so only one-column rows can pass. Mono to stereo
    // gives {1} and {1}, hence true; mono into a layout that also has a center leaves that row at
    // 0, hence false.
    bool seen = false;
    for (float entry : row) {
      if (entry != 1.0f || seen) return false;
      seen = true;
    }
  }
  return true;
}

}  // namespace media
