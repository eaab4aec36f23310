#include "media/audio/multi_channel_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging.h"

namespace media {

MultiChannelResampler::MultiChannelResampler(int channels, double ratio, int request_frames,
                                             ReadCallback read_cb)
    : read_cb_(std::move(read_cb)), wrapper_(AudioSampleBus::CreateWrapper(channels)) {
  CHECK_GT(channels, 0);
  resamplers_.reserve(static_cast<size_t>(channels));
  for (int i = 0; i < channels; ++i) {
    resamplers_.push_back(std::make_unique<SincResampler>(
        ratio, request_frames,
        [this, i](int frames, float* dest) { ProvideInput(i, frames, dest); }));
  }
  wrapper_->set_frames(request_frames);
  if (channels > 1) {
    spare_ = AudioSampleBus::Create(channels - 1, request_frames);
    for (int i = 0; i < spare_->channels(); ++i)
      wrapper_->SetChannelData(i + 1, spare_->channel(i));
  }
}

MultiChannelResampler::~MultiChannelResampler() = default;

void MultiChannelResampler::ProvideInput(int channel, int frames, float* dest) {
  // Channel 0 pulls every channel at once; the others take their block from the spare bus, which
  // holds the same block because all channels ask for input at the same points.
  if (channel == 0) {
    wrapper_->SetChannelData(0, dest);
    const double buffered = resamplers_[0]->BufferedFrames() / resamplers_[0]->ratio();
    read_cb_(frames_ready_ + static_cast<int>(std::lround(buffered)), wrapper_.get());
    return;
  }
  std::memcpy(dest, spare_->channel(channel - 1), sizeof(float) * static_cast<size_t>(frames));
}

void MultiChannelResampler::Resample(int frames, AudioSampleBus* dest) {
  CHECK_EQ(dest->channels(), channels());
  CHECK_LE(frames, dest->frames());
  // Chunks small enough that each channel asks for input at most once within one.
  for (frames_ready_ = 0; frames_ready_ < frames;) {
    const int n = std::min(resamplers_[0]->ChunkSize(), frames - frames_ready_);
    // Channels in pairs share the kernel reads; channel 0 (which pulls the input) comes first.
    int c = 0;
    for (; c + 1 < channels(); c += 2)
      SincResampler::ResamplePair(*resamplers_[c], *resamplers_[c + 1], n, dest->channel(c) + frames_ready_,
                                  dest->channel(c + 1) + frames_ready_);
    if (c < channels()) resamplers_[c]->Resample(n, dest->channel(c) + frames_ready_);
    frames_ready_ += n;
  }
  frames_ready_ = 0;
}

void MultiChannelResampler::Flush() {
  for (auto& resampler : resamplers_) resampler->Flush();
}

}  // namespace media
