/*
 * Audio is pulled from the output end: the constructor picks the stages from the two formats, and
 * ConvertWithInfo asks the resampler or the FIFO, never both, for frames. They call back into
 * SourceStep, which asks the inputs for audio and mixes it. Remixing happens inside SourceStep
 * when it lowers the channel count, otherwise last. Delays and glitches wait in members for
 * SourceStep without a lock, so a converter serves one thread at a time. AudioBusPool is
 * independent and locks its buses.
 */
#include "media/audio/audio_converter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/logging.h"
#include "media/audio/vector_math.h"
#include "media/base/media_trace.h"

namespace media {

namespace {

// A complete media trace event over the step, with the FIFO delay as its argument.
class ScopedSourceTrace {
 public:
  // The answer is kept for the destructor, so tracing switched on in mid-step can't report a
  // duration from an unset start time.
  explicit ScopedSourceTrace(int fifo_delay) : on_(IsMediaTraceCategoryOn()), delay_(fifo_delay) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~ScopedSourceTrace() {
    if (!on_) return;
    char value[16];
    const auto end = std::to_chars(value, value + sizeof(value), delay_).ptr;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    EmitMediaTraceEvent({MediaTracePhase::kComplete, "AudioConverter::SourceCallback", 0,
                         "fifo delay", std::string_view(value, end - value), {}, {}, us});
  }

 private:
  bool on_;
  int delay_;
  std::chrono::steady_clock::time_point start_;
};

uint32_t RoundFrames(double frames) {
  return static_cast<uint32_t>(std::max(0.0, std::round(frames)));
}

}  // namespace

AudioConverter::AudioConverter(const AudioStreamParameters& input,
                               const AudioStreamParameters& output, bool disable_fifo)
    : input_frames_per_buffer_(input.frames_per_buffer),
      ratio_(static_cast<double>(input.sample_rate) / output.sample_rate),
      input_channels_(input.channels) {
  CHECK(input.IsValid()) << "invalid converter input format " << input.Describe();
  CHECK(output.IsValid()) << "invalid converter output format " << output.Describe();

  if (input.channel_layout != output.channel_layout || input.channels != output.channels) {
    channel_mixer_ = std::make_unique<ChannelMixer>(input.channel_layout, input.channels,
                                                    output.channel_layout, output.channels);
    downmix_early_ = input.channels > output.channels;
  }
  // The stages run on the smaller count: 5.1 to stereo resamples 2 channels instead of 6, and
  // stereo to 5.1 also resamples 2 and mixes up afterwards.
  const int stage_channels = downmix_early_ ? output.channels : input.channels;
  if (input.sample_rate != output.sample_rate) {
    // Tiny input buffers are pulled in blocks the kernel can work with.
    const int request = std::max(disable_fifo ? kResamplerRequestFrames : input.frames_per_buffer,
                                 SincResampler::MinRequestFrames(ratio_));
    resampler_ = std::make_unique<MultiChannelResampler>(stage_channels, ratio_, request,
        [this](int delay, AudioSampleBus* bus) { ProvideInputStep(delay, bus); });
  }
  // Built with the input's buffer size, so inputs made for 480 frames can serve a 1024-frame
  // output. With the FIFO disabled or equal sizes, inputs are asked for the caller's frame count
  // directly.
  if (!disable_fifo && !resampler_ && input.frames_per_buffer != output.frames_per_buffer) {
    fifo_ = std::make_unique<AudioPullFifo>(
        stage_channels, input.frames_per_buffer,
        [this](int delay, AudioSampleBus* bus) { SourceStep(delay, bus); });
  }
}

AudioConverter::~AudioConverter() = default;

void AudioConverter::AddInput(AudioConverterInput* input) { inputs_.push_back(input); }

void AudioConverter::RemoveInput(AudioConverterInput* input) {
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
  if (inputs_.empty()) {
    if (fifo_) fifo_->Clear();
    if (resampler_) resampler_->Flush();
  }
}

// Serves the late mix in ConvertWithInfo and the early one in SourceStep, which never both occur
// in one converter. Old samples stay in a reused bus, so callers must fill it whole.
AudioSampleBus* AudioConverter::SizedUnmixedBus(int frames) {
  // Before the channel mixer, audio has the input's channel count whichever end mixes.
  if (!unmixed_bus_ || unmixed_bus_->frames() != frames)
    unmixed_bus_ = AudioSampleBus::Create(input_channels_, frames);
  return unmixed_bus_.get();
}

void AudioConverter::ConvertWithInfo(uint32_t initial_frames_delayed,
                                     const AudioGlitchSummary& glitch_info,
                                     AudioSampleBus* dest) {
  initial_frames_delayed_ = initial_frames_delayed;
  AddAudioGlitchSummary(glitch_accumulator_, glitch_info);
  if (inputs_.empty()) {
    dest->Zero();
    return;
  }
  const bool mixing_after = channel_mixer_ && !downmix_early_;
  AudioSampleBus* work = mixing_after ? SizedUnmixedBus(dest->frames()) : dest;
  if (resampler_) {
    resampler_->Resample(work->frames(), work);
  } else if (fifo_) {
    ProvideInputStep(0, work);
  } else {
    SourceStep(0, work);
  }
  if (mixing_after) channel_mixer_->Transform(*work, *dest);
}

// The resampler's callback, also called directly with delay 0 when there is only a FIFO. The delay
// is stored because the FIFO's callback into SourceStep can't carry it.
void AudioConverter::ProvideInputStep(int frame_delay, AudioSampleBus* dest) {
  resampler_frames_delayed_ = static_cast<uint32_t>(std::max(frame_delay, 0));
  if (fifo_) {
    fifo_->Consume(dest, dest->frames());
  } else {
    SourceStep(0, dest);
  }
}

void AudioConverter::SourceStep(int fifo_delay, AudioSampleBus* dest) {
  ScopedSourceTrace trace(fifo_delay);
  const bool mixing_first = channel_mixer_ && downmix_early_;
  if (!mixer_input_bus_ || mixer_input_bus_->frames() != dest->frames())
    mixer_input_bus_ = AudioSampleBus::Create(input_channels_, dest->frames());
  AudioSampleBus* work = mixing_first ? SizedUnmixedBus(dest->frames()) : dest;

  // The caller's delay counts output frames, while inputs expect their own rate: 480 frames at
  // 48000 Hz with 44100 Hz input give 480 * 0.91875 = 441. The FIFO delay is added unscaled.
  uint32_t frames_delayed = RoundFrames(initial_frames_delayed_ * ratio_);
  if (resampler_) frames_delayed += RoundFrames(resampler_frames_delayed_ * ratio_);
  if (fifo_) frames_delayed += static_cast<uint32_t>(std::max(fifo_delay, 0));

  // A single input renders straight into the result. Several share one scratch bus in turn, so
  // each must be mixed in before the next one renders.
  AudioSampleBus* render = inputs_.size() == 1 ? work : mixer_input_bus_.get();
  AudioGlitchSummary glitch;
  // Only a pull takes the accumulated glitches, so those reported while buffered audio sufficed,
  // or while there were no inputs, arrive here later.
  TakeAudioGlitchSummary(glitch_accumulator_, glitch);

  const int frames = work->frames();
  bool first = true;
  for (AudioConverterInput* input : inputs_) {
    const float volume = static_cast<float>(input->ProvideInput(render, frames_delayed, glitch));
    // The first input overwrites the bus, even with silence, because old samples may be in it;
    // later ones add to it. Volumes 0.5 and 1 give 0.5 * a + b. An input at volume 0 is still
    // asked for audio.
    if (first) {
      first = false;
      if (volume == 1.0f) {
        if (render != work) render->CopyTo(*work);
      } else if (volume > 0) {
        for (int c = 0; c < work->channels(); ++c)
          vector_math::Fmul(render->channel(c), volume, frames, work->channel(c));
      } else {
        work->Zero();
      }
    } else if (volume > 0) {
      for (int c = 0; c < work->channels(); ++c)
        vector_math::Fmac(render->channel(c), volume, frames, work->channel(c));
    }
  }
  if (mixing_first) channel_mixer_->Transform(*work, *dest);
}

// The maximum limits Return alone: with 4 preallocated and a maximum of 2, all 4 start in the
// pool, but a returned bus is kept only while fewer than 2 are there.
AudioBusPool::AudioBusPool(const AudioStreamParameters& format, int preallocated,
                           int max_capacity, CreateBus create)
    : format_(format), max_capacity_(static_cast<size_t>(std::max(max_capacity, 0))),
      create_(std::move(create)) {
  for (int i = 0; i < preallocated; ++i) buses_.push_back(create_(format_));
}

AudioBusPool::AudioBusPool(const AudioStreamParameters& format, int preallocated,
                           int max_capacity)
    : AudioBusPool(format, preallocated, max_capacity, [](const AudioStreamParameters& f) {
        return AudioSampleBus::Create(f.channels, f.frames_per_buffer);
      }) {}

// A reused bus still holds its last user's samples. Creation happens outside the lock so that it
// doesn't hold up other threads; create_ may thus run on several at once.
std::unique_ptr<AudioSampleBus> AudioBusPool::Take() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!buses_.empty()) {
      std::unique_ptr<AudioSampleBus> bus = std::move(buses_.back());
      buses_.pop_back();
      return bus;
    }
  }
  return create_(format_);
}

void AudioBusPool::Return(std::unique_ptr<AudioSampleBus> bus) {
  if (!bus) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (buses_.size() < max_capacity_) buses_.push_back(std::move(bus));
}

size_t AudioBusPool::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return buses_.size();
}

}  // namespace media
