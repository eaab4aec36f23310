/*
 * Runs MediaPipeline against a fake demuxer and a fake renderer, with the test body on the main
 * loop and the pipeline's core on a separate media thread. Calls go in from the main thread, the
 * core acts on the media thread, and notifications come back as tasks that run only while the main
 * loop is pumped. The usual shape of a test is therefore to add streams, start, settle both
 * threads, and compare the text lines that the client and renderer recorded. State that belongs to
 * the core is read by a task on the media thread that the test waits for.
 */
#include "media/playback/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "media/playback/testing/fake_pipeline_parts.h"

namespace media {
namespace {

// Turns each callback into one line of text, so that a test can check both content and order with
// a single vector comparison. The vector has no lock, so callbacks and reads have to happen on the
// same thread.
class RecordingClient : public MediaPipelineClient {
 public:
  void OnMetadata(const MediaStreamMetadata& metadata) override {
    // The event line says only that metadata arrived, so the value is kept as well for tests that
    // check the streams or the natural size.
    metadata_ = metadata;
    Add("metadata");
  }
  void OnDurationChange(int64_t duration_us) override { Add("duration " + std::to_string(duration_us)); }
  void OnError(const MediaStatus& status) override { Add("error " + std::to_string(status.code())); }
  void OnAudioDecodePathChange(const DecodePathInfo& info) override {
    Add("audio path " + std::to_string(info.decoder_type));
  }
  void OnVideoDecodePathChange(const DecodePathInfo& info) override {
    Add("video path " + std::to_string(info.decoder_type));
  }
  void OnVideoKeyframeDistanceAverageChange(int64_t average_us) override {
    Add("keyframe distance " + std::to_string(average_us));
  }
  void OnBufferingStateChange(int32_t state, int32_t reason) override {
    Add("buffering " + std::to_string(state) + " " + std::to_string(reason));
  }
  void OnVideoNaturalSizeChange(const MediaSize& size) override {
    Add("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void OnVideoOpacityChange(bool opaque) override { Add(opaque ? "opaque" : "transparent"); }
  void OnVideoFrameRateChange(std::optional<int32_t> fps) override {
    // An absent rate is written as "none", which keeps it distinct from a rate of 0.
    Add("frame rate " + (fps ? std::to_string(*fps) : std::string("none")));
  }
  void OnWaiting(int32_t reason) override { Add("waiting " + std::to_string(reason)); }

  const std::vector<std::string>& events() const { return events_; }
  const MediaStreamMetadata& metadata() const { return metadata_; }

 private:
  void Add(std::string event) { events_.push_back(std::move(event)); }
  std::vector<std::string> events_;
  MediaStreamMetadata metadata_;
};

// Stereo Opus at 48000 Hz. The flag changes nothing but the encryption scheme, so a start that
// behaves differently with it does so because of encryption alone.
DemuxerStreamInfo AudioStream(bool encrypted = false) {
  DemuxerStreamInfo stream;
  stream.type = StreamType::kAudio;
  stream.audio_config.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {},
                          encrypted ? EncryptionScheme::kCenc : EncryptionScheme::kUnencrypted,
                          MediaTime(), 0);
  return stream;
}

// The same size is used for every size argument and for the full visible rectangle, so when a test
// sees another natural size, it comes from the rotation.
DemuxerStreamInfo VideoStream(MediaSize size, int32_t rotation = 0) {
  DemuxerStreamInfo stream;
  stream.type = StreamType::kVideo;
  stream.video_config.Set(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, AlphaMode::kIsOpaque,
                          MakeBt709ColorDescription(), {rotation, false}, size,
                          {0, 0, size.width, size.height}, size, {}, EncryptionScheme::kUnencrypted);
  return stream;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(media_.Start());
    // The factory is bound to the fixture, so the pipeline has to be gone before the fixture is.
    // The 50 ms is the time a renderer gets to answer its initialisation before a timeout is
    // recorded, short enough for a test to wait out.
    pipeline_ = std::make_unique<MediaPipeline>(
        media_.task_runner(), loop_.task_runner(),
        base::BindRepeating(&PipelineTest::CreateRenderer, this), &log_,
        base::Milliseconds(50));
  }
  void TearDown() override {
    // The order matters: resetting the pipeline leaves the core to be deleted on the media thread,
    // so that thread must still be running and is stopped last. The null check covers a SetUp that
    // failed before making the pipeline, since gtest calls TearDown even then.
    if (pipeline_) pipeline_->StopPipeline();
    pipeline_.reset();
    media_.Stop();
  }

  // Ownership goes to the pipeline, and the fixture keeps only a raw pointer to the newest
  // renderer. That pointer dangles once the pipeline drops the renderer, so after a suspend or a
  // stop tests look at renderer_destroyed_ instead.
  std::unique_ptr<MediaRenderer> CreateRenderer(std::optional<RendererKind> kind) {
    ++renderers_created_;
    requested_kind_ = kind;
    auto renderer = std::make_unique<FakeRenderer>(renderer_answer_);
    // The flag lives in the fixture and is atomic, because the renderer's end has to be visible
    // from the main thread after the object itself is gone.
    renderer->set_destroyed_flag(&renderer_destroyed_);
    renderer_ = renderer.get();
    return renderer;
  }

  // Lets both threads run what they have, a few round trips deep.
  void Settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      base::RunLoop run_loop;
      // The quit makes a full trip: a task on the media thread posts it back to the main loop. It
      // therefore lines up behind work already queued on the media thread, and behind whatever
      // that work posted to the main loop. One round covers one such hop and eight cover longer
      // chains, but delayed tasks are not waited for.
      media_.task_runner()->PostTask(
          base::SourceLocation::Current(),
          base::BindOnce([](std::shared_ptr<base::SingleThreadTaskRunner> main, base::RepeatingClosure quit) {
            main->PostTask(base::SourceLocation::Current(), base::BindOnce([](base::RepeatingClosure q) { q.Run(); }, quit));
          }, loop_.task_runner(), run_loop.QuitClosure()));
      run_loop.Run();
    }
  }

  // Runs `task` on the media thread and waits for it.
  template <typename F>
  void OnMedia(F task) {
    // The main thread blocks here without pumping its loop, so the task must not depend on
    // anything the main loop has yet to run. Because the caller waits, tasks can capture its
    // locals by reference, as CoreState does.
    base::WaitableEvent done;
    media_.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([](F t, base::WaitableEvent* d) {
                                     t();
                                     d->Signal();
                                   }, std::move(task), &done));
    done.Wait();
  }

  // The completion only counts and throws its status away. A count of 0 after settling means that
  // the start was not answered, whether it is still pending or failed through the client's error
  // callback.
  void Start(PipelineStartMode mode) {
    pipeline_->StartPipeline(mode, &demuxer_, &client_,
                             base::BindOnce([](int* count, MediaStatus) { ++*count; }, &seek_done_count_));
    Settle();
  }

  // The state is read on the media thread, behind tasks already queued there. The initial value is
  // always overwritten, because OnMedia returns only after the task has run.
  PipelineState CoreState() {
    PipelineState state = PipelineState::kCreated;
    OnMedia([&] { state = pipeline_->core_for_testing()->state(); });
    return state;
  }

  base::MessageLoop loop_;
  MediaEventLog log_;
  FakeDemuxer demuxer_;
  RecordingClient client_;
  base::Thread media_{"media"};
  // Holds pointers to the log, the demuxer and the client and posts to the media thread, all
  // declared above it, so they outlive it in reverse destruction as well.
  std::unique_ptr<MediaPipeline> pipeline_;
  FakeRenderer::InitializeAnswer renderer_answer_ = FakeRenderer::InitializeAnswer::kOk;
  FakeRenderer* renderer_ = nullptr;
  std::atomic<bool> renderer_destroyed_{false};
  int renderers_created_ = 0;
  std::optional<RendererKind> requested_kind_;
  int seek_done_count_ = 0;
};

struct SuspendCase {
  int64_t start_time_us;
  int64_t expected_timestamp_us;
};

class PipelineSuspendTest : public PipelineTest, public ::testing::WithParamInterface<SuspendCase> {};

// With audio only, this mode stops once the metadata is known. A suspended start still counts as
// finished: the completion runs once and no error or buffering event follows the metadata.
TEST_P(PipelineSuspendTest, SuspendAfterMetadataWithoutVideo) {
  demuxer_.AddStream(AudioStream());
  demuxer_.set_start_time_us(GetParam().start_time_us);
  Start(PipelineStartMode::kSuspendWithoutVideo);
  EXPECT_EQ(client_.events(), (std::vector<std::string>{"metadata"}));
  EXPECT_TRUE(client_.metadata().has_audio);
  EXPECT_FALSE(client_.metadata().has_video);
  EXPECT_EQ(seek_done_count_, 1);
  EXPECT_TRUE(pipeline_->is_suspended());
  EXPECT_EQ(CoreState(), PipelineState::kSuspended);
  EXPECT_EQ(pipeline_->ReadMonotonicMediaTime(), GetParam().expected_timestamp_us);
  // The default renderer was made for the start but never initialised.
  EXPECT_EQ(renderers_created_, 1);
  EXPECT_FALSE(renderer_->initialized());
}

// Operations through the scheduler's interface: each answers its own completion once.
class PipelineOperationTest : public PipelineTest {
 protected:
  // The start's own answer is checked and then cleared, so that answers_ holds just the answers to
  // the operations a test issues afterwards.
  void StartPlaying() {
    demuxer_.AddStream(AudioStream());
    pipeline_->StartPlaybackPipeline(0, &demuxer_, &client_, Record());
    Settle();
    ASSERT_EQ(answers_, (std::vector<int>{0}));
    answers_.clear();
  }
  // Appends the status code when the completion runs, 0 for success. The vector thus shows the
  // order in which operations finished, and a completion that is dropped without running leaves no
  // entry.
  PlaybackPipeline::Done Record() {
    return base::BindOnce([](std::vector<int>* out, MediaStatus s) { out->push_back(s.code()); }, &answers_);
  }
  std::vector<int> answers_;
};

TEST_F(PipelineOperationTest, SeekFlushesAndRestartsTheRenderer) {
  StartPlaying();
  pipeline_->SetPipelinePlaybackRate(1.0);
  pipeline_->SeekPlaybackPipeline(4000000, Record());
  // Read before any settling, so the target has to be in place as soon as the seek call returns,
  // whatever the media thread has done by then.
  EXPECT_EQ(pipeline_->ReadMonotonicMediaTime(), 4000000);  // the target while the seek runs
  Settle();
  EXPECT_EQ(answers_, (std::vector<int>{0}));
  EXPECT_EQ(demuxer_.seeks(), (std::vector<int64_t>{4000000}));
  // One copy is kept, so that the iterators of both searches belong to the same vector. The second
  // search begins at the flush, which proves that playing restarted after it and not before.
  std::vector<std::string> calls = renderer_->calls();
  auto flush = std::find(calls.begin(), calls.end(), "flush");
  ASSERT_NE(flush, calls.end());
  EXPECT_NE(std::find(flush, calls.end(), "start playing 4000000"), calls.end());
  EXPECT_EQ(CoreState(), PipelineState::kPlaying);
  EXPECT_FALSE(pipeline_->is_suspended());
}

TEST_F(PipelineOperationTest, AFailedSeekAnswersOnlyItsCompletion) {
  StartPlaying();
  demuxer_.set_seek_status(MakePipelineStatus(3, "unreadable"));
  pipeline_->SeekPlaybackPipeline(1000000, Record());
  Settle();
  EXPECT_EQ(answers_, (std::vector<int>{3}));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The status 3 goes to the seek's completion, while a demuxer error outside an operation
  // goes to the client.
  for (const std::string& event : client_.events()) EXPECT_NE(event.rfind("error", 0), 0u) << event;
}

TEST_F(PipelineOperationTest, SuspendDropsTheRendererAndResumeMakesANewOne) {
  StartPlaying();
  // Gives the renderer a time that differs from the start time. Suspending must take this value
  // over before the renderer is dropped, since the read below is made with no renderer left.
  renderer_->set_media_time_us(2500000);
  pipeline_->SuspendPlaybackPipeline(Record());
  Settle();
  EXPECT_EQ(answers_, (std::vector<int>{0}));
  EXPECT_TRUE(pipeline_->IsPlaybackPipelineSuspended());
  EXPECT_TRUE(renderer_destroyed_.load());
  EXPECT_EQ(pipeline_->ReadMonotonicMediaTime(), 2500000);

  // Both renderers are given this same flag, so the first one's mark is wiped before the second is
  // made.
  renderer_destroyed_ = false;
  pipeline_->ResumePlaybackPipeline(2500000, Record());
  Settle();
  EXPECT_EQ(answers_, (std::vector<int>{0, 0}));
  EXPECT_FALSE(pipeline_->IsPlaybackPipelineSuspended());
  EXPECT_EQ(renderers_created_, 2);
  EXPECT_TRUE(renderer_->initialized());
  // A single entry shows that the resume moved the demuxer to its own time and that the suspend
  // made no seek.
  EXPECT_EQ(demuxer_.seeks(), (std::vector<int64_t>{2500000}));
  std::vector<std::string> calls = renderer_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start playing 2500000"), calls.end());
  EXPECT_EQ(CoreState(), PipelineState::kPlaying);
}

TEST_F(PipelineOperationTest, OperationsOutOfStateFail) {
  StartPlaying();
  // Playing: a resume has nothing to resume.
  pipeline_->ResumePlaybackPipeline(0, Record());
  Settle();
  // This is the one valid call of the four. Each call is settled before the next, so that it is
  // judged against a settled state and not against an operation still running.
  pipeline_->SuspendPlaybackPipeline(Record());
  Settle();
  // Suspended: neither a seek nor a second suspend can run.
  pipeline_->SeekPlaybackPipeline(0, Record());
  Settle();
  pipeline_->SuspendPlaybackPipeline(Record());
  Settle();
  const int invalid = kPipelineErrorInvalidState;
  // In order: resume while playing is refused, suspend succeeds, then seek and a second suspend
  // are refused. The refused calls are answered too, and the core is still suspended afterwards.
  EXPECT_EQ(answers_, (std::vector<int>{invalid, 0, invalid, invalid}));
  EXPECT_EQ(CoreState(), PipelineState::kSuspended);
}

TEST_F(PipelineOperationTest, AStopDropsTheOperationUnderWay) {
  demuxer_.AddStream(AudioStream());
  // Has to be set before the start, because the factory passes it on when the renderer is made.
  // With no answer to the initialisation, the start stays open until the stop.
  renderer_answer_ = FakeRenderer::InitializeAnswer::kNever;
  pipeline_->StartPlaybackPipeline(0, &demuxer_, &client_, Record());
  Settle();
  pipeline_->StopPlaybackPipeline();
  Settle();
  // The completion is dropped, not run with an error code, so a caller that stops the pipeline
  // must not wait for the answer of an operation in progress.
  EXPECT_TRUE(answers_.empty());
  EXPECT_FALSE(pipeline_->IsPlaybackPipelineRunning());
}

// A start time below zero is reported as 0, so -2000000 reads back as 0, while 3000000 reads back
// unchanged.
INSTANTIATE_TEST_SUITE_P(StartTimes, PipelineSuspendTest,
                         ::testing::Values(SuspendCase{-2000000, 0}, SuspendCase{3000000, 3000000}));

// The same mode as in the audio-only test, but with a video stream it goes on to play like a
// normal start.
TEST_F(PipelineTest, StartModesWithVideo) {
  demuxer_.AddStream(AudioStream());
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kSuspendWithoutVideo);
  EXPECT_EQ(CoreState(), PipelineState::kPlaying);
  EXPECT_FALSE(pipeline_->is_suspended());
  EXPECT_EQ(seek_done_count_, 1);
  ASSERT_TRUE(renderer_);
  EXPECT_TRUE(renderer_->initialized());
  // The exact order is checked: flags and volume reach the renderer before it is initialised, and
  // the rate follows once playing has started. The rate is 0 because no test step has set one.
  EXPECT_EQ(renderer_->calls(), (std::vector<std::string>{"flag a 1", "volume 1", "flag b 0", "initialize",
                                                          "start playing 0", "rate 0"}));
}

TEST_F(PipelineTest, SuspendAlwaysMakesNoRenderer) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kSuspendAlways);
  // No renderer is made at all here, unlike the suspended audio-only start, which makes one and
  // leaves it uninitialised. renderer_ is therefore null in this test.
  EXPECT_EQ(renderers_created_, 0);
  EXPECT_EQ(CoreState(), PipelineState::kSuspended);
  EXPECT_TRUE(pipeline_->is_suspended());
}

TEST_F(PipelineTest, EncryptedStreamWithoutContextWaits) {
  demuxer_.AddStream(AudioStream(/*encrypted=*/true));
  Start(PipelineStartMode::kNormal);
  // The wait is not an error: the client hears the reason, the start stays open and its completion
  // is not run.
  EXPECT_EQ(client_.events(), (std::vector<std::string>{"metadata", "waiting 0"}));
  EXPECT_EQ(CoreState(), PipelineState::kStarting);
  EXPECT_EQ(seek_done_count_, 0);
  EXPECT_FALSE(renderer_->initialized());
}

TEST_F(PipelineTest, RotatedVideoReportsSwappedNaturalSize) {
  demuxer_.AddStream(VideoStream({1280, 720}, 90));
  Start(PipelineStartMode::kNormal);
  // A quarter turn swaps the sides, so 1280x720 at 90 degrees is reported as 720x1280.
  EXPECT_EQ(client_.metadata().natural_size, (MediaSize{720, 1280}));
}

TEST_F(PipelineTest, NoStreamsFailsTheStart) {
  base::HistogramTester histograms;
  Start(PipelineStartMode::kNormal);
  // Metadata is reported even with no streams, and ahead of the error. The same code 8 goes to the
  // client and to the start status histogram, and the start's completion does not run.
  EXPECT_EQ(client_.events(), (std::vector<std::string>{"metadata", "error 8"}));
  EXPECT_EQ(histograms.GetBucketCount(kStartStatusHistogram, 8), 1);
  EXPECT_EQ(seek_done_count_, 0);
}

TEST_F(PipelineTest, MediaTimeNeverGoesBackwards) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  ASSERT_EQ(CoreState(), PipelineState::kPlaying);
  FakeRenderer* renderer = renderer_;
  std::atomic<bool> stop{false};
  // The renderer's time jumps back and forth on the media thread while the main thread reads.
  media_.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([](FakeRenderer* r, std::atomic<bool>* s) {
    // Odd steps add 5000, so the times run 0, 6000, 2000, 8000, 4000 and so on, up to 11000. The
    // main thread must never see the drops, for example from 6000 to 2000.
    for (int64_t i = 0; !s->load(); ++i) r->set_media_time_us((i % 7) * 1000 + (i % 2 ? 5000 : 0));
  }, renderer, &stop));
  int64_t last = 0;
  for (int i = 0; i < 20000; ++i) {
    int64_t now = pipeline_->ReadMonotonicMediaTime();
    ASSERT_GE(now, last);
    last = now;
  }
  // The posted task holds the media thread until this is set, so it has to come before anything
  // that waits for that thread. The round after it also makes sure that the task is done with this
  // stack's variables.
  stop = true;
  Settle(1);
  // A seek in flight answers its target, even an earlier one.
  pipeline_->set_pending_seek_time_for_testing(1);
  EXPECT_EQ(pipeline_->ReadMonotonicMediaTime(), 1);
}

TEST_F(PipelineTest, SettersForwardOnlyWhatChanges) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  FakeRenderer* renderer = renderer_;
  // Marks where the calls made by the start end, so that only the calls made by the setters below
  // are compared.
  size_t before = renderer->calls().size();
  // After the negative rate the getter still reads 0. The two negative values and the two zeros
  // together send one "rate 0" and one "volume 0" to the renderer.
  pipeline_->SetPipelinePlaybackRate(-1);
  pipeline_->SetPipelineVolume(-0.5f);
  EXPECT_EQ(pipeline_->GetPipelinePlaybackRate(), 0);
  pipeline_->SetPipelinePlaybackRate(0);
  pipeline_->SetPipelineVolume(0);
  pipeline_->SetPipelineRendererFlagA(true);  // unchanged from the default
  pipeline_->SetPipelineTimeHint(500);
  pipeline_->SetPipelineTimeHint(500);  // unchanged
  pipeline_->SetPipelineRendererFlagA(false);
  pipeline_->SetPipelinePlaybackRate(1.5);
  Settle();
  std::vector<std::string> calls = renderer->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"rate 0", "volume 0", "time hint 500", "flag a 0", "rate 1.5"}));
  EXPECT_EQ(pipeline_->GetPipelinePlaybackRate(), 1.5);
  EXPECT_EQ(demuxer_.playback_rate(), 1.5);
}

// The totals add up while the client hears only changes. Three updates of 10 frames give 30,
// including the first, whose decode path is ignored. The second update brings a new path and
// average and so causes two events, and the third repeats both and causes none.
TEST_F(PipelineTest, StatisticsAndDecodePaths) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  MediaRendererClient* core = renderer_->client();
  OnMedia([&] {
    PlaybackStatistics delta;
    delta.video_frames_decoded = 10;
    delta.video_decode_path.decoder_type = 0;  // never replaces the stored record
    delta.video_decode_path.is_platform_decoder = 1;
    core->UpdatePlaybackStatistics(delta);
    delta.video_decode_path = {0, 0, 4, 0};
    delta.video_keyframe_distance_average_us = 2000000;
    core->UpdatePlaybackStatistics(delta);
    core->UpdatePlaybackStatistics(delta);  // same path and average again: nothing new
  });
  Settle();
  // Skips the metadata event of the start. The third value in the braces is decoder_type, which is
  // the 4 in "video path 4".
  EXPECT_EQ(std::vector<std::string>(client_.events().begin() + 1, client_.events().end()),
            (std::vector<std::string>{"video path 4", "keyframe distance 2000000"}));
  PlaybackStatistics totals = pipeline_->CopyPlaybackStatistics();
  EXPECT_EQ(totals.video_frames_decoded, 30u);
  EXPECT_EQ(totals.video_decode_path, (DecodePathInfo{0, 0, 4, 0}));
  EXPECT_EQ(totals.audio_decode_path, DecodePathInfo());

  OnMedia([&] { demuxer_.host()->StoreBufferedRanges({{0, 1000}}); });
  // Taking the progress also clears it, so a second call without new ranges in between returns
  // false.
  EXPECT_TRUE(pipeline_->TakeLoadingProgress());
  EXPECT_FALSE(pipeline_->TakeLoadingProgress());
  OnMedia([&] { demuxer_.host()->ReportDurationChange(90000000); });
  Settle();
  EXPECT_EQ(client_.events().back(), "duration 90000000");
  EXPECT_EQ(pipeline_->GetPipelineDuration(), 90000000);
  // A demuxer failure after the start is the pipeline's error.
  OnMedia([&] { demuxer_.host()->OnDemuxerError(MakePipelineStatus(9)); });
  Settle();
  EXPECT_EQ(client_.events().back(), "error 9");
}

TEST_F(PipelineTest, ARendererFailureAfterTheStartIsThePipelinesError) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  MediaRendererClient* core = renderer_->client();
  OnMedia([&] {
    // The end of the stream is reported first to show that a failure after it still reaches the
    // client.
    core->OnEnded();
    core->OnError(MakePipelineStatus(24));
  });
  Settle();
  EXPECT_EQ(client_.events().back(), "error 24");
}

TEST_F(PipelineTest, NothingReachesTheClientAfterStop) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  MediaRendererClient* core = renderer_->client();
  MediaDemuxerHost* host = demuxer_.host();
  std::atomic<bool> stop{false};
  // Waiting for this makes sure that the stop happens while the media thread is inside the loop,
  // not before the task has begun.
  base::WaitableEvent posting;
  // The media thread keeps posting notifications; the core's own stop is queued behind them.
  media_.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce(
      [](MediaRendererClient* c, MediaDemuxerHost* h, std::atomic<bool>* s, base::WaitableEvent* started) {
        started->Signal();
        for (int i = 0; !s->load(); ++i) {
          PlaybackStatistics delta;
          // Alternates between 1 and 2, because an unchanged decode path causes no notification.
          // This way every pass has a change to report.
          delta.audio_decode_path.decoder_type = 1 + i % 2;
          c->UpdatePlaybackStatistics(delta);
          c->OnBufferingStateChange(1, i);
          h->ReportDurationChange(i);
        }
      }, core, host, &stop, &posting));
  posting.Wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The media thread is still busy in its loop, so the stop must return without waiting for it.
  // Notifications already posted sit unrun in the main loop, and Settle then runs them: the count
  // must not move, so they have to be dropped on the main side.
  pipeline_->StopPipeline();
  size_t seen = client_.events().size();
  stop = true;
  Settle();
  EXPECT_EQ(client_.events().size(), seen);
  EXPECT_FALSE(pipeline_->IsPipelineRunning());
  EXPECT_EQ(CoreState(), PipelineState::kStopped);
  EXPECT_TRUE(demuxer_.stopped());
}

TEST_F(PipelineTest, RendererThatNeverAnswers) {
  base::HistogramTester histograms;
  renderer_answer_ = FakeRenderer::InitializeAnswer::kNever;
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  ASSERT_TRUE(renderer_->initialized());
  // One report after the delay; the start stays pending.
  for (int i = 0; i < 200 && histograms.GetTotalCount(kRendererInitTimeoutHistogram) == 0; ++i) {
    // Sleeps and pumps in turn until the timeout has been recorded. The limit of 200 passes of 5
    // ms is about a second, far beyond the 50 ms delay, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Settle(1);
  }
  EXPECT_EQ(histograms.GetBucketCount(kRendererInitTimeoutHistogram, kRendererInitTimedOut), 1);
  EXPECT_EQ(CoreState(), PipelineState::kStarting);
  EXPECT_EQ(seek_done_count_, 0);
  pipeline_->StopPipeline();
  Settle();
  EXPECT_EQ(CoreState(), PipelineState::kStopped);
  EXPECT_TRUE(renderer_destroyed_.load());
  // Still one report: once the timeout is recorded, dropping the unanswered completion at the stop
  // does not add a "destroyed" report.
  EXPECT_EQ(histograms.GetTotalCount(kRendererInitTimeoutHistogram), 1);
  EXPECT_EQ(seek_done_count_, 0);
}

TEST_F(PipelineTest, DroppedCompletionReportsDestroyed) {
  base::HistogramTester histograms;
  renderer_answer_ = FakeRenderer::InitializeAnswer::kNever;
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  // Stopped before the delay: the held completion goes with the renderer, reporting "destroyed".
  pipeline_->StopPipeline();
  Settle();
  EXPECT_EQ(histograms.GetBucketCount(kRendererInitTimeoutHistogram, kRendererInitDestroyed), 1);
  // The bucket and the total are both 1, so "destroyed" is the only outcome recorded for this
  // renderer.
  EXPECT_EQ(histograms.GetTotalCount(kRendererInitTimeoutHistogram), 1);
}

TEST_F(PipelineTest, DestroyingTheFrontEndDeletesTheCoreOnTheMediaThread) {
  demuxer_.AddStream(VideoStream({640, 360}));
  Start(PipelineStartMode::kNormal);
  std::thread::id media_thread = media_.GetThreadId();
  std::thread::id destroyed_on;
  class WatchedRenderer : public FakeRenderer {
   public:
    explicit WatchedRenderer(std::thread::id* on) : on_(on) {}
    // Writes through a pointer, so the id it points to must outlive the renderer.
    ~WatchedRenderer() override { *on_ = std::this_thread::get_id(); }
    std::thread::id* on_;
  };
  // Swap in a renderer that notes where it dies: the core owns it until the core goes.
  pipeline_->StopPipeline();
  Settle();
  auto fresh = std::make_unique<MediaPipeline>(
      media_.task_runner(), loop_.task_runner(),
      base::BindRepeating([](std::thread::id* on, std::optional<RendererKind>) -> std::unique_ptr<MediaRenderer> {
        return std::make_unique<WatchedRenderer>(on);
      }, &destroyed_on),
      &log_, base::Milliseconds(50));
  FakeDemuxer demuxer;
  demuxer.AddStream(VideoStream({640, 360}));
  RecordingClient client;
  fresh->StartPipeline(PipelineStartMode::kNormal, &demuxer, &client, StatusCallback());
  Settle();
  fresh.reset();  // no stop: the core (and its renderer) go on the media thread
  // Lets the media thread carry out the deletion while the local demuxer, client and id still
  // exist. If the renderer never died, the id would keep its default value, which matches no
  // running thread, and the comparison would fail.
  Settle();
  EXPECT_EQ(destroyed_on, media_thread);
}

}  // namespace
}  // namespace media
