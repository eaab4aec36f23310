// Float audio channels of one frame count: owned, or wrapping outside memory such as a shared
// segment laid out channel after channel.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_

#include <cstddef>
#include <memory>
#include <vector>

namespace media {

class AudioSampleBus {
 public:
  // Owned, zero-filled channels.
  static std::unique_ptr<AudioSampleBus> Create(int channels, int frames);
  // Channels laid out one after the other in `memory` (at least BytesFor(channels, frames)).
  static std::unique_ptr<AudioSampleBus> Wrap(int channels, int frames, float* memory);
  static size_t BytesFor(int channels, int frames);

  int channels() const { return static_cast<int>(channels_.size()); }
  int frames() const { return frames_; }
  float* channel(int index);
  const float* channel(int index) const;
  void Zero();
  void CopyTo(AudioSampleBus& dest) const;

 private:
  AudioSampleBus(int channels, int frames);
  int frames_;
  std::vector<float> owned_;
  std::vector<float*> channels_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_
