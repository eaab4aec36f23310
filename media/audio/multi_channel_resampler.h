// Resamples planar audio one channel at a time: one single-channel resampler per channel, all at
// the same ratio and request size, fed from one read callback that fills every channel at once.
#ifndef BRONTILE_MEDIA_AUDIO_MULTI_CHANNEL_RESAMPLER_H_
#define BRONTILE_MEDIA_AUDIO_MULTI_CHANNEL_RESAMPLER_H_

#include <functional>
#include <memory>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/sinc_resampler.h"

namespace media {

class MultiChannelResampler {
 public:
  // Fills every channel of `bus` (request-size frames); `frame_delay` is the output frames already
  // produced or buffered ahead of this block.
  using ReadCallback = std::function<void(int frame_delay, AudioSampleBus* bus)>;

  MultiChannelResampler(int channels, double ratio, int request_frames, ReadCallback read_cb);
  virtual ~MultiChannelResampler();

  // Fills `frames` frames of `dest` (the resampler's channel count).
  void Resample(int frames, AudioSampleBus* dest);
  void Flush();

  int channels() const { return static_cast<int>(resamplers_.size()); }
  const SincResampler& channel_resampler(int index) const { return *resamplers_[index]; }
  const AudioSampleBus* spare_bus() const { return spare_.get(); }
  const AudioSampleBus& wrapper_bus() const { return *wrapper_; }

 private:
  void ProvideInput(int channel, int frames, float* dest);

  ReadCallback read_cb_;
  std::vector<std::unique_ptr<SincResampler>> resamplers_;
  std::unique_ptr<AudioSampleBus> spare_;
  std::unique_ptr<AudioSampleBus> wrapper_;
  int frames_ready_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_MULTI_CHANNEL_RESAMPLER_H_
