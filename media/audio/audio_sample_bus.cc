/*
 * Gives planar float audio one pointer per channel, so the same reads and writes work over memory
 * the bus owns, memory it borrows, or channels pointed at separately. Create and Wrap fix the
 * layout at once; a bus from CreateWrapper starts with null channels and 0 frames and takes both
 * through its setters.
 */
#include "media/audio/audio_sample_bus.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace media {

AudioSampleBus::AudioSampleBus(int channels, int frames) : frames_(frames) {
  CHECK_GE(channels, 0);
  CHECK_GE(frames, 0);
  channels_.resize(static_cast<size_t>(channels));
}

std::unique_ptr<AudioSampleBus> AudioSampleBus::Create(int channels, int frames) {
  std::unique_ptr<AudioSampleBus> bus(new AudioSampleBus(channels, frames));
  bus->owned_.assign(static_cast<size_t>(channels) * static_cast<size_t>(frames), 0.0f);
  // Channel c begins at sample c * frames: with 2 channels of 480 frames, channel 1 starts at 480.
  // These pointers hold only while owned_ is not resized.
  for (int c = 0; c < channels; ++c) bus->channels_[c] = bus->owned_.data() + size_t(c) * frames;
  return bus;
}

std::unique_ptr<AudioSampleBus> AudioSampleBus::Wrap(int channels, int frames, float* memory) {
  CHECK(memory != nullptr || channels == 0 || frames == 0);
  std::unique_ptr<AudioSampleBus> bus(new AudioSampleBus(channels, frames));
  for (int c = 0; c < channels; ++c) bus->channels_[c] = memory + size_t(c) * frames;
  return bus;
}

size_t AudioSampleBus::BytesFor(int channels, int frames) {
  CHECK_GE(channels, 0);
  CHECK_GE(frames, 0);
  return sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(frames);
}

std::unique_ptr<AudioSampleBus> AudioSampleBus::CreateWrapper(int channels) {
  std::unique_ptr<AudioSampleBus> bus(new AudioSampleBus(channels, 0));
  // SetChannelData and set_frames abort without this flag, which keeps the layout of owned and
  // wrapped buses fixed.
  bus->wrapper_ = true;
  return bus;
}

void AudioSampleBus::SetChannelData(int index, float* data) {
  CHECK(wrapper_);
  CHECK_GE(index, 0);
  CHECK_LT(index, channels());
  channels_[index] = data;
}

void AudioSampleBus::set_frames(int frames) {
  CHECK(wrapper_);
  CHECK_GE(frames, 0);
  frames_ = frames;
}

void AudioSampleBus::ZeroFrames(int start, int count) {
  // Subtracting avoids an overflow of start + count: with 480 frames and a count of 100, start may
  // be at most 380.
  CHECK(start >= 0 && count >= 0 && start <= frames_ - count);
  for (float* data : channels_)
    if (data) std::fill(data + start, data + start + count, 0.0f);
}

float* AudioSampleBus::channel(int index) {
  CHECK_GE(index, 0);
  CHECK_LT(index, channels());
  return channels_[index];
}

const float* AudioSampleBus::channel(int index) const {
  return const_cast<AudioSampleBus*>(this)->channel(index);
}

void AudioSampleBus::Zero() {
  // Wrapper channels not yet pointed at memory are null and are passed over.
  for (float* data : channels_)
    if (data) std::fill(data, data + frames_, 0.0f);
}

void AudioSampleBus::CopyTo(AudioSampleBus& dest) const {
  CHECK_EQ(dest.channels(), channels());
  CHECK_EQ(dest.frames(), frames());
  for (int c = 0; c < channels(); ++c)
    std::memcpy(dest.channels_[c], channels_[c], sizeof(float) * static_cast<size_t>(frames_));
}

}  // namespace media
