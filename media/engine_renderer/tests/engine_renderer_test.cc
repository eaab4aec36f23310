// The renderer over the Linux media engine: samples presented into statistics deltas, the
// surface exported as a memfd, the error reports of each failure, and the small helpers.
#include "media/engine_renderer/engine_renderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "media/engine_renderer/engine_helpers.h"
#include "media/tests/mp4_test_util.h"

namespace media {
namespace {

// Exists so that the source has one video stream to make; Read never answers, and the test
// delivers the samples itself.
class VideoOnlyStream : public DemuxedStream {
 public:
  void Read(uint32_t, DemuxedReadCallback) override {}
  AudioStreamConfig GetAudioStreamConfig() override { return {}; }
  VideoStreamConfig GetVideoStreamConfig() override { return {}; }
  StreamType GetStreamType() const override { return StreamType::kVideo; }
  SourceLiveness GetLiveness() const override { return {}; }
  void EnableBitstreamConversion() override {}
};

// Keeps what the renderer reports in order of arrival, so tests can check both the number of calls
// and their content.
struct RecordingClient : EngineRendererClient {
  void OnRendererError(MediaStatus status) override { errors.push_back(std::move(status)); }
  void OnStatisticsUpdate(const PlaybackStatistics& delta) override { deltas.push_back(delta); }
  std::vector<MediaStatus> errors;
  std::vector<PlaybackStatistics> deltas;
};

// The engine answering a fixed surface handle, or failing its statistics, where a test needs it.
class SteeredEngine : public platform::MediaEngine {
 public:
  // Left empty, the base engine answers with its real surface; when set, the value is returned
  // with a success code, however unusable it is.
  std::optional<uint64_t> handle;
  int32_t statistics_failure = 0;
  std::optional<platform::MediaEngineStatistics> statistics;
  int32_t GetSurfaceHandle(uint64_t* out) override {
    if (!handle) return MediaEngine::GetSurfaceHandle(out);
    *out = *handle;
    return 0;
  }
  // A failure code wins over fixed statistics, and with neither set the base engine's own counters
  // are returned.
  int32_t GetStatistics(platform::MediaEngineStatistics* out) override {
    if (statistics_failure) return statistics_failure;
    if (statistics) return *out = *statistics, 0;
    return MediaEngine::GetStatistics(out);
  }
};

// The renderer keeps raw pointers to log_ and client_, so they are declared before it and
// destroyed after it.
class EngineRendererTest : public ::testing::Test {
 protected:
  EngineRendererTest()
      : engine_(std::make_shared<SteeredEngine>()),
        renderer_(&log_, &client_, engine_, [this] { ++long_playbacks_; }) {}

  base::MessageLoop loop_;
  mp4::testing::MessageLog log_;
  RecordingClient client_;
  std::shared_ptr<SteeredEngine> engine_;
  EngineRenderer renderer_;
  int long_playbacks_ = 0;
};

// Follows samples from the source through the engine to the client. The first call, made before a
// source is set, must fail with a log line and leave the renderer usable.
TEST_F(EngineRendererTest, PresentedSamplesBecomeStatisticsDeltas) {
  EXPECT_EQ(renderer_.SetSourceOnEngine(), platform::kPlatformInvalidState);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0], "No media source set");

  VideoOnlyStream video;
  auto source = std::make_shared<EngineMediaSource>();
  ASSERT_EQ(source->InitializeSource({0, {&video}}, &log_, loop_.task_runner()), 0);
  renderer_.set_media_source(source);
  ASSERT_EQ(renderer_.SetSourceOnEngine(), 0);
  EXPECT_EQ(engine_->source_url(), u"engine://self");

  const uint8_t frame[] = {1, 2, 3};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(DeliverStreamBuffer(*source->streams()[0], nullptr, EncodedMediaBuffer::CopyToBuffer(frame, 3)), 0);
  ASSERT_EQ(DeliverStreamBuffer(*source->streams()[0], nullptr, EncodedMediaBuffer::CreateEndOfStream()), 0);
  // Three samples and the end-of-stream event make four. Only the samples count as frames, hence
  // the 3 in the delta below.
  EXPECT_EQ(engine_->PresentQueuedSamples(), 4u);
  EXPECT_TRUE(engine_->ended());

  // The first poll is measured against the initial record, so its delta equals the engine's total.
  renderer_.UpdateStatistics();
  ASSERT_EQ(client_.deltas.size(), 1u);
  EXPECT_EQ(client_.deltas[0].video_frames_decoded, 3u);
  renderer_.UpdateStatistics();  // nothing changed: no delta
  EXPECT_EQ(client_.deltas.size(), 1u);
}

// Each row is a poll of the engine's totals followed by the expected delta. The second row drops
// from 10 to 7 and gives 0, yet 7 becomes the new base, so the third gives 5400 - 7 = 5393.
TEST_F(EngineRendererTest, CounterThatGoesDownGivesDeltaZero) {
  struct Step {
    uint32_t presented, dropped;
    uint32_t delta_presented, delta_dropped;
  } steps[] = {{10, 2, 10, 2}, {7, 5, 0, 3}, {5400, 5, 5393, 0}, {5500, 5, 100, 0}};
  for (const Step& step : steps) {
    engine_->statistics = platform::MediaEngineStatistics{step.presented, step.dropped};
    renderer_.UpdateStatistics();
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(client_.deltas.empty());
    EXPECT_EQ(client_.deltas.back().video_frames_decoded, step.delta_presented) << step.presented;
    EXPECT_EQ(client_.deltas.back().video_frames_dropped, step.delta_dropped) << step.presented;
  }
  // Needed beside the checks on back(), which would see an older delta if a step reported nothing.
  EXPECT_EQ(client_.deltas.size(), 4u);
  EXPECT_EQ(long_playbacks_, 1);  // told once, at 5,400 frames
}

// A client that quits the loop at the first delta.
struct QuittingClient : RecordingClient {
  base::RepeatingClosure quit;
  // Records before quitting, so the delta is in place when the loop returns.
  void OnStatisticsUpdate(const PlaybackStatistics& delta) override {
    RecordingClient::OnStatisticsUpdate(delta);
    quit.Run();
  }
};

// Uses its own renderer with a null reporter, which also shows that the long-playback notice is
// optional.
TEST_F(EngineRendererTest, StatisticsArePolled) {
  QuittingClient client;
  EngineRenderer renderer(&log_, &client, engine_, nullptr);
  engine_->statistics = platform::MediaEngineStatistics{4, 1};
  base::RunLoop run;
  // Has to be set before polling starts, because the client runs it on the first delta.
  client.quit = run.QuitClosure();
  renderer.StartStatisticsPolling(base::TimeDelta::FromMilliseconds(1));
  // Returns only once a delta arrives; polling that never reported would leave the test waiting
  // here.
  run.Run();
  renderer.StopStatisticsPolling();
  // One delta is expected however many polls ran, since the engine's fixed totals never change
  // after the first.
  ASSERT_EQ(client.deltas.size(), 1u);
  EXPECT_EQ(client.deltas[0].video_frames_decoded, 4u);
}

TEST_F(EngineRendererTest, StatisticsFailuresLogThreeTimes) {
  // The cast makes the code negative, which is what the renderer tests for.
  engine_->statistics_failure = static_cast<int32_t>(0x80004005);
  // Two calls more than the limit, to show that the fourth and fifth add nothing to the log.
  for (int i = 0; i < 5; ++i) renderer_.UpdateStatistics();
  ASSERT_EQ(log_.messages.size(), 3u);
  for (const std::string& message : log_.messages)
    EXPECT_NE(message.find("Failed to get media engine statistics, hresult is 0x80004005"), std::string::npos);
  // rfind from position 0 tests for a prefix: the notice comes first in the third message, while
  // the first message starts with the failure text itself.
  EXPECT_EQ(log_.messages[2].rfind("Later statistics failures", 0), 0u);
  EXPECT_EQ(log_.messages[0].rfind("Failed", 0), 0u);
  EXPECT_TRUE(client_.deltas.empty());
}

// Checks the success path with the engine's own surface, since no fixed handle is set.
TEST_F(EngineRendererTest, SurfaceExportsAMemfd) {
  renderer_.set_surface_size(64, 32);
  // Starts as an error, so the test cannot pass if the reply is never run.
  MediaStatus status = MakePipelineStatus(1);
  ScopedSurfaceHandle surface;
  renderer_.GetCompositionSurfaceHandle([&](MediaStatus s, ScopedSurfaceHandle handle) {
    status = std::move(s);
    // Moved out of the reply because the parameter closes its descriptor when it is destroyed.
    surface = std::move(handle);
  });
  EXPECT_TRUE(status.is_ok());
  ASSERT_TRUE(surface.is_valid());
  struct stat info;
  ASSERT_EQ(fstat(surface.get(), &info), 0);
  // Four bytes per pixel: 64 * 32 * 4 = 8192. The fstat above succeeds only if the duplicate is
  // still open after the engine's handle was closed.
  EXPECT_EQ(info.st_size, 64 * 32 * 4);
  EXPECT_TRUE(client_.errors.empty());
}

// Each row stops the export at a different check and expects one reply, one client error and one
// log line for it. The first row fails through a width of 0, so its handle is never asked for.
TEST_F(EngineRendererTest, SurfaceFailuresReportTheirReason) {
  // Created once outside the loop, so the bucket counts add up over the rows.
  base::HistogramTester histograms;
  const int unopened = 1000000;  // above any descriptor this process holds
  struct Case {
    const char* name;
    std::optional<uint64_t> handle;
    uint32_t width;
    EngineRendererErrorReason reason;
  } cases[] = {
      {"surface set-up fails", std::nullopt, 0, EngineRendererErrorReason::kFailedToGetDcompSurface},
      {"handle 0", 0, 8, EngineRendererErrorReason::kFailedToGetSurfaceHandle},
      {"handle all ones", ~uint64_t{0}, 8, EngineRendererErrorReason::kFailedToGetSurfaceHandle},
      {"handle that cannot be duplicated", unopened, 8, EngineRendererErrorReason::kFailedToDuplicateHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row so that index 0 is the current error. The last row's error is left in
    // place for the check after the loop, where EBADF (9) shows as 0x80070009.
    client_.errors.clear();
    log_.messages.clear();
    engine_->handle = c.handle;
    renderer_.set_surface_size(c.width, 8);
    // The reply runs before the call returns, so the count can be checked straight away with no
    // loop to run.
    int replies = 0;
    renderer_.GetCompositionSurfaceHandle([&](MediaStatus status, ScopedSurfaceHandle handle) {
      ++replies;
      EXPECT_EQ(status.code(), kEngineRendererErrorCode);
      EXPECT_FALSE(handle.is_valid());
    });
    EXPECT_EQ(replies, 1);
    ASSERT_EQ(client_.errors.size(), 1u);
    EXPECT_EQ(client_.errors[0].code(), kEngineRendererErrorCode);
    const std::string name(EngineRendererErrorReasonName(c.reason));
    EXPECT_EQ(std::string(client_.errors[0].message()).rfind(name + ":", 0), 0u) << client_.errors[0].message();
    ASSERT_EQ(log_.messages.size(), 1u);
    EXPECT_EQ(log_.messages[0], client_.errors[0].message());
    // Two rows share kFailedToGetSurfaceHandle: the count is 1 after handle 0 and 2 after the
    // handle of all ones. The other reasons occur once.
    EXPECT_EQ(histograms.GetBucketCount("Media.EngineRenderer.ErrorReason", static_cast<int>(c.reason)),
              c.reason == EngineRendererErrorReason::kFailedToGetSurfaceHandle ? (c.handle == 0u ? 1 : 2) : 1);
  }
  // The duplication's failure is a failure code (EBADF wrapped), never a success value.
  EXPECT_NE(std::string(client_.errors[0].message()).find("hr = 0x80070009"), std::string::npos)
      << client_.errors[0].message();
}

TEST(EngineRendererNamesTest, ReasonsAndRenderingModes) {
  EXPECT_EQ(EngineRendererErrorReasonName(EngineRendererErrorReason::kUnknown), "kUnknown");
  EXPECT_EQ(EngineRendererErrorReasonName(EngineRendererErrorReason::kFailedToPlay), "kFailedToPlay");
  // Walks the whole range of values, so a reason added to the count without a name does not go
  // unnoticed.
  for (int reason = 0; reason < kEngineRendererErrorReasonCount; ++reason)
    EXPECT_EQ(EngineRendererErrorReasonName(static_cast<EngineRendererErrorReason>(reason))[0], 'k');
  struct Case {
    int32_t mode;
    const char* text;
  } cases[] = {{0, "Window Composition"}, {1, "Frame Server"}, {5, "Unsupported render mode = 5"}};
  for (const Case& c : cases) {
    std::ostringstream out;
    RenderingModeName(c.mode, out);
    EXPECT_EQ(out.str(), c.text);
  }
}

// Both known interfaces lead back to the object itself, and any other is refused.
TEST(AgileCallbackObjectTest, AnswersOnlyTheAgileInterfaces) {
  AgileCallbackObject object;
  EXPECT_TRUE(object.has_marshaler());
  void* out = nullptr;
  EXPECT_EQ(object.QueryInterface(AgileCallbackObject::kAgileObjectInterface, &out), 0);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(object.QueryInterface(AgileCallbackObject::kMarshalInterface, &out), 0);
  // `out` still points at the object from the query before, so the null check below shows that a
  // refusal clears it.
  EXPECT_EQ(object.QueryInterface(platform::Guid{1, 2, 3, {}}, &out), platform::kPlatformNoInterface);
  EXPECT_EQ(out, nullptr);
}

TEST(EngineHelpersTest, HexTextAndGuardedCalls) {
  // Lower-case digits without padding, unlike the eight upper-case digits in the renderer's error
  // messages. The last value is negative as an int32_t and must print as its bit pattern, with no
  // minus sign.
  EXPECT_EQ(FormatHexInt(0), u"0x0");
  EXPECT_EQ(FormatHexInt(255), u"0xff");
  EXPECT_EQ(FormatHexInt(static_cast<int32_t>(0xC00D5212)), u"0xc00d5212");
  // Counts the runs, because the guarded function must be called exactly once.
  int calls = 0;
  CallGuarded([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  // A fault is not swallowed.
  EXPECT_THROW(CallGuarded([] { throw std::runtime_error("fault"); }), std::runtime_error);
}

}  // namespace
}  // namespace media
