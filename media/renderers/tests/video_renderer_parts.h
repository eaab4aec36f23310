// What the video and media renderer tests share: a display sink the test drives by hand, a tick
// clock that reads the mock-clock runner, and a video renderer over a scripted demuxed stream and
// fake decoders on that runner, whose wall clock maps media time m to 1 s + m.
#ifndef BRONTILE_MEDIA_RENDERERS_TESTS_VIDEO_RENDERER_PARTS_H_
#define BRONTILE_MEDIA_RENDERERS_TESTS_VIDEO_RENDERER_PARTS_H_

#include <memory>
#include <vector>

#include "media/playback/testing/fake_decoding_parts.h"
#include "media/renderers/tests/renderer_test_parts.h"
#include "media/renderers/video_renderer.h"
#include "media/tests/audio_task_runners.h"

namespace media::testing {

// The runner's clock starts at 1 s: media time 0 is due then.
inline constexpr int64_t kWallBaseUs = 1000000;

class RecordingDisplaySink : public VideoDisplaySink {
 public:
  void StartVideoSink(VideoRenderCallback* callback) override {
    callback_ = callback;
    ++starts;
  }
  void StopVideoSink() override {
    callback_ = nullptr;
    ++stops;
  }
  void PaintSingleVideoFrame(VideoFrameRef frame, bool) override { painted.push_back(frame->timestamp_us()); }
  // One render call for the wall-clock interval [start, end]; the frame's timestamp or -1.
  int64_t Render(int64_t start_us, int64_t end_us, int32_t mode = kForegroundRendering) {
    VideoFrameRef frame = callback_->RenderVideoForInterval(start_us, end_us, mode);
    return frame ? frame->timestamp_us() : -1;
  }
  bool started() const { return callback_ != nullptr; }

  int starts = 0;
  int stops = 0;
  std::vector<int64_t> painted;

 private:
  VideoRenderCallback* callback_ = nullptr;
};

class RunnerTickClock : public RendererTickClock {
 public:
  explicit RunnerTickClock(const ManualTaskRunner* runner) : runner_(runner) {}
  base::TimeTicks NowTicks() const override { return runner_->now; }

 private:
  const ManualTaskRunner* runner_;
};

// A scripted stream whose liveness the test sets.
class ScriptedVideoStream : public FakeDemuxedStream {
 public:
  explicit ScriptedVideoStream(std::shared_ptr<base::SequencedTaskRunner> runner)
      : FakeDemuxedStream(StreamType::kVideo, std::move(runner)) {}
  SourceLiveness GetLiveness() const override { return liveness; }
  SourceLiveness liveness = SourceLiveness::kRecorded;
};

class VideoRendererHarness {
 public:
  VideoRendererHarness() : stream(std::make_unique<ScriptedVideoStream>(runner)) {}
  ~VideoRendererHarness() {
    renderer.reset();
    runner->DropPendingTasks();
  }

  void Make(bool drop_frames = true) {
    renderer = std::make_unique<VideoRenderer>(
        runner, &sink,
        base::BindRepeating(
            [](FakeDecoderBehaviour behaviour, std::shared_ptr<FakeDecoderLog> log) {
              std::vector<std::unique_ptr<VideoDecoderBase>> out;
              out.push_back(std::make_unique<FakeVideoDecoder>(behaviour, log));
              return out;
            },
            behaviour, decoder_log),
        drop_frames, &log, 7, &clock);
  }
  MediaStatus Initialize(RendererReportSink* report = nullptr) {
    MediaStatus result = MakePipelineStatus(1);
    renderer->StartVideoRendererInit(stream.get(), nullptr, report ? report : &client,
                                     base::BindRepeating(&VideoRendererHarness::WallClock, this),
                                     base::BindOnce([&](MediaStatus s) { result = std::move(s); }));
    RunDue();
    return result;
  }
  // Buffers every `spacing` us from `first`, each lasting `spacing`.
  void AddBuffers(int count, int64_t spacing, int64_t first = 0) {
    for (int i = 0; i < count; ++i) stream->AddBuffer(TestBuffer(first + i * spacing, spacing));
  }
  void AddEndOfStream() { stream->AddBuffer(EncodedMediaBuffer::CreateEndOfStream()); }
  // Runs what is due now.
  void RunDue() { runner->RunUntil(runner->now); }
  void Advance(int64_t us) { runner->RunUntil(runner->now + base::Microseconds(us)); }
  int64_t now() const { return runner->now.ToInternalValue(); }

  bool WallClock(const std::vector<int64_t>& media, std::vector<int64_t>* wall) {
    if (media.empty()) wall->push_back(now());
    for (int64_t m : media) wall->push_back(kWallBaseUs + m);
    return moving;
  }

  std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
  RunnerTickClock clock{runner.get()};
  RecordingDisplaySink sink;
  RecordingMediaLog log;
  RecordingClient client;
  std::unique_ptr<ScriptedVideoStream> stream;
  FakeDecoderBehaviour behaviour;
  std::shared_ptr<FakeDecoderLog> decoder_log = std::make_shared<FakeDecoderLog>();
  bool moving = false;
  std::unique_ptr<VideoRenderer> renderer;
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_RENDERERS_TESTS_VIDEO_RENDERER_PARTS_H_
