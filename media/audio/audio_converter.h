// Pulls audio from any number of inputs of one format, mixes them with per-input volumes and
// delivers it in an output format: resampling when the rates differ, re-buffering when only the
// buffer sizes differ, and remixing channels on the smaller channel count.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_CONVERTER_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_CONVERTER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>

#include "media/audio/audio_pull_fifo.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/channel_mixer.h"
#include "media/audio/multi_channel_resampler.h"

namespace media {

class AudioConverterInput {
 public:
  // Fills the whole of `bus`; returns the volume to apply (0 or less is silence).
  virtual double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                              const AudioGlitchSummary& glitch_info) = 0;

 protected:
  virtual ~AudioConverterInput() = default;
};

class AudioConverter {
 public:
  // Request size of the resampler when the FIFO is disabled.
  static constexpr int kResamplerRequestFrames = 512;

  // Both formats must be valid.
  AudioConverter(const AudioStreamParameters& input, const AudioStreamParameters& output,
                 bool disable_fifo);
  ~AudioConverter();

  void AddInput(AudioConverterInput* input);
  // Removes every occurrence; the last removal drops buffered audio.
  void RemoveInput(AudioConverterInput* input);
  bool empty() const { return inputs_.empty(); }

  void ConvertWithInfo(uint32_t initial_frames_delayed, const AudioGlitchSummary& glitch_info,
                       AudioSampleBus* dest);
  void Convert(AudioSampleBus* dest) { ConvertWithInfo(0, {}, dest); }

  bool has_resampler() const { return resampler_ != nullptr; }
  bool has_fifo() const { return fifo_ != nullptr; }
  bool has_channel_mixer() const { return channel_mixer_ != nullptr; }
  bool downmix_early() const { return downmix_early_; }
  // Input frames held in the resampler and the kernel's warm-up, for callers aligning output.
  const MultiChannelResampler* resampler() const { return resampler_.get(); }

 private:
  void ProvideInputStep(int frame_delay, AudioSampleBus* dest);
  void SourceStep(int fifo_delay, AudioSampleBus* dest);
  AudioSampleBus* SizedUnmixedBus(int frames);

  std::vector<AudioConverterInput*> inputs_;
  std::unique_ptr<AudioPullFifo> fifo_;
  int input_frames_per_buffer_;
  std::unique_ptr<MultiChannelResampler> resampler_;
  std::unique_ptr<ChannelMixer> channel_mixer_;
  std::unique_ptr<AudioSampleBus> unmixed_bus_;
  std::unique_ptr<AudioSampleBus> mixer_input_bus_;
  bool downmix_early_ = false;
  uint32_t initial_frames_delayed_ = 0;
  uint32_t resampler_frames_delayed_ = 0;
  double ratio_;
  int input_channels_;
  AudioGlitchSummary glitch_accumulator_;
};

// Preallocated buses of one format, handed out and returned across threads.
class AudioBusPool {
 public:
  using CreateBus = std::function<std::unique_ptr<AudioSampleBus>(const AudioStreamParameters&)>;

  AudioBusPool(const AudioStreamParameters& format, int preallocated, int max_capacity,
               CreateBus create);
  AudioBusPool(const AudioStreamParameters& format, int preallocated, int max_capacity);

  // A pooled bus, or a new one when the pool is empty.
  std::unique_ptr<AudioSampleBus> Take();
  // Keeps `bus` for reuse while the pool holds fewer than the maximum; drops it otherwise.
  void Return(std::unique_ptr<AudioSampleBus> bus);
  size_t size() const;

 private:
  AudioStreamParameters format_;
  size_t max_capacity_;
  CreateBus create_;
  std::deque<std::unique_ptr<AudioSampleBus>> buses_;
  mutable std::mutex lock_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_CONVERTER_H_
