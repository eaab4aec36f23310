// One render packet of the low-latency output stream (480 stereo frames scaled by the volume and
// interleaved as 32-bit floats) against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/win/low_latency_output_stream.h"

namespace media {
namespace {

constexpr int kFrames = 480;

void BM_RenderPacket(benchmark::State& state) {
  auto bus = AudioSampleBus::Create(2, kFrames);
  for (int c = 0; c < 2; ++c)
    for (int f = 0; f < kFrames; ++f) bus->channel(c)[f] = static_cast<float>(f + c) / 1000.0f;
  std::vector<float> out(2 * kFrames);
  for (auto _ : state) {
    InterleaveScaled(*bus, kFrames, 0.5f, false, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrames * 2 * sizeof(float));
}
BENCHMARK(BM_RenderPacket);

void BM_MemcpyPacket(benchmark::State& state) {
  std::vector<float> in(2 * kFrames, 0.25f);
  std::vector<float> out(2 * kFrames);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrames * 2 * sizeof(float));
}
BENCHMARK(BM_MemcpyPacket);

}  // namespace
}  // namespace media
