// Applies a channel mixing matrix to buses: copies channels when the matrix is a remapping,
// multiplies otherwise.
#ifndef BRONTILE_MEDIA_AUDIO_CHANNEL_MIXER_H_
#define BRONTILE_MEDIA_AUDIO_CHANNEL_MIXER_H_

#include "media/audio/audio_sample_bus.h"
#include "media/audio/channel_mixing_matrix.h"

namespace media {

class ChannelMixer {
 public:
  ChannelMixer(ChannelLayout input_layout, int input_channels, ChannelLayout output_layout,
               int output_channels);

  // Mixes all of `input`'s frames into `output` (same frame count, the mixer's channel counts).
  void Transform(const AudioSampleBus& input, AudioSampleBus& output) const;
  // Mixes the first `frames` frames only.
  void TransformPartial(const AudioSampleBus& input, int frames, AudioSampleBus& output) const;

  const ChannelMatrix& matrix() const { return matrix_; }
  bool remapping() const { return remapping_; }

 private:
  int input_channels_;
  int output_channels_;
  ChannelMatrix matrix_;
  bool remapping_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CHANNEL_MIXER_H_
