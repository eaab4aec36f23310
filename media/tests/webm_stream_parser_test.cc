// The WebM cluster and stream parsers: clusters written with the EBML writer of webm_test_util.h,
// an encrypted stream, and files made by ffmpeg appended in pieces and checked against ffprobe.
// BRONTILE_WEBM_CORPUS names a directory of further WebM files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/parsers/webm/webm_cluster_parser.h"
#include "media/parsers/webm/webm_stream_parser.h"
#include "media/tests/mp4_test_util.h"
#include "media/tests/stream_parser_test_util.h"
#include "media/tests/webm_test_util.h"

namespace media {
namespace {

using namespace webm::testing;
using media::testing::RecordingConsumer;

// A SimpleBlock of `track` (below 128) at `timecode`.
Bytes SimpleBlock(int track, int timecode, bool key, const Bytes& frame, uint8_t lacing = 0) {
  // The track is a one-byte EBML number with its marker bit 0x80, hence the limit of 128. The
  // timecode is a signed 16-bit big-endian offset from the Cluster's timecode, so -1 becomes 0xFF
  // 0xFF. The last byte combines the key frame bit with the lacing bits.
  Bytes payload = {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(timecode >> 8),
                   static_cast<uint8_t>(timecode), static_cast<uint8_t>((key ? 0x80 : 0) | lacing)};
  payload.insert(payload.end(), frame.begin(), frame.end());
  return Element(0xA3, payload);
}

Bytes BlockGroup(int track, int timecode, const Bytes& frame, std::initializer_list<Bytes> more) {
  // The flags byte stays 0 because a Block inside a group has no key frame bit. There a
  // ReferenceBlock among `more` marks the frame as dependent on another.
  Bytes block = {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(timecode >> 8),
                 static_cast<uint8_t>(timecode), 0};
  block.insert(block.end(), frame.begin(), frame.end());
  Bytes body = Element(0xA1, block);
  for (const Bytes& b : more) body.insert(body.end(), b.begin(), b.end());
  return Element(0xA0, body);
}

struct ClusterResult {
  int result = 0;
  std::map<int32_t, std::vector<ParsedBufferRef>> buffers;
};

ClusterResult ParseCluster(const Bytes& cluster, AudioCodec codec = AudioCodec::kVorbis,
                           MediaEventLog* log = nullptr) {
  // A timecode unit of 1000000 ns makes block timecodes milliseconds. Track 1 is audio and track 2
  // video, both without a default duration, and track 5 is to be ignored.
  WebmClusterParser parser(1000000, 1, std::nullopt, 2, std::nullopt, {5}, "", "", codec, log);
  ClusterResult out;
  out.result = parser.Parse(cluster.data(), static_cast<int>(cluster.size()));
  BufferQueueMap map;
  // Runs after a failed parse too; the tests of refused blocks look at the result alone.
  parser.GetBuffers(&map);
  // Copies the buffer references out of the queues, since both the map and the parser end with
  // this function.
  for (auto& [id, queue] : map) out.buffers[id].assign(queue.begin(), queue.end());
  return out;
}

TEST(WebmClusterParserTest, RefusedBlocks) {
  struct Case {
    const char* name;
    Bytes cluster;
  };
  const Bytes frame(10, 1);
  // Timecodes may not go back across tracks, not just within one: track 2 at 4 after track 1 at 5
  // is refused. 0x40 0x82 is track 130 written in two bytes, and the parser takes one-byte track
  // numbers. The short block has 3 bytes where the block header alone needs 4. In the last row
  // 0x7FFFFFFFFFFFFFFF + 1 would overflow the signed 64-bit timecode.
  const Case cases[] = {
      {"block before timecode", List(webm::kCluster, {SimpleBlock(1, 0, true, frame), UInt(0xE7, 0)})},
      {"laced", List(webm::kCluster, {UInt(0xE7, 0), SimpleBlock(1, 0, true, frame, 0x02)})},
      {"two-byte track number",
       List(webm::kCluster, {UInt(0xE7, 0), Element(0xA3, {0x40, 0x82, 0, 0, 0x80, 1})})},
      {"unknown track", List(webm::kCluster, {UInt(0xE7, 0), SimpleBlock(9, 0, true, frame)})},
      {"timecode going back", List(webm::kCluster, {UInt(0xE7, 0), SimpleBlock(1, 5, true, frame),
                                                    SimpleBlock(2, 4, true, frame)})},
      {"two BlockAdditionals",
       List(webm::kCluster,
            {UInt(0xE7, 0), BlockGroup(1, 0, frame, {List(0x75A1, {List(0xA6, {Element(0xA5, {1})}),
                                                                    List(0xA6, {Element(0xA5, {2})})})})})},
      {"group without block", List(webm::kCluster, {UInt(0xE7, 0), List(0xA0, {UInt(0x9B, 3)})})},
      {"two blocks in a group",
       List(webm::kCluster, {UInt(0xE7, 0), BlockGroup(1, 0, frame, {Element(0xA1, {0x81, 0, 0, 0})})})},
      {"short block", List(webm::kCluster, {UInt(0xE7, 0), Element(0xA3, {0x81, 0, 0})})},
      {"overflowing timecode",
       List(webm::kCluster, {UInt(0xE7, 0x7FFFFFFFFFFFFFFF), SimpleBlock(1, 1, true, frame)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCluster(c.cluster).result, -1);
  }
}

TEST(WebmClusterParserTest, DurationsTimestampsAndSideData) {
  const Bytes frame(10, 1);
  // In absolute milliseconds the video blocks lie at 999, 1033 and 1066 and the audio blocks at
  // 1000, 1023, 1046 and 1076. A block lasts until the next one of its own track, so video gets 34
  // and 33 and the first two audio blocks get 23 each. The blocks of the two tracks are
  // interleaved in time order, as the parser requires.
  const Bytes cluster = List(
      webm::kCluster,
      {UInt(0xE7, 1000), SimpleBlock(2, -1, true, frame), SimpleBlock(1, 0, true, frame),
       SimpleBlock(5, 0, true, frame),  // ignored track
       SimpleBlock(1, 23, true, frame), SimpleBlock(2, 33, false, frame),
       BlockGroup(1, 46, frame, {UInt(0x9B, 30), Element(0x75A2, {0x01, 0x00}),
                                 List(0x75A1, {List(0xA6, {UInt(0xEE, 1), Element(0xA5, {9, 9})})})}),
       BlockGroup(2, 66, frame, {Element(0xFB, {0xFF})}), SimpleBlock(1, 76, true, frame)});
  const ClusterResult r = ParseCluster(cluster);
  // The block of track 5 is consumed without an error and gives no buffer, whereas a block of the
  // undeclared track 9 fails the Cluster in RefusedBlocks.
  ASSERT_EQ(r.result, static_cast<int>(cluster.size()));
  ASSERT_EQ(r.buffers.at(1).size(), 4u);
  ASSERT_EQ(r.buffers.at(2).size(), 3u);
  const auto& audio = r.buffers.at(1);
  const auto& video = r.buffers.at(2);
  EXPECT_EQ(video[0]->timestamp(), MediaTime::Microseconds(999000));  // a negative block timecode
  EXPECT_EQ(video[0]->duration(), MediaTime::Microseconds(34000));
  EXPECT_EQ(video[1]->duration(), MediaTime::Microseconds(33000));
  EXPECT_FALSE(video[1]->is_key_frame());
  EXPECT_FALSE(video[2]->is_key_frame());  // a ReferenceBlock
  // The last block of each track gets the largest duration seen on it.
  EXPECT_EQ(video[2]->duration(), MediaTime::Microseconds(34000));
  // The flag is set on buffers whose duration is such a fallback. It is clear on audio[2], which
  // has a BlockDuration of its own.
  EXPECT_TRUE(video[2]->flag());
  EXPECT_EQ(audio[0]->duration(), MediaTime::Microseconds(23000));
  EXPECT_EQ(audio[2]->duration(), MediaTime::Microseconds(30000));  // its BlockDuration
  // The two payload bytes 0x01 0x00 are 256 in nanoseconds, which is less than a microsecond and
  // becomes 0.
  EXPECT_EQ(audio[2]->discard_padding().back, MediaTime::Microseconds(0));  // 256 ns
  ASSERT_TRUE(audio[2]->side_data());
  // The BlockAddID comes first as a 64-bit big-endian number, here 1, followed by the
  // BlockAdditional bytes 9, 9.
  EXPECT_EQ(audio[2]->side_data()->alpha_data, (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 9, 9}));
  EXPECT_EQ(audio[3]->duration(), MediaTime::Microseconds(30000));
  EXPECT_TRUE(audio[3]->flag());
  EXPECT_FALSE(audio[2]->flag());

  // Nothing seen on a track: 23 ms for audio, 63 ms for video.
  const ClusterResult single = ParseCluster(List(
      webm::kCluster, {UInt(0xE7, 0), SimpleBlock(1, 0, true, frame), SimpleBlock(2, 0, true, frame)}));
  EXPECT_EQ(single.buffers.at(1)[0]->duration(), MediaTime::Microseconds(23000));
  EXPECT_EQ(single.buffers.at(2)[0]->duration(), MediaTime::Microseconds(63000));
}

TEST(WebmClusterParserTest, OpusDurations) {
  mp4::testing::MessageLog log;
  WebmClusterParser parser(1000000, 1, std::nullopt, 2, std::nullopt, {}, "", "",
                           AudioCodec::kOpus, &log);
  struct Case {
    Bytes packet;
    std::optional<int64_t> us;
  };
  // The first byte holds the configuration in its upper five bits and the frame count code in its
  // lower two. Configuration 19 has 20 ms frames, and code 3 reads the count from the next byte,
  // so a count of 3 gives 60 ms. Codes 1 and 2 mean two frames: 2 x 10 ms for configuration 0 and
  // 2 x 2.5 ms for 16. 180 ms is returned although Opus limits a packet to 120 ms. A missing or
  // zero count and an empty packet give no duration.
  const Case cases[] = {
      {{19 << 3 | 3, 0x03}, 60000}, {{19 << 3 | 0}, 20000},   {{0 << 3 | 1}, 20000},
      {{16 << 3 | 2}, 5000},        {{3 << 3 | 3, 0x03}, 180000}, {{19 << 3 | 3}, std::nullopt},
      {{19 << 3 | 3, 0x00}, std::nullopt}, {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.packet));
    const auto d = parser.ReadOpusDuration(c.packet.data(), static_cast<int>(c.packet.size()));
    if (c.us) {
      EXPECT_EQ(d, MediaTime::Microseconds(*c.us));
    } else {
      EXPECT_EQ(d, std::nullopt);
    }
  }
  // An Opus block takes its encoded duration, and a BlockDuration far from it is reported.
  log.messages.clear();
  // The packet encodes three 20 ms frames, 60 ms, against a stated 20 ms. The log is emptied first
  // because exactly one message is expected and the packets above share the same log.
  const Bytes cluster = List(webm::kCluster, {UInt(0xE7, 0), BlockGroup(1, 0, {19 << 3 | 3, 3},
                                                                         {UInt(0x9B, 20)})});
  ClusterResult r = ParseCluster(cluster, AudioCodec::kOpus, &log);
  ASSERT_EQ(r.buffers.at(1).size(), 1u);
  EXPECT_EQ(r.buffers.at(1)[0]->duration(), MediaTime::Microseconds(60000));
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_NE(log.messages[0].find("BlockDuration (20ms)"), std::string::npos);
}

// A whole stream: EBML header, Segment, Info, Tracks, Clusters.
Bytes Stream(const Bytes& tracks, std::initializer_list<Bytes> clusters, bool unknown = true,
             bool dated = false, bool with_duration = true) {
  // The known-size Segment header states 8 bytes, fewer than Info and Tracks take.
  // LiveStreamAndHalfCues still expects the stream info from such a stream, so what counts there
  // is whether the size is known. Optional parts that are switched off become empty Bytes and
  // leave no trace in the stream.
  Bytes out = Concat({List(webm::kEbmlHeader, {UInt(0x4286, 1), UInt(0x42F7, 1), UInt(0x42F2, 4),
                                                UInt(0x42F3, 8), String(0x4282, "webm"),
                                                UInt(0x4287, 4), UInt(0x4285, 2)}),
                      unknown ? UnknownSizeHeader(webm::kSegment) : Bytes{0x18, 0x53, 0x80, 0x67, 0x88},
                      List(webm::kInfo, {UInt(0x2AD7B1, 1000000),
                                         with_duration ? Float(0x4489, 1000) : Bytes(),
                                         dated ? Element(0x4461, Bytes(8, 0)) : Bytes()}),
                      tracks});
  for (const Bytes& c : clusters) out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes Tracks(const std::string& audio_key = "") {
  // Stays empty for a clear track, and then adds nothing to the audio TrackEntry. With a key id it
  // holds one encryption entry without an order, which takes the default.
  Bytes encodings;
  if (!audio_key.empty()) {
    encodings = List(0x6D80, {List(0x6240, {UInt(0x5033, 1),
                                            List(0x5035, {UInt(0x47E1, 5), String(0x47E2, audio_key)})})});
  }
  return List(webm::kTracks,
              {List(0xAE, {UInt(0x83, 2), UInt(0xD7, 1), String(0x86, "A_VORBIS"),
                           List(0xE1, {Float(0xB5, 44100), UInt(0x9F, 2)}), encodings}),
               List(0xAE, {UInt(0x83, 1), UInt(0xD7, 2), String(0x86, "V_VP8"),
                           List(0xE0, {UInt(0xB0, 64), UInt(0xBA, 48)})})});
}

TEST(WebmStreamParserTest, HeadersSegmentsAndFailures) {
  const Bytes frame(10, 1);
  const Bytes cluster = List(webm::kCluster, {UInt(0xE7, 0), SimpleBlock(1, 0, true, frame),
                                              SimpleBlock(2, 0, true, frame)});
  const Bytes cues = List(webm::kCues, {Element(0xBB, Bytes(40, 0))});
  // The Cues between the Clusters have to be skipped without ending the stream or producing
  // buffers.
  const Bytes stream = Stream(Tracks(), {cluster, cues, cluster});
  // Whole, byte by byte and in sevens: headers and blocks get split at different places, and the
  // callbacks have to come out the same.
  for (size_t piece : {stream.size(), size_t{1}, size_t{7}}) {
    SCOPED_TRACE(piece);
    RecordingConsumer consumer;
    WebmStreamParser parser;
    parser.Init(BindConsumer(&consumer), nullptr);
    ASSERT_TRUE(media::testing::AppendInPieces(&parser, stream, [&] { return piece; }));
    EXPECT_EQ(consumer.inits, 1);
    EXPECT_EQ(consumer.configs, 1);
    EXPECT_EQ(consumer.info->liveness, StreamLiveness::kRecorded);
    // The Info duration 1000 counts timecode units of 1 ms, so it is one second.
    EXPECT_EQ(consumer.info->duration, MediaTime::Microseconds(1000000));
    EXPECT_EQ(consumer.info->detected_audio_track_count, 1);
    // Each Cluster opens and closes one media segment, while the headers are reported once for the
    // whole stream.
    EXPECT_EQ(consumer.segments, 2);
    EXPECT_EQ(consumer.segment_ends, 2);
    EXPECT_EQ(consumer.buffers[1].size(), 2u);
    EXPECT_EQ(consumer.buffers[2].size(), 2u);
  }
  {
    // A limit below the appended size.
    RecordingConsumer consumer;
    WebmStreamParser parser;
    parser.Init(BindConsumer(&consumer), nullptr);
    // The whole stream is appended at once, but a call looks at no more than about 50 bytes of it.
    // Callers have to repeat Parse while it reports more data, or the rest stays in the buffer.
    ASSERT_TRUE(parser.AppendToParseBuffer(stream.data(), stream.size()));
    EXPECT_EQ(parser.Parse(50), ParseStatus::kSuccessHasMoreData);
    ParseStatus status;
    // The loop also ends on a failure, which the check after it tells apart from success.
    while ((status = parser.Parse(50)) == ParseStatus::kSuccessHasMoreData) {}
    EXPECT_EQ(status, ParseStatus::kSuccess);
    EXPECT_EQ(consumer.buffers[1].size(), 2u);
  }
  struct Case {
    const char* name;
    Bytes stream;
  };
  // Void is accepted inside Info, as the list parser tests show, but not between Info and Tracks,
  // where the parser expects Tracks at once. In the first row a Cluster arrives before there are
  // tracks to assign its blocks to.
  const Case failing[] = {
      {"cluster before tracks",
       Concat({List(webm::kEbmlHeader, {}), UnknownSizeHeader(webm::kSegment), cluster})},
      {"void between info and tracks",
       Concat({UnknownSizeHeader(webm::kSegment), List(webm::kInfo, {UInt(0x2AD7B1, 1000000)}),
               Element(webm::kVoid, {0}), Tracks()})},
      {"unexpected top-level element", Concat({UnknownSizeHeader(webm::kSegment), UInt(0xD7, 1)})},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    mp4::testing::MessageLog log;
    RecordingConsumer consumer;
    WebmStreamParser parser;
    parser.Init(BindConsumer(&consumer), &log);
    ASSERT_TRUE(parser.AppendToParseBuffer(c.stream.data(), c.stream.size()));
    EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kFailed);
    // A failure is permanent: appending still succeeds, but the next Parse fails again.
    EXPECT_TRUE(parser.AppendToParseBuffer(c.stream.data(), c.stream.size()));
    EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kFailed);
  }
}

TEST(WebmStreamParserTest, LiveStreamAndHalfCues) {
  // No Clusters here, so the Cues directly follow Tracks.
  const Bytes stream = Stream(Tracks(), {}, true, true);
  const Bytes cues = List(webm::kCues, {Element(0xBB, Bytes(40, 0))});
  const Bytes all = Concat({stream, cues});
  RecordingConsumer consumer;
  WebmStreamParser parser;
  parser.Init(BindConsumer(&consumer), nullptr);
  // Cuts the Cues in the middle of the element. The first Parse has to wait for the remainder and
  // report success rather than an error.
  const size_t half = stream.size() + cues.size() / 2;
  ASSERT_TRUE(parser.AppendToParseBuffer(all.data(), half));
  EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kSuccess);
  ASSERT_TRUE(parser.AppendToParseBuffer(all.data() + half, all.size() - half));
  EXPECT_EQ(parser.Parse(1 << 20), ParseStatus::kSuccess);
  EXPECT_EQ(consumer.info->liveness, StreamLiveness::kRecorded);  // it has a duration
  // The eight zero bytes of the date stand for the Matroska epoch, which is 978307200 seconds
  // after the Unix epoch, given here in microseconds.
  EXPECT_EQ(consumer.info->timeline_offset, 978307200000000);

  // Without a duration: live with a date and an unknown Segment size, else unknown.
  struct Case {
    bool unknown_size, dated;
    StreamLiveness liveness;
  };
  // Both signs are needed for live: dropping either the date or the unknown Segment size gives
  // kUnknown.
  for (const Case& c : {Case{true, true, StreamLiveness::kLive}, Case{true, false, StreamLiveness::kUnknown},
                        Case{false, true, StreamLiveness::kUnknown}}) {
    RecordingConsumer live;
    WebmStreamParser live_parser;
    live_parser.Init(BindConsumer(&live), nullptr);
    const Bytes bytes = Stream(Tracks(), {}, c.unknown_size, c.dated, false);
    // The piece size is far larger than the stream, so it goes in as a single piece.
    ASSERT_TRUE(media::testing::AppendInPieces(&live_parser, bytes, [] { return size_t{1 << 20}; }));
    ASSERT_TRUE(live.info);
    EXPECT_EQ(live.info->liveness, c.liveness);
    EXPECT_TRUE(live.info->duration.is_infinite());
  }
}

// mkvinfo (mkvtoolnix) reads the writer's file back, so the writer is checked from outside.
void ExpectMkvinfoAccepts(const Bytes& stream) {
  // A nonzero status means the tool was not found. The check is then skipped with a log line, so
  // the test still passes on machines without it.
  if (std::system("command -v mkvinfo > /dev/null 2>&1") != 0) {
    GTEST_LOG_(INFO) << "mkvinfo is not installed; the file is not checked from outside";
    return;
  }
  // Removes the directory and the file in it when the function returns, also on an early return
  // from a failed ASSERT.
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = (dir.GetPath() / "encrypted.webm").value();
  ASSERT_TRUE(base::WriteFile(base::FilePath(path), std::string(stream.begin(), stream.end())));
  // The echo adds the exit status to the captured text, which lets the output and the status be
  // checked from one string.
  const std::string out = media::testing::Capture("mkvinfo -v '" + path + "' 2>&1; echo rc=$?");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_NE(out.find("Content encryption"), std::string::npos) << out;
  EXPECT_NE(out.find("Simple block: key, track number 1"), std::string::npos) << out;
}

TEST(WebmStreamParserTest, EncryptedBlocks) {
  const std::string key_id = "0123456789abcdef";
  const Bytes iv = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes frame(16, 0xAB);
  struct Case {
    const char* name;
    Bytes payload;
    bool record;
    std::vector<SubsampleEntry> subsamples;
    size_t frame_size;
  };
  // The parser has to strip the encryption header, so the buffer is 16 bytes in each row although
  // the payloads are 17, 25 and 34 bytes long. In the last row offsets 4 and 10 divide the 16
  // bytes into 4 clear, 6 encrypted and 6 clear.
  const Case cases[] = {
      {"clear block", Concat({{0x00}, frame}), false, {}, 16},
      {"whole block", Concat({{0x01}, iv, frame}), true, {}, 16},
      {"partitioned", Concat({{0x03}, iv, {2, 0, 0, 0, 4, 0, 0, 0, 10}, frame}), true,
       {{4, 6}, {6, 0}}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cluster = List(webm::kCluster, {UInt(0xE7, 0), SimpleBlock(1, 0, true, c.payload)});
    const Bytes stream = Stream(Tracks(key_id), {cluster});
    RecordingConsumer consumer;
    WebmStreamParser parser;
    parser.Init(BindConsumer(&consumer), nullptr);
    ASSERT_TRUE(media::testing::AppendInPieces(&parser, stream, [] { return size_t{1 << 20}; }));
    ASSERT_EQ(consumer.init_data.size(), 1u);
    // The init data reported for the track is the bare key id from its ContentEncodings, with no
    // box or header around it.
    EXPECT_EQ(std::string(consumer.init_data[0].begin(), consumer.init_data[0].end()), key_id);
    // The scheme belongs to the track and is set even when its block is clear. Whether a given
    // buffer is encrypted shows in its decrypt config, which is null for the clear row.
    EXPECT_EQ(consumer.tracks->GetAudioConfig(1).encryption_scheme(), EncryptionScheme::kCenc);
    ASSERT_EQ(consumer.buffers[1].size(), 1u);
    const ParsedMediaBuffer& buffer = *consumer.buffers[1][0];
    EXPECT_EQ(buffer.size(), c.frame_size);
    if (!c.record) {
      EXPECT_EQ(buffer.decrypt_config(), nullptr);
      continue;
    }
    ASSERT_NE(buffer.decrypt_config(), nullptr);
    ExpectMkvinfoAccepts(stream);
    EXPECT_EQ(buffer.decrypt_config()->key_id, key_id);
    EXPECT_EQ(buffer.decrypt_config()->iv, std::string("\1\2\3\4\5\6\7\10", 8) + std::string(8, '\0'));
    EXPECT_EQ(buffer.decrypt_config()->subsamples, c.subsamples);
  }
}

// ffmpeg's files, appended whole and in random pieces, give ffprobe's packets and streams.
void ExpectParsedLikeProbe(const std::string& path) {
  SCOPED_TRACE(path);
  // ffprobe reads the same file independently, and its records are the expected values for
  // everything below.
  const auto streams = media::testing::ProbeRecords(
      "-show_entries stream=index,codec_name,width,height,sample_rate,channels '" + path + "'");
  const auto packets = media::testing::ProbeRecords(
      "-show_entries packet=stream_index,pts,duration,flags,size,data_hash -show_data_hash crc32 '" + path +
      "'");
  // With no packets the loops below would compare nothing and pass, for example when the file
  // could not be made or read.
  ASSERT_FALSE(packets.empty());
  const Bytes file = media::testing::ReadFile(path);
  // The first way appends the whole file, the second random pieces. Both are held to the same
  // expectations.
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    RecordingConsumer consumer;
    mp4::testing::MessageLog log;
    WebmStreamParser parser;
    parser.Init(BindConsumer(&consumer), &log);
    media::testing::RandomPieces random(5 + way, 6000);
    ASSERT_TRUE(media::testing::AppendInPieces(&parser, file, [&]() -> size_t {
      return way == 0 ? file.size() : random();
    })) << ::testing::PrintToString(log.messages);
    ASSERT_TRUE(consumer.tracks);
    std::map<int32_t, std::string> codec_of;
    for (const auto& stream : streams) {
      // ffprobe counts streams from 0, while the track numbers in these files start at 1.
      const int32_t track = std::stoi(stream.at("index")) + 1;
      const std::string codec = stream.at("codec_name");
      codec_of[track] = codec;
      // An audio stream may lack a width or show it empty or as N/A. The codec names are tested as
      // well, so the two audio codecs cannot reach the video branch.
      if (stream.count("width") && !stream.at("width").empty() && stream.at("width") != "N/A" &&
          codec != "opus" && codec != "vorbis") {
        const VideoStreamConfig& config = consumer.tracks->GetVideoConfig(track);
        EXPECT_EQ(config.coded_size().width, std::stoi(stream.at("width")));
        EXPECT_EQ(config.coded_size().height, std::stoi(stream.at("height")));
        // A video codec other than vp8 and vp9 is taken to be AV1, so a file with yet another
        // codec fails here. The audio branch treats anything but opus as Vorbis in the same way.
        EXPECT_EQ(config.codec(), codec == "vp8"   ? VideoCodec::kVp8
                                  : codec == "vp9" ? VideoCodec::kVp9
                                                   : VideoCodec::kAv1);
      } else {
        const AudioStreamConfig& config = consumer.tracks->GetAudioConfig(track);
        EXPECT_EQ(config.codec(), codec == "opus" ? AudioCodec::kOpus : AudioCodec::kVorbis);
        EXPECT_EQ(config.channels(), std::stoi(stream.at("channels")));
        if (codec == "vorbis") { EXPECT_EQ(config.sample_rate(), std::stoi(stream.at("sample_rate"))); }
      }
    }
    std::map<int32_t, size_t> next;
    // The duration a video block states itself or through its track's DefaultDuration, which
    // ffprobe gives in milliseconds (truncated, as the parser truncates it); none otherwise.
    std::map<int32_t, std::vector<std::optional<int64_t>>> stated;
    for (const auto& packet : packets) {
      const int32_t track = std::stoi(packet.at("stream_index")) + 1;
      // ffprobe lists the packets of all streams interleaved, so each track keeps its own position
      // in its buffer list.
      const size_t i = next[track]++;
      ASSERT_LT(i, consumer.buffers[track].size()) << track;
      const std::string duration = packet.count("duration") ? packet.at("duration") : "";
      const bool video = codec_of[track] != "opus" && codec_of[track] != "vorbis";
      // Kept for video alone and in microseconds. Audio and missing, N/A or zero durations are
      // stored as empty, which keeps the list aligned with the track's buffers.
      stated[track].push_back(video && !duration.empty() && duration != "N/A" && std::stoll(duration) > 0
                                  ? std::optional<int64_t>(std::stoll(duration) * 1000)
                                  : std::nullopt);
      const ParsedMediaBuffer& buffer = *consumer.buffers[track][i];
      // ffprobe moves Opus packets back by the codec delay, which the parser leaves to the decoder.
      int64_t delay_ms = 0;
      if (codec_of[track] == "opus") {
        const AudioStreamConfig& config = consumer.tracks->GetAudioConfig(track);
        // The codec delay is in samples and is rounded to the nearest millisecond: 312 samples at
        // 48000 Hz are 6.5 ms and give 7.
        delay_ms = std::llround(config.codec_delay() * 1000.0 / config.sample_rate());
      }
      // The pts is taken as milliseconds, which holds for files with a timecode scale of 1 ms.
      EXPECT_EQ(buffer.timestamp(),
                MediaTime::Microseconds((std::stoll(packet.at("pts")) + delay_ms) * 1000));
      EXPECT_EQ(buffer.is_key_frame(), packet.at("flags")[0] == 'K');
      ASSERT_EQ(buffer.size(), std::stoul(packet.at("size")));
      EXPECT_EQ(media::testing::Crc32Text(buffer.data(), buffer.size()), packet.at("data_hash"));
    }
    for (auto& [track, list] : consumer.buffers) {
      // The earlier bound check catches missing buffers; this one catches surplus ones. A track
      // ffprobe did not list has a count of 0 here and fails too.
      EXPECT_EQ(list.size(), next[track]);
      if (codec_of[track] == "opus") continue;  // Opus blocks take their encoded durations
      for (size_t i = 0; i < list.size(); ++i) {
        // A stated duration comes first; otherwise every block but a cluster's last lasts until
        // the next block of its track.
        if (i < stated[track].size() && stated[track][i]) {
          EXPECT_EQ(list[i]->duration(), MediaTime::Microseconds(*stated[track][i])) << i;
          continue;
        }
        // The last buffer has no successor to measure against. A flagged one carries an estimate,
        // because its successor lies in another Cluster and was not known when its duration was
        // set.
        if (i + 1 == list.size() || list[i]->flag()) continue;
        EXPECT_EQ(list[i]->duration(), list[i + 1]->timestamp() - list[i]->timestamp()) << i;
      }
    }
  }
}

class WebmFfmpegTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no files are written without a
  // directory.
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = (dir_.GetPath() / name).value();
    // With -nostdin ffmpeg does not read the terminal or the test's input, and -v error keeps its
    // output to real problems. The path is in single quotes, so it must not contain one itself.
    const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    // A failed command does not stop the test. The path is returned anyway, and
    // ExpectParsedLikeProbe then fails on the missing packets.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  base::ScopedTempDir dir_;
};

// The trailing space is needed, because these pieces are joined directly to the options that
// follow. At 25 frames a second this makes 30 frames.
constexpr char kVideo[] = "-f lavfi -i testsrc=size=96x64:rate=25:duration=1.2 ";
constexpr char kAudio[] = "-f lavfi -i sine=frequency=440:duration=1.2:sample_rate=48000 ";

TEST_F(WebmFfmpegTest, Vp9OpusAndLive) {
  // Clusters of at most 300 ms cut the 1.2 seconds into several, so blocks at Cluster ends are
  // covered, and -g 10 places more than one key frame among the 30 frames.
  const std::string args = std::string(kVideo) + kAudio +
                           "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10 -c:a libopus "
                           "-cluster_time_limit 300 ";
  ExpectParsedLikeProbe(Make("vp9_opus.webm", args));
  // The same input and codecs in the muxer's live mode, so a difference in the outcome comes from
  // the container layout.
  ExpectParsedLikeProbe(Make("live.webm", args + "-live 1"));
}

TEST_F(WebmFfmpegTest, Vp8Vorbis51) {
  // -ac 6 turns the generated tone into six channels, which the channel count comparison then
  // checks for Vorbis.
  ExpectParsedLikeProbe(Make("vp8_vorbis.webm", std::string(kVideo) + kAudio +
                                                    "-c:v libvpx -deadline realtime -cpu-used 8 "
                                                    "-ac 6 -c:a libvorbis"));
}

// At 24 frames a second the track's DefaultDuration (41 ms, truncated) comes before the distance
// to the next block (41 or 42 ms at a 1 ms timecode scale).
TEST_F(WebmFfmpegTest, Vp8AtTwentyFourFramesTakesTheDefaultDuration) {
  ExpectParsedLikeProbe(Make("vp8_24.webm", "-f lavfi -i testsrc=size=96x64:rate=24:duration=1 "
                                            "-c:v libvpx -deadline realtime -cpu-used 8"));
}

TEST_F(WebmFfmpegTest, Av1OddSize) {
  // The odd size would expose a coded size rounded up to an even number or a block boundary. The
  // audio source is twice as long as the video, and -shortest ends the file with the shorter one.
  ExpectParsedLikeProbe(Make("av1.webm", "-f lavfi -i testsrc=size=97x61:rate=25:duration=0.6 " +
                                             std::string(kAudio) +
                                             "-c:v libaom-av1 -cpu-used 8 -usage realtime "
                                             "-c:a libopus -shortest"));
}

TEST(WebmCorpusTest, EveryFileAgreesWithProbe) {
  // These files go through the same checks as the generated ones and so have to meet the same
  // assumptions: track numbers one above ffprobe's index, millisecond timecodes and one of the
  // five codecs.
  EXPECT_EVERY_CORPUS_FILE("BRONTILE_WEBM_CORPUS", ExpectParsedLikeProbe);
}

}  // namespace
}  // namespace media
