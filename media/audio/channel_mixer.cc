/*
 * Converts audio from one channel layout to another with a matrix built once in the constructor,
 * one row per output channel and one weight per input channel. Transform passes a whole bus to
 * TransformPartial, which copies channels when the matrix is a pure remapping and otherwise sums
 * weighted inputs.
 */
#include "media/audio/channel_mixer.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "media/audio/vector_math.h"

namespace media {

ChannelMixer::ChannelMixer(ChannelLayout input_layout, int input_channels,
                           ChannelLayout output_layout, int output_channels)
    : input_channels_(input_channels), output_channels_(output_channels) {
  remapping_ = BuildChannelMixingMatrix(input_layout, input_channels, output_layout,
                                        output_channels, matrix_);
}

void ChannelMixer::Transform(const AudioSampleBus& input, AudioSampleBus& output) const {
  CHECK_EQ(input.frames(), output.frames());
  TransformPartial(input, input.frames(), output);
}

// Output samples past `frames` are left as they were.
void ChannelMixer::TransformPartial(const AudioSampleBus& input, int frames,
                                    AudioSampleBus& output) const {
  CHECK_EQ(input.channels(), input_channels_);
  CHECK_EQ(output.channels(), output_channels_);
  CHECK(frames >= 0 && frames <= input.frames() && frames <= output.frames());
  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  for (int row = 0; row < output_channels_; ++row) {
    float* dest = output.channel(row);
    const std::vector<float>& weights = matrix_[row];
    if (remapping_) {
      // At most one 1 per row: copy that column or leave silence.
      auto one = std::find(weights.begin(), weights.end(), 1.0f);
      if (one == weights.end()) {
        std::memset(dest, 0, bytes);
      } else {
        std::memcpy(dest, input.channel(static_cast<int>(one - weights.begin())), bytes);
      }
      continue;
    }
    // The sum starts from zero, so output must not share memory with the input. For a row {1, 0,
    // 0.5}, channel 0 is added directly, channel 1 is skipped and channel 2 goes through Fmac.
    std::memset(dest, 0, bytes);
    for (int column = 0; column < input_channels_; ++column) {
      const float scale = weights[column];
      if (scale == 0.0f) continue;
      if (scale == 1.0f) {
        const float* src = input.channel(column);
        for (int i = 0; i < frames; ++i) dest[i] += src[i];
      } else {
        vector_math::Fmac(input.channel(column), scale, frames, dest);
      }
    }
  }
}

}  // namespace media
