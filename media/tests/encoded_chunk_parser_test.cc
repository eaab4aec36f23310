// The parser of ready-made encoded frames: one announcement, one segment per batch, and a wrong
// stream type that fails for good.
#include <gtest/gtest.h>

#include <memory>

#include "media/parsers/encoded_chunk_stream_parser.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/stream_parser_test_util.h"

namespace media {
namespace {

using testing::RecordingConsumer;

// Makes one three-byte buffer per listed type, with audio on track 1 and anything else on track 2.
// An empty list yields an empty queue, not a null pointer.
std::unique_ptr<ParsedBufferQueue> Batch(std::initializer_list<StreamType> types) {
  auto queue = std::make_unique<ParsedBufferQueue>();
  const uint8_t bytes[] = {1, 2, 3};
  for (StreamType type : types) {
    queue->push_back(ParsedMediaBuffer::Create(bytes, sizeof(bytes), true, type,
                                               type == StreamType::kAudio ? 1 : 2));
  }
  return queue;
}

std::unique_ptr<AudioStreamConfig> OpusConfig() {
  auto config = std::make_unique<AudioStreamConfig>();
  config->Set(AudioCodec::kOpus, SampleFormat::kF32, ChannelLayout::kStereo, 48000, {},
              EncryptionScheme::kUnencrypted, MediaTime(), 0);
  return config;
}

std::unique_ptr<VideoStreamConfig> Vp9Config() {
  return std::make_unique<VideoStreamConfig>(
      VideoCodec::kVp9, VideoCodecProfile::kVp9Profile0, AlphaMode::kIsOpaque,
      MakeBt709ColorDescription(), VideoTransformation(), MediaSize(64, 48), MediaRect(0, 0, 64, 48),
      MediaSize(64, 48), std::vector<uint8_t>(), EncryptionScheme::kUnencrypted);
}

// Batches of three and one buffers arrive as two segments, each with its own end, and add up to
// four buffers on the audio track. The configuration and the init callback come only once, with
// the first batch.
TEST(EncodedChunkStreamParserTest, AudioBatchesAnnounceOnce) {
  mp4::testing::MessageLog log;
  RecordingConsumer consumer;
  EncodedChunkStreamParser parser(OpusConfig());
  parser.Init(BindConsumer(&consumer), &log);
  const uint8_t byte = 0;
  // Raw bytes are refused because this parser takes only ready-made frames, but the refusal does
  // not put it into the failed state: the batches that follow are accepted.
  EXPECT_FALSE(parser.AppendToParseBuffer(&byte, 1));
  EXPECT_TRUE(parser.ProcessChunks(Batch({StreamType::kAudio, StreamType::kAudio, StreamType::kAudio})));
  EXPECT_TRUE(parser.ProcessChunks(Batch({StreamType::kAudio})));
  EXPECT_EQ(consumer.configs, 1);
  EXPECT_EQ(consumer.inits, 1);
  ASSERT_TRUE(consumer.info);
  EXPECT_EQ(consumer.info->detected_audio_track_count, 1);
  EXPECT_EQ(consumer.info->detected_video_track_count, 0);
  EXPECT_EQ(consumer.info->liveness, StreamLiveness::kUnknown);
  EXPECT_EQ(consumer.tracks->GetAudioConfig(kAudioTrackId).codec(), AudioCodec::kOpus);
  EXPECT_EQ(consumer.segments, 2);
  EXPECT_EQ(consumer.segment_ends, 2);
  EXPECT_EQ(consumer.buffers[kAudioTrackId].size(), 4u);
}

// The audio buffer comes second on purpose. The video buffer before it is of the right type, yet
// nothing is delivered, so one wrong entry rejects the whole batch.
TEST(EncodedChunkStreamParserTest, WrongTypeFailsForGood) {
  mp4::testing::MessageLog log;
  RecordingConsumer consumer;
  EncodedChunkStreamParser parser(Vp9Config());
  parser.Init(BindConsumer(&consumer), &log);
  EXPECT_FALSE(parser.ProcessChunks(Batch({StreamType::kVideo, StreamType::kAudio})));
  EXPECT_TRUE(consumer.deliveries.empty());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].size(), 53u);
  // This batch would be fine on its own. It is turned down because the failed state is permanent.
  EXPECT_FALSE(parser.ProcessChunks(Batch({StreamType::kVideo})));
  EXPECT_EQ(parser.state(), EncodedChunkStreamParser::kFailed);
  // The tracks were announced before the types were checked, so the consumer holds the VP9
  // configuration despite the failure.
  EXPECT_EQ(consumer.tracks->GetVideoConfig(kVideoTrackId).codec(), VideoCodec::kVp9);
}

TEST(EncodedChunkStreamParserTest, EmptyBatchAndRefusals) {
  RecordingConsumer consumer;
  EncodedChunkStreamParser parser(OpusConfig());
  parser.Init(BindConsumer(&consumer), nullptr);
  // An empty batch still triggers the announcement and runs a full segment, whose single delivery
  // has an entry for the audio track with no buffers in it.
  EXPECT_TRUE(parser.ProcessChunks(Batch({})));
  EXPECT_EQ(consumer.configs, 1);
  EXPECT_EQ(consumer.segment_ends, 1);
  ASSERT_EQ(consumer.deliveries.size(), 1u);
  EXPECT_TRUE(consumer.deliveries[0].at(kAudioTrackId).empty());

  // Refused frames are reported, and the parser reads on; a refused stream fails it.
  consumer.accept_buffers = false;
  // When the consumer turns the buffers down, the call returns false and the segment is not ended,
  // so the count stays at 1 from the empty batch.
  EXPECT_FALSE(parser.ProcessChunks(Batch({StreamType::kAudio})));
  EXPECT_EQ(consumer.segment_ends, 1);
  // The refused batch left its segment open, so the flag is cleared by hand before the next batch
  // starts a new one.
  consumer.in_segment = false;
  consumer.accept_buffers = true;
  EXPECT_TRUE(parser.ProcessChunks(Batch({StreamType::kAudio})));

  // Refusing the configuration is final, unlike refusing buffers: the parser ends up in kFailed
  // and no segment is ever started.
  RecordingConsumer refusing;
  refusing.accept_config = false;
  EncodedChunkStreamParser video(Vp9Config());
  video.Init(BindConsumer(&refusing), nullptr);
  EXPECT_FALSE(video.ProcessChunks(Batch({StreamType::kVideo})));
  EXPECT_EQ(video.state(), EncodedChunkStreamParser::kFailed);
  EXPECT_EQ(refusing.segments, 0);
}

}  // namespace
}  // namespace media
