// Reading 480 stereo planar float frames out of a queue of decoded buffers, across a buffer
// boundary each time, against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_containers.h"

namespace media {
namespace {

constexpr int kFrames = 480;
// Buffers of 441 frames, so every read of 480 spans two of them.
constexpr int kBufferFrames = 441;

DecodedAudioBufferRef StereoBuffer() {
  DecodedAudioBufferRef buffer = DecodedAudioBuffer::Alloc(
      SampleFormat::kPlanarF32, ChannelLayout::kStereo, 2, 44100, kBufferFrames, nullptr);
  for (int c = 0; c < 2; ++c) {
    auto* samples = reinterpret_cast<float*>(buffer->channel_data(c));
    for (int f = 0; f < kBufferFrames; ++f) samples[f] = static_cast<float>(f + c) / 1000.0f;
  }
  return buffer;
}

void BM_ReadAudioBufferQueueFrames(benchmark::State& state) {
  std::vector<DecodedAudioBufferRef> buffers;
  for (int i = 0; i < 8; ++i) buffers.push_back(StereoBuffer());
  DecodedAudioBufferQueue queue;
  size_t next = 0;
  auto bus = AudioSampleBus::Create(2, kFrames);
  for (auto _ : state) {
    while (queue.frames() < kFrames) queue.Append(buffers[next++ % buffers.size()]);
    const int taken = queue.Read(kFrames, 0, bus.get());
    benchmark::DoNotOptimize(taken);
    benchmark::DoNotOptimize(bus->channel(1)[kFrames - 1]);
  }
  state.SetBytesProcessed(state.iterations() * kFrames * 2 * sizeof(float));
}
BENCHMARK(BM_ReadAudioBufferQueueFrames);

void BM_MemcpySameBytes(benchmark::State& state) {
  std::vector<DecodedAudioBufferRef> buffers{StereoBuffer(), StereoBuffer()};
  auto bus = AudioSampleBus::Create(2, kFrames);
  int offset = 0;
  for (auto _ : state) {
    // The same two pieces per channel that the queue copies.
    const int first = kBufferFrames - offset;
    for (int c = 0; c < 2; ++c) {
      std::memcpy(bus->channel(c), buffers[0]->channel_data(c) + offset * sizeof(float),
                  first * sizeof(float));
      std::memcpy(bus->channel(c) + first, buffers[1]->channel_data(c),
                  (kFrames - first) * sizeof(float));
    }
    offset = (offset + kFrames - kBufferFrames) % kBufferFrames;
    benchmark::DoNotOptimize(bus->channel(1)[kFrames - 1]);
  }
  state.SetBytesProcessed(state.iterations() * kFrames * 2 * sizeof(float));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace
}  // namespace media
