// A 1080p AV1 file (3 s at 30 frames a second, made by ffmpeg when the program starts) demuxed and
// decoded through the container demuxer, a VideoDecodingStream and the dav1d decoder, against a
// plain libavformat read loop feeding libdav1d with the same thread count. Ratio
// DemuxerDecodingStream/PlainLoop (goal at most 1.15).
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "media/ffmpeg/container_demuxer.h"
#include "media/filters/dav1d_video_decoder.h"
#include "media/playback/decoding_stream.h"
#include "media/playback/decoding_stream_policy.h"

namespace media {
namespace {

// Measures decoding a whole generated AV1 file in two ways, each iteration opening the file afresh
// and counting the pictures that come out. Av1File() makes the file on first use and gives an
// empty path on failure, which both benchmarks check before they start timing. The two decode
// functions return the picture count, or -1 when setup fails, and a count other than kFrames ends
// the benchmark with an error. kFrames is the 30 frames a second times 3 s of the ffmpeg command,
// so the two must change together.
constexpr int kFrames = 90;

const std::string& Av1File() {
  static base::ScopedTempDir dir;
  // The function-local static runs ffmpeg once per process. It is declared after dir because its
  // initializer creates the directory and puts the file inside it.
  static const std::string path = [] {
    if (!dir.CreateUniqueTempDir()) return std::string();
    const std::string file = dir.GetPath().value() + "/1080p.webm";
    const std::string command =
        "ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=3 "
        "-pix_fmt yuv420p -c:v libsvtav1 -preset 12 -g 30 -svtav1-params verbosity=0 '" + file + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? file : std::string();
  }();
  return path;
}

class SilentHost : public MediaDemuxerHost {
 public:
  void StoreBufferedRanges(const std::vector<BufferedRange>&) override {}
  void ReportDurationChange(int64_t) override {}
  void OnDemuxerError(MediaStatus) override {}
};

// Every picture of the file through the demuxer, the decoding stream and the dav1d decoder.
int DecodeThroughPipeline(base::MessageLoop& loop) {
  FileDataSource source(Av1File());
  MediaEventLog log;
  SilentHost host;
  FfmpegContainerDemuxer demuxer(loop.task_runner(), &source, {}, {}, &log, /*local_source=*/true);
  bool ok = false;
  {
    // Each asynchronous step gets its own RunLoop, which can be run only once. Run() blocks until
    // the callback quits it, so the callback can safely write to locals captured by reference.
    base::RunLoop run;
    demuxer.Initialize(&host, base::BindOnce([&](MediaStatus status) {
      ok = status.is_ok();
      run.Quit();
    }));
    run.Run();
  }
  if (!ok) return -1;
  VideoDecodingStream stream(std::make_unique<VideoDecodingPolicy>(), loop.task_runner(),
                             base::BindRepeating([] {
                               std::vector<std::unique_ptr<VideoDecoderBase>> decoders;
                               decoders.push_back(std::make_unique<Dav1dBasedVideoDecoder>(nullptr));
                               return decoders;
                             }),
                             &log);
  {
    base::RunLoop run;
    // The generated file has a single video stream and no audio, so index 0 is the one to decode.
    stream.InitializeDecodingStream(demuxer.GetContainerStreams()[0], base::BindOnce([&](bool done) {
                                      ok = done;
                                      run.Quit();
                                    }),
                                    nullptr, base::BindRepeating([](const MediaCounterRecord&) {}), {});
    run.Run();
  }
  if (!ok) return -1;
  int frames = 0;
  for (bool more = true; more;) {
    base::RunLoop run;
    stream.ReadOutput(base::BindOnce([&](DecodeReadResult<VideoStreamKind> result) {
      // A failed read and the end-of-stream frame both end the loop uncounted, so an error partway
      // shows up as a total below kFrames.
      more = result.has_output() && !result.output->metadata().end_of_stream;
      if (more) ++frames;
      run.Quit();
    }));
    run.Run();
  }
  demuxer.Stop();
  return frames;
}

// The same with libavformat and libdav1d called directly.
int DecodeWithPlainLoop() {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, Av1File().c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = GetVideoDecoderThreadCount(Dav1dDesiredThreadCount(format->streams[0]->codecpar->height));
  Dav1dContext* decoder = nullptr;
  if (dav1d_open(&decoder, &settings) < 0) return -1;
  int frames = 0;
  // Takes at most one picture and passes on dav1d's result: 0 when there was one, negative when
  // none is ready or decoding failed. The picture is released at once, since only the count
  // matters.
  auto take_picture = [&] {
    Dav1dPicture picture{};
    const int result = dav1d_get_picture(decoder, &picture);
    if (result == 0) {
      ++frames;
      dav1d_picture_unref(&picture);
    }
    return result;
  };
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    Dav1dData data{};
    uint8_t* bytes = dav1d_data_create(&data, static_cast<size_t>(packet->size));
    memcpy(bytes, packet->data, static_cast<size_t>(packet->size));
    av_packet_unref(packet);
    // dav1d_send_data may refuse input with EAGAIN while the decoder is full, so a picture is
    // taken out to make room and the same data is offered again. data.sz reaches 0 once everything
    // is consumed; any other error drops the packet.
    do {
      const int sent = dav1d_send_data(decoder, &data);
      if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) break;
      take_picture();
    } while (data.sz > 0);
    // Releases what is left of the data after an error; once the decoder has consumed it, there is
    // nothing left to release.
    dav1d_data_unref(&data);
  }
  // The pictures still in the decoder's delay.
  while (take_picture() == 0) {
  }
  av_packet_free(&packet);
  dav1d_close(&decoder);
  avformat_close_input(&format);
  return frames;
}

void BM_DemuxerDecodingStream(benchmark::State& state) {
  if (Av1File().empty()) return state.SkipWithError("ffmpeg could not make the AV1 file");
  av_log_set_level(AV_LOG_QUIET);
  base::MessageLoop loop;
  for (auto _ : state) {
    if (DecodeThroughPipeline(loop) != kFrames) return state.SkipWithError("not every picture came out");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
// Wall-clock time is used because dav1d decodes on its own threads, whose work the main thread's
// CPU time would leave out.
BENCHMARK(BM_DemuxerDecodingStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoop(benchmark::State& state) {
  if (Av1File().empty()) return state.SkipWithError("ffmpeg could not make the AV1 file");
  for (auto _ : state) {
    if (DecodeWithPlainLoop() != kFrames) return state.SkipWithError("not every picture came out");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace media

BENCHMARK_MAIN();
