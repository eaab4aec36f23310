// One stereo input at 44.1 kHz converted to 48 kHz: our converter against libswresample over the
// same buffer in the same run. Ratio Converter/Swresample; goal at most 2.0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/audio/audio_converter.h"

namespace {

// Times two resamplers turning about 10 s of stereo audio per iteration from 44.1 kHz into 48 kHz.
// Source() holds the signal both of them read: BufferInput copies it out whenever the converter
// asks for input, while the libswresample side passes pointers straight into it. Each resampler is
// created once, before its timing loop, so its setup is not measured. The block sizes must keep
// the ratio of the rates: 441 / 44100 and 480 / 48000 are both 10 ms.
constexpr int kInRate = 44100, kOutRate = 48000, kInFrames = 441, kOutFrames = 480;
constexpr int kBuffers = 1000;  // 10 s of audio per iteration

// 10 s of a two-tone stereo signal, planar.
const std::vector<float>& Source(int channel) {
  // Built once, on the first call, then shared by both benchmarks. Ten seconds hold whole cycles
  // of both tones (9970 at 997 Hz, 4400 at 440 Hz), so going from the last sample back to the
  // first makes no jump in the signal.
  static const std::vector<std::vector<float>> channels = [] {
    std::vector<std::vector<float>> both(2, std::vector<float>(kInFrames * kBuffers));
    for (size_t i = 0; i < both[0].size(); ++i) {
      both[0][i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 * i / kInRate));
      both[1][i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / kInRate));
    }
    return both;
  }();
  return channels[channel];
}

class BufferInput : public media::AudioConverterInput {
 public:
  double ProvideInput(media::AudioSampleBus* bus, uint32_t, const media::AudioGlitchSummary&) override {
    const size_t total = Source(0).size();
    // A request can run past the end of the signal, so it is filled in pieces: with position_ at
    // 440900, a request for 441 frames copies 100, wraps to 0 and copies the other 341.
    for (int done = 0; done < bus->frames();) {
      const int n = static_cast<int>(std::min<size_t>(bus->frames() - done, total - position_));
      for (int c = 0; c < 2; ++c)
        std::memcpy(bus->channel(c) + done, Source(c).data() + position_, sizeof(float) * n);
      done += n;
      position_ = (position_ + n) % total;
    }
    return 1.0;
  }

 private:
  size_t position_ = 0;
};

void BM_Converter(benchmark::State& state) {
  const media::AudioStreamParameters in(media::AudioStreamFormat::kLinearPcm,
                                        media::ChannelLayout::kStereo, kInRate, kInFrames);
  const media::AudioStreamParameters out(media::AudioStreamFormat::kLinearPcm,
                                         media::ChannelLayout::kStereo, kOutRate, kOutFrames);
  media::AudioConverter converter(in, out, false);
  BufferInput input;
  converter.AddInput(&input);
  auto dest = media::AudioSampleBus::Create(2, kOutFrames);
  for (auto _ : state) {
    for (int i = 0; i < kBuffers; ++i) converter.Convert(dest.get());
    benchmark::DoNotOptimize(dest->channel(0)[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBuffers * kOutFrames);
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);

void BM_Swresample(benchmark::State& state) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, kOutRate, &stereo, AV_SAMPLE_FMT_FLTP,
                      kInRate, 0, nullptr);
  if (!swr || swr_init(swr) < 0) {
    state.SkipWithError("swr_init failed");
    return;
  }
  // Room for twice the nominal block, because the number of frames swr_convert returns for 441
  // input frames can vary around 480.
  std::vector<float> out_left(kOutFrames * 2), out_right(kOutFrames * 2);
  for (auto _ : state) {
    for (int i = 0; i < kBuffers; ++i) {
      // The last block starts at 999 * 441 = 440559 and ends exactly at sample 441000, so no
      // wrapping is needed here.
      const uint8_t* in[2] = {
          reinterpret_cast<const uint8_t*>(Source(0).data() + size_t(i) * kInFrames),
          reinterpret_cast<const uint8_t*>(Source(1).data() + size_t(i) * kInFrames)};
      uint8_t* outp[2] = {reinterpret_cast<uint8_t*>(out_left.data()),
                          reinterpret_cast<uint8_t*>(out_right.data())};
      benchmark::DoNotOptimize(swr_convert(swr, outp, kOutFrames * 2, in, kInFrames));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBuffers * kOutFrames);
  swr_free(&swr);
}
BENCHMARK(BM_Swresample)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
