// The MPEG audio and ADTS frame headers and their stream parser: hand-made frames and tags, and
// streams made by ffmpeg appended in pieces, checked against ffprobe. BRONTILE_MPEG_AUDIO_CORPUS
// names a directory of further MP3 and ADTS files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "media/parsers/mpeg/mpeg_audio_header.h"
#include "media/parsers/mpeg/mpeg_audio_stream_parser.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/stream_parser_test_util.h"

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;
using mp4::testing::MessageLog;
using testing::RecordingConsumer;

TEST(MpegAudioHeaderTest, HeaderTable) {
  struct Case {
    Bytes header;
    bool valid;
    int frame_size, sample_rate, sample_count;
    ChannelLayout layout;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, 417, 44100, 1152, ChannelLayout::kStereo},
      {{0xFF, 0xFB, 0x92, 0x64}, true, 418, 44100, 1152, ChannelLayout::kStereo},
      {{0xFF, 0xFB, 0x90, 0xC4}, true, 417, 44100, 1152, ChannelLayout::kMono},
      {{0xFF, 0xF3, 0x80, 0x64}, true, 208, 22050, 576, ChannelLayout::kStereo},   // MPEG-2
      {{0xFF, 0xE3, 0x80, 0x64}, true, 417, 11025, 576, ChannelLayout::kStereo},   // MPEG-2.5
      {{0xFF, 0xFD, 0x90, 0x64}, true, 522, 44100, 1152, ChannelLayout::kStereo},  // Layer II
      {{0xFF, 0xFF, 0x90, 0x64}, true, 312, 44100, 384, ChannelLayout::kStereo},   // Layer I
      {{0xFF, 0xFF, 0x92, 0x64}, true, 316, 44100, 384, ChannelLayout::kStereo},
      {{0xFF, 0xFF, 0xF0, 0x00}, false},  // bitrate index 15
      {{0xFF, 0xFB, 0x00, 0x64}, false},  // bitrate index 0
      {{0xFF, 0xEB, 0x90, 0x64}, false},  // version field 1
      {{0xFF, 0xF9, 0x90, 0x64}, false},  // layer field 0
      {{0xFF, 0xFB, 0x9C, 0x64}, false},  // sample-rate index 3
      {{0xFF, 0x1B, 0x90, 0x64}, false},  // sync
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    uint64_t counter = 0;
    MpegAudioFrameHeader header;
    ASSERT_EQ(ParseMpegAudioHeader(nullptr, &counter, c.header.data(), &header), c.valid);
    // Rejected rows leave their remaining fields zero, so there is nothing to compare.
    if (!c.valid) continue;
    EXPECT_EQ(header.frame_size, c.frame_size);
    EXPECT_EQ(header.sample_rate, c.sample_rate);
    EXPECT_EQ(header.sample_count, c.sample_count);
    EXPECT_EQ(header.channel_layout, c.layout);
    // The output may be null when a caller only wants to know whether the header is valid.
    EXPECT_TRUE(ParseMpegAudioHeader(nullptr, &counter, c.header.data(), nullptr));
  }
}

// A frame of `header`'s size with `tag` written `at` bytes after the header.
Bytes Frame(const Bytes& header, int size, const char* tag = nullptr, int at = 0) {
  // The rest of the frame is zero. A tag needs at least four characters, and `size` has to reach 8
  // + `at`, since the copy does not extend the frame.
  Bytes frame(header);
  frame.resize(size);
  if (tag) std::copy(tag, tag + 4, frame.begin() + 4 + at);
  return frame;
}

const Bytes kStereo44 = {0xFF, 0xFB, 0x90, 0x64};
// Differs from kStereo44 only in the channel mode, so it has the same size of 417 bytes but
// shorter side information.
const Bytes kMono44 = {0xFF, 0xFB, 0x90, 0xC4};
const Bytes kStereo48 = {0xFF, 0xFB, 0x94, 0x64};  // 384 bytes

TEST(MpegAudioHeaderTest, MetadataFramesAndShortInput) {
  uint64_t counter = 0;
  AudioFrameInfo info;
  // The result is the number of bytes looked at: 4 for a plain header, or header, side information
  // and tag together once a tag is found. Zero asks for more data and -1 reports an error.
  const Bytes info_frame = Frame(kMono44, 417, "Info", 17);
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, info_frame.data(), 417, &info), 4 + 17 + 4);
  EXPECT_TRUE(info.metadata_frame);
  // A mono frame's side information is 17 bytes: a tag after 32 is not looked at.
  const Bytes late = Frame(kMono44, 417, "Info", 32);
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, late.data(), 417, &info), 4);
  // The same `info` was true a moment ago, so this also shows that the parser clears the flag.
  EXPECT_FALSE(info.metadata_frame);
  const Bytes xing = Frame(kStereo44, 417, "Xing", 32);
  // Stereo side information takes 32 bytes, so the tag ends at 4 + 32 + 4 = 40. With 30 bytes the
  // answer has to stay open, or the metadata frame would be taken for sound.
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, xing.data(), 417, &info), 40);
  EXPECT_TRUE(info.metadata_frame);
  // The tag has not arrived yet; three bytes are not an error either.
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, xing.data(), 30, &info), 0);
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, xing.data(), 3, &info), 0);
  // Layer II has no side information to look through.
  const Bytes layer2 = {0xFF, 0xFD, 0x90, 0x64};
  EXPECT_EQ(ParseMpeg1FrameHeader(nullptr, &counter, layer2.data(), 4, &info), 4);
  // Short input is no error and must not use up the limited number of messages.
  EXPECT_EQ(counter, 0u);
}

TEST(MpegAudioHeaderTest, BadHeaderMessagesAreLimitedToFive) {
  MessageLog log;
  uint64_t counter = 0;
  const Bytes bad = {0xFF, 0xEB, 0x90, 0x64};
  AudioFrameInfo info;
  // The counter lives in the caller and outlasts the calls, which is how seven errors lead to five
  // messages. Parsing keeps returning -1 after the messages stop.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ParseMpeg1FrameHeader(&log, &counter, bad.data(), 4, &info), -1);
  ASSERT_EQ(log.messages.size(), 5u);
  // rfind with position 0 tests for a prefix. The fifth message starts with the notice that later
  // ones are suppressed.
  EXPECT_EQ(log.messages[0].rfind("Invalid MPEG audio header", 0), 0u);
  EXPECT_NE(log.messages[0].find(" version = 1"), std::string::npos);
  EXPECT_EQ(log.messages[4].rfind(kMpegAudioSuppressedNotice, 0), 0u);
  // ADTS headers count against the same counter.
  counter = 0;
  const Bytes bad_adts = {0xFF, 0xF3, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ParseAdtsFrameHeader(&log, &counter, bad_adts.data(), 7, &info), -1);
  // Five more on top of the earlier five, as the counter was set back to 0 and the sixth error was
  // not logged.
  EXPECT_EQ(log.messages.size(), 10u);
  EXPECT_NE(log.messages[9].find("Bad ADTS frame header"), std::string::npos);
}

// A positive result is the header size, 7 bytes or 9 with a CRC; -1 is a bad header and 0 asks for
// more data. The frame length of 16 comes from 0x02 << 3 plus the top three bits of 0x1F, which
// are 0, and it includes the header, so lengths below 7 are refused.
TEST(AdtsHeaderTest, HeaderTable) {
  struct Case {
    Bytes bytes;
    int result;
    int frame_size, sample_rate, sample_count;
    ChannelLayout layout;
    // The two-byte AudioSpecificConfig: 5 bits of object type, 4 of frequency index, 4 of channel
    // configuration, then zeros. For AAC LC at 44100 Hz in stereo that is 2, 4 and 2, or 0x12
    // 0x10.
    Bytes extra;
  };
  // Fewer than seven bytes give 0, but a header that announces a CRC gives -1 when those two bytes
  // are not there. The last byte's low two bits hold the number of raw blocks less one, so 0xFD
  // means 2 * 1024 samples.
  const Case cases[] = {
      {{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 7, 16, 44100, 1024, ChannelLayout::kStereo,
       {0x12, 0x10}},
      {{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0xAB, 0xCD}, 9, 16, 44100, 1024,
       ChannelLayout::kStereo, {0x12, 0x10}},
      {{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC}, -1},        // the CRC is missing
      {{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0xAB}, -1},  // half the CRC
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}, -1},        // frame length 0
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xDF, 0xFC}, -1},        // frame length 6
      {{0xFF, 0xF3, 0x50, 0x80, 0x02, 0x1F, 0xFC}, -1},        // layer 1
      {{0xFF, 0xE1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, -1},        // syncword
      {{0xFF, 0xF1, 0x74, 0x80, 0x02, 0x1F, 0xFC}, -1},        // frequency index 13
      {{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F}, 0},               // six bytes
      // Main profile at 8 kHz, mono, two raw blocks.
      {{0xFF, 0xF1, 0x2C, 0x40, 0x02, 0x1F, 0xFD}, 7, 16, 8000, 2048, ChannelLayout::kMono,
       {0x0D, 0x88}},
      {{0xFF, 0xF1, 0x51, 0x80, 0x02, 0x1F, 0xFC}, 7, 16, 44100, 1024, ChannelLayout::k5_1,
       {0x12, 0x30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    uint64_t counter = 0;
    AudioFrameInfo info;
    ASSERT_EQ(ParseAdtsFrameHeader(nullptr, &counter, c.bytes.data(),
                                   static_cast<int>(c.bytes.size()), &info),
              c.result);
    if (c.result <= 0) continue;
    EXPECT_EQ(info.frame_size, c.frame_size);
    EXPECT_EQ(info.sample_rate, c.sample_rate);
    EXPECT_EQ(info.sample_count, c.sample_count);
    EXPECT_EQ(info.channel_layout, c.layout);
    EXPECT_EQ(info.extra_data, c.extra);
    EXPECT_FALSE(info.metadata_frame);
  }
}

TEST(MpegAudioSkipperTest, Id3v2AndIcy) {
  // Size 0x01 0x00 = 128 tag bytes + 10; with a footer 10 more; a byte with the high bit is refused.
  Bytes id3 = {'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x01, 0x00};
  // Long enough for the 148 bytes the tag takes with its footer, so the same buffer serves both
  // sizes.
  id3.resize(200);
  EXPECT_EQ(SkipId3v2Tag(id3.data(), 200), 138);
  EXPECT_EQ(SkipId3v2Tag(id3.data(), 137), 0);  // waits for the rest, reads no further
  // One byte short of the 10-byte ID3v2 header, so the size cannot be read yet.
  EXPECT_EQ(SkipId3v2Tag(id3.data(), 9), 0);
  id3[5] = 0x10;
  EXPECT_EQ(SkipId3v2Tag(id3.data(), 200), 148);
  id3[8] = 0x81;
  EXPECT_EQ(SkipId3v2Tag(id3.data(), 200), -1);

  const std::string icy = "ICY 200 OK\r\nicy-name: test\r\n\r\n";
  const auto* p = reinterpret_cast<const uint8_t*>(icy.data());
  EXPECT_EQ(SkipIcyHeader(p, static_cast<int>(icy.size())), static_cast<int>(icy.size()));
  // Without the final newline the blank line is incomplete and the header may still go on.
  EXPECT_EQ(SkipIcyHeader(p, static_cast<int>(icy.size()) - 1), 0);
  const std::string endless = "ICY 200 OK\r\n" + std::string(5000, 'x');
  // The search for the blank line is bounded: 4095 bytes may still wait for more, 5000 without one
  // are an error. Otherwise a stream that never ends its header would be buffered without limit.
  EXPECT_EQ(SkipIcyHeader(reinterpret_cast<const uint8_t*>(endless.data()), 4095), 0);
  EXPECT_EQ(SkipIcyHeader(reinterpret_cast<const uint8_t*>(endless.data()), 5000), -1);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Fills up with 'x' to `size`. A `start` longer than that would be cut, so the ICY case passes
// exactly its 14 characters.
Bytes Tag(const char* start, size_t size) {
  Bytes tag(start, start + std::strlen(start));
  tag.resize(size, 'x');
  return tag;
}

// The parser is bound to consumer_ and log_ in SetUp. It is declared after them and so destroyed
// first.
class MpegAudioStreamParserTest : public ::testing::Test {
 protected:
  void SetUp() override { parser_.Init(BindConsumer(&consumer_), &log_); }
  // Runs Parse once after the append. The default limit of 1 MiB is larger than what these tests
  // append, so one call is enough unless a test sets a smaller one.
  ParseStatus AppendAndParse(const Bytes& bytes, int max = 1 << 20) {
    EXPECT_TRUE(parser_.AppendToParseBuffer(bytes.data(), bytes.size()));
    return parser_.Parse(max);
  }
  // Timestamps of delivery `i` in microseconds.
  std::vector<int64_t> Timestamps(size_t i) {
    std::vector<int64_t> out;
    // `at` throws if the delivery or its audio queue does not exist, so a missing delivery fails
    // the test instead of reading past the end.
    for (const auto& buffer : consumer_.deliveries.at(i).at(kAudioTrackId))
      out.push_back(buffer->timestamp().InMicroseconds());
    return out;
  }

  MessageLog log_;
  RecordingConsumer consumer_;
  Mpeg1AudioStreamParser parser_;
};

TEST_F(MpegAudioStreamParserTest, ThreeFramesInOneDelivery) {
  const Bytes frame = Frame(kStereo44, 417);
  EXPECT_EQ(AppendAndParse(Join({frame, frame, frame})), ParseStatus::kSuccess);
  ASSERT_EQ(consumer_.deliveries.size(), 1u);
  // A frame lasts 1152 / 44100 s, or 26122.4 microseconds. The third starts at 52244.9 and is
  // reported as 52244, so fractions are cut off and not rounded.
  EXPECT_EQ(Timestamps(0), (std::vector<int64_t>{0, 26122, 52244}));
  EXPECT_EQ(consumer_.segments, 1);
  EXPECT_EQ(consumer_.segment_ends, 1);
  EXPECT_EQ(consumer_.configs, 1);
  ASSERT_TRUE(consumer_.info);
  EXPECT_EQ(consumer_.info->detected_audio_track_count, 1);
  EXPECT_TRUE(consumer_.info->duration.is_infinite());
  const AudioStreamConfig& config = consumer_.tracks->GetAudioConfig(kAudioTrackId);
  EXPECT_EQ(config.codec(), AudioCodec::kMp3);
  EXPECT_EQ(config.sample_rate(), 44100);
  EXPECT_EQ(config.channel_layout(), ChannelLayout::kStereo);
  // The buffer holds the whole frame, its 4 header bytes included.
  EXPECT_EQ(consumer_.buffers[kAudioTrackId][0]->size(), 417u);
  EXPECT_TRUE(consumer_.buffers[kAudioTrackId][0]->is_key_frame());
}

TEST_F(MpegAudioStreamParserTest, PiecesAndLimits) {
  const Bytes frame = Frame(kStereo44, 417);
  const Bytes stream = Join({frame, frame, frame});
  for (size_t pos = 0; pos < stream.size(); pos += 10) {
    // The stream has 1251 bytes, so the last piece is a single byte and the end has to be clamped.
    // Each call succeeds even when no frame is complete yet.
    const Bytes piece(stream.begin() + pos, stream.begin() + std::min(pos + 10, stream.size()));
    EXPECT_EQ(AppendAndParse(piece), ParseStatus::kSuccess);
  }
  EXPECT_EQ(consumer_.buffers[kAudioTrackId].size(), 3u);
  // Parse closes the segment it opened before it returns.
  EXPECT_FALSE(consumer_.in_segment);

  ASSERT_TRUE(parser_.AppendToParseBuffer(stream.data(), stream.size()));
  // 500 bytes hold one frame of 417 but not two, so the three frames need three calls, and only
  // the last reports that nothing is left to do.
  EXPECT_EQ(parser_.Parse(500), ParseStatus::kSuccessHasMoreData);
  EXPECT_EQ(parser_.Parse(500), ParseStatus::kSuccessHasMoreData);
  EXPECT_EQ(parser_.Parse(500), ParseStatus::kSuccess);
  EXPECT_EQ(consumer_.buffers[kAudioTrackId].size(), 6u);
}

TEST_F(MpegAudioStreamParserTest, TagsEndSegments) {
  const Bytes frame = Frame(kStereo44, 417);
  struct Case {
    const char* name;
    Bytes between;
  };
  // Whatever stands between the frames, the two before and the two after must arrive as separate
  // deliveries. The ID3v2 tag has 10 header bytes and 20 of content, as its last size byte says.
  const Case cases[] = {
      {"ID3v1", Tag("TAG", 128)},
      {"ID3v1 extended", Tag("TAG+", 227)},
      {"ID3v2", Join({{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20}, Bytes(20, 0)})},
      {"ICY", Tag("ICY 200 OK\r\n\r\n", 14)},
      {"garbage", Tag("garbage!", 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new consumer and parser for each case, so counts and timestamps start from zero.
    RecordingConsumer consumer;
    Mpeg1AudioStreamParser parser;
    parser.Init(BindConsumer(&consumer), &log_);
    const Bytes stream = Join({frame, frame, c.between, frame, frame});
    ASSERT_TRUE(parser.AppendToParseBuffer(stream.data(), stream.size()));
    EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kSuccess);
    ASSERT_EQ(consumer.deliveries.size(), 2u);
    EXPECT_EQ(consumer.segment_ends, 2);
    // Timestamps restart at zero with the new segment; they do not continue after the first two
    // frames.
    EXPECT_EQ(consumer.deliveries[1].at(kAudioTrackId).front()->timestamp(), MediaTime());
    EXPECT_EQ(consumer.buffers[kAudioTrackId].size(), 4u);
  }
}

TEST_F(MpegAudioStreamParserTest, ShortTagWaitsForMoreData) {
  const Bytes frame = Frame(kStereo44, 417);
  const Bytes tag = Tag("TAG", 128);
  // Only 100 of the tag's 128 bytes are there. The frame is delivered at once and the partial tag
  // stays in the buffer.
  EXPECT_EQ(AppendAndParse(Join({frame, Bytes(tag.begin(), tag.begin() + 100)})),
            ParseStatus::kSuccess);
  EXPECT_EQ(consumer_.buffers[kAudioTrackId].size(), 1u);
  // An ID3v2 tag larger than what has arrived waits too, and is skipped once complete.
  const Bytes id3 = Join({{'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0}, Bytes(2048, 0)});
  // The first 28 bytes complete the old tag. The ID3v2 size 0x10 0x00 is 16 * 128 = 2048, so with
  // its header the new tag takes 2058 bytes, of which 1000 have arrived.
  EXPECT_EQ(AppendAndParse(Join({Bytes(tag.begin() + 100, tag.end()),
                                 Bytes(id3.begin(), id3.begin() + 1000)})),
            ParseStatus::kSuccess);
  EXPECT_EQ(parser_.state(), Mpeg1AudioStreamParser::kParsing);
  EXPECT_EQ(AppendAndParse(Join({Bytes(id3.begin() + 1000, id3.end()), frame, frame})),
            ParseStatus::kSuccess);
  // One frame from the first call and two from the last; the tag bytes must not have produced any.
  EXPECT_EQ(consumer_.buffers[kAudioTrackId].size(), 3u);
  EXPECT_FALSE(consumer_.in_segment);
}

TEST_F(MpegAudioStreamParserTest, SampleRateChangeRestartsTimestamps) {
  const Bytes a = Frame(kStereo44, 417), b = Frame(kStereo48, 384);
  EXPECT_EQ(AppendAndParse(Join({a, a, b, b})), ParseStatus::kSuccess);
  // The new rate needs a second configuration but no second initialization. The frames at the old
  // rate have to go out first, as their own delivery.
  EXPECT_EQ(consumer_.configs, 2);
  EXPECT_EQ(consumer_.inits, 1);
  ASSERT_EQ(consumer_.deliveries.size(), 2u);
  EXPECT_EQ(Timestamps(0), (std::vector<int64_t>{0, 26122}));
  // 1152 samples at 48000 Hz last exactly 24 ms, counted from zero again.
  EXPECT_EQ(Timestamps(1), (std::vector<int64_t>{0, 24000}));
  EXPECT_EQ(consumer_.tracks->GetAudioConfig(kAudioTrackId).sample_rate(), 48000);
  EXPECT_EQ(consumer_.segment_ends, 2);
}

TEST_F(MpegAudioStreamParserTest, XingFrameGivesConfigOnly) {
  // The frame describes the stream and holds no sound. The next frame still starts at 0, so this
  // one takes up no time.
  EXPECT_EQ(AppendAndParse(Frame(kStereo44, 417, "Xing", 32)), ParseStatus::kSuccess);
  EXPECT_EQ(consumer_.configs, 1);
  EXPECT_TRUE(consumer_.deliveries.empty());
  EXPECT_EQ(AppendAndParse(Frame(kStereo44, 417)), ParseStatus::kSuccess);
  EXPECT_EQ(Timestamps(0), (std::vector<int64_t>{0}));
}

TEST_F(MpegAudioStreamParserTest, FailuresAreFinal) {
  // An ICY header without its blank line within 4 KiB fails the parser.
  EXPECT_EQ(AppendAndParse(Join({Frame(kStereo44, 417), Tag("ICY 200 OK\r\n", 5000)})),
            ParseStatus::kFailed);
  // The good frame ahead of the bad header is not delivered either, because the call failed before
  // handing over its buffers.
  EXPECT_TRUE(consumer_.deliveries.empty());
  const Bytes frame = Frame(kStereo44, 417);
  // Appending still works after the failure, but Parse keeps returning kFailed even for a valid
  // frame.
  EXPECT_TRUE(parser_.AppendToParseBuffer(frame.data(), frame.size()));
  EXPECT_EQ(parser_.Parse(1 << 20), ParseStatus::kFailed);

  // A refused delivery fails the call but not the parser.
  RecordingConsumer refusing;
  refusing.accept_buffers = false;
  Mpeg1AudioStreamParser parser;
  parser.Init(BindConsumer(&refusing), &log_);
  ASSERT_TRUE(parser.AppendToParseBuffer(frame.data(), frame.size()));
  EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kFailed);
  EXPECT_EQ(parser.state(), Mpeg1AudioStreamParser::kParsing);

  // A refused configuration fails the parser.
  RecordingConsumer no_config;
  no_config.accept_config = false;
  AdtsStreamParser adts;
  adts.Init(BindConsumer(&no_config), &log_);
  // 7 header bytes and 9 of payload make the 16 bytes the header announces; with fewer the parser
  // would wait and never send a configuration.
  const Bytes adts_frame = Join({{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, Bytes(9, 0)});
  ASSERT_TRUE(adts.AppendToParseBuffer(adts_frame.data(), adts_frame.size()));
  EXPECT_EQ(adts.Parse(1 << 20), ParseStatus::kFailed);
  EXPECT_EQ(adts.state(), AdtsStreamParser::kFailed);
}

// ffmpeg's streams, appended whole, in 1-byte and in random pieces, give ffprobe's packets.
class MpegAudioFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // Needs ffmpeg on the command path. `args` reaches the shell as written, so one string can hold
  // many options, and the output path comes last. -nostdin and -y keep ffmpeg from waiting for an
  // answer. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (dir_.GetPath() / name).value();
    const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  base::ScopedTempDir dir_;
};

std::unique_ptr<MpegAudioStreamParserBase> ParserFor(const std::string& codec_name) {
  // The name is ffprobe's codec name. Anything but aac goes to the MPEG audio parser.
  if (codec_name == "aac") return std::make_unique<AdtsStreamParser>();
  return std::make_unique<Mpeg1AudioStreamParser>();
}

// Delivered timestamps restart at every delivery: the consumer places each delivery after the
// previous one, counting sample frames so that rounding never accumulates.
std::vector<int64_t> AbsoluteTimestampsUs(const RecordingConsumer& consumer, int sample_rate) {
  std::vector<int64_t> out;
  // Sample frames in the deliveries handled so far, which is where the current one starts.
  int64_t base_frames = 0;
  const auto to_frames = [&](MediaTime t) {
    // Rounding to the nearest frame undoes the cut to whole microseconds: 26122 at 44100 Hz is
    // 1151.98 frames and becomes 1152.
    return std::llround(static_cast<double>(t.InMicroseconds()) * sample_rate / 1e6);
  };
  for (const BufferQueueMap& delivery : consumer.deliveries) {
    const ParsedBufferQueue& queue = delivery.at(kAudioTrackId);
    for (const auto& buffer : queue) {
      const int64_t frames = base_frames + to_frames(buffer->timestamp());
      out.push_back(std::llround(static_cast<double>(frames) * 1e6 / sample_rate));
    }
    // A delivery ends where its last buffer ends, so three frames move the base on by 3456. An
    // empty queue has no last buffer and leaves it alone.
    if (!queue.empty()) base_frames += to_frames(queue.back()->timestamp() + queue.back()->duration());
  }
  return out;
}

void ExpectParsedLikeProbe(const std::string& path) {
  SCOPED_TRACE(path);
  const auto streams = testing::ProbeRecords(
      "-show_entries stream=codec_name,sample_rate,channels,profile '" + path + "'");
  // The file must have exactly one stream, as the first record is used below for codec, rate and
  // channels.
  ASSERT_EQ(streams.size(), 1u);
  const auto packets = testing::ProbeRecords(
      "-show_entries packet=pts_time,flags,size,data_hash -show_data_hash crc32 '" + path + "'");
  const Bytes file = testing::ReadFile(path);
  // Guards against a probe that finds next to nothing, which would make the comparison pass
  // without testing much.
  ASSERT_GT(packets.size(), 10u);
  const std::string codec = streams[0].at("codec_name");
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    RecordingConsumer consumer;
    MessageLog log;
    auto parser = ParserFor(codec);
    parser->Init(BindConsumer(&consumer), &log);
    // The arguments are the same in each run and differ between the ways; only the third way draws
    // from it.
    testing::RandomPieces random(11 + way, 3000);
    ASSERT_TRUE(testing::AppendInPieces(parser.get(), file, [&]() -> size_t {
      return way == 0 ? file.size() : way == 1 ? 1 : random();
    }));
    EXPECT_FALSE(consumer.in_segment);
    ASSERT_TRUE(consumer.tracks);
    const AudioStreamConfig& config = consumer.tracks->GetAudioConfig(kAudioTrackId);
    EXPECT_EQ(config.codec(), codec == "aac" ? AudioCodec::kAac : AudioCodec::kMp3);
    EXPECT_EQ(config.sample_rate(), std::stoi(streams[0].at("sample_rate")));
    EXPECT_EQ(config.channels(), std::stoi(streams[0].at("channels")));
    // The first five bits of the config are the object type, so shifting by 3 isolates it: 0x12 >>
    // 3 is 2.
    if (codec == "aac" && streams[0].at("profile") == "LC") {
      ASSERT_EQ(config.extra_data().size(), 2u);
      EXPECT_EQ(config.extra_data()[0] >> 3, 2);  // AAC LC
    }
    const auto& buffers = consumer.buffers[kAudioTrackId];
    // Fatal on purpose, since the loop below indexes both lists with the same i.
    ASSERT_EQ(buffers.size(), packets.size());
    const std::vector<int64_t> pts = AbsoluteTimestampsUs(consumer, config.sample_rate());
    for (size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(i);
      // One microsecond of tolerance covers the rounding in ffprobe's decimal text and in the
      // computed times.
      EXPECT_NEAR(pts[i], std::llround(std::stod(packets[i].at("pts_time")) * 1e6), 1);
      EXPECT_EQ(buffers[i]->is_key_frame(), packets[i].at("flags")[0] == 'K');
      ASSERT_EQ(buffers[i]->size(), std::stoul(packets[i].at("size")));
      // The checksum is compared as text, so Crc32Text has to write it the way ffprobe prints
      // data_hash.
      EXPECT_EQ(testing::Crc32Text(buffers[i]->data(), buffers[i]->size()),
                packets[i].at("data_hash"));
    }
  }
}

// Ends in `sample_rate=`, so the caller's string has to begin with the rate. At 8 kHz, 1.5 s is
// 12000 samples, or about 12 AAC frames of 1024; a much shorter tone would miss the minimum of
// more than 10 packets.
constexpr char kSine[] = "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=";

TEST_F(MpegAudioFfmpegTest, Mp3WithTagsAndVbr) {
  const std::string cbr = Make("cbr.mp3", std::string(kSine) +
                                              "44100 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 "
                                              "-id3v2_version 3 -write_id3v1 1 -metadata title=Tone");
  const Bytes bytes = testing::ReadFile(cbr);
  // The next line reads 128 bytes back from the end. Both tag checks make sure ffmpeg really wrote
  // the tags, as the comparison would prove nothing about skipping them otherwise.
  ASSERT_GT(bytes.size(), 128u);
  ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  ExpectParsedLikeProbe(cbr);
  // Here the Xing frame is not switched off, and 22050 Hz makes it an MPEG-2 stream with 576
  // samples per frame.
  ExpectParsedLikeProbe(Make("vbr.mp3", std::string(kSine) + "22050 -c:a libmp3lame -q:a 4"));
}

TEST_F(MpegAudioFfmpegTest, AdtsAt8And96Kilohertz) {
  // 8000 and 96000 Hz lie far apart in the ADTS frequency table, at index 11 and index 0, once in
  // mono and once in stereo.
  ExpectParsedLikeProbe(Make("a8.aac", std::string(kSine) + "8000 -c:a aac -f adts"));
  ExpectParsedLikeProbe(Make("a96.aac", std::string(kSine) + "96000 -ac 2 -c:a aac -f adts"));
}

TEST(MpegAudioCorpusTest, EveryFileAgreesWithProbe) {
  // Corpus files go through the same checks as the generated ones, so one with a second stream,
  // such as an embedded cover picture, or with ten packets or fewer fails.
  EXPECT_EVERY_CORPUS_FILE("BRONTILE_MPEG_AUDIO_CORPUS", ExpectParsedLikeProbe);
}

}  // namespace
}  // namespace media
