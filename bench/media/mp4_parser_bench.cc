// Mp4StreamParser throughput over a 30-second 1280x720 H.264 + AAC fragmented file made by
// ffmpeg at start, appended in 64-KiB pieces; against ffprobe listing the file's packets (run as
// a child process) and against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/media/parser_bench_util.h"
#include "media/parsers/mp4/mp4_stream_parser.h"

namespace media {
namespace {

using bench::File;

const File& Movie() {
  static const File file = bench::MakeFile(
      "/tmp/brontile_mp4_bench_XXXXXX",
      "-f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 30 -pix_fmt yuv420p -c:v libx264 "
      "-preset ultrafast -bf 2 -g 60 -c:a aac -movflags +frag_keyframe+empty_moov+"
      "default_base_moof -f mp4");
  return file;
}

void BM_Mp4StreamParser(benchmark::State& state) {
  bench::RunParser(state, Movie(), [] {
    return std::make_unique<mp4::Mp4StreamParser>(std::set<int>{mp4::kObjectTypeMpeg4Audio}, false,
                                                  false);
  });
}
BENCHMARK(BM_Mp4StreamParser)->Unit(benchmark::kMillisecond);

void BM_FfprobeShowPackets(benchmark::State& state) { bench::RunFfprobe(state, Movie()); }
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  const File& file = Movie();
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  std::vector<uint8_t> copy(file.bytes.size());
  for (auto _ : state) {
    for (size_t pos = 0; pos < file.bytes.size(); pos += bench::kPiece) {
      std::memcpy(copy.data() + pos, file.bytes.data() + pos,
                  std::min(bench::kPiece, file.bytes.size() - pos));
    }
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media
