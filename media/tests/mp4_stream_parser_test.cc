/*
 * Feeds hand-built MP4 byte streams to Mp4StreamParser and checks what reaches the consumer
 * callbacks and the log. The small builders nest boxes from the inside out: a sample entry goes
 * into a track, the tracks go into a moov, and a Fragment supplies a moof with its mdat.
 * MovieBoxCases sends movie boxes alone through ParseAll, while SampleCases sets up its own parser
 * per block and appends a fragment after the moov. In both, the consumer and log are bound by
 * address before any bytes are appended, so they have to outlive the parser.
 */
#include "media/parsers/mp4/mp4_stream_parser.h"

#include <gtest/gtest.h>

#include "media/tests/mp4_test_util.h"

namespace media::mp4 {
namespace {

using testing::Box;
using testing::ByteWriter;
using testing::Bytes;
using testing::FullBox;
using testing::MessageLog;

// Counts the config and init callbacks and keeps what the latest of each delivered. Media buffers
// are accepted and ignored, so tests that look at samples derive from it and override
// OnNewBuffers.
class Consumer : public StreamParserConsumer {
 public:
  bool OnConfig(std::unique_ptr<MediaTrackList> list) override {
    ++configs;
    // Replaces the list of an earlier config, so after two movie boxes only the second list is
    // left.
    tracks = std::move(list);
    return true;
  }
  bool OnNewBuffers(const BufferQueueMap& buffers) override { return true; }
  void OnNewSegment() override {}
  void OnEndOfSegment() override {}
  void OnInit(const ParsedStreamInfo& parsed) override {
    ++inits;
    info = parsed;
  }
  int configs = 0, inits = 0;
  std::unique_ptr<MediaTrackList> tracks;
  // Holds a zero duration until OnInit runs.
  ParsedStreamInfo info{MediaTime::Zero()};
};

// The descriptor lengths are fixed numbers that count nested content. The decoder config's 17 is
// 13 bytes of its own fields plus the 4-byte AudioSpecificConfig descriptor; the outer 25 is 3
// bytes of ES fields, 19 for the whole decoder config and 3 for the last descriptor. Adding or
// removing a byte means correcting each length that encloses it.
Bytes Esds(uint8_t object_type) {
  // ES descriptor, decoder config (object type, stream type 5), AudioSpecificConfig LC 44.1 kHz
  // stereo.
  return FullBox("esds", 0, 0,
                 {ByteWriter().U8(3).U8(25).U16(1).U8(0)
                      .U8(4).U8(17).U8(object_type).U8(0x15).U24(0).U32(0).U32(0)
                      .U8(5).U8(2).U8(0x12).U8(0x10)
                      .U8(6).U8(1).U8(2)});
}

// Builds an audio sample entry whose esds comes first and whose optional sinf follows it. An
// encrypted entry passes "enca" as the format, and the sinf then names the original one. An empty
// sinf adds no bytes.
Bytes AudioEntry(uint16_t sample_size, uint8_t object_type = 0x40, const char* format = "mp4a",
                 const Bytes& sinf = {}) {
  ByteWriter entry;
  // The sample rate is 16.16 fixed point, hence the shift; 44100 << 16 still fits in 32 unsigned
  // bits.
  entry.Zeros(6).U16(1).U16(0).Zeros(6).U16(2).U16(sample_size).Zeros(4).U32(44100u << 16);
  Bytes body = entry;
  const Bytes esds = Esds(object_type);
  body.insert(body.end(), esds.begin(), esds.end());
  body.insert(body.end(), sinf.begin(), sinf.end());
  return ByteWriter().U32(static_cast<uint32_t>(body.size() + 8)).Str(format).Raw(body);
}

// Wraps one sample entry in the boxes of a track with a 44100 Hz timescale. The stsd count and the
// number of copies of the entry both come from `entries`.
Bytes Track(uint32_t id, const char* handler, const Bytes& entry, uint32_t entries = 1) {
  ByteWriter stsd;
  stsd.U32(entries);
  for (uint32_t i = 0; i < entries; ++i) stsd.Raw(entry);
  return Box("trak",
             {FullBox("tkhd", 0, 3, {ByteWriter().Zeros(8).U32(id).Zeros(72)}),
              Box("mdia", {FullBox("mdhd", 0, 0, {ByteWriter().Zeros(8).U32(44100).U32(0)
                                                      .U16(0x55C4).U16(0)}),
                           FullBox("hdlr", 0, 0, {ByteWriter().U32(0).Str(handler).Zeros(12)
                                                      .U8(0)}),
                           Box("minf", {Box("stbl", {FullBox("stsd", 0, 0, {stsd})})})})});
}

// The description index counts from 1, so the default selects the first stsd entry. The default
// sample duration, size and flags are all zero.
Bytes Trex(uint32_t id, uint32_t description = 1) {
  return FullBox("trex", 0, 0, {ByteWriter().U32(id).U32(description).U32(0).U32(0).U32(0)});
}

// Version 1 has 64-bit times and duration, version 0 has 32-bit ones, and a version-0 duration is
// cut to its low 32 bits. With the timescale at 1000, durations are in milliseconds: 2500 means
// 2.5 seconds.
Bytes Mvhd(uint8_t version, uint64_t duration) {
  ByteWriter w;
  if (version == 1) {
    w.U64(0).U64(0).U32(1000).U64(duration);
  } else {
    w.U32(0).U32(0).U32(1000).U32(static_cast<uint32_t>(duration));
  }
  w.Zeros(80);
  return FullBox("mvhd", version, 0, {w});
}

// Filled through a pointer, because the parser's callbacks hold the address of the consumer inside
// it. The status has no value until ParseAll has made a pass.
struct Result {
  ParseStatus status;
  Consumer consumer;
  MessageLog log;
};

// Appends and parses the same bytes `times` times on one parser, so state carries over between
// passes. Only the status of the last pass is kept, while the consumer's counts and the log add up
// over all of them.
void ParseAll(const Bytes& bytes, Result* result, int times = 1) {
  Mp4StreamParser parser({0x40, 0x6B}, false, false);
  parser.Init(BindConsumer(&result->consumer), &result->log);
  for (int i = 0; i < times; ++i) {
    parser.AppendToParseBuffer(bytes.data(), bytes.size());
    result->status = parser.Parse(static_cast<int>(bytes.size()));
  }
}

TEST(Mp4StreamParserTest, MovieBoxCases) {
  const Bytes audio1 = Track(1, "soun", AudioEntry(16));
  struct Case {
    const char* name;
    Bytes moov;
    bool ok;
    // Expected OnConfig calls, checked apart from `ok` because a parse can announce its tracks and
    // still fail.
    int configs;
  };
  const Case cases[] = {
      {"text track without trex",
       Box("moov", {Mvhd(0, 0), audio1, Track(2, "text", Bytes()), Box("mvex", {Trex(1)})}),
       false, 0},
      {"index past the list takes entry 0",
       Box("moov", {Mvhd(0, 0), audio1, Box("mvex", {Trex(1, 5)})}), true, 1},
      {"repeated audio id",
       Box("moov", {Mvhd(0, 0), audio1, audio1, Box("mvex", {Trex(1)})}), false, 0},
      {"MP3 object type", Box("moov", {Mvhd(0, 0), Track(1, "soun", AudioEntry(16, 0x6B)),
                                       Box("mvex", {Trex(1)})}),
       false, 0},
      {"12-bit samples",
       Box("moov", {Mvhd(0, 0), Track(1, "soun", AudioEntry(12)), Box("mvex", {Trex(1)})}),
       false, 0},
      {"fragment duration overflow",
       Box("moov", {Mvhd(1, 0), audio1,
                    Box("mvex", {FullBox("mehd", 1, 0, {ByteWriter().U64(~0ull)}), Trex(1)})}),
       false, 1},
  };
  for (const Case& c : cases) {
    // A fresh result for each case keeps the callback counts from adding up across cases.
    Result result;
    ParseAll(c.moov, &result);
    EXPECT_EQ(result.status != ParseStatus::kFailed, c.ok) << c.name;
    EXPECT_EQ(result.consumer.configs, c.configs) << c.name;
  }

  // Two audio tracks: the first is "main", the second has no kind.
  Result two;
  ParseAll(Box("moov", {Mvhd(0, 0), audio1, Track(2, "soun", AudioEntry(16)),
                        Box("mvex", {Trex(1), Trex(2)})}),
           &two);
  // These have to be ASSERTs: without a config callback `tracks` stays null, and the lines below
  // dereference it.
  ASSERT_NE(two.status, ParseStatus::kFailed);
  ASSERT_EQ(two.consumer.tracks->tracks().size(), 2u);
  EXPECT_EQ(two.consumer.tracks->tracks()[0]->kind, "main");
  EXPECT_EQ(two.consumer.tracks->tracks()[1]->kind, "");
  EXPECT_EQ(two.consumer.info.detected_audio_track_count, 2);

  // All ones in a version-0 header: live, of infinite duration. A second movie box announces
  // its tracks again but does not run the init callback again.
  Result live;
  ParseAll(Box("moov", {Mvhd(0, 0xFFFFFFFF), audio1, Box("mvex", {Trex(1)})}), &live, 2);
  ASSERT_NE(live.status, ParseStatus::kFailed);
  EXPECT_EQ(live.consumer.info.liveness, StreamLiveness::kLive);
  EXPECT_EQ(live.consumer.info.duration, MediaTime::Infinite());
  EXPECT_EQ(live.consumer.configs, 2);
  EXPECT_EQ(live.consumer.inits, 1);

  Result recorded;
  ParseAll(Box("moov", {Mvhd(0, 2500), audio1, Box("mvex", {Trex(1)})}), &recorded);
  EXPECT_EQ(recorded.consumer.info.liveness, StreamLiveness::kRecorded);
  EXPECT_EQ(recorded.consumer.info.duration, MediaTime::Milliseconds(2500));
}

// A fragment of track 1 with samples of `sizes` (their bytes in the mdat after `between`).
Bytes Fragment(const std::vector<uint32_t>& sizes, const Bytes& between = {},
               const Bytes& sample = {}, const Bytes& traf_extra = {}) {
  // The trun offset counts from the start of the moof, which must therefore know its own size. The
  // field is 4 bytes whatever its value, so a first build with 0 gives the final size and a second
  // one writes the real offset.
  const auto build = [&](uint32_t data_offset) {
    ByteWriter trun;
    trun.U32(static_cast<uint32_t>(sizes.size())).U32(data_offset);
    for (uint32_t size : sizes) trun.U32(1024).U32(size);
    return Box("moof", {FullBox("mfhd", 0, 0, {ByteWriter().U32(1)}),
                        Box("traf", {FullBox("tfhd", 0, 0x20000, {ByteWriter().U32(1)}),
                                     FullBox("tfdt", 1, 0, {ByteWriter().U64(0)}),
                                     FullBox("trun", 0, 0x301, {trun}), traf_extra})});
  };
  const size_t moof_size = build(0).size();
  // The 8 is the mdat header. For sizes {10, 20} and a 12-byte box between, the moof is 104 bytes,
  // so the offset is 104 + 12 + 8 = 124.
  const Bytes moof = build(static_cast<uint32_t>(moof_size + between.size() + 8));
  uint32_t total = 0;
  for (uint32_t size : sizes) total += size;
  ByteWriter out;
  out.Raw(moof).Raw(between).U32(total + 8).Str("mdat");
  if (sample.empty()) {
    for (uint32_t i = 0; i < total; ++i) out.U8(i & 0xFF);
  } else {
    for (size_t i = 0; i < sizes.size(); ++i) out.Raw(sample);
  }
  return out;
}

TEST(Mp4StreamParserTest, SampleCases) {
  const Bytes moov = Box("moov", {Mvhd(0, 0), Track(1, "soun", AudioEntry(16)),
                                  Box("mvex", {Trex(1)})});
  struct Recorder : Consumer {
    bool OnNewBuffers(const BufferQueueMap& buffers) override {
      // Queues are keyed by track, so the count covers the buffers of all tracks together.
      for (const auto& [id, queue] : buffers) count += queue.size();
      return true;
    }
    size_t count = 0;
  };

  // Zero-size samples give no buffer; the 20th message carries the notice, later ones are not
  // written.
  {
    Recorder consumer;
    MessageLog log;
    Mp4StreamParser parser({0x40}, false, false);
    parser.Init(BindConsumer(&consumer), &log);
    // (Bytes after the fragment: with none queued the parser waits before each sample.)
    const Bytes stream = testing::Concat({moov, Fragment(std::vector<uint32_t>(25, 0)),
                                          Box("free", {ByteWriter().U32(0)})});
    parser.AppendToParseBuffer(stream.data(), stream.size());
    ASSERT_NE(parser.Parse(static_cast<int>(stream.size())), ParseStatus::kFailed);
    EXPECT_EQ(consumer.count, 0u);
    std::vector<std::string> zero;
    for (const std::string& m : log.messages) {
      if (m.find("size 0") != std::string::npos) zero.push_back(m);
    }
    ASSERT_EQ(zero.size(), 20u);
    // The 19th message must still be plain, which pins the notice to the 20th exactly.
    EXPECT_EQ(zero[18].find("suppressed"), std::string::npos);
    EXPECT_NE(zero[19].find("suppressed"), std::string::npos);
  }
  // H.264 samples that the container marks as key frames but hold no IDR unit are delivered as
  // non-key frames, with at most ten messages.
  {
    MessageLog log;
    struct KeyRecorder : Consumer {
      bool OnNewBuffers(const BufferQueueMap& buffers) override {
        for (const auto& [id, queue] : buffers) {
          for (const auto& buffer : queue) keys.push_back(buffer->is_key_frame());
        }
        return true;
      }
      std::vector<bool> keys;
    } keys;
    Mp4StreamParser parser({0x40}, false, false);
    parser.Init(BindConsumer(&keys), &log);
    const Bytes video = Box("moov", {Mvhd(0, 0),
                                     Track(1, "vide", testing::VisualEntry("avc1", {testing::AvcC()})),
                                     Box("mvex", {Trex(1)})});
    // A 4-byte length of 3 and then the unit, 7 bytes in all, matching the sizes passed to
    // Fragment. The low five bits of 0x41 give unit type 1.
    const Bytes slice = {0, 0, 0, 3, 0x41, 0x9A, 0x01};  // a non-IDR slice
    const Bytes stream = testing::Concat(
        {video, Fragment(std::vector<uint32_t>(15, 7), {}, slice), Box("free", {})});
    parser.AppendToParseBuffer(stream.data(), stream.size());
    ASSERT_NE(parser.Parse(static_cast<int>(stream.size())), ParseStatus::kFailed)
        << ::testing::PrintToString(log.messages);
    EXPECT_EQ(keys.keys, std::vector<bool>(15, false));
    int mismatches = 0;
    for (const std::string& m : log.messages) mismatches += m.find("key-frame flag") != std::string::npos;
    EXPECT_EQ(mismatches, 10);
  }
  // Encrypted AAC: without subsamples the ADTS header becomes the one clear entry; with them the
  // first entry's clear bytes grow by the header.
  for (bool with_subsamples : {false, true}) {
    SCOPED_TRACE(with_subsamples);
    struct ConfigRecorder : Consumer {
      bool OnNewBuffers(const BufferQueueMap& buffers) override {
        for (const auto& [id, queue] : buffers) {
          for (const auto& buffer : queue)
            subsamples.push_back(buffer->decrypt_config() ? buffer->decrypt_config()->subsamples
                                                          : std::vector<SubsampleEntry>{});
        }
        return true;
      }
      std::vector<std::vector<SubsampleEntry>> subsamples;
    } consumer;
    MessageLog log;
    Mp4StreamParser parser({0x40}, false, false);
    parser.Init(BindConsumer(&consumer), &log);
    const Bytes encrypted =
        Box("moov", {Mvhd(0, 0),
                     Track(1, "soun", AudioEntry(16, 0x40, "enca", testing::Sinf("mp4a", "cenc"))),
                     Box("mvex", {Trex(1)})});
    ByteWriter senc;
    senc.U32(2);
    for (int i = 0; i < 2; ++i) {
      // An 8-byte IV per sample, the size Sinf declares by default; the two differ in the last
      // byte.
      senc.U64(0x0102030405060708ull + i);
      // One subsample of 4 clear and 36 encrypted bytes, which together cover the 40-byte sample.
      if (with_subsamples) senc.U16(1).U16(4).U32(36);
    }
    const Bytes stream = testing::Concat(
        {encrypted,
         Fragment({40, 40}, {}, {}, FullBox("senc", 0, with_subsamples ? 2 : 0, {senc})),
         Box("free", {})});
    parser.AppendToParseBuffer(stream.data(), stream.size());
    ASSERT_NE(parser.Parse(static_cast<int>(stream.size())), ParseStatus::kFailed)
        << ::testing::PrintToString(log.messages);
    // The ADTS header is 7 bytes: 4 + 7 = 11 clear bytes with subsamples, or 7 clear and the whole
    // 40 encrypted without.
    const std::vector<SubsampleEntry> expected =
        with_subsamples ? std::vector<SubsampleEntry>{{11, 36}} : std::vector<SubsampleEntry>{{7, 40}};
    EXPECT_EQ(consumer.subsamples, std::vector<std::vector<SubsampleEntry>>(2, expected));
  }
  // A box other than mdat met while passing over media data is skipped with a message.
  {
    Recorder consumer;
    MessageLog log;
    Mp4StreamParser parser({0x40}, false, false);
    parser.Init(BindConsumer(&consumer), &log);
    const Bytes stream =
        testing::Concat({moov, Fragment({10, 20}, Box("free", {ByteWriter().U32(0)}))});
    parser.AppendToParseBuffer(stream.data(), stream.size());
    ASSERT_NE(parser.Parse(static_cast<int>(stream.size())), ParseStatus::kFailed)
        << ::testing::PrintToString(log.messages);
    // Both samples must still arrive, since the data offset already allows for the box in between.
    EXPECT_EQ(consumer.count, 2u);
    bool skipped = false;
    for (const std::string& m : log.messages) skipped |= m == "Unexpected box type while parsing MDATs: free";
    EXPECT_TRUE(skipped);
  }
}

}  // namespace
}  // namespace media::mp4
