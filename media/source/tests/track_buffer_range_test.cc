/*
 * Exercises one range of buffered frames directly, without a track buffer around it. The ranges
 * get a fixed interbuffer distance and small, regular timestamps, so expected ends and indexes can
 * be worked out by hand. Appending, truncating, splitting, merging and deleting groups all change
 * the frame list, and the tests follow what must change with it: the read position, the byte
 * count, the buffered end and the key frame lookup. Frames are 10 bytes, so byte counts are ten
 * times the frame counts.
 */
#include "media/source/track_buffer_range.h"

#include <gtest/gtest.h>

#include "media/source/tests/source_test_util.h"

namespace media {
namespace {

// The returned callback gives the same distance at every call, whatever the range holds, which
// fixes the gap a range tolerates.
InterbufferDistanceCallback Fixed(int64_t us) {
  return [us] { return Us(us); };
}

// The tolerated gap is twice the distance, counted from the start of the highest frame: 1,000,000
// + 2 * 40,000 = 1,080,000 is still next, one microsecond more is not. The lower limit is the
// frame's own timestamp, inclusive. Allowing gaps lifts only the upper limit.
TEST(TrackBufferRangeTest, AdjacencyUnderGapPolicyZero) {
  TrackBufferRange range(RangeGapPolicy::kAllowOnlyAdjacent, {MakeFrame(1'000'000, 40'000, true)},
                         MediaTime::NoTime(), Fixed(40'000));
  struct Case {
    int64_t t;
    bool next;
  } cases[] = {{1'080'000, true}, {1'080'001, false}, {999'999, false}, {1'000'000, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(range.IsNextInPresentationOrder(Us(c.t)), c.next) << c.t;
  }
  TrackBufferRange any_gap(RangeGapPolicy::kAllowAnyGap, {MakeFrame(1'000'000, 40'000, true)},
                           MediaTime::NoTime(), Fixed(40'000));
  EXPECT_TRUE(any_gap.IsNextInPresentationOrder(Us(50'000'000)));
  EXPECT_FALSE(any_gap.IsNextInPresentationOrder(Us(999'999)));
  // A distance that saturates when doubled still compares.
  TrackBufferRange huge(RangeGapPolicy::kAllowOnlyAdjacent, {MakeFrame(0, 1, true)},
                        MediaTime::NoTime(), Fixed(MediaTime::kMaxUs));
  EXPECT_TRUE(huge.IsNextInPresentationOrder(Us(MediaTime::kMaxUs - 1)));
}

TEST(TrackBufferRangeTest, HighestFrameAndBufferedEnd) {
  TrackBufferRange range(RangeGapPolicy::kAllowOnlyAdjacent, {MakeFrame(500, 0, true)},
                         MediaTime::NoTime(), Fixed(40));
  // A frame without duration counts as 1 us long, so the range does not end where it starts.
  EXPECT_EQ(range.BufferedEnd(), Us(501));
  // Same presentation timestamp: the later frame wins when its duration is equal or longer.
  ParsedBufferRef equal = MakeFrame(500, 0, false, StreamType::kVideo, 10, 510);
  range.AppendBuffers({equal}, MediaTime::NoTime());
  EXPECT_EQ(range.highest_frame(), equal);
  // The decode timestamps rise from 510 to 530 while the presentation timestamp stays at 500,
  // which keeps the frames in decode order.
  ParsedBufferRef longer = MakeFrame(500, 30, false, StreamType::kVideo, 10, 520);
  range.AppendBuffers({longer}, MediaTime::NoTime());
  EXPECT_EQ(range.highest_frame(), longer);
  ParsedBufferRef shorter = MakeFrame(500, 10, false, StreamType::kVideo, 10, 530);
  range.AppendBuffers({shorter}, MediaTime::NoTime());
  EXPECT_EQ(range.highest_frame(), longer);
  // The end follows the highest frame, 500 + 30, not the last one appended. The frames that lost
  // are still stored, hence four times 10 bytes below.
  EXPECT_EQ(range.BufferedEnd(), Us(530));
  EXPECT_EQ(range.size_in_bytes(), 40u);
}

// The flagged video frame starts with 10 us and becomes 33 us long once a frame starting at 33
// follows it. The flagged audio frame keeps its 10 us although the next one starts at 20.
TEST(TrackBufferRangeTest, EstimatedDurationOfLastVideoFrameIsCorrected) {
  ParsedBufferRef first = MakeFrame(0, 10, true);
  first->set_flag(true);
  TrackBufferRange range(RangeGapPolicy::kAllowOnlyAdjacent, {first}, MediaTime::NoTime(),
                         Fixed(33));
  range.AppendBuffers({MakeFrame(33, 33, false)}, MediaTime::NoTime());
  EXPECT_EQ(first->duration(), Us(33));

  ParsedBufferRef audio = MakeFrame(0, 10, true, StreamType::kAudio);
  audio->set_flag(true);
  TrackBufferRange audio_range(RangeGapPolicy::kAllowOnlyAdjacent, {audio}, MediaTime::NoTime(),
                               Fixed(20));
  audio_range.AppendBuffers({MakeFrame(20, 20, true, StreamType::kAudio)}, MediaTime::NoTime());
  EXPECT_EQ(audio->duration(), Us(10));
}

// Key frames at 0 and 100; frames every 25 us.
class FramesRangeTest : public ::testing::Test {
 protected:
  // Eight frames from 0 to 175 make two groups, indexes 0 to 3 and 4 to 7. A frame's index is its
  // timestamp divided by 25, and the range ends at 200.
  FramesRangeTest()
      : range_(RangeGapPolicy::kAllowOnlyAdjacent, MakeFrames(0, 8, 25, 4), MediaTime::NoTime(),
               Fixed(25)) {}
  TrackBufferRange range_;
};

TEST_F(FramesRangeTest, KeyframeAndIndexLookup) {
  EXPECT_EQ(range_.KeyframeTimestampAtOrBefore(Us(99)), Us(0));
  EXPECT_EQ(range_.KeyframeTimestampAtOrBefore(Us(100)), Us(100));
  // 199 is still inside the last frame, [175, 200). The end itself is exclusive, so 200 finds
  // nothing, just like a time before the start.
  EXPECT_EQ(range_.KeyframeTimestampAtOrBefore(Us(199)), Us(100));
  EXPECT_TRUE(range_.KeyframeTimestampAtOrBefore(Us(200)).is_no_time());
  EXPECT_TRUE(range_.KeyframeTimestampAtOrBefore(Us(-1)).is_no_time());
  EXPECT_EQ(range_.BufferIndexAt(Us(50), false), 2);
  // Passing true skips a frame that starts exactly at the given time, so the answer moves from
  // index 2 to 3.
  EXPECT_EQ(range_.BufferIndexAt(Us(50), true), 3);
  EXPECT_EQ(range_.BufferIndexAt(Us(60), false), 3);
  EXPECT_EQ(range_.BufferIndexAt(Us(90), false), 4);  // the next key frame ends the scan
}

TEST_F(FramesRangeTest, TruncationHandsOutUnreadBuffers) {
  range_.Seek(Us(100));
  ParsedBufferRef read;
  ASSERT_TRUE(range_.GetNextBuffer(read));  // position now 5
  ParsedBufferQueue unread;
  // The cut removes indexes 4 to 7, but only those from the read position on are handed out; the
  // frame at 100 was already read. The result is false because frames remain, and the read
  // position is dropped since its frame is gone.
  EXPECT_FALSE(range_.TruncateAt(Us(100), &unread, false));
  EXPECT_EQ(Timestamps(unread), (std::vector<int64_t>{125, 150, 175}));
  EXPECT_FALSE(range_.HasNextPosition());
  EXPECT_EQ(range_.buffer_count(), 4u);
  EXPECT_EQ(range_.size_in_bytes(), 40u);
  EXPECT_EQ(range_.BufferedEnd(), Us(100));
  // The key frame of the removed group is gone: a lookup past the end finds nothing.
  EXPECT_TRUE(range_.KeyframeTimestampAtOrBefore(Us(100)).is_no_time());
  // Cutting at index 0 leaves the range empty, which is what true reports. The output queue may be
  // null.
  EXPECT_TRUE(range_.TruncateAtIndex(0, nullptr));
}

TEST_F(FramesRangeTest, TruncationBeforeReadPositionKeepsIt) {
  range_.SeekToStart();
  ParsedBufferQueue unread;
  // Only indexes 6 and 7 go. The read position lies before the cut, so it stays valid and there is
  // nothing to hand out.
  EXPECT_FALSE(range_.TruncateAt(Us(150), &unread, false));
  EXPECT_TRUE(unread.empty());
  EXPECT_EQ(range_.next_read_index(), 0);
  EXPECT_EQ(range_.buffer_count(), 6u);
}

TEST_F(FramesRangeTest, SplitAtKeyFrame) {
  EXPECT_EQ(range_.Split(Us(101)), nullptr);  // after the last key frame
  EXPECT_EQ(range_.buffer_count(), 8u);

  range_.Seek(Us(100));
  ParsedBufferRef read;
  range_.GetNextBuffer(read);
  range_.GetNextBuffer(read);  // position 6
  // The cut falls at the first key frame at or after 60, which is index 4. The frame at 75 stays
  // behind because it belongs to the group starting at 0. The new range still reports 60 as its
  // start, and the read position moves with its frame: 6 - 4 = 2.
  std::unique_ptr<TrackBufferRange> tail = range_.Split(Us(60));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(Timestamps(tail->buffers()), (std::vector<int64_t>{100, 125, 150, 175}));
  EXPECT_EQ(tail->StartTimestamp(), Us(60));
  EXPECT_EQ(range_.buffer_count(), 4u);
  EXPECT_EQ(range_.BufferedEnd(), Us(100));
  EXPECT_FALSE(range_.HasNextPosition());
  EXPECT_EQ(tail->next_read_index(), 2);
  EXPECT_EQ(tail->NextTimestamp(), Us(150));
}

TEST_F(FramesRangeTest, BuffersInOneMicrosecondInterval) {
  ParsedBufferQueue out;
  // 130 lies within the frame [125, 150), so that frame is returned although it starts earlier.
  EXPECT_TRUE(range_.GetBuffersInInterval(Us(130), Us(131), out));
  EXPECT_EQ(Timestamps(out), (std::vector<int64_t>{125}));
  out.clear();
  // A frame's end is exclusive: t = 150 is only in the frame starting there.
  EXPECT_TRUE(range_.GetBuffersInInterval(Us(150), Us(151), out));
  EXPECT_EQ(Timestamps(out), (std::vector<int64_t>{150}));
  out.clear();
  EXPECT_FALSE(range_.GetBuffersInInterval(Us(200), Us(201), out));
}

// The frame at 10 covers the interval alone, yet the zero duration of the key frame before it
// makes the call return false.
TEST(TrackBufferRangeTest, IntervalStopsAtFrameWithoutDuration) {
  TrackBufferRange range(RangeGapPolicy::kAllowOnlyAdjacent,
                         {MakeFrame(0, 0, true), MakeFrame(10, 10, false)}, MediaTime::NoTime(),
                         Fixed(10));
  ParsedBufferQueue out;
  EXPECT_FALSE(range.GetBuffersInInterval(Us(10), Us(11), out));
}

TEST(TrackBufferRangeTest, MergingMovesReadPosition) {
  TrackBufferRange first(RangeGapPolicy::kAllowOnlyAdjacent, MakeFrames(0, 4, 25, 4),
                         MediaTime::NoTime(), Fixed(25));
  TrackBufferRange second(RangeGapPolicy::kAllowOnlyAdjacent, MakeFrames(100, 4, 25, 4),
                          MediaTime::NoTime(), Fixed(25));
  TrackBufferRange far(RangeGapPolicy::kAllowOnlyAdjacent, MakeFrames(1000, 4, 25, 4),
                       MediaTime::NoTime(), Fixed(25));
  // The last frame of the first range is at 75 and the tolerated gap is 50, so a range may start
  // at up to 125: 100 fits, 1000 does not.
  EXPECT_FALSE(first.CanAppendRange(far));
  ASSERT_TRUE(first.CanAppendRange(second));
  second.Seek(Us(100));
  // Indexes of the second range shift by the four frames already present. Its read position 0
  // becomes 4, and its key frame must be found under the new index as well.
  first.AppendRange(second, true);
  EXPECT_EQ(first.buffer_count(), 8u);
  EXPECT_EQ(first.next_read_index(), 4);
  EXPECT_EQ(first.KeyframeTimestampAtOrBefore(Us(150)), Us(100));
  EXPECT_EQ(first.BufferedEnd(), Us(200));
}

TEST(TrackBufferRangeTest, GroupDeletionKeepsIndexesConsistent) {
  TrackBufferRange range(RangeGapPolicy::kAllowOnlyAdjacent, MakeFrames(0, 12, 25, 4),
                         MediaTime::NoTime(), Fixed(25));
  range.Seek(Us(250));  // reads from the key frame at 200, index 8
  // Whole groups are deleted, so a request for 1 byte frees four frames, 40 bytes. The read
  // position drops from 8 to 4 and still points at the frame at 200.
  EXPECT_EQ(range.DeleteGroupsFromFront(1, Us(1000)), 40u);
  EXPECT_EQ(range.StartTimestamp(), Us(100));
  EXPECT_EQ(range.next_read_index(), 4);
  EXPECT_EQ(range.NextTimestamp(), Us(200));
  EXPECT_EQ(range.BufferIndexAt(Us(200), false), 4);
  // The group holding the read position stays.
  EXPECT_EQ(range.DeleteGroupsFromFront(1'000, Us(1000)), 40u);
  EXPECT_EQ(range.StartTimestamp(), Us(200));
  // The one group left holds the read position, so deleting from the back cannot take it either.
  EXPECT_EQ(range.DeleteGroupsFromBack(1'000, Us(0)), 0u);
  EXPECT_EQ(range.size_in_bytes(), 40u);
}

}  // namespace
}  // namespace media
