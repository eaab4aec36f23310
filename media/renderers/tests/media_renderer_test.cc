// The media renderer over a real audio and video renderer (scripted streams, fake decoders) on a
// mock-clock runner: initialisation, the clock, rates, buffering coordination and the end.
#include "media/renderers/media_renderer.h"

#include <gtest/gtest.h>

#include "media/renderers/tests/video_renderer_parts.h"

namespace media {
namespace {

using testing::FakeAudioDecoder;
using testing::FakeDecoderBehaviour;
using testing::FakeDecoderLog;
using testing::FakeDemuxedStream;

constexpr int32_t kNothing = 0;
constexpr int32_t kEnough = 1;

// A resource handing out the streams the test gives.
class StreamResource : public MediaDemuxer {
 public:
  // Answers with a default status inside the call, so no task has to run before the caller hears
  // back.
  void Initialize(MediaDemuxerHost*, StatusCallback done) override { std::move(done).Run(MediaStatus()); }
  void Stop() override {}
  int64_t GetStartTimeUs() const override { return 0; }
  int64_t GetTimelineOffset() const override { return 0; }
  DemuxerKind GetKind() const override { return DemuxerKind::kStreams; }
  std::vector<DemuxerStreamInfo> GetStreams() const override { return {}; }
  MediaAddressRecord GetMediaAddress() const override { return {}; }
  void SetPlaybackRate(double) override {}
  void ChangeVideoTrack(const std::vector<std::string>&, int64_t, base::OnceClosure done) override {
    std::move(done).Run();
  }
  std::vector<DemuxedStream*> GetDemuxedStreams() const override { return streams; }
  // Borrowed pointers: the fixture owns the streams, so this list has to be cleared before an
  // entry whose stream was replaced could be used again.
  std::vector<DemuxedStream*> streams;
};

// The harness base supplies the runner, the mock time, the video stream, the sink and the
// recording client. Being a base, it is built before the members here, which is why the
// constructor can pass its runner to the audio stream.
class MediaRendererTest : public ::testing::Test, public testing::VideoRendererHarness {
 protected:
  MediaRendererTest() : audio_stream_(std::make_unique<FakeDemuxedStream>(StreamType::kAudio, runner)) {
    // With reads held on both streams, the tests drive buffering themselves through Report.
    audio_stream_->set_hold_reads(true);
    stream->set_hold_reads(true);
  }
  ~MediaRendererTest() override {
    // The renderer goes first, while the runner, the streams and the client it was given still
    // exist; only then are the tasks left in the queue dropped.
    media_renderer_.reset();
    runner->DropPendingTasks();
  }

  // Builds both sub-renderers whatever the flags say. The flags only choose which streams the
  // resource offers, and so what initialisation finds to render.
  void MakeMediaRenderer(bool with_audio_stream, bool with_video_stream) {
    auto audio = std::make_unique<AudioRenderer>(
        runner, std::make_unique<testing::ManualSink>(),
        base::BindRepeating(
            [](std::shared_ptr<FakeDecoderLog> log) {
              // A new list with one fake decoder is made on each call, while the log is shared, so
              // it outlasts any single decoder.
              std::vector<std::unique_ptr<AudioDecoderBase>> out;
              out.push_back(std::make_unique<FakeAudioDecoder>(FakeDecoderBehaviour{}, log));
              return out;
            },
            decoder_log),
        &log, [] { return std::make_unique<testing::ManualSink>(); }, AudioRendererSettings{}, &clock);
    // Make has to run before the next statement, which moves the harness's renderer away. From
    // then on the media renderer owns it and the harness pointer is null.
    Make();
    media_renderer_ = std::make_unique<StandardMediaRenderer>(runner, std::move(audio), std::move(renderer),
                                                              [this] { return now(); });
    if (with_audio_stream) resource_.streams.push_back(audio_stream_.get());
    if (with_video_stream) resource_.streams.push_back(stream.get());
  }
  MediaStatus InitializeMediaRenderer() {
    // Starts as a failure with code 1, so an initialisation that never answers can't pass for
    // success. The callback writes to this local by reference and therefore has to run before the
    // function returns.
    MediaStatus result = MakePipelineStatus(1);
    media_renderer_->Initialize(&resource_, &client, base::BindOnce([&](MediaStatus s) { result = std::move(s); }));
    // Several rounds, because a task that runs may post the next step of initialisation.
    for (int i = 0; i < 5; ++i) RunDue();
    return result;
  }
  // Both renderers initialised, playing from 0 at `rate`, both reported enough: the clock ticks.
  void StartWithBoth(double rate = 1.0) {
    MakeMediaRenderer(true, true);
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(InitializeMediaRenderer().is_ok());
    media_renderer_->SetPlaybackRate(rate);
    media_renderer_->StartPlayingFrom(0);
    RunDue();
    Report(StreamType::kAudio, kEnough);
    Report(StreamType::kVideo, kEnough);
    ASSERT_TRUE(media_renderer_->time_ticking());
    // Forgets the reports made while starting, so tests can compare the list with exactly what
    // they cause.
    client.buffering.clear();
  }
  // Feeds the media renderer's own entry point directly, as if the sub-renderer of that type had
  // reported the change.
  void Report(StreamType type, int32_t state, int32_t reason = 0) {
    media_renderer_->OnMediaRendererBufferingChange(type, state, reason);
  }
  VideoRenderer* video() const { return media_renderer_->video_renderer(); }

  std::unique_ptr<FakeDemuxedStream> audio_stream_;
  StreamResource resource_;
  std::unique_ptr<StandardMediaRenderer> media_renderer_;
};

TEST_F(MediaRendererTest, VideoOnlyMediaFollowsTheWallClock) {
  MakeMediaRenderer(false, true);
  ASSERT_TRUE(InitializeMediaRenderer().is_ok());
  EXPECT_EQ(media_renderer_->state(), MediaRendererState::kFlushed);
  EXPECT_EQ(media_renderer_->audio_renderer(), nullptr);
  EXPECT_TRUE(media_renderer_->uses_wall_clock());
  media_renderer_->StartPlayingFrom(500000);
  EXPECT_EQ(media_renderer_->GetMediaTimeUs(), 500000);
  media_renderer_->SetPlaybackRate(2.0);
  // Starts the clock directly, with no report of enough data beforehand.
  media_renderer_->StartMediaRendererPlayback();
  Advance(100000);
  // 100000 us of wall time at rate 2 is 200000 us of media time, added to the start at 500000.
  EXPECT_EQ(media_renderer_->GetMediaTimeUs(), 700000);
  // The wall-clock time of the media time now is now.
  std::vector<int64_t> wall;
  EXPECT_TRUE(media_renderer_->GetMediaRendererWallClockTimes({}, &wall));
  EXPECT_EQ(wall, std::vector<int64_t>{now()});
}

TEST_F(MediaRendererTest, InitialisationOutcomes) {
  struct Case {
    bool audio, video;
    uint16_t code;
    MediaRendererState state;
  } cases[] = {
      {false, false, 8, MediaRendererState::kInitializing},  // nothing can be rendered
      {true, false, 0, MediaRendererState::kFlushed},
      {true, true, 0, MediaRendererState::kFlushed},
  };
  for (const Case& c : cases) {
    // Each turn offers only its own streams; without this, those of the turn before would still be
    // listed, including a video stream that has since been replaced.
    resource_.streams.clear();
    MakeMediaRenderer(c.audio, c.video);
    EXPECT_EQ(InitializeMediaRenderer().code(), c.code) << c.audio << c.video;
    EXPECT_EQ(media_renderer_->state(), c.state);
    // No row has video alone, the combination that makes the renderer follow the wall clock.
    EXPECT_EQ(media_renderer_->uses_wall_clock(), false);
    // Destroyed before the stream is replaced, since it was initialised with a pointer to the old
    // one.
    media_renderer_.reset();
    stream = std::make_unique<testing::ScriptedVideoStream>(runner);
    stream->set_hold_reads(true);
  }
}

TEST_F(MediaRendererTest, AnEncryptedStreamWithoutDecryptionWaits) {
  stream->set_video_config(testing::TestVideoConfig(EncryptionScheme::kCenc));
  MakeMediaRenderer(false, true);
  bool answered = false;
  // Initialises directly instead of through the helper, whose starting status would hide the
  // difference between no answer and a failure with code 1.
  media_renderer_->Initialize(&resource_, &client, base::BindOnce([&](MediaStatus) { answered = true; }));
  RunDue();
  EXPECT_EQ(media_renderer_->state(), MediaRendererState::kInitializingWaitingForCdm);
  EXPECT_FALSE(answered);
}

TEST_F(MediaRendererTest, StartingTwiceDoesNothing) {
  MakeMediaRenderer(false, true);
  ASSERT_TRUE(InitializeMediaRenderer().is_ok());
  media_renderer_->StartPlayingFrom(100);
  media_renderer_->StartPlayingFrom(900);
  // The second start neither moves the position to 900 nor restarts anything; no time is advanced,
  // so the value is exactly the first start time.
  EXPECT_EQ(media_renderer_->GetMediaTimeUs(), 100);
}

TEST_F(MediaRendererTest, RateChangesTellTheVideoRendererOnceEachWay) {
  StartWithBoth(/*rate=*/0.0);
  // Playback started at rate 0: the clock ticks but video time does not progress.
  EXPECT_EQ(sink.starts, 0);
  // Going from 0 to 1 starts the sink, 1 to 2 leaves it running, and 2 to 0 stops it, hence one
  // start and one stop.
  for (double rate : {1.0, 2.0, 0.0}) media_renderer_->SetPlaybackRate(rate);
  EXPECT_EQ(sink.starts, 1);
  EXPECT_EQ(sink.stops, 1);
}

TEST_F(MediaRendererTest, AShortVideoUnderflowPassesWhileAudioPlays) {
  StartWithBoth();
  const int64_t threshold = media_renderer_->video_underflow_threshold_us();
  ASSERT_EQ(threshold, 3000000);

  Report(StreamType::kVideo, kNothing, 2);
  EXPECT_TRUE(media_renderer_->deferred_underflow_pending());
  // One microsecond short of the threshold the client has heard nothing; the next one delivers the
  // report with its original reason 2 and stops the clock.
  Advance(threshold - 1);
  EXPECT_TRUE(client.buffering.empty());
  Advance(1);
  EXPECT_EQ(client.buffering, (std::vector<std::pair<int32_t, int32_t>>{{kNothing, 2}}));
  EXPECT_FALSE(media_renderer_->time_ticking());

  // Enough again: playback resumes; a video report of enough cancels a later deferral silently.
  Report(StreamType::kVideo, kEnough);
  client.buffering.clear();
  Report(StreamType::kVideo, kNothing, 2);
  Report(StreamType::kVideo, kEnough);
  // Waits out the full threshold, so a deferred report that had survived the cancellation would
  // show up here.
  Advance(threshold);
  EXPECT_TRUE(client.buffering.empty());
  EXPECT_TRUE(media_renderer_->time_ticking());
}

TEST_F(MediaRendererTest, AnAudioUnderflowDuringADeferredVideoUnderflowIsReportedAtOnce) {
  StartWithBoth();
  Report(StreamType::kVideo, kNothing, 2);
  Advance(1000000);
  Report(StreamType::kAudio, kNothing, 1);
  EXPECT_FALSE(media_renderer_->deferred_underflow_pending());
  // The single report carries the audio reason 1; the video reason 2, still deferred, never
  // reaches the client.
  EXPECT_EQ(client.buffering, (std::vector<std::pair<int32_t, int32_t>>{{kNothing, 1}}));
  // Goes past the moment the deferred video report was due, 3000000 us after the underflow, to
  // show that it doesn't arrive as a second entry.
  Advance(media_renderer_->video_underflow_threshold_us());
  EXPECT_EQ(client.buffering.size(), 1u);
  // Both must have enough again before playback resumes.
  Report(StreamType::kAudio, kEnough);
  EXPECT_FALSE(media_renderer_->time_ticking());
  Report(StreamType::kVideo, kEnough);
  EXPECT_TRUE(media_renderer_->time_ticking());
}

TEST_F(MediaRendererTest, WithoutAudioAVideoUnderflowIsReportedAtOnce) {
  MakeMediaRenderer(false, true);
  ASSERT_TRUE(InitializeMediaRenderer().is_ok());
  media_renderer_->SetPlaybackRate(1.0);
  media_renderer_->StartPlayingFrom(0);
  Report(StreamType::kVideo, kEnough);
  Report(StreamType::kVideo, kNothing, 1);
  // No time passes between the reports, so nothing was deferred: with no audio playing there is
  // nothing to keep going while video catches up.
  EXPECT_EQ(client.buffering, (std::vector<std::pair<int32_t, int32_t>>{{kEnough, 0}, {kNothing, 1}}));
}

TEST_F(MediaRendererTest, StoredOnlyStates) {
  // Underflow disabled with the clock ticking, or a pending track change: stored, not passed on.
  StartWithBoth();
  media_renderer_->set_underflow_disabled_for_testing(true);
  Report(StreamType::kAudio, kNothing, 1);
  EXPECT_TRUE(client.buffering.empty());
  media_renderer_->set_underflow_disabled_for_testing(false);
  Report(StreamType::kAudio, kEnough);  // the stored state counted: this is a preroll
  // The client gets enough without having been told of nothing, because the change is judged
  // against the stored state and not against what was last passed on.
  EXPECT_EQ(client.buffering, (std::vector<std::pair<int32_t, int32_t>>{{kEnough, 0}}));
  client.buffering.clear();

  media_renderer_->set_pending_track_change_for_testing(StreamType::kVideo, true);
  Report(StreamType::kVideo, kNothing, 1);
  EXPECT_TRUE(client.buffering.empty());
  // With audio still at enough, a video underflow would normally be deferred; the pending track
  // change prevents that too.
  EXPECT_FALSE(media_renderer_->deferred_underflow_pending());
}

TEST_F(MediaRendererTest, EndedWaitsForBothRenderers) {
  StartWithBoth();
  ASSERT_TRUE(sink.started());
  media_renderer_->OnSubRendererEnded(StreamType::kAudio);
  EXPECT_EQ(client.ended, 0);
  // Audio ending alone doesn't stop the clock, as video still has to play to its end.
  EXPECT_TRUE(media_renderer_->time_ticking());
  media_renderer_->OnSubRendererEnded(StreamType::kVideo);
  EXPECT_EQ(client.ended, 1);
  EXPECT_FALSE(media_renderer_->time_ticking());
  EXPECT_FALSE(sink.started());  // video's end stops video time
  // A repeated end from one renderer doesn't produce a second notification.
  media_renderer_->OnSubRendererEnded(StreamType::kAudio);
  EXPECT_EQ(client.ended, 1);
}

TEST_F(MediaRendererTest, ErrorsReachTheClientOnce) {
  StartWithBoth();
  media_renderer_->OnMediaRendererError(MakePipelineStatus(3));
  media_renderer_->OnMediaRendererError(MakePipelineStatus(24));
  // Only the first error, code 3, is delivered; code 24 arrives when the renderer is already in
  // the error state and is dropped.
  EXPECT_EQ(client.errors, std::vector<uint16_t>{3});
  EXPECT_EQ(media_renderer_->state(), MediaRendererState::kError);
}

TEST_F(MediaRendererTest, ClocklessPlaybackMapsTimestampsOntoTheMonotonicScale) {
  MakeMediaRenderer(false, true);
  // Set on a renderer that was never initialised or started: the mapping needs neither, and the
  // timestamps come back unchanged.
  media_renderer_->set_clockless_playback_for_testing(true);
  std::vector<int64_t> wall;
  EXPECT_TRUE(media_renderer_->GetMediaRendererWallClockTimes({1000, 2000}, &wall));
  EXPECT_EQ(wall, (std::vector<int64_t>{1000, 2000}));
  // The same vector is reused, so this also shows that earlier results are replaced and not
  // appended to.
  EXPECT_TRUE(media_renderer_->GetMediaRendererWallClockTimes({}, &wall));
  EXPECT_EQ(wall, std::vector<int64_t>{now()});
}

}  // namespace
}  // namespace media
