/*
 * Drives a track buffer through its normal order of calls: select a configuration, start a frame
 * group, append frames, seek, then read until a read does not succeed. Results are judged by the
 * buffered ranges, the byte count, the timestamps read back and the number of log lines. Most
 * buffers here may hold 1,000,000 bytes, a limit that matters for the garbage collection tests.
 * Refused calls are expected to leave the stored frames as they were and to log one line.
 */
#include "media/source/track_buffer.h"

#include <gtest/gtest.h>

#include "media/playback/testing/fake_decoding_parts.h"
#include "media/source/tests/source_test_util.h"

namespace media {
namespace {

using testing::RecordingMediaLog;

// Just the codec, the seek preroll and the sample rate can vary, so two configurations differ only
// in what a test passes.
AudioStreamConfig AudioConfig(AudioCodec codec, int64_t seek_preroll_us = 0,
                              int32_t sample_rate = 48000) {
  AudioStreamConfig config;
  config.Set(codec, SampleFormat::kF32, ChannelLayout::kStereo, sample_rate, {},
             EncryptionScheme::kUnencrypted, Us(seek_preroll_us), 0);
  return config;
}

// Stops at the first status other than success, whether that is missing data, a new configuration
// or the end of the stream. The read position stays in the buffer, so a second call goes on from
// there.
std::vector<int64_t> ReadAll(TrackBuffer& buffer) {
  std::vector<int64_t> out;
  ParsedBufferRef frame;
  while (buffer.GetNextBuffer(frame) == TrackBufferReadStatus::kSuccess) {
    out.push_back(frame->timestamp().InMicroseconds());
  }
  return out;
}

class VideoTrackBufferTest : public ::testing::Test {
 protected:
  VideoTrackBufferTest() : buffer_(&log_, 1'000'000) {
    buffer_.AddOrSelectVideoConfig(testing::TestVideoConfig(), false);
  }
  // Starts a new frame group on each call, so the first frame must be a key frame. The group
  // covers count * step microseconds. A failed assertion leaves only this helper, not the test
  // that called it.
  void AppendGroup(int64_t start, int count, int64_t step = 10'000, int gop = 5,
                   size_t size = 10) {
    buffer_.StartFrameGroup(Us(start));
    ASSERT_TRUE(buffer_.Append(MakeFrames(start, count, step, gop, StreamType::kVideo, size)));
  }
  TimeRangeList Ranges(std::vector<std::pair<int64_t, int64_t>> ranges) {
    TimeRangeList list;
    for (auto [s, e] : ranges) AddTimeRange(list, s, e);
    return list;
  }
  // Declared before the buffer, which takes its address in the constructor: the log is then built
  // first and destroyed last.
  RecordingMediaLog log_;
  TrackBuffer buffer_;
};

TEST_F(VideoTrackBufferTest, AppendsContinueAndGapsSplit) {
  AppendGroup(0, 10);
  // Starts exactly where the first group ends, so both share one range although they are separate
  // frame groups. The next group leaves a gap of 300,000 and gets its own range.
  AppendGroup(100'000, 10);
  AppendGroup(500'000, 5);
  EXPECT_EQ(buffer_.GetBufferedRanges(), Ranges({{0, 200'000}, {500'000, 550'000}}));
  EXPECT_EQ(buffer_.GetSize(), 250u);
  EXPECT_EQ(buffer_.GetMaxInterbufferDistance(), Us(10'000));
  // Filling the gap merges the ranges.
  AppendGroup(200'000, 30);
  EXPECT_EQ(buffer_.GetBufferedRanges(), Ranges({{0, 550'000}}));
  buffer_.Seek(Us(0));
  // 10 + 10 + 30 + 5 frames: one seek reads across both joins.
  EXPECT_EQ(ReadAll(buffer_).size(), 55u);
}

TEST_F(VideoTrackBufferTest, OverlappingAppendReplacesFramesAndKeepsReadOrder) {
  AppendGroup(0, 20);
  buffer_.Seek(Us(0));
  ParsedBufferRef frame;
  for (int i = 0; i < 3; ++i) buffer_.GetNextBuffer(frame);  // next is 30,000
  // New frames over [50,000, 100,000): the old frames 50,000-90,000 are gone; the unread old
  // frames before the next key frame stay in the pending output.
  AppendGroup(50'000, 5);
  EXPECT_EQ(buffer_.GetBufferedRanges(), Ranges({{0, 200'000}}));
  std::vector<int64_t> read = ReadAll(buffer_);
  // Three of the twenty frames were read before the overlapping append, which replaces five frames
  // with five, so 17 remain.
  ASSERT_EQ(read.size(), 17u);
  EXPECT_EQ(read.front(), 30'000);
  EXPECT_EQ(read.back(), 190'000);
  // A strict rise shows that no timestamp is read twice, once from an old frame and once from its
  // replacement.
  for (size_t i = 1; i < read.size(); ++i) EXPECT_GT(read[i], read[i - 1]);
}

TEST_F(VideoTrackBufferTest, NonKeyFramesAfterRemovedKeyFrameBufferNothing) {
  AppendGroup(0, 5);
  ParsedBufferQueue removed;
  buffer_.RemoveInterval(Us(0), Us(50'000), false, removed);
  EXPECT_EQ(buffer_.range_count(), 0u);
  // The frame group goes on, but the key frame these frames depend on has been removed. The append
  // still returns true; the frames are dropped without creating a range.
  ASSERT_TRUE(buffer_.Append({MakeFrame(50'000, 10'000, false), MakeFrame(60'000, 10'000, false)}));
  EXPECT_EQ(buffer_.range_count(), 0u);
  EXPECT_EQ(buffer_.GetSize(), 0u);
  // A key frame later in the same append starts a range there.
  ASSERT_TRUE(buffer_.Append({MakeFrame(70'000, 10'000, false), MakeFrame(80'000, 10'000, true),
                              MakeFrame(90'000, 10'000, false)}));
  EXPECT_EQ(buffer_.GetBufferedRanges(), Ranges({{80'000, 100'000}}));
}

// The cases share one buffer, so each relies on the earlier ones having changed nothing. In the
// first case only the second frame is wrong, its decode time going back to 20,000, yet the good
// frame before it must not be kept either.
TEST_F(VideoTrackBufferTest, FramesBreakingOrderAreRefusedAndChangeNothing) {
  AppendGroup(0, 5);
  struct Case {
    const char* name;
    ParsedBufferQueue frames;
    bool new_group;
  } cases[] = {
      {"decode order back", {MakeFrame(50'000, 10'000, false), MakeFrame(60'000, 10'000, false,
                             StreamType::kVideo, 10, 20'000)}, false},
      {"negative duration", {MakeFrame(50'000, -5, false)}, false},
      {"no timestamp", {MakeFrame(MediaTime::kMinUs, 10'000, false)}, false},
      {"group without key frame", {MakeFrame(50'000, 10'000, false)}, true},
  };
  for (Case& c : cases) {
    // A frame that is not a key frame may continue a group but not open one, so this case needs a
    // new group to be refused. It comes last because it ends the group that the other cases
    // continue.
    if (c.new_group) buffer_.StartFrameGroup(Us(50'000));
    size_t lines = log_.lines.size();
    EXPECT_FALSE(buffer_.Append(c.frames)) << c.name;
    EXPECT_EQ(log_.lines.size(), lines + 1) << c.name;
    EXPECT_EQ(buffer_.GetBufferedRanges(), Ranges({{0, 50'000}})) << c.name;
    EXPECT_EQ(buffer_.GetSize(), 50u) << c.name;
    EXPECT_EQ(buffer_.GetMaxInterbufferDistance(), Us(10'000)) << c.name;
  }
  buffer_.Seek(Us(0));
  EXPECT_EQ(ReadAll(buffer_), (std::vector<int64_t>{0, 10'000, 20'000, 30'000, 40'000}));
}

TEST_F(VideoTrackBufferTest, GarbageCollectionFreesTheExcess) {
  // 900,000 bytes: 90 frames of 10,000 bytes, a key frame every 5.
  AppendGroup(0, 90, 10'000, 5, 10'000);
  buffer_.Seek(Us(600'000));
  // 900,000 bytes held plus 200,000 expected exceed the limit by 100,000, so at least that much
  // must go. The read position at 600,000 is a key frame, and its group has to survive.
  EXPECT_TRUE(buffer_.CollectGarbage(Us(600'000), 200'000));
  EXPECT_LE(buffer_.GetSize(), 800'000u);
  EXPECT_GE(900'000u - buffer_.GetSize(), 100'000u);
  // What plays next is still there.
  ParsedBufferRef frame;
  ASSERT_EQ(buffer_.GetNextBuffer(frame), TrackBufferReadStatus::kSuccess);
  EXPECT_EQ(frame->timestamp(), Us(600'000));

  size_t lines = log_.lines.size();
  // An append larger than the whole limit can never fit, so it is refused with a log line,
  // whatever could be freed.
  EXPECT_FALSE(buffer_.CollectGarbage(Us(600'000), 1'000'001));
  EXPECT_EQ(log_.lines.size(), lines + 1);
  EXPECT_GE(buffer_.GetSize(), 700'000u);  // nothing was freed for the refused append
}

TEST_F(VideoTrackBufferTest, GarbageCollectionCannotFreeWhatIsAboutToPlay) {
  // With one key frame in 90 frames, everything belongs to the group being read. Nothing can be
  // freed without breaking playback, so the call fails and the size stays the same.
  AppendGroup(0, 90, 10'000, 90, 10'000);  // one group
  buffer_.Seek(Us(0));
  EXPECT_FALSE(buffer_.CollectGarbage(Us(0), 200'000));
  EXPECT_EQ(buffer_.GetSize(), 900'000u);
}

// A seek to 0 accepts data starting at 400,000 as the start of the stream, but not data starting
// at 1,000,000. In the second case the seek stays pending and reads ask for more data.
TEST_F(VideoTrackBufferTest, SeekToStartOfBufferedData) {
  AppendGroup(400'000, 10);
  buffer_.Seek(Us(0));
  EXPECT_FALSE(buffer_.IsSeekPending());
  ParsedBufferRef frame;
  ASSERT_EQ(buffer_.GetNextBuffer(frame), TrackBufferReadStatus::kSuccess);
  EXPECT_EQ(frame->timestamp(), Us(400'000));

  TrackBuffer late(&log_, 1'000'000);
  late.AddOrSelectVideoConfig(testing::TestVideoConfig(), false);
  late.StartFrameGroup(Us(1'000'000));
  ASSERT_TRUE(late.Append(MakeFrames(1'000'000, 10, 10'000, 5)));
  late.Seek(Us(0));
  EXPECT_TRUE(late.IsSeekPending());
  EXPECT_EQ(late.GetNextBuffer(frame), TrackBufferReadStatus::kNeedBuffer);
  // Data at the seek time completes it.
  late.StartFrameGroup(Us(0));
  ASSERT_TRUE(late.Append(MakeFrames(0, 5, 10'000, 5)));
  EXPECT_FALSE(late.IsSeekPending());
  ASSERT_EQ(late.GetNextBuffer(frame), TrackBufferReadStatus::kSuccess);
  EXPECT_EQ(frame->timestamp(), Us(0));
  // End of stream with a seek beyond the buffered end: no longer pending.
  late.Seek(Us(5'000'000));
  EXPECT_TRUE(late.IsSeekPending());
  late.MarkEndOfStream();
  EXPECT_FALSE(late.IsSeekPending());
}

TEST_F(VideoTrackBufferTest, ConfigChangeStopsReading) {
  AppendGroup(0, 5);
  VideoStreamConfig other = testing::TestVideoConfig(EncryptionScheme::kUnencrypted, 90);
  ASSERT_TRUE(buffer_.AddOrSelectVideoConfig(other, false));
  // Adjoins the first group at 50,000, so the read below stops because of the new configuration
  // and not because of a gap.
  AppendGroup(50'000, 5);
  buffer_.Seek(Us(0));
  EXPECT_EQ(ReadAll(buffer_).size(), 5u);
  ParsedBufferRef frame;
  EXPECT_TRUE(buffer_.NextHasNewConfig());
  // Fetching the configuration is what takes up the change: the query before it returns true, the
  // one after it false, and reading can go on. The order of these calls matters.
  EXPECT_EQ(buffer_.CurrentVideoConfig().Describe(), other.Describe());
  EXPECT_FALSE(buffer_.NextHasNewConfig());
  EXPECT_EQ(ReadAll(buffer_).size(), 5u);
  buffer_.MarkEndOfStream();
  EXPECT_EQ(buffer_.GetNextBuffer(frame), TrackBufferReadStatus::kEndOfStream);
}

TEST_F(VideoTrackBufferTest, PrerollBufferComesFirst) {
  ParsedBufferRef frame = MakeFrame(0, 10'000, true);
  // The preroll frame is attached to the frame rather than appended, so one appended frame gives
  // two reads. Its time lies before the start of the group, which does not get the append refused.
  frame->set_preroll(MakeFrame(-10'000, 10'000, true));
  buffer_.StartFrameGroup(Us(0));
  ASSERT_TRUE(buffer_.Append({frame}));
  buffer_.Seek(Us(0));
  EXPECT_EQ(ReadAll(buffer_), (std::vector<int64_t>{-10'000, 0}));
}

TEST(TrackBufferConfigTest, AddOrSelect) {
  TrackBuffer buffer(nullptr, 1000);
  AudioStreamConfig a = AudioConfig(AudioCodec::kOpus);
  AudioStreamConfig b = AudioConfig(AudioCodec::kOpus, 0, 44100);
  EXPECT_TRUE(buffer.AddOrSelectAudioConfig(a, false));
  // Selecting an equal configuration again reuses its entry, so the list keeps one element.
  EXPECT_TRUE(buffer.AddOrSelectAudioConfig(a, false));
  EXPECT_EQ(buffer.audio_configs().size(), 1u);
  // Same codec, other details: added even without codec changes.
  EXPECT_TRUE(buffer.AddOrSelectAudioConfig(b, false));
  EXPECT_EQ(buffer.append_config_index(), 1);
  EXPECT_TRUE(buffer.AddOrSelectAudioConfig(a, false));
  EXPECT_EQ(buffer.audio_configs().size(), 2u);
  EXPECT_EQ(buffer.append_config_index(), 0);
  // A codec change is refused unless allowed, and changes nothing.
  RecordingMediaLog log;
  TrackBuffer strict(&log, 1000);
  strict.AddOrSelectAudioConfig(a, false);
  EXPECT_FALSE(strict.AddOrSelectAudioConfig(AudioConfig(AudioCodec::kAac), false));
  EXPECT_EQ(strict.audio_configs().size(), 1u);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(strict.AddOrSelectAudioConfig(AudioConfig(AudioCodec::kAac), true));
  // The refused configuration took no entry, so the same one gets index 1 when codec changes are
  // allowed.
  EXPECT_EQ(strict.append_config_index(), 1);
}

class AudioTrackBufferTest : public ::testing::Test {
 protected:
  AudioTrackBufferTest() : buffer_(&log_, 1'000'000) {
    // Opus with a seek preroll of 80,000 us: a seek has to start reading that much earlier.
    buffer_.AddOrSelectAudioConfig(AudioConfig(AudioCodec::kOpus, 80'000), false);
  }
  RecordingMediaLog log_;
  TrackBuffer buffer_;
};

// The new frame starts at 10,000. An old frame ending at 11,500 overlaps it by 1,500, so it is cut
// to 1,000 us and the 1,500 are recorded as discard padding at its back. An overlap of 800 is too
// small to trim, and that frame keeps its 1,300 us. Both overlaps are logged.
TEST_F(AudioTrackBufferTest, SpliceTrimsOverlappedFrame) {
  struct Case {
    int64_t old_start, old_end;
    int64_t duration_after, back_discard;
  } cases[] = {{9'000, 11'500, 1'000, 1'500}, {9'500, 10'800, 1'300, 0}};
  for (const Case& c : cases) {
    RecordingMediaLog log;
    TrackBuffer buffer(&log, 1'000'000);
    buffer.AddOrSelectAudioConfig(AudioConfig(AudioCodec::kAac), false);
    ParsedBufferRef old = MakeFrame(c.old_start, c.old_end - c.old_start, true, StreamType::kAudio);
    buffer.StartFrameGroup(Us(c.old_start));
    // The buffer stores this same frame object, so the trimming done by the next append shows
    // through the reference kept here.
    ASSERT_TRUE(buffer.Append({old}));
    ASSERT_TRUE(buffer.Append({MakeFrame(10'000, 2'000, true, StreamType::kAudio)}));
    EXPECT_EQ(old->duration(), Us(c.duration_after)) << c.old_start;
    EXPECT_EQ(old->discard_padding().back, Us(c.back_discard)) << c.old_start;
    ASSERT_EQ(log.lines.size(), 1u) << c.old_start;
    EXPECT_NE(log.lines[0].find(c.back_discard ? "1500us" : "800us"), std::string::npos)
        << log.lines[0];
    buffer.Seek(Us(0));
    EXPECT_EQ(ReadAll(buffer), (std::vector<int64_t>{c.old_start, 10'000}));
  }
}

// Reading starts at the seek time minus the preroll, 5,000,000 - 80,000 = 4,920,000, where a frame
// begins exactly. Every audio frame here is a key frame, so reading can start at any of them.
TEST_F(AudioTrackBufferTest, OpusSeekReadsPreroll) {
  buffer_.StartFrameGroup(Us(0));
  ASSERT_TRUE(buffer_.Append(MakeFrames(0, 300, 20'000, 1, StreamType::kAudio)));
  buffer_.Seek(Us(5'000'000));
  ParsedBufferRef frame;
  ASSERT_EQ(buffer_.GetNextBuffer(frame), TrackBufferReadStatus::kSuccess);
  EXPECT_EQ(frame->timestamp(), Us(4'920'000));

  TrackBuffer late(&log_, 1'000'000);
  late.AddOrSelectAudioConfig(AudioConfig(AudioCodec::kOpus, 80'000), false);
  // The data begins after the wanted preroll start of 4,920,000. The seek still succeeds and reads
  // from the first frame, with a shorter preroll of 50,000 us.
  late.StartFrameGroup(Us(4'950'000));
  ParsedBufferQueue frames;
  frames.push_back(MakeFrame(4'950'000, 10'000, true, StreamType::kAudio));
  for (const ParsedBufferRef& f : MakeFrames(4'960'000, 10, 20'000, 1, StreamType::kAudio)) {
    frames.push_back(f);
  }
  ASSERT_TRUE(late.Append(frames));
  late.Seek(Us(5'000'000));
  ASSERT_EQ(late.GetNextBuffer(frame), TrackBufferReadStatus::kSuccess);
  EXPECT_EQ(frame->timestamp(), Us(4'950'000));
}

}  // namespace
}  // namespace media
