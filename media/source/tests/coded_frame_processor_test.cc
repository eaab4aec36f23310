/*
 * Drives a CodedFrameProcessor with hand-made audio and video frames and checks what reaches the
 * two MediaSourceStream objects behind it. Observers on the streams copy the appended frames into
 * vectors, and callbacks collect group starts, reported ends and parse warnings, so a test appends
 * with Process and then reads those vectors. Times are given in microseconds. The vectors and the
 * log are not emptied between appends, so tests that loop over cases clear or snapshot them and
 * empty the stream before the next case.
 */
#include "media/source/coded_frame_processor.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/task/message_loop.h"
#include "media/playback/testing/fake_decoding_parts.h"
#include "media/source/media_source_stream.h"
#include "media/source/tests/source_test_util.h"

namespace media {
namespace {

constexpr int32_t kAudioId = 1;
constexpr int32_t kVideoId = 2;
constexpr MediaTime kInfinite = MediaTime::Infinite();

// The payload is filler, so size only tells an empty frame (0) from a filled one. Nothing is
// checked here, which lets tests pass kMinUs, kMaxUs or a negative duration.
ParsedBufferRef Frame(StreamType type, int32_t track, int64_t pts, int64_t dts, int64_t duration,
                      bool key, size_t size = 10) {
  std::vector<uint8_t> bytes(size, 1);
  ParsedBufferRef frame = ParsedMediaBuffer::Create(bytes.data(), size, key, type, track);
  frame->SetTimestamp(Us(pts));
  frame->SetDecodeTimestamp(Us(dts));
  frame->set_duration(Us(duration));
  frame->SetConfigId(0);
  return frame;
}
ParsedBufferRef Video(int64_t pts, int64_t dts, int64_t duration, bool key) {
  return Frame(StreamType::kVideo, kVideoId, pts, dts, duration, key);
}
ParsedBufferRef Audio(int64_t pts, int64_t duration) {
  return Frame(StreamType::kAudio, kAudioId, pts, pts, duration, true);
}

class CodedFrameProcessorTest : public ::testing::Test {
 protected:
  CodedFrameProcessorTest()
      : audio_(StreamType::kAudio),
        video_(StreamType::kVideo),
        processor_([this](MediaTime end) { durations_.push_back(end.InMicroseconds()); }, &log_) {
    audio_.UpdateAudioConfig(testing::TestAudioConfig(), false, &log_);
    video_.UpdateVideoConfig(testing::TestVideoConfig(), false, &log_);
    // The inner lambda copies the pointer; capturing out by reference would dangle, as the
    // parameter is gone once record returns.
    auto record = [](std::vector<ParsedBufferRef>* out) {
      return [out](const ParsedBufferQueue& frames) {
        out->insert(out->end(), frames.begin(), frames.end());
      };
    };
    audio_.set_append_observer(record(&audio_frames_));
    video_.set_append_observer(record(&video_frames_));
    video_.set_frame_group_observer(
        [this](MediaTime, MediaTime pts) { video_groups_.push_back(pts.InMicroseconds()); });
    processor_.SetParseWarningCallback([this](ParseWarningKind k) { warnings_.push_back(k); });
    processor_.UpdateAudioConfig(testing::TestAudioConfig());  // 48 kHz: one sample is 20 us
  }

  void AddTracks(bool audio, bool video) {
    if (audio) { ASSERT_TRUE(processor_.AddTrack(kAudioId, &audio_)); }
    if (video) { ASSERT_TRUE(processor_.AddTrack(kVideoId, &video_)); }
  }
  // Sorts the frames into one queue per track id, keeping their given order within a track. The
  // default window runs from zero to infinity. offset_ is handed to every call, so what one append
  // leaves in it is there for the next.
  bool Process(std::vector<ParsedBufferRef> frames, MediaTime start = MediaTime::Zero(),
               MediaTime end = kInfinite) {
    BufferQueueMap queues;
    for (const ParsedBufferRef& f : frames) queues[f->track_id()].push_back(f);
    return processor_.ProcessParsedFrames(queues, start, end, &offset_);
  }
  static std::vector<int64_t> Pts(const std::vector<ParsedBufferRef>& frames) {
    std::vector<int64_t> out;
    for (const ParsedBufferRef& f : frames) out.push_back(f->timestamp().InMicroseconds());
    return out;
  }

  base::MessageLoop loop_;
  testing::RecordingMediaLog log_;
  MediaSourceStream audio_;
  MediaSourceStream video_;
  std::vector<int64_t> durations_;
  // Declared after the streams, the log and durations_, which it points or writes to, so it is
  // destroyed before them.
  CodedFrameProcessor processor_;
  std::vector<ParsedBufferRef> audio_frames_;
  std::vector<ParsedBufferRef> video_frames_;
  std::vector<int64_t> video_groups_;
  std::vector<ParseWarningKind> warnings_;
  MediaTime offset_ = MediaTime::Zero();
};

// Three frames 40 ms apart, then a non-key frame presented at 100 ms: whether its decode timestamp
// is a discontinuity decides whether it is kept and where the group ends.
TEST_F(CodedFrameProcessorTest, DecodeDiscontinuityResetsAndMovesTheGroupEnd) {
  // The frame before the tested one decodes at 80'000 and lasts 40'000, so twice its duration
  // allows up to 160'000. The tested frame is presented from 100'000 to 110'000. Kept in the same
  // group, it leaves the end at 120'000; after a discontinuity the end is 110'000 if it is a key
  // frame, or its start, 100'000, if it is dropped.
  struct Case {
    int64_t dts;
    bool key;
    size_t kept;
    int64_t group_end;
    bool decrease_warning;
  } cases[] = {
      {160'000, false, 4, 120'000, false},  // exactly twice the last duration: same group
      {160'001, false, 3, 100'000, true},   // discontinuity: needs a key frame, end moves back
      {160'001, true, 4, 110'000, true},
      {70'000, false, 3, 100'000, false},  // decode order goes back (in a later append)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dts);
    // Each case needs a new processor, since the group end and the last decode time carry over
    // between appends. The stream and the frame vector belong to the fixture and are shared, hence
    // the clear here and the Remove at the end of the loop.
    CodedFrameProcessor processor([this](MediaTime end) { durations_.push_back(end.InMicroseconds()); },
                                  &log_);
    std::vector<ParseWarningKind> warnings;
    processor.SetParseWarningCallback([&](ParseWarningKind k) { warnings.push_back(k); });
    ASSERT_TRUE(processor.AddTrack(kVideoId, &video_));
    video_frames_.clear();
    BufferQueueMap queues;
    queues[kVideoId] = {Video(0, 0, 40'000, true), Video(40'000, 40'000, 40'000, false),
                        Video(80'000, 80'000, 40'000, false)};
    ParsedBufferRef next = Video(100'000, c.dts, 10'000, c.key);
    MediaTime offset;
    // One append must be in decode order, so a decode timestamp that goes back comes in the next.
    if (c.dts > 80'000) {
      queues[kVideoId].push_back(next);
    } else {
      ASSERT_TRUE(processor.ProcessParsedFrames(queues, MediaTime::Zero(), kInfinite, &offset));
      queues[kVideoId] = {next};
    }
    ASSERT_TRUE(processor.ProcessParsedFrames(queues, MediaTime::Zero(), kInfinite, &offset));
    EXPECT_EQ(video_frames_.size(), c.kept);
    EXPECT_EQ(processor.group_end_timestamp().InMicroseconds(), c.group_end);
    EXPECT_EQ(durations_.back(), c.group_end);
    EXPECT_EQ(warnings.size(), c.decrease_warning ? 1u : 0u);
    video_.Remove(MediaTime::Zero(), kInfinite, kInfinite);
  }
}

TEST_F(CodedFrameProcessorTest, SequenceModeContinuesWhereTheLastAppendEnded) {
  AddTracks(false, true);
  ASSERT_TRUE(Process({Video(0, 0, 40'000, true), Video(40'000, 40'000, 40'000, false)}));
  processor_.SetSequenceMode(true);
  ASSERT_TRUE(Process({Video(1'000'000, 1'000'000, 40'000, true),
                       Video(1'040'000, 1'040'000, 40'000, false)}));
  // The new group is shifted to start at the old end: 1'000'000 becomes 80'000 and 1'040'000
  // becomes 120'000, an offset of -920'000. The durations show one report for each append.
  EXPECT_EQ(offset_.InMicroseconds(), 80'000 - 1'000'000);
  EXPECT_EQ(Pts(video_frames_), (std::vector<int64_t>{0, 40'000, 80'000, 120'000}));
  EXPECT_EQ(video_groups_, (std::vector<int64_t>{0, 80'000}));
  EXPECT_EQ(durations_, (std::vector<int64_t>{80'000, 160'000}));
}

TEST_F(CodedFrameProcessorTest, SequenceModeWithTwoTracksWarnsOnce) {
  AddTracks(true, true);
  processor_.SetSequenceMode(true);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Process({Audio(i * 40'000, 20'000), Video(i * 40'000, i * 40'000, 40'000, true)}));
  }
  // Each of the three appends has frames on both tracks, yet the warning and its debug line come
  // once.
  EXPECT_EQ(warnings_, (std::vector<ParseWarningKind>{ParseWarningKind::kMuxedSequenceMode}));
  EXPECT_EQ(log_.LinesWith("debug").size(), 1u);
}

struct TrimCase {
  int64_t pts, duration, window_start, window_end;
  int64_t new_pts, new_dts, new_duration, front, back;
};

TEST_F(CodedFrameProcessorTest, AudioFramesAreCutToTheAppendWindow) {
  // Front and back are the amounts cut off, so together with new_duration they add up to the old
  // duration. In the third row 500 to 1'500 meets the window 1'000 to 1'200: 500 goes in front,
  // 300 behind, and 200 stay.
  const TrimCase cases[] = {
      {900, 200, 1'000, MediaTime::kMaxUs, 1'000, 1'000, 100, 100, 0},
      {9'900, 200, 0, 10'000, 9'900, 9'900, 100, 0, 100},
      {500, 1'000, 1'000, 1'200, 1'000, 1'000, 200, 500, 300},
      {1'000, 200, 1'000, 1'200, 1'000, 1'000, 200, 0, 0},  // exactly the window: kept whole
  };
  AddTracks(true, false);
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.pts);
    audio_frames_.clear();
    processor_.Reset();
    ASSERT_TRUE(Process({Audio(c.pts, c.duration)}, Us(c.window_start), Us(c.window_end)));
    ASSERT_EQ(audio_frames_.size(), 1u);
    const ParsedBufferRef& f = audio_frames_[0];
    EXPECT_EQ(f->timestamp().InMicroseconds(), c.new_pts);
    EXPECT_EQ(f->decode_timestamp().InMicroseconds(), c.new_dts);
    EXPECT_EQ(f->duration().InMicroseconds(), c.new_duration);
    EXPECT_EQ(f->discard_padding().front.InMicroseconds(), c.front);
    EXPECT_EQ(f->discard_padding().back.InMicroseconds(), c.back);
    audio_.Remove(MediaTime::Zero(), kInfinite, kInfinite);
  }
}

TEST_F(CodedFrameProcessorTest, VideoFramesOutsideTheWindowAreDroppedUntilAKeyFrame) {
  AddTracks(false, true);
  // Window [40 ms, 160 ms): the first frame starts before it, so the non-key frame after it waits
  // for a key frame; the fourth ends exactly at the window end; the last ends 1 us past it.
  ASSERT_TRUE(Process({Video(0, 0, 40'000, true), Video(40'000, 40'000, 40'000, false),
                       Video(80'000, 80'000, 40'000, true), Video(120'000, 120'000, 40'000, false),
                       Video(120'001, 160'000, 40'000, true)},
                      Us(40'000), Us(160'000)));
  // 80'000 is the first key frame inside the window, and the frame at 120'000 ends at exactly
  // 160'000, which still fits. Three frames are dropped but only two info lines are logged.
  EXPECT_EQ(Pts(video_frames_), (std::vector<int64_t>{80'000, 120'000}));
  EXPECT_EQ(log_.LinesWith("info").size(), 2u);
}

TEST_F(CodedFrameProcessorTest, PrerollIsAttachedOnlyWithinOneSample) {
  AddTracks(true, false);
  // 48 kHz: a gap of 7 us is below one sample, 27 us is not.
  ASSERT_TRUE(Process({Audio(0, 21'333), Audio(21'340, 21'333)}, Us(21'333)));
  // The first frame ends where the window starts, at 21'333, so it is not output but held as
  // preroll. The next starts at 21'340, 7 us later and within the 20 us sample, and carries it.
  ASSERT_EQ(audio_frames_.size(), 1u);
  ASSERT_TRUE(audio_frames_[0]->preroll());
  EXPECT_EQ(audio_frames_[0]->preroll()->timestamp().InMicroseconds(), 0);

  audio_frames_.clear();
  audio_.Remove(MediaTime::Zero(), kInfinite, kInfinite);
  processor_.Reset();
  ASSERT_TRUE(Process({Audio(0, 21'333), Audio(21'360, 21'333)}, Us(21'333)));
  ASSERT_EQ(audio_frames_.size(), 1u);
  EXPECT_FALSE(audio_frames_[0]->preroll());
  // The held frame is given up too, not kept for a later one. The single debug line is the count
  // over both halves of the test.
  EXPECT_FALSE(processor_.audio_preroll());
  EXPECT_EQ(log_.LinesWith("debug").size(), 1u);
}

TEST_F(CodedFrameProcessorTest, ConfigUpdateDropsPrerollAndKeepsSampleDuration) {
  AddTracks(true, false);
  ASSERT_TRUE(Process({Audio(0, 1'000)}, Us(5'000)));
  ASSERT_TRUE(processor_.audio_preroll());
  processor_.UpdateAudioConfig(testing::TestAudioConfig());
  EXPECT_FALSE(processor_.audio_preroll());
  // 1'000'000 / 48'000 is 20.83, truncated to 20.
  EXPECT_EQ(processor_.sample_duration().InMicroseconds(), 20);
}

TEST_F(CodedFrameProcessorTest, TrackIdUpdatesRefuseDuplicatesAndAllowSwaps) {
  AddTracks(true, true);
  // Audio would take the id that video still has. The refusal must leave both tracks unchanged,
  // which the next two lines check.
  EXPECT_FALSE(processor_.UpdateTrackIds({{kAudioId, kVideoId}}));
  EXPECT_EQ(processor_.FindTrack(kAudioId)->stream, &audio_);
  EXPECT_EQ(processor_.FindTrack(kVideoId)->stream, &video_);
  EXPECT_FALSE(processor_.UpdateTrackIds({{7, 8}}));
  // The swap is valid only as a whole: judged one pair at a time, the first would clash with the
  // id that video still holds.
  EXPECT_TRUE(processor_.UpdateTrackIds({{kAudioId, kVideoId}, {kVideoId, kAudioId}}));
  EXPECT_EQ(processor_.FindTrack(kAudioId)->stream, &video_);
  EXPECT_EQ(processor_.FindTrack(kVideoId)->stream, &audio_);
  EXPECT_EQ(log_.LinesWith("error").size(), 2u);
  EXPECT_FALSE(processor_.AddTrack(kAudioId, &audio_));
}

TEST_F(CodedFrameProcessorTest, BadFramesFailAfterFlushingWhatWasQueued) {
  AddTracks(false, true);
  struct Case {
    const char* name;
    ParsedBufferRef bad;
  } cases[] = {
      {"no pts", Video(MediaTime::kMinUs, 80'000, 40'000, true)},
      {"infinite pts", Video(MediaTime::kMaxUs, 80'000, 40'000, true)},
      {"no duration", Video(80'000, 80'000, MediaTime::kMinUs, true)},
      {"negative duration", Video(80'000, 80'000, -1, true)},
      {"unknown track", Frame(StreamType::kVideo, 9, 80'000, 80'000, 40'000, true)},
      {"wrong kind", Frame(StreamType::kAudio, kVideoId, 80'000, 80'000, 40'000, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video_frames_.clear();
    size_t errors = log_.LinesWith("error").size();
    processor_.Reset();
    EXPECT_FALSE(Process({Video(0, 0, 40'000, true), Video(40'000, 40'000, 40'000, false), c.bad}));
    EXPECT_EQ(video_frames_.size(), 2u);
    EXPECT_EQ(log_.LinesWith("error").size(), errors + 1);
    video_.Remove(MediaTime::Zero(), kInfinite, kInfinite);
  }
}

TEST_F(CodedFrameProcessorTest, EmptyFramesLeaveTimestampStateAlone) {
  AddTracks(false, true);
  ASSERT_TRUE(Process({Video(0, 0, 40'000, true),
                       Frame(StreamType::kVideo, kVideoId, 20'000, 20'000, 1'000'000, true, 0),
                       Video(40'000, 40'000, 40'000, false)}));
  EXPECT_EQ(Pts(video_frames_), (std::vector<int64_t>{0, 40'000}));
  // Had the empty frame counted, the end would be 20'000 + 1'000'000 = 1'020'000.
  EXPECT_EQ(processor_.group_end_timestamp().InMicroseconds(), 80'000);
}

TEST_F(CodedFrameProcessorTest, NonKeyFrameBeforeItsKeyFrameWarnsOnce) {
  AddTracks(false, true);
  // Decode order I P B B: the B frames are presented before the P frame but after the I frame.
  ASSERT_TRUE(Process({Video(0, 0, 40'000, true), Video(120'000, 40'000, 40'000, true),
                       Video(40'000, 80'000, 40'000, false), Video(80'000, 120'000, 40'000, false)}));
  // The frame at 120'000 is flagged as a key frame, and the two decoded after it, at 40'000 and
  // 80'000, are presented before it. Just one warning comes for both, and none of the four frames
  // is dropped.
  EXPECT_EQ(warnings_,
            (std::vector<ParseWarningKind>{ParseWarningKind::kKeyframeTimeGreaterThanDependant}));
  EXPECT_EQ(video_frames_.size(), 4u);
}

}  // namespace
}  // namespace media
