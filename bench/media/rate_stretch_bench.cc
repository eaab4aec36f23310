// Stretching 2 s of stereo 48 kHz audio to rate 1.5 with pitch kept: the rate stretcher's
// overlap-add fills of 480 frames against libavfilter's tempo filter on the same samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "media/renderers/audio_rate_stretcher.h"

namespace media {
namespace {

// Runs the same two-channel float samples through two time stretchers and reports how many frames
// each one gives back. Samples builds the planes once; both benchmarks cut them into chunks of
// kChunk frames and create a new stretcher or filter graph for each iteration. The stretcher gets
// all its input and the end mark first and is then read until a fill comes up short, while the
// filter is drained after every chunk.
constexpr int kRate = 48000;
constexpr int kFrames = 2 * kRate;
constexpr int kChunk = 1024;
constexpr double kPlaybackRate = 1.5;

// A chord with a slow tremolo, different on each channel.
const std::vector<std::vector<float>>& Samples() {
  static const auto* samples = [] {
    auto* planes = new std::vector<std::vector<float>>(2, std::vector<float>(kFrames));
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The three tones peak at no more than 1.75 together. Scaled by 0.25 and by a tremolo
        // between 0.5 and 1, the samples stay within 0.4375 of zero and cannot clip.
        const double tone = std::sin(2 * std::numbers::pi * (220 + 3 * c) * t) +
                            0.5 * std::sin(2 * std::numbers::pi * 330 * t) +
                            0.25 * std::sin(2 * std::numbers::pi * 550 * t);
        (*planes)[c][i] = static_cast<float>(0.25 * tone * (0.75 + 0.25 * std::sin(3 * t)));
      }
    }
    return planes;
  }();
  return *samples;
}

void BM_FillStretchedAudio(benchmark::State& state) {
  const auto& planes = Samples();
  std::vector<DecodedAudioBufferRef> buffers;
  // 96000 frames in steps of 1024 make 94 buffers, the last one with 768 frames.
  for (int at = 0; at < kFrames; at += kChunk) {
    const uint8_t* pointers[2] = {reinterpret_cast<const uint8_t*>(planes[0].data() + at),
                                  reinterpret_cast<const uint8_t*>(planes[1].data() + at)};
    buffers.push_back(DecodedAudioBuffer::Create(SampleFormat::kPlanarF32, ChannelLayout::kStereo, 2,
                                                 kRate, std::min(kChunk, kFrames - at), true,
                                                 pointers, 0, MediaTime::Zero(), nullptr));
  }
  AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, kRate, 480);
  auto bus = AudioSampleBus::Create(2, 480);
  int64_t produced = 0;
  for (auto _ : state) {
    AudioRateStretcher stretcher(nullptr);
    stretcher.Configure(params, false);
    for (const auto& buffer : buffers) stretcher.EnqueueDecodedAudio(buffer);
    // The end is marked before the first fill, so the stretcher knows that no more input will come
    // and a short fill can be taken as the end.
    stretcher.MarkEndOfStream();
    while (true) {
      const int n = stretcher.FillStretchedAudio(bus.get(), 0, 480, kPlaybackRate);
      produced += n;
      if (n < 480) break;
    }
    benchmark::DoNotOptimize(bus->channel(1)[0]);
  }
  // Averages the output over the iterations. At rate 1.5, 96000 input frames should give about
  // 64000, so a figure far from that shows that the two benchmarks did unequal work.
  state.counters["output_frames"] =
      benchmark::Counter(static_cast<double>(produced) / static_cast<double>(state.iterations()));
  // Items are input frames, so the two rates compare even if the output lengths differ a little.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FillStretchedAudio)->Unit(benchmark::kMillisecond);

void BM_FilterTempo(benchmark::State& state) {
  const auto& planes = Samples();
  int64_t produced = 0;
  for (auto _ : state) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    graph->nb_threads = 1;  // one thread, like the stretcher
    AVFilterContext* source = nullptr;
    AVFilterContext* tempo = nullptr;
    AVFilterContext* sink = nullptr;
    avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
                                 "sample_rate=48000:sample_fmt=fltp:channel_layout=stereo:time_base=1/48000",
                                 nullptr, graph);
    avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", "tempo=1.5", nullptr,
                                 graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                 graph);
    avfilter_link(source, 0, tempo, 0);
    avfilter_link(tempo, 0, sink, 0);
    if (avfilter_graph_config(graph, nullptr) < 0) {
      state.SkipWithError("the filter graph did not configure");
      break;
    }
    AVFrame* out = av_frame_alloc();
    auto drain = [&] {
      // The sink returns a negative code both when it needs more input and at the end of the
      // stream, so one loop serves both cases.
      while (av_buffersink_get_frame(sink, out) >= 0) {
        produced += out->nb_samples;
        av_frame_unref(out);
      }
    };
    for (int at = 0; at < kFrames; at += kChunk) {
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = kRate;
      av_channel_layout_default(&frame->ch_layout, 2);
      frame->nb_samples = std::min(kChunk, kFrames - at);
      // The source was given a time base of 1/48000, so the sample index is the pts.
      frame->pts = at;
      // The format, channel layout and sample count must be set before this call, which sizes the
      // planes from them.
      av_frame_get_buffer(frame, 0);
      for (int c = 0; c < 2; ++c) {
        std::copy_n(planes[c].data() + at, frame->nb_samples, reinterpret_cast<float*>(frame->data[c]));
      }
      // The source takes over the frame's buffer reference and leaves the frame empty, so only the
      // AVFrame itself remains to be freed.
      const int added = av_buffersrc_add_frame(source, frame);
      av_frame_free(&frame);
      if (added < 0) state.SkipWithError("the filter refused a frame");
      drain();
    }
    // A null frame signals the end of the stream, which makes the tempo filter give out the
    // samples it still holds.
    if (av_buffersrc_add_frame(source, nullptr) < 0) state.SkipWithError("the filter refused the end");
    drain();
    av_frame_free(&out);
    // Freeing the graph also frees the three filter contexts in it.
    avfilter_graph_free(&graph);
  }
  state.counters["output_frames"] =
      benchmark::Counter(static_cast<double>(produced) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FilterTempo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media

// Defines main for the program. The BENCHMARK lines register their cases through static objects
// before it starts, so cases from other files linked in run too.
BENCHMARK_MAIN();
