// What the stream-parser benchmarks share: a file made by ffmpeg once per run, a consumer that
// counts buffers, the append loop in 64-KiB pieces, and ffprobe listing the file's packets.
#ifndef BRONTILE_BENCH_MEDIA_PARSER_BENCH_UTIL_H_
#define BRONTILE_BENCH_MEDIA_PARSER_BENCH_UTIL_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "media/parsers/stream_parser.h"

namespace media::bench {

inline constexpr size_t kPiece = 64 * 1024;

// The temporary file goes when the last owner does.
struct File {
  File() = default;
  File(File&& other) noexcept : path(std::move(other.path)), bytes(std::move(other.bytes)) {
    other.path.clear();
  }
  File& operator=(File&&) = delete;
  ~File() {
    if (!path.empty()) unlink(path.c_str());
  }
  std::string path;
  std::vector<uint8_t> bytes;
};

// Runs `ffmpeg -nostdin -v error -y <args> <temporary file>` and reads the file.
inline File MakeFile(const char* name_template, const std::string& args) {
  File f;
  std::string path = name_template;
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  f.path = path;
  const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + f.path + "'";
  if (std::system(command.c_str()) == 0) {
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
      uint8_t buffer[1 << 16];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
        f.bytes.insert(f.bytes.end(), buffer, buffer + n);
      std::fclose(in);
    }
  }
  return f;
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

// Appends the whole file in pieces to parsers that `make_parser` returns, once per iteration.
template <typename MakeParser>
void RunParser(benchmark::State& state, const File& file, MakeParser make_parser) {
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  for (auto _ : state) {
    CountingConsumer consumer;
    auto parser = make_parser();
    parser->Init(BindConsumer(&consumer), nullptr);
    for (size_t pos = 0; pos < file.bytes.size(); pos += kPiece) {
      const size_t piece = std::min(kPiece, file.bytes.size() - pos);
      parser->AppendToParseBuffer(file.bytes.data() + pos, piece);
      if (parser->Parse(static_cast<int>(piece)) == ParseStatus::kFailed)
        return state.SkipWithError("the parser failed");
    }
    benchmark::DoNotOptimize(consumer.count);
    state.counters["buffers"] = static_cast<double>(consumer.count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

inline void RunFfprobe(benchmark::State& state, const File& file) {
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  const std::string command = "ffprobe -v error -show_packets '" + file.path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffprobe failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

}  // namespace media::bench

#endif  // BRONTILE_BENCH_MEDIA_PARSER_BENCH_UTIL_H_
