/*
 * Exercises parsed media buffers and the helpers around them: merging per-track queues into one
 * queue in decode order, splitting a sample into subsample entries, and listing tracks with their
 * configs. Frame builds small buffers that differ only in stream type, track and decode time, and
 * DecodeTimes turns a merged queue back into plain numbers to compare. The subsample and video
 * type tests walk tables of cases. Every test builds its own data, so none depends on another
 * having run.
 */
#include "media/base/parsed_buffer.h"

#include <gtest/gtest.h>

#include "media/base/track_list.h"

namespace media {
namespace {

MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }

// The payload is one byte because null data with size 0 makes an end-of-stream buffer, as the
// Creation test shows.
ParsedBufferRef Frame(StreamType type, int32_t track, int64_t dts_us) {
  const uint8_t byte = 0;
  ParsedBufferRef buffer = ParsedMediaBuffer::Create(&byte, 1, false, type, track);
  buffer->SetDecodeTimestamp(Us(dts_us));
  return buffer;
}

TEST(ParsedBufferTest, Creation) {
  const uint8_t bytes[] = {1, 2};
  ParsedBufferRef buffer = ParsedMediaBuffer::Create(bytes, 2, true, StreamType::kVideo, 3);
  EXPECT_FALSE(buffer->end_of_stream());
  EXPECT_TRUE(buffer->is_key_frame());
  // An unset duration or decode time is "no time", which is distinct from zero, and the config id
  // is -1 until one is set.
  EXPECT_TRUE(buffer->duration().is_no_time());
  EXPECT_TRUE(buffer->decode_timestamp().is_no_time());
  EXPECT_EQ(buffer->config_id(), -1);
  EXPECT_EQ(buffer->stream_type(), StreamType::kVideo);
  EXPECT_EQ(buffer->track_id(), 3);
  EXPECT_EQ(buffer->preroll(), nullptr);

  ParsedBufferRef eos = ParsedMediaBuffer::Create(nullptr, 0, false, StreamType::kAudio, 1);
  EXPECT_TRUE(eos->end_of_stream());
  EXPECT_EQ(eos->duration(), Us(0));  // keeps the base's duration
}

TEST(ParsedBufferTest, SettersReachThePrerollChain) {
  ParsedBufferRef head = Frame(StreamType::kAudio, 1, 0);
  ParsedBufferRef middle = Frame(StreamType::kAudio, 1, 0);
  ParsedBufferRef tail = Frame(StreamType::kAudio, 1, 0);
  // The buffers are linked before any value is set, so the setters called on the head must walk
  // head, middle, tail.
  middle->set_preroll(tail);
  head->set_preroll(middle);
  head->SetTimestamp(Us(100));
  // The decode time differs from the timestamp and from the 0 that Frame gave, so a value that was
  // swapped or not forwarded shows up.
  head->SetDecodeTimestamp(Us(90));
  head->SetConfigId(2);
  for (const ParsedBufferRef& b : {head, middle, tail}) {
    EXPECT_EQ(b->timestamp(), Us(100));
    EXPECT_EQ(b->decode_timestamp(), Us(90));
    EXPECT_EQ(b->config_id(), 2);
  }
  // Setting on the middle leaves the head alone.
  middle->SetConfigId(5);
  EXPECT_EQ(head->config_id(), 2);
  EXPECT_EQ(tail->config_id(), 5);
}

// If each buffer released its preroll from inside its own destructor, 200000 nested destructor
// calls could exhaust the stack.
TEST(ParsedBufferTest, LongPrerollChainsAreFreedWithoutRecursion) {
  ParsedBufferRef head = Frame(StreamType::kAudio, 1, 0);
  // A raw pointer is enough here: head keeps the first buffer alive, and each buffer keeps the
  // next one through its preroll.
  ParsedMediaBuffer* last = head.get();
  for (int i = 0; i < 200000; ++i) {
    last->set_preroll(Frame(StreamType::kAudio, 1, 0));
    last = last->preroll().get();
  }
  // Lets go of the head and so of the whole chain. There is nothing to expect afterwards; the test
  // passes if this returns without crashing.
  head.reset();
}

std::vector<int64_t> DecodeTimes(const ParsedBufferQueue& queue) {
  std::vector<int64_t> times;
  for (const ParsedBufferRef& b : queue) times.push_back(b->decode_timestamp().InMicroseconds());
  return times;
}

TEST(MergeBufferQueuesTest, OrdersByDecodeTimeWithAudioFirstOnTies) {
  BufferQueueMap queues;
  // Track 1 is video and sorts before the audio track 2 in the map.
  queues[1] = {Frame(StreamType::kVideo, 1, 0), Frame(StreamType::kVideo, 1, 20),
               Frame(StreamType::kVideo, 1, 40)};
  // Both tracks have a buffer at 0. The audio one must come out first although its track is later
  // in the map, so the tie is settled by stream type and not by track number.
  queues[2] = {Frame(StreamType::kAudio, 2, 0), Frame(StreamType::kAudio, 2, 30)};
  // A track without buffers adds nothing and must not make the merge fail.
  queues[3] = {};
  ParsedBufferQueue out;
  ASSERT_TRUE(MergeBufferQueues(queues, out));
  EXPECT_EQ(DecodeTimes(out), (std::vector<int64_t>{0, 0, 20, 30, 40}));
  EXPECT_EQ(out[0]->stream_type(), StreamType::kAudio);
  EXPECT_EQ(out[1]->stream_type(), StreamType::kVideo);
  EXPECT_EQ(queues[1].size(), 3u);  // inputs untouched

  // A second merge continues after what is already in `out`: anything earlier fails.
  BufferQueueMap late;
  // The queue ends at 40, so 35 would step backwards.
  late[1] = {Frame(StreamType::kVideo, 1, 35)};
  EXPECT_FALSE(MergeBufferQueues(late, out));
  // A time equal to the last one, 40, is still in order.
  late[1] = {Frame(StreamType::kVideo, 1, 40), Frame(StreamType::kVideo, 1, 50)};
  EXPECT_TRUE(MergeBufferQueues(late, out));
  // 5 buffers from the first merge plus 2 from the last: the failed merge in between appended
  // nothing.
  EXPECT_EQ(out.size(), 7u);

  ParsedBufferQueue none;
  EXPECT_TRUE(MergeBufferQueues({}, none));
  EXPECT_TRUE(none.empty());
}

TEST(MergeBufferQueuesTest, OutOfOrderTrackFails) {
  BufferQueueMap queues;
  queues[1] = {Frame(StreamType::kAudio, 1, 10), Frame(StreamType::kAudio, 1, 30)};
  // Track 2 goes from 20 back to 15, which fails the merge even though track 1 is in order.
  queues[2] = {Frame(StreamType::kVideo, 2, 20), Frame(StreamType::kVideo, 2, 15)};
  ParsedBufferQueue out;
  EXPECT_FALSE(MergeBufferQueues(queues, out));
}

// Each expected entry pairs the bytes before a range with the bytes inside it. For "two ranges",
// 0-10 and 10-20 give {10, 10}, 20-30 and 30-90 give {10, 60}, and the remaining 90-100 gives {10,
// 0}. That last entry is absent when a range reaches the end.
TEST(BuildSubsampleEntriesTest, Cases) {
  struct Case {
    const char* name;
    // These are positions in the same coordinates as the ranges, not offsets: with a start of 100,
    // the range {110, 150} leaves 10 bytes before it.
    size_t start, end;
    std::vector<ByteRange> ranges;
    std::vector<SubsampleEntry> expected;
  } cases[] = {
      {"no ranges", 100, 150, {}, {{50, 0}}},
      {"empty sample", 100, 100, {}, {}},
      {"range at the cursor", 100, 150, {{100, 120}}, {{0, 20}, {30, 0}}},
      {"range to the end", 100, 150, {{110, 150}}, {{10, 40}}},
      {"two ranges", 0, 100, {{10, 20}, {30, 90}}, {{10, 10}, {10, 60}, {10, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildSubsampleEntries(c.start, c.end, c.ranges), c.expected);
  }
}

TEST(ParsedStreamInfoTest, Init) {
  ParsedStreamInfo info(MediaTime::Infinite());
  EXPECT_EQ(info.duration, MediaTime::Infinite());
  EXPECT_EQ(info.timeline_offset, 0);
  EXPECT_EQ(info.liveness, StreamLiveness::kUnknown);
  EXPECT_EQ(info.detected_audio_track_count, 0);
}

TEST(MediaTrackListTest, TracksAndConfigs) {
  MediaTrackList list;
  AudioStreamConfig audio;
  audio.Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {},
            EncryptionScheme::kUnencrypted, MediaTime(), 312);
  VideoStreamConfig video(VideoCodec::kVp9, VideoCodecProfile::kVp9Profile2, AlphaMode::kIsOpaque,
                          {9, 16, 9, 1}, {}, {64, 64}, {0, 0, 64, 64}, {64, 64}, {},
                          EncryptionScheme::kUnencrypted);
  HdrMetadata hdr;
  hdr.mastering_display = HdrMasteringDisplay{};
  video.set_hdr_metadata(hdr);

  // The reference is read again after the video track is added, so adding a track must not move
  // the earlier ones.
  const MediaTrack& a = list.AddAudioTrack(audio, 1, "main", "Stereo", "en");
  const MediaTrack& v = list.AddVideoTrack(video, 1, "main", "", "und");  // same number is fine
  EXPECT_EQ(a.type, MediaTrack::Type::kAudio);
  EXPECT_EQ(a.language, "en");
  EXPECT_EQ(v.type, MediaTrack::Type::kVideo);
  // Ids are unique across both types even where the track numbers match, while configs are looked
  // up by number within one type.
  EXPECT_NE(a.id, v.id);
  EXPECT_EQ(list.tracks().size(), 2u);

  EXPECT_EQ(list.GetAudioConfig(1).codec_delay(), 312);
  EXPECT_EQ(list.GetVideoConfig(1).color(), (VideoColorDescription{9, 16, 9, 1}));
  EXPECT_EQ(list.GetVideoConfig(1).hdr_metadata(), hdr);
  // A number without an audio config gives the default (invalid) one.
  EXPECT_EQ(list.GetAudioConfig(2).codec(), AudioCodec::kUnknown);
  EXPECT_FALSE(list.GetAudioConfig(2).IsValid());
  EXPECT_EQ(list.GetVideoConfig(7).codec(), VideoCodec::kUnknown);
}

TEST(MediaTrackListDeathTest, DuplicateAudioTrack) {
  MediaTrackList list;
  list.AddAudioTrack(AudioStreamConfig(), 4, "", "", "");
  // The death check runs the second call in a child process, so the abort does not end the test
  // run.
  EXPECT_DEATH(list.AddAudioTrack(AudioStreamConfig(), 4, "", "", ""), "duplicate audio track");
}

TEST(MediaTrackListTest, VideoTypeFromConfig) {
  struct Case {
    VideoCodec codec;
    uint8_t level;
  } cases[] = {{VideoCodec::kH264, 10}, {VideoCodec::kVp9, 10},        {VideoCodec::kHevc, 10},
               {VideoCodec::kDolbyVision, 1}, {VideoCodec::kAv1, 20}, {VideoCodec::kVp8, 0},
               {VideoCodec::kTheora, 0}};
  for (const Case& c : cases) {
    // All codecs get the same profile, which shows that it is copied from the config while the
    // level depends on the codec alone.
    VideoStreamConfig config(c.codec, VideoCodecProfile::kDolbyVisionProfile5,
                             AlphaMode::kIsOpaque, MakeRec601ColorDescription(), {}, {8, 8},
                             {0, 0, 8, 8}, {8, 8}, {}, EncryptionScheme::kUnencrypted);
    config.set_level(99);  // the config's own level is not used
    const VideoTypeRecord record = VideoTypeFromConfig(config);
    EXPECT_EQ(record.codec, c.codec);
    EXPECT_EQ(record.profile, VideoCodecProfile::kDolbyVisionProfile5);
    EXPECT_EQ(record.level, c.level) << VideoCodecName(c.codec);
    EXPECT_EQ(record.color, MakeRec601ColorDescription());
    EXPECT_EQ(record.hdr_metadata_kind, 0);
  }
}

}  // namespace
}  // namespace media
