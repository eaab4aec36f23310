// The matrix that changes a frame's channel layout: one row per output channel, one column per
// input channel, built with fixed down-mixing and up-mixing rules.
#ifndef BRONTILE_MEDIA_AUDIO_CHANNEL_MIXING_MATRIX_H_
#define BRONTILE_MEDIA_AUDIO_CHANNEL_MIXING_MATRIX_H_

#include <vector>

#include "media/audio/channel_order.h"
#include "media/base/audio_format.h"

namespace media {

// Equal-power scale of every combined mix (1/sqrt(2)).
inline constexpr float kHalfPower = 0.707106781186547524f;
// Scale of left and right when a stereo input becomes mono.
inline constexpr float kStereoToMono = 0.5f;

using ChannelMatrix = std::vector<std::vector<float>>;

// Working state of one build.
class ChannelMixingMatrix {
 public:
  ChannelMixingMatrix(ChannelLayout input_layout, int input_channels, ChannelLayout output_layout,
                      int output_channels);

  // Fills `matrix` (output rows of input columns); true when the result is a plain remapping:
  // every channel routed directly, or a single input column of ones.
  bool Build(ChannelMatrix& matrix);

 private:
  void Mix(Channel from, Channel to, float scale);
  void AccountFor(Channel channel);
  bool IsUnaccounted(Channel channel) const;
  bool HasInput(Channel channel) const;
  bool HasOutput(Channel channel) const;
  void MixPair(Channel a, Channel b, Channel c, Channel d, float scale);
  void Spread(Channel x, Channel c, Channel d, float scale);

  ChannelMatrix* matrix_ = nullptr;
  ChannelLayout input_layout_;
  int input_channels_;
  ChannelLayout output_layout_;
  int output_channels_;
  std::vector<Channel> unaccounted_;
};

inline bool BuildChannelMixingMatrix(ChannelLayout input_layout, int input_channels,
                                     ChannelLayout output_layout, int output_channels,
                                     ChannelMatrix& matrix) {
  return ChannelMixingMatrix(input_layout, input_channels, output_layout, output_channels)
      .Build(matrix);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CHANNEL_MIXING_MATRIX_H_
