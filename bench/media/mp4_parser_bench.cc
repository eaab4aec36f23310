// Mp4StreamParser throughput over a 30-second 1280x720 H.264 + AAC fragmented file made by
// ffmpeg at start, appended in 64-KiB pieces; against ffprobe listing the file's packets (run as
// a child process) and against a memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/parsers/mp4/mp4_stream_parser.h"

namespace media {
namespace {

constexpr size_t kPiece = 64 * 1024;

struct File {
  std::string path;
  std::vector<uint8_t> bytes;
};

const File& Movie() {
  static const File file = [] {
    File f;
    char path[] = "/tmp/brontile_mp4_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    f.path = path;
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000 -t 30 -pix_fmt yuv420p -c:v libx264 "
        "-preset ultrafast -bf 2 -g 60 -c:a aac -movflags +frag_keyframe+empty_moov+"
        "default_base_moof -f mp4 '" + f.path + "'";
    if (std::system(command.c_str()) == 0) {
      if (FILE* in = std::fopen(path, "rb")) {
        uint8_t buffer[1 << 16];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
          f.bytes.insert(f.bytes.end(), buffer, buffer + n);
        std::fclose(in);
      }
    }
    return f;
  }();
  return file;
}

class CountingConsumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList>) override { return true; }
  bool OnNewBuffers(const BufferQueueMap& buffers) override {
    for (const auto& [id, queue] : buffers) count += queue.size();
    return true;
  }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo&) override {}
  int64_t count = 0;
};

void BM_Mp4StreamParser(benchmark::State& state) {
  const File& file = Movie();
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  for (auto _ : state) {
    CountingConsumer consumer;
    mp4::Mp4StreamParser parser({mp4::kObjectTypeMpeg4Audio}, false, false);
    parser.Init(BindConsumer(&consumer), nullptr);
    for (size_t pos = 0; pos < file.bytes.size(); pos += kPiece) {
      const size_t piece = std::min(kPiece, file.bytes.size() - pos);
      parser.AppendToParseBuffer(file.bytes.data() + pos, piece);
      if (parser.Parse(static_cast<int>(piece)) == ParseStatus::kFailed)
        return state.SkipWithError("the parser failed");
    }
    benchmark::DoNotOptimize(consumer.count);
    state.counters["buffers"] = static_cast<double>(consumer.count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_Mp4StreamParser)->Unit(benchmark::kMillisecond);

void BM_FfprobeShowPackets(benchmark::State& state) {
  const File& file = Movie();
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  const std::string command = "ffprobe -v error -show_packets '" + file.path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffprobe failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_FfprobeShowPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
  const File& file = Movie();
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  std::vector<uint8_t> copy(file.bytes.size());
  for (auto _ : state) {
    for (size_t pos = 0; pos < file.bytes.size(); pos += kPiece) {
      std::memcpy(copy.data() + pos, file.bytes.data() + pos,
                  std::min(kPiece, file.bytes.size() - pos));
    }
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media
