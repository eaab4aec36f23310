// Float audio channels of one frame count: owned, or wrapping outside memory such as a shared
// segment laid out channel after channel.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_

#include <cstddef>
#include <cstdint>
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
  // Channels without storage, of 0 frames: their pointers and the frame count are set later.
  static std::unique_ptr<AudioSampleBus> CreateWrapper(int channels);

  int channels() const { return static_cast<int>(channels_.size()); }
  int frames() const { return frames_; }
  float* channel(int index);
  const float* channel(int index) const;
  void Zero();
  // Zeroes `count` frames of every channel from `start`.
  void ZeroFrames(int start, int count);
  // For wrapper buses only: points a channel at outside memory, and sets the frame count.
  void SetChannelData(int index, float* data);
  void set_frames(int frames);
  void CopyTo(AudioSampleBus& dest) const;

  // A bus may carry a compressed bitstream instead of samples: the bytes start at channel 0.
  bool is_bitstream() const { return is_bitstream_; }
  void set_is_bitstream(bool bitstream) { is_bitstream_ = bitstream; }
  uint32_t bitstream_data_size() const { return bitstream_data_size_; }
  uint32_t bitstream_frames() const { return bitstream_frames_; }
  void SetBitstream(uint32_t data_size, uint32_t frames) {
    bitstream_data_size_ = data_size;
    bitstream_frames_ = frames;
  }

 private:
  AudioSampleBus(int channels, int frames);
  int frames_;
  std::vector<float> owned_;
  std::vector<float*> channels_;
  bool wrapper_ = false;
  bool is_bitstream_ = false;
  uint32_t bitstream_data_size_ = 0;
  uint32_t bitstream_frames_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_SAMPLE_BUS_H_
