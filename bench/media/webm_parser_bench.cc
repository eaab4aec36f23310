// WebmStreamParser throughput over a 30-second 1280x720 VP9 + Opus file made by ffmpeg at start,
// appended in 64-KiB pieces; against ffprobe listing the file's packets (run as a child process).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/media/parser_bench_util.h"
#include "media/parsers/webm/webm_stream_parser.h"

namespace media {
namespace {

const bench::File& Movie() {
  static const bench::File file = bench::MakeFile(
      "/tmp/brontile_webm_bench_XXXXXX",
      "-f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 30 -pix_fmt yuv420p -c:v libvpx-vp9 "
      "-deadline realtime -cpu-used 8 -row-mt 1 -threads 4 -b:v 2M -g 60 -c:a libopus -f webm");
  return file;
}

void BM_WebmStreamParser(benchmark::State& state) {
  bench::RunParser(state, Movie(), [] { return std::make_unique<WebmStreamParser>(); });
}
BENCHMARK(BM_WebmStreamParser)->Unit(benchmark::kMillisecond);

void BM_FfprobeShowPackets(benchmark::State& state) { bench::RunFfprobe(state, Movie()); }
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace media
