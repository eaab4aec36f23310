/*
 * Runs SourceBufferParserState on scripted parse results instead of real media bytes, and checks
 * how init segments and frames reach tracks and streams. Each step calls the callbacks that a
 * parser would call, and its return value becomes the parse status. The fixture owns the step
 * queue and the streams, while the parser and the frame processor are moved into the state. Make
 * has to come before Run. The last tests call free functions and need no parser.
 */
#include "media/source/source_buffer_parser_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "base/command_line.h"
#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/source/media_source_stream.h"
#include "media/source/tests/source_test_util.h"

namespace media {
namespace {

// Replays what a byte-stream parser would report, one scripted step per parse run: the bytes
// themselves are not looked at.
class ScriptedParser : public StreamParser {
 public:
  using Step = std::function<bool(StreamParserCallbacks&)>;
  explicit ScriptedParser(bool generates_timestamps = false)
      : generates_timestamps_(generates_timestamps) {}
  void Init(StreamParserCallbacks callbacks, MediaEventLog*) override {
    callbacks_ = std::move(callbacks);
  }
  void Flush() override {}
  bool AppendToParseBuffer(const uint8_t*, size_t) override { return true; }
  // Takes at most one step per call, and removes it before running it, so a failed step is not
  // repeated. An empty queue counts as success.
  ParseStatus Parse(int) override {
    if (steps_->empty()) return ParseStatus::kSuccess;
    Step step = std::move(steps_->front());
    steps_->pop_front();
    return step(callbacks_) ? ParseStatus::kSuccess : ParseStatus::kFailed;
  }
  bool GeneratesTimestamps() const override { return generates_timestamps_; }

  // Borrowed from the fixture. Make sets it before the parser is moved away, since Parse
  // dereferences it, and tests can go on queueing steps afterwards.
  std::deque<Step>* steps_ = nullptr;

 private:
  bool generates_timestamps_;
  StreamParserCallbacks callbacks_;
};

AudioStreamConfig OpusConfig() { return testing::TestAudioConfig(); }

// Builds a step that reports one track list. If the list is refused, the step fails before the
// init callback is reached.
ScriptedParser::Step InitSegment(std::vector<int32_t> audio_ids, std::vector<int32_t> video_ids,
                                 bool init_done = true) {
  return [=](StreamParserCallbacks& cb) {
    auto list = std::make_unique<MediaTrackList>();
    for (int32_t id : audio_ids) list->AddAudioTrack(OpusConfig(), id, "main", "", "");
    for (int32_t id : video_ids) list->AddVideoTrack(testing::TestVideoConfig(), id, "main", "", "");
    if (!cb.config.Run(std::move(list))) return false;
    // A once-callback is null after it has run, and cb refers to the parser's stored callbacks, so
    // a second init segment skips this.
    if (init_done && cb.init) std::move(cb.init).Run(ParsedStreamInfo(MediaTime::Infinite()));
    return true;
  };
}

// Builds a step for one media segment with back-to-back frames: Frames(7, 0, 3, 20'000) puts them
// at 0, 20'000 and 40'000, the last ending at 60'000. Frames are typed as audio whatever the track
// id. The segment is closed even when the buffers are refused.
ScriptedParser::Step Frames(int32_t track, int64_t start, int count, int64_t step) {
  return [=](StreamParserCallbacks& cb) {
    cb.new_segment.Run();
    BufferQueueMap map;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes(10, 1);
      ParsedBufferRef f =
          ParsedMediaBuffer::Create(bytes.data(), bytes.size(), true, StreamType::kAudio, track);
      f->SetTimestamp(Us(start + i * step));
      f->SetDecodeTimestamp(Us(start + i * step));
      f->set_duration(Us(step));
      map[track].push_back(f);
    }
    bool ok = cb.new_buffers.Run(map);
    cb.end_of_segment.Run();
    return ok;
  };
}

class SourceBufferParserStateTest : public ::testing::Test {
 protected:
  void Make(std::string_view codecs, bool generates_timestamps = false) {
    auto parser = std::make_unique<ScriptedParser>(generates_timestamps);
    parser->steps_ = &steps_;
    auto processor = std::make_unique<CodedFrameProcessor>([](MediaTime) {}, &log_);
    state_ = std::make_unique<SourceBufferParserState>(
        std::move(parser), std::move(processor),
        [this](StreamType type) {
          // The state receives a raw pointer and streams_ keeps ownership. Ids follow the order of
          // creation: s1, s2.
          streams_.push_back(std::make_unique<MediaSourceStream>(type));
          streams_.back()->set_media_track_id("s" + std::to_string(streams_.size()));
          return streams_.back().get();
        },
        &log_);
    state_->SetTracksWatcher([this](std::unique_ptr<MediaTrackList> tracks) {
      ++init_segments_;
      track_ids_.clear();
      for (const auto& track : tracks->tracks()) track_ids_.push_back(track->id);
    });
    state_->Start([this](const ParsedStreamInfo&) { ++inits_; }, codecs, nullptr);
  }
  // Appends one dummy byte, as the scripted parser ignores content. Any status but kFailed counts
  // as success, and offset_ carries over from one run to the next.
  bool Run() {
    uint8_t byte = 0;
    state_->AppendToParseBuffer(&byte, 1);
    return state_->RunSegmentParser(MediaTime::Zero(), MediaTime::Infinite(), &offset_) !=
           ParseStatus::kFailed;
  }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  std::deque<ScriptedParser::Step> steps_;
  std::vector<std::unique_ptr<MediaSourceStream>> streams_;
  // Declared after the log, the steps and the streams so that it is destroyed before them, while
  // the raw pointers it was given are still valid.
  std::unique_ptr<SourceBufferParserState> state_;
  MediaTime offset_ = MediaTime::Zero();
  int inits_ = 0;
  int init_segments_ = 0;
  // Holds the ids of the latest track list only; the watcher clears it first.
  std::vector<std::string> track_ids_;
};

TEST_F(SourceBufferParserStateTest, MissingExpectedCodecFailsWithOneMessage) {
  // The space after the comma must not end up in the codec name, since the expected message has
  // plain "vp9".
  Make("opus, vp9");
  steps_.push_back(InitSegment({1}, {}));
  EXPECT_FALSE(Run());
  const auto errors = log_.LinesWith("error");
  ASSERT_EQ(errors.size(), 2u);  // the missing codec, then the failed parse run
  EXPECT_NE(errors[0].find("misses expected vp9"), std::string::npos) << errors[0];
  EXPECT_EQ(inits_, 0);
}

TEST_F(SourceBufferParserStateTest, FirstInitSegmentInitialisesOnce) {
  Make("opus,vp9");
  steps_.push_back(InitSegment({1}, {2}));
  // Repeats the same ids, so both streams are reused: the watcher runs twice, the init callback
  // once.
  steps_.push_back(InitSegment({1}, {2}));
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  EXPECT_EQ(streams_.size(), 2u);
  EXPECT_EQ(inits_, 1);
  EXPECT_EQ(init_segments_, 2);
  EXPECT_EQ(state_->phase(), ParserStatePhase::kParserInitialized);
  // The tracks the page sees carry the ids of the streams that play them.
  EXPECT_EQ(track_ids_, (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(SourceBufferParserStateTest, ChangedTrackIdIsRemapped) {
  Make("opus");
  steps_.push_back(InitSegment({1}, {}));
  // With a single audio track, a new id is taken for the same track: id 1 disappears and id 7
  // feeds the existing stream.
  steps_.push_back(InitSegment({7}, {}));
  steps_.push_back(Frames(7, 0, 3, 20'000));
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  ASSERT_EQ(streams_.size(), 1u);
  EXPECT_EQ(state_->processor()->FindTrack(1), nullptr);
  ASSERT_NE(state_->processor()->FindTrack(7), nullptr);
  EXPECT_EQ(state_->processor()->FindTrack(7)->stream, streams_[0].get());
  // This is the start of the last frame, 2 * 20'000, not its end at 60'000.
  EXPECT_EQ(state_->GetHighestPresentationTimestamp().InMicroseconds(), 40'000);
}

TEST_F(SourceBufferParserStateTest, UnknownTrackIdAmongSeveralIsRejected) {
  Make("opus,opus");
  steps_.push_back(InitSegment({1, 2}, {}));
  // With two audio tracks, an unknown id is not remapped as in the single-track case, and the run
  // fails.
  steps_.push_back(InitSegment({1, 3}, {}));
  ASSERT_TRUE(Run());
  EXPECT_FALSE(Run());
  EXPECT_FALSE(log_.LinesWith("error: Got unexpected track id 3").empty());
}

TEST_F(SourceBufferParserStateTest, GeneratedTimestampsAdvanceTheOffset) {
  Make("opus", true);
  steps_.push_back(InitSegment({1}, {}));
  steps_.push_back(Frames(1, 0, 100, 20'000));
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  // 100 frames of 20'000 each: the offset moves to the end of the last frame, not to its start at
  // 1'980'000.
  EXPECT_EQ(offset_.InMicroseconds(), 2'000'000);
}

TEST_F(SourceBufferParserStateTest, SegmentWithoutFramesForATrackIsReported) {
  Make("opus,vp9");
  steps_.push_back(InitSegment({1}, {2}));
  // Track 2 gets no frames. The run still succeeds and only a debug line tells of it.
  steps_.push_back(Frames(1, 0, 2, 20'000));
  ASSERT_TRUE(Run());
  ASSERT_TRUE(Run());
  ASSERT_EQ(log_.LinesWith("debug: Media segment did not contain").size(), 1u);
  EXPECT_NE(log_.LinesWith("debug: Media segment")[0].find("track 2"), std::string::npos);
}

TEST(SourceBufferEvictionTest, RequestIsSharedByBufferedBytes) {
  // The streams hold 3/4 and 1/4 of the buffered bytes, so 400'000 splits into 300'000 and
  // 100'000.
  EXPECT_EQ(SplitEvictionRequest({3'000'000, 1'000'000}, 400'000),
            (std::vector<uint64_t>{300'000, 100'000}));
  // With nothing buffered the total is zero, and the shares must come out as zero rather than from
  // a division by it.
  EXPECT_EQ(SplitEvictionRequest({0, 0}, 400'000), (std::vector<uint64_t>{0, 0}));
  // Products beyond 64 bits do not wrap.
  EXPECT_EQ(SplitEvictionRequest({1ull << 40, 1ull << 40}, 1ull << 40),
            (std::vector<uint64_t>{1ull << 39, 1ull << 39}));
}

TEST(SourceBufferRangesTest, IntersectionWithAndWithoutEnd) {
  TimeRangeList audio, video;
  AddTimeRange(audio, 0, 10'000'000);
  AddTimeRange(video, 0, 9'500'000);
  // While the stream is open only the common part counts, so the end is the smaller of 10 s and
  // 9.5 s.
  TimeRangeList open = IntersectSourceRanges({audio, video}, false);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.end(0), 9'500'000);
  // Once ended, the shorter source is treated as reaching the latest end, 10 s.
  TimeRangeList ended = IntersectSourceRanges({audio, video}, true);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended.end(0), 10'000'000);
  EXPECT_TRUE(IntersectSourceRanges({}, true).empty());
}

// Values count in units of 2^20 bytes, so "12" gives 12'582'912. 4096 is the largest accepted; 0,
// negative and larger numbers return 0 with a warning, while "ten" is no number and returns 0
// silently. 99999999999999 would overflow 64 bits if shifted before the range check.
TEST(SourceBufferMemoryLimitTest, SwitchOutsideItsRangeKeepsTheDefault) {
  struct Case {
    const char* value;
    uint64_t bytes;
    bool message;
  } cases[] = {
      {"12", 12ull << 20, false}, {"4096", 4096ull << 20, false}, {"0", 0, true},
      {"-1", 0, true},            {"4097", 0, true},              {"99999999999999", 0, true},
      {"ten", 0, false},
  };
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::RecordingMediaLog log;
    command_line->AppendSwitch(kMediaSourceAudioMemoryLimitSwitch, c.value);
    EXPECT_EQ(ReadMemoryLimitSwitch(kMediaSourceAudioMemoryLimitSwitch, &log), c.bytes);
    EXPECT_EQ(log.LinesWith("warning").size(), c.message ? 1u : 0u);
    // The command line is shared by the whole process, so a switch left behind would reach the
    // check below and other tests.
    command_line->RemoveSwitch(kMediaSourceAudioMemoryLimitSwitch);
  }
  // Without the switch the result is 0, and a null log is accepted.
  EXPECT_EQ(ReadMemoryLimitSwitch(kMediaSourceAudioMemoryLimitSwitch, nullptr), 0u);
}

}  // namespace
}  // namespace media
