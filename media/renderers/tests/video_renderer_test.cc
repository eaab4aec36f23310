// The video renderer over a scripted stream and fake decoders, on a mock-clock runner.
#include "media/renderers/video_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/feature_list.h"
#include "media/renderers/tests/video_renderer_parts.h"

namespace media {
namespace {

using testing::kWallBaseUs;

class VideoRendererTest : public ::testing::Test, public testing::VideoRendererHarness {
 protected:
  void StartPlaying(int64_t start = 0, bool drop_frames = true) {
    Make(drop_frames);
    ASSERT_TRUE(Initialize().is_ok());
    renderer->StartVideoPlayingFrom(start);
    RunDue();
  }
  size_t LinesWith(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : log.lines) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(VideoRendererTest, InitialBufferingSizeIsClampedFeatureParameter) {
  struct Case {
    const char* value;
    uint64_t expected;
  } cases[] = {{nullptr, 4}, {"12", 10}, {"1", 3}, {"6", 6}, {"many", 4}};
  for (const Case& c : cases) {
    base::ScopedFeatureList features;
    if (c.value) {
      features.InitAndEnableFeatureWithParameters(kVideoRendererBuffering, {{kVideoInitialBufferingParam, c.value}});
    }
    Make();
    EXPECT_EQ(renderer->initial_buffering_size(), c.expected) << (c.value ? c.value : "default");
    EXPECT_EQ(renderer->minimum_buffered_frames(), c.expected);
    EXPECT_EQ(renderer->maximum_buffered_frames(), c.expected);
  }
}

TEST_F(VideoRendererTest, LiveStreamsBufferOneFrameWhenLowDelayIsOn) {
  stream->liveness = SourceLiveness::kLive;
  for (bool on : {true, false}) {
    base::ScopedFeatureList features;
    if (on) {
      features.InitAndEnableFeature(kVideoRendererLowDelay);
    } else {
      features.InitAndDisableFeature(kVideoRendererLowDelay);
    }
    Make();
    ASSERT_TRUE(Initialize().is_ok());
    EXPECT_EQ(renderer->low_delay(), on);
    EXPECT_EQ(renderer->minimum_buffered_frames(), on ? 1u : 4u);
  }
  EXPECT_EQ(LinesWith(kLowDelayNotice), 1u);
}

TEST_F(VideoRendererTest, EachTimeStopWhileUnderflowedRaisesTheLimitsUpToTwiceTheInitialSize) {
  stream->set_hold_reads(true);
  StartPlaying();
  std::vector<uint64_t> minimum, maximum;
  for (int i = 0; i < 5; ++i) {
    renderer->OnVideoTimeProgressing();
    renderer->OnVideoTimeStopped();
    minimum.push_back(renderer->minimum_buffered_frames());
    maximum.push_back(renderer->maximum_buffered_frames());
  }
  EXPECT_EQ(minimum, (std::vector<uint64_t>{5, 6, 7, 8, 8}));
  EXPECT_EQ(maximum, (std::vector<uint64_t>{5, 6, 7, 8, 8}));
  EXPECT_EQ(sink.starts, 5);
  EXPECT_EQ(sink.stops, 5);
}

TEST_F(VideoRendererTest, LatencyHintsSetTheBufferingLimits) {
  struct Case {
    int64_t hint, spacing;
    uint64_t minimum, maximum;
    const char* note;
  } cases[] = {
      {100000, 40000, 3, 4, nullptr},  // 2.5 frames rounds to 3
      {1000000, 20000, 24, 24, kLatencyHintMaxNote},
      {1000, 20000, 1, 4, kLatencyHintMinNote},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    stream = std::make_unique<testing::ScriptedVideoStream>(runner);
    AddBuffers(3, c.spacing);
    Make();
    ASSERT_TRUE(Initialize().is_ok());
    renderer->SetVideoLatencyHint(c.hint);
    renderer->StartVideoPlayingFrom(0);
    RunDue();
    EXPECT_EQ(renderer->minimum_buffered_frames(), c.minimum) << c.hint;
    EXPECT_EQ(renderer->maximum_buffered_frames(), c.maximum) << c.hint;
    // One message per renderer, however many frames arrive.
    EXPECT_EQ(LinesWith("latency hint"), 1u) << c.hint;
    if (c.note) {
      EXPECT_EQ(LinesWith(c.note), 1u) << c.hint;
    }
    renderer.reset();
  }
}

TEST_F(VideoRendererTest, DecoderFailuresBecomePipelineErrors) {
  struct Case {
    uint16_t decoder_code, pipeline_code;
  } cases[] = {{5, 24}, {7, 3}, {103, 3}};
  for (const Case& c : cases) {
    client.errors.clear();
    stream = std::make_unique<testing::ScriptedVideoStream>(runner);
    AddBuffers(3, 20000);
    // The second decode fails: after the first output, so no fallback is tried.
    behaviour.fail_at = 1;
    behaviour.fail_code = c.decoder_code;
    StartPlaying();
    RunDue();
    EXPECT_EQ(client.errors, std::vector<uint16_t>{c.pipeline_code}) << c.decoder_code;
    renderer.reset();
  }
}

TEST_F(VideoRendererTest, EndOfStreamWithTheClockStoppedEndsAtOnce) {
  AddBuffers(1, 20000);
  AddEndOfStream();
  StartPlaying();
  EXPECT_TRUE(renderer->received_end_of_stream());
  EXPECT_EQ(client.ended, 1);
}

TEST_F(VideoRendererTest, EndOfStreamWithTheClockRunningWaitsForTheLastFrameToEnd) {
  AddBuffers(2, 20000);
  AddEndOfStream();
  moving = true;
  StartPlaying(0, /*drop_frames=*/false);
  renderer->OnVideoTimeProgressing();
  ASSERT_TRUE(sink.started());
  EXPECT_EQ(sink.Render(kWallBaseUs, kWallBaseUs + 16666), 0);
  Advance(30000);
  // The second frame ends at 1.04 s, 10 ms from now and within one render interval.
  EXPECT_EQ(sink.Render(kWallBaseUs + 20000, kWallBaseUs + 36666), 20000);
  RunDue();
  EXPECT_EQ(client.ended, 0);
  Advance(9999);
  EXPECT_EQ(client.ended, 0);
  Advance(1);
  EXPECT_EQ(client.ended, 1);
}

TEST_F(VideoRendererTest, AFrameThatCannotReachTheStartIsPaintedAfterAQuarterSecond) {
  // The frame ends exactly at the start time and the decoder cannot go on without more input:
  // it is painted 250 ms after it arrived, unless a better one comes.
  behaviour.can_read_without_stalling = false;
  stream->AddBuffer(testing::TestBuffer(80000, 20000));
  StartPlaying(100000);
  EXPECT_TRUE(sink.painted.empty());
  EXPECT_EQ(client.natural_sizes.size(), 1u);  // the notices come first
  Advance(249999);
  EXPECT_TRUE(sink.painted.empty());
  Advance(1);
  EXPECT_EQ(sink.painted, std::vector<int64_t>{80000});
  EXPECT_TRUE(renderer->painted_first_frame());
}

TEST_F(VideoRendererTest, TheFrameDueAtTheStartSurvivesPreroll) {
  // While the queue fills before playback, the frame at the start time ends exactly at the expiry
  // deadline (now plus one frame); it must still be there, unshown-but-painted, when rendering begins.
  AddBuffers(6, 20000);
  moving = true;
  StartPlaying();
  EXPECT_EQ(sink.painted, std::vector<int64_t>{0});
  EXPECT_EQ(renderer->pending_statistics().video_frames_dropped + client.video_dropped, 0u);
  renderer->OnVideoTimeProgressing();
  EXPECT_EQ(sink.Render(kWallBaseUs, kWallBaseUs + 16666), 0);
}

TEST_F(VideoRendererTest, BackgroundRenderingDoesNotCountDrops) {
  AddBuffers(16, 20000);
  moving = true;
  StartPlaying();
  renderer->OnVideoTimeProgressing();
  auto dropped = [&] { return client.video_dropped + renderer->pending_statistics().video_frames_dropped; };
  auto render = [&](int64_t media_start, int32_t mode) {
    const int64_t frame = sink.Render(kWallBaseUs + media_start, kWallBaseUs + media_start + 16666, mode);
    RunDue();  // the reads the render asked for
    return frame;
  };
  EXPECT_EQ(render(0, kForegroundRendering), 0);
  const uint64_t before = dropped();
  // Renders 60 ms apart skip two frames each. A background render, then the first foreground
  // render after it: neither counts what it skips.
  EXPECT_EQ(render(60000, kBackgroundRendering), 60000);
  EXPECT_EQ(render(120000, kForegroundRendering), 120000);
  EXPECT_EQ(dropped(), before);
  // The one after that counts the two frames it skips.
  EXPECT_EQ(render(180000, kForegroundRendering), 180000);
  EXPECT_EQ(dropped(), before + 2);
}

// The timer sink on a mock clock: one render call per refresh on the refresh grid, the chosen frame
// to the observer, nothing after a stop, and a repeated single paint only when asked.
class CountingCallback : public VideoRenderCallback {
 public:
  VideoFrameRef RenderVideoForInterval(int64_t start_us, int64_t end_us, int32_t mode) override {
    intervals.emplace_back(start_us, end_us);
    modes.push_back(mode);
    return frame;
  }
  int64_t QueryPreferredRenderInterval() override { return 0; }
  std::vector<std::pair<int64_t, int64_t>> intervals;
  std::vector<int32_t> modes;
  VideoFrameRef frame = CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, 5);
};

TEST(TimerDisplaySinkTest, RendersOncePerRefreshUntilStopped) {
  auto runner = std::make_shared<testing::ManualTaskRunner>();
  std::vector<std::pair<int64_t, bool>> seen;
  TimerDisplaySink sink(
      runner,
      base::BindRepeating([](std::vector<std::pair<int64_t, bool>>* out, const VideoFrameRef& frame,
                             bool single) { out->emplace_back(frame->timestamp_us(), single); },
                          &seen),
      [runner] { return runner->now.ToInternalValue(); });
  CountingCallback callback;
  const int64_t t0 = runner->now.ToInternalValue();
  sink.StartVideoSink(&callback);
  runner->RunUntil(runner->now + base::Microseconds(3 * 16667));
  ASSERT_EQ(callback.intervals.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const int64_t start = t0 + static_cast<int64_t>(i) * 16667;
    EXPECT_EQ(callback.intervals[i], std::make_pair(start, start + 16667)) << i;
  }
  sink.set_background(true);
  runner->RunUntil(runner->now + base::Microseconds(16667));
  EXPECT_EQ(callback.modes.back(), kBackgroundRendering);
  EXPECT_EQ(seen.size(), 5u);

  sink.StopVideoSink();
  runner->RunUntil(runner->now + base::Microseconds(100000));
  EXPECT_EQ(callback.intervals.size(), 5u);

  sink.PaintSingleVideoFrame(callback.frame, false);
  sink.PaintSingleVideoFrame(callback.frame, false);  // the same frame again: not repainted
  sink.PaintSingleVideoFrame(callback.frame, true);
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_TRUE(seen.back().second);
}

}  // namespace
}  // namespace media
