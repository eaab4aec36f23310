// The media-source demuxer over a 60-second 640x360 H.264 + AAC fragmented file made by ffmpeg at
// start, appended in 64-KiB pieces (parsing, frame processing and track buffers), against the
// MP4 stream parser alone on the same bytes.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/task/message_loop.h"
#include "bench/media/parser_bench_util.h"
#include "media/parsers/mp4/mp4_stream_parser.h"
#include "media/source/media_source_demuxer.h"

namespace media {
namespace {

using bench::File;

// Times the demuxer's whole append path and, as a baseline, the parser by itself, on one file that
// is made on first use and kept in a static. Both cut the file into pieces of bench::kPiece bytes
// and build a new demuxer or parser for each iteration. Both skip when the file is empty.
const File& Movie() {
  static const File file = bench::MakeFile(
      "/tmp/brontile_mse_bench_XXXXXX",
      "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 60 -pix_fmt yuv420p -c:v libx264 "
      "-preset ultrafast -bf 2 -g 60 -c:a aac -movflags +frag_keyframe+empty_moov+"
      "default_base_moof -f mp4");
  return file;
}

// Ignores every report, so the host side adds next to nothing to the measured time.
class NullHost : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus) override {}
};

void BM_Mp4StreamParserAlone(benchmark::State& state) {
  bench::RunParser(state, Movie(), [] {
    return std::make_unique<mp4::Mp4StreamParser>(std::set<int>{mp4::kObjectTypeMpeg4Audio}, false,
                                                  false);
  });
}
BENCHMARK(BM_Mp4StreamParserAlone)->Unit(benchmark::kMillisecond);

void BM_MediaSourceDemuxer(benchmark::State& state) {
  const File& file = Movie();
  if (file.bytes.empty()) return state.SkipWithError("ffmpeg made no file");
  // Declared outside the timed loop, so one message loop serves all the demuxers in turn.
  base::MessageLoop loop;
  for (auto _ : state) {
    NullHost host;
    auto owned = std::make_unique<MediaSourceDemuxer>(nullptr, nullptr, nullptr, nullptr);
    MediaSourceDemuxer& demuxer = *owned;
    demuxer.Initialize(&host, base::BindOnce([](MediaStatus) {}));
    if (demuxer.AddSourceWithCodecs("s", "video/mp4", "avc1.64001f,mp4a.40.2") !=
        AddSourceStatus::kOk) {
      return state.SkipWithError("source refused");
    }
    MediaTime offset;
    for (size_t pos = 0; pos < file.bytes.size(); pos += bench::kPiece) {
      // The last piece is whatever is left: 150000 bytes would go in as 65536, 65536 and 18928.
      const size_t piece = std::min(bench::kPiece, file.bytes.size() - pos);
      demuxer.AppendToSourceParseBuffer("s", file.bytes.data() + pos, piece);
      ParseStatus status;
      // One call may parse only part of what was appended, so it is repeated until no more data is
      // reported, before the next piece goes in.
      do {
        status = demuxer.RunSourceSegmentParser("s", MediaTime::Zero(), MediaTime::Infinite(),
                                                &offset);
      } while (status == ParseStatus::kSuccessHasMoreData);
      if (status == ParseStatus::kFailed) return state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(demuxer.GetDemuxerMemoryUsage());
    // Freeing the kept frames is timed too: the parser alone frees its frames as it goes.
    demuxer.Stop();
    // The demuxer reference dangles from here on. The host is still alive while the loop below
    // runs the remaining tasks.
    owned.reset();
    // Tasks left in the loop are run with the clock stopped, so they are not timed and do not pile
    // up into the next iteration.
    state.PauseTiming();
    base::RunLoop().RunUntilIdle();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_MediaSourceDemuxer)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace media
