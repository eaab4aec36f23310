// Appends the input to a media-source demuxer with one source of each accepted container type, in
// pieces whose sizes come from the input's first bytes, parsing after each piece.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/task/message_loop.h"
#include "fuzz/media/stream_feed.h"
#include "media/source/media_source_demuxer.h"

using namespace media;

namespace {

// Gives the same pieces to a fresh demuxer for each row of kSources. Feed adds the source id to
// the append call that AppendInPieces makes, and the lambda then parses until no more data is
// ready. A failed parse or a refused append ends that row's feed, and the next row starts again
// from the first piece.
class NullHost : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus) override {}
};

struct Source {
  const char* type;
  const char* codecs;
};
constexpr Source kSources[] = {
    {"video/mp4", "avc1.64001f,mp4a.40.2"}, {"audio/mp4", "mp4a.40.5"},
    {"video/webm", "vp9,opus"},             {"audio/webm", "vorbis"},
    {"audio/mpeg", ""},                     {"audio/aac", ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::PiecedInput input;
  if (!fuzzing::SplitPieces(data, size, &input)) return 0;
  // Made once, by the first input that splits, and never deleted, so later calls share it.
  static base::MessageLoop* loop = new base::MessageLoop();
  (void)loop;
  for (const Source& source : kSources) {
    NullHost host;
    MediaSourceDemuxer demuxer(nullptr, nullptr, nullptr, nullptr);
    demuxer.Initialize(&host, base::BindOnce([](MediaStatus) {}));
    if (demuxer.AddSourceWithCodecs("s", source.type, source.codecs) != AddSourceStatus::kOk) {
      // The table holds types the demuxer must accept, so a refusal is a failure whatever the
      // input.
      __builtin_trap();
    }
    struct Feed {
      MediaSourceDemuxer* demuxer;
      bool AppendToParseBuffer(const uint8_t* bytes, size_t n) {
        return demuxer->AppendToSourceParseBuffer("s", bytes, n);
      }
    } feed{&demuxer};
    // Lives outside the lambda so that an offset the parser changes carries over to the next
    // piece.
    MediaTime offset;
    fuzzing::AppendInPieces(feed, input, [&](size_t, size_t) {
      ParseStatus status;
      do {
        status = demuxer.RunSourceSegmentParser("s", MediaTime::Zero(), MediaTime::Infinite(),
                                                &offset);
      } while (status == ParseStatus::kSuccessHasMoreData);
      return status;
    });
    demuxer.GetSourceBufferedRanges("s");
    demuxer.Stop();
    // Runs tasks already posted while the host and demuxer still exist; both end with this
    // iteration.
    base::RunLoop().RunUntilIdle();
  }
  return 0;
}
