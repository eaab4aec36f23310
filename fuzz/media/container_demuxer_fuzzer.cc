// Outside bytes as a whole media resource: a memory data source read by the container demuxer
// (FFmpeg's demuxers behind the allow-list), every enabled stream read to its end, a seek back to
// the start and one more read of each. No input may stop the process or leave a read unanswered
// (the harness would hang).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/task/message_loop.h"
#include "media/ffmpeg/container_demuxer.h"

namespace {

class QuietHost : public media::MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<media::BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(media::MediaStatus) override {}
};

// Runs until `stream` answers one read; false once it answers with the end of stream or no data.
bool ReadOnce(media::DemuxedStream* stream) {
  bool more = false;
  base::RunLoop run;
  stream->Read(8, base::BindOnce([&](media::DemuxedReadStatus status, std::vector<media::EncodedBufferRef> buffers) {
    more = status == media::DemuxedReadStatus::kReadOk && !buffers.empty() && !buffers.back()->end_of_stream();
    run.Quit();
  }));
  run.Run();
  return more;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::MessageLoop* loop = [] {
    av_log_set_level(AV_LOG_QUIET);
    return new base::MessageLoop();
  }();
  media::MemoryDataSource source(std::vector<uint8_t>(data, data + size));
  media::MediaEventLog log;
  QuietHost host;
  auto demuxer = std::make_unique<media::FfmpegContainerDemuxer>(
      loop->task_runner(), &source, media::FfmpegContainerDemuxer::InitDataCallback(),
      media::FfmpegContainerDemuxer::MediaTracksCallback(), &log, /*local_source=*/true);
  bool initialised = false;
  {
    base::RunLoop run;
    demuxer->Initialize(&host, base::BindOnce([&](media::MediaStatus status) {
      initialised = status.is_ok();
      run.Quit();
    }));
    run.Run();
  }
  if (initialised) {
    for (media::FfmpegDemuxedStream* stream : demuxer->GetContainerStreams()) {
      if (!stream->enabled()) continue;
      for (int reads = 0; reads < 100000 && ReadOnce(stream);) ++reads;
    }
    base::RunLoop run;
    demuxer->Seek(0, base::BindOnce([&](media::MediaStatus) { run.Quit(); }));
    run.Run();
    for (media::FfmpegDemuxedStream* stream : demuxer->GetContainerStreams())
      if (stream->enabled()) ReadOnce(stream);
  }
  demuxer->Stop();
  demuxer.reset();
  base::RunLoop().RunUntilIdle();
  return 0;
}
