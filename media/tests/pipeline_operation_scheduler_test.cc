// The operation scheduler over a pipeline that keeps each operation's completion until the test
// answers it, and a demuxer that records the seeks it is told to expect or abandon.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "media/playback/pipeline_operation_scheduler.h"

namespace media {
namespace {

using State = PipelineSchedulerState;

// One journal is shared by the pipeline, the demuxer and the scheduler's callbacks, so a single
// list shows the order of calls across all of them.
struct Journal {
  std::vector<std::string> calls;  // pipeline operations, demuxer notices and callbacks in order
  // Completions not yet run, oldest first.
  std::deque<PlaybackPipeline::Done> pending;
  // What the pipeline reports when asked. The tests set it by hand; a "suspend" operation does not
  // change it.
  bool suspended = false;
  int64_t media_time_us = 0;
};

class ScriptedPipeline : public PlaybackPipeline {
 public:
  explicit ScriptedPipeline(Journal* journal) : j_(journal) {}
  void StartPlaybackPipeline(int32_t kind, MediaDemuxer*, MediaPipelineClient*, Done done) override {
    Keep("start " + std::to_string(kind), std::move(done));
  }
  // Stopping has no completion, so it is recorded and nothing is left to answer.
  void StopPlaybackPipeline() override { j_->calls.push_back("stop"); }
  bool IsPlaybackPipelineRunning() const override { return true; }
  bool IsPlaybackPipelineSuspended() const override { return j_->suspended; }
  void SuspendPlaybackPipeline(Done done) override { Keep("suspend", std::move(done)); }
  void ResumePlaybackPipeline(int64_t time_us, Done done) override {
    Keep("resume " + std::to_string(time_us), std::move(done));
  }
  void SeekPlaybackPipeline(int64_t time_us, Done done) override {
    Keep("seek " + std::to_string(time_us), std::move(done));
  }
  void EnablePipelineAudioTracks(std::vector<std::string> ids, Done done) override {
    Keep("audio tracks " + std::to_string(ids.size()), std::move(done));
  }
  void ChangePipelineVideoTrack(std::optional<std::string> id, Done done) override {
    Keep("video track " + id.value_or("none"), std::move(done));
  }
  double GetPipelinePlaybackRate() const override { return 1; }
  void SetPipelinePlaybackRate(double) override {}
  void SetPipelineVolume(float) override {}
  void SetPipelineLatencyHint(std::optional<int64_t>) override {}
  int64_t ReadMonotonicMediaTime() override { return j_->media_time_us; }
  std::vector<BufferedRange> GetPipelineBufferedRanges() const override { return {}; }
  bool TakePipelineLoadingProgress() override { return false; }
  PlaybackStatistics GetPipelineStatistics() const override { return InitMediaCounterRecord(); }

 private:
  // Records the operation but does not run its completion, so to the scheduler it stays in
  // progress until the test calls Answer. This lets a test issue further requests in the middle of
  // an operation.
  void Keep(std::string call, Done done) {
    j_->calls.push_back(std::move(call));
    j_->pending.push_back(std::move(done));
  }
  Journal* j_;
};

// Only the two seek notices are recorded; the other methods return fixed values or do nothing,
// including the status callback of Initialize, which is never run.
class RecordingDemuxer : public MediaDemuxer {
 public:
  explicit RecordingDemuxer(Journal* journal) : j_(journal) {}
  void Initialize(MediaDemuxerHost*, StatusCallback) override {}
  void Stop() override {}
  int64_t GetStartTimeUs() const override { return 0; }
  int64_t GetTimelineOffset() const override { return 0; }
  DemuxerKind GetKind() const override { return DemuxerKind::kStreams; }
  std::vector<DemuxerStreamInfo> GetStreams() const override { return {}; }
  MediaAddressRecord GetMediaAddress() const override { return {}; }
  void SetPlaybackRate(double) override {}
  void ChangeVideoTrack(const std::vector<std::string>&, int64_t, base::OnceClosure) override {}
  void StartWaitingForSeek(int64_t time_us) override { j_->calls.push_back("wait for " + std::to_string(time_us)); }
  void CancelPendingSeek(int64_t time_us) override { j_->calls.push_back("cancel " + std::to_string(time_us)); }

 private:
  Journal* j_;
};

// Drives the scheduler by hand: a test makes a request, compares the calls recorded so far, then
// answers the oldest operation and compares again.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest()
      : scheduler_(std::make_unique<PipelineOperationScheduler>(
            std::make_unique<ScriptedPipeline>(&j_),
            base::BindRepeating([](Journal* j, bool updated) {
              // The flag passed to the seeked callback becomes part of the text: "seeked updated"
              // for true, "seeked same" for false.
              j->calls.push_back(std::string("seeked ") + (updated ? "updated" : "same"));
            }, &j_),
            base::BindRepeating([](Journal* j) { j->calls.push_back("suspended"); }, &j_),
            base::BindRepeating([](Journal* j) { j->calls.push_back("before resume"); }, &j_),
            base::BindRepeating([](Journal* j) { j->calls.push_back("resumed"); }, &j_),
            base::BindRepeating([](Journal* j, MediaStatus s) { j->calls.push_back("error " + std::to_string(s.code())); },
                                &j_))) {}

  // Answers the oldest outstanding operation.
  void Answer(MediaStatus status = MediaStatus()) {
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_FALSE(j_.pending.empty());
    // The completion leaves the queue before it runs, because running it may start the next
    // operation, which adds a new entry to the same queue.
    PlaybackPipeline::Done done = std::move(j_.pending.front());
    j_.pending.pop_front();
    std::move(done).Run(std::move(status));
  }
  // Empties the journal, so each comparison covers just the calls made since the previous one.
  std::vector<std::string> TakeCalls() { return std::exchange(j_.calls, {}); }
  void Start(int32_t kind, bool from_start = false) {
    scheduler_->StartPipelineScheduler(kind, &demuxer_, nullptr, from_start, true);
  }

  // Declared before the scheduler so that they are destroyed after it: its pipeline and callbacks
  // hold plain pointers to the journal, and it is given the demuxer's address on start.
  Journal j_;
  RecordingDemuxer demuxer_{&j_};
  std::unique_ptr<PipelineOperationScheduler> scheduler_;
};

TEST_F(SchedulerTest, TheStartReportsOneSeekedWithoutATimeUpdate) {
  for (int32_t kind : {0, 1}) {
    SCOPED_TRACE(kind);
    // Drops the "stop" recorded at the end of the previous round.
    TakeCalls();
    Start(kind);
    j_.suspended = false;
    Answer();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>({"start " + std::to_string(kind), "seeked same"}));
    EXPECT_EQ(scheduler_->state(), State::kPlaying);
    // A stopped scheduler can be started again, which the next round relies on.
    scheduler_->StopPipelineScheduler();
  }
  // A start that leaves the pipeline suspended reports it and the start.
  TakeCalls();
  Start(2);
  // Set before the answer so that it is already in place when the start completes.
  j_.suspended = true;
  Answer();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"start 2", "suspended", "seeked same"}));
  EXPECT_EQ(scheduler_->state(), State::kSuspended);
  EXPECT_TRUE(scheduler_->IsSchedulerSuspended());
}

TEST_F(SchedulerTest, ASeekDuringASuspendedStartIsMergedIntoTheResume) {
  Start(1);
  // The start is still outstanding, so the seek is only noted as pending.
  scheduler_->SeekPipelineScheduler(5000000, false);
  EXPECT_TRUE(scheduler_->IsSchedulerSeekPending());
  j_.suspended = true;
  Answer();
  // The suspended pipeline is resumed without a request, since the pending seek needs it. The
  // target travels in the resume, so no separate "seek" is issued, and "seeked same" is held back
  // until that resume completes.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"start 1", "suspended", "wait for 5000000", "before resume",
                                                   "resume 5000000"}));
  Answer();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"resumed", "seeked same"}));
  EXPECT_FALSE(scheduler_->IsSchedulerSeekPending());
  EXPECT_EQ(scheduler_->state(), State::kPlaying);
}

TEST_F(SchedulerTest, ASuspendCancelsAWaitingSeekAndRedoesItAfterwards) {
  Start(0);
  Answer();
  TakeCalls();
  scheduler_->SeekPipelineScheduler(3000000, false);
  // The demuxer hears of the seek before the pipeline does.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"wait for 3000000", "seek 3000000"}));
  scheduler_->SuspendPipelineScheduler();
  // The demuxer's wait is cancelled at once, but the suspend itself has to queue behind the seek
  // that is still running.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"cancel 3000000"}));
  Answer();  // the seek
  // The interrupted seek reports no "seeked"; that comes once, after the resume has reached
  // 3000000.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"suspend"}));
  Answer();  // the suspend; the seek waits for the resume, which takes it
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"suspended"}));
  scheduler_->ResumePipelineScheduler();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"wait for 3000000", "before resume", "resume 3000000"}));
  Answer();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"resumed", "seeked same"}));
}

TEST_F(SchedulerTest, FromStartResumesRestartAtZeroWithATimeUpdate) {
  Start(0, /*from_start=*/true);
  Answer();
  scheduler_->SuspendPipelineScheduler();
  Answer();
  TakeCalls();
  j_.media_time_us = 12000000;
  // The request names the very position the pipeline reports, 12000000, yet the resume goes to 0
  // because the scheduler was started with from_start. The seek passes false, but the report still
  // says "updated".
  scheduler_->SeekPipelineScheduler(12000000, false);
  scheduler_->ResumePipelineScheduler();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"wait for 0", "before resume", "resume 0"}));
  Answer();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"resumed", "seeked updated"}));
}

TEST_F(SchedulerTest, AFailedSeekCallsOnlyTheErrorCallback) {
  Start(0);
  Answer();
  scheduler_->SeekPipelineScheduler(1000000, true);
  // Queued behind the seek, to show that a failure also keeps later work from starting.
  scheduler_->SuspendPipelineScheduler();
  TakeCalls();
  Answer(MakePipelineStatus(3));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"error 3"}));
  // The state stays where the failure happened, and the empty queue below proves that the waiting
  // suspend was never issued.
  EXPECT_EQ(scheduler_->state(), State::kSeeking);
  EXPECT_TRUE(j_.pending.empty());
}

TEST_F(SchedulerTest, TrackChangesRunOneAtATimeAndReturnToTheStateBefore) {
  Start(0);
  Answer();
  TakeCalls();
  scheduler_->ChangeAudioTracks({"audio-1", "audio-2"});
  // Held until the audio change completes, hence the single call in the next check.
  scheduler_->ChangeVideoTrack(std::string("video-2"));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"audio tracks 2"}));
  EXPECT_EQ(scheduler_->state(), State::kSwitchingTracks);
  Answer();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"video track video-2"}));
  Answer();
  // Playing again only after both changes are done, and neither of them reports "seeked".
  EXPECT_EQ(scheduler_->state(), State::kPlaying);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SchedulerTest, CompletionsAfterDestructionDoNothing) {
  Start(0);
  // The start's completion lives in the journal, so it outlives the scheduler and can still be run
  // below. It must then have no effect.
  scheduler_.reset();
  TakeCalls();
  Answer();
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SchedulerTest, StopClearsWhatWasPendingAndStopsThePipeline) {
  scheduler_->StopPipelineScheduler();
  EXPECT_TRUE(TakeCalls().empty());  // nothing to stop yet
  Start(0);
  // Pending behind the unanswered start; the stop discards it, so neither "wait for 1000000" nor a
  // seek appears.
  scheduler_->SeekPipelineScheduler(1000000, false);
  scheduler_->StopPipelineScheduler();
  EXPECT_EQ(TakeCalls(), std::vector<std::string>({"start 0", "stop"}));
  EXPECT_FALSE(scheduler_->IsSchedulerSeekPending());
  EXPECT_EQ(scheduler_->state(), State::kStopped);
}

}  // namespace
}  // namespace media
