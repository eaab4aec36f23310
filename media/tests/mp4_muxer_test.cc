/*
 * Checks MP4 writing from single boxes up to whole files that ffmpeg reads back. The first tests
 * write a box into a BoxWriteStream, flush it and compare bytes at fixed offsets. The next ones
 * drive the fragment builder and the fragment list by hand, covering refused input and the
 * bookkeeping per track. The fixture at the end has ffmpeg encode real video and audio into a
 * scratch directory, cuts the results into frames and keeps them in its members. The last test
 * feeds those frames to the builder in timestamp order, writes the output to disk and compares
 * what ffprobe and ffmpeg see with the frames that went in.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "base/files/file_util.h"
#include "media/bitstream/annexb_to_avc.h"
#include "media/muxers/mp4_box_stream.h"
#include "media/muxers/mp4_fragment_builder.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media::mp4 {
namespace {

using media::testing::Capture;
using media::testing::FfmpegFrameMd5s;
using media::testing::ReadFile;

// Reads big-endian, the byte order of MP4 fields. The index is not checked, so callers assert the
// size of the buffer first or rely on a layout that reaches past at + 3.
uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
uint64_t ReadU64(const std::vector<uint8_t>& b, size_t at) {
  return (uint64_t{ReadU32(b, at)} << 32) | ReadU32(b, at + 4);
}

// The boxes lie back to back: free at 0, stco at 8, moov at 20 and its child trak at 28. The child
// is 8 header bytes plus the two of WriteU16, so 10, and its payload starts at 36. A size is only
// known once the box closes, so the outer 19 shows that closing the child leaves the parent's
// count intact.
TEST(BoxWriteStreamTest, SizesCoverHeadersFieldsAndChildren) {
  BoxWriteStream s;
  s.OpenBox(FourCcValue("free"));
  s.CloseBox();
  s.OpenFullBox(FourCcValue("stco"), 0x000102, 1);
  s.CloseBox();
  s.OpenBox(FourCcValue("moov"));
  s.OpenBox(FourCcValue("trak"));
  s.WriteU16(0xABCD);
  s.CloseBox();
  s.WriteU8(7);
  s.CloseBox();
  const std::vector<uint8_t> bytes = s.Flush();
  ASSERT_EQ(bytes.size(), 8u + 12u + 8u + 10u + 1u);
  EXPECT_EQ(ReadU32(bytes, 0), 8u);
  EXPECT_EQ(ReadU32(bytes, 4), FourCcValue("free"));
  EXPECT_EQ(ReadU32(bytes, 8), 12u);
  EXPECT_EQ(ReadU32(bytes, 16), 0x01000102u);  // version, then the 24-bit flags
  EXPECT_EQ(ReadU32(bytes, 20), 19u);           // outer: its header, the child and one byte
  EXPECT_EQ(ReadU32(bytes, 28), 10u);
  EXPECT_EQ(bytes[36], 0xAB);
}

TEST(BoxWriteStreamTest, FlushReturnsOnlyWhatWasWrittenAndStartsOver) {
  BoxWriteStream s;
  // 25 values of four bytes make the 100 bytes expected below. The flush must return that length
  // and not the size of a larger internal buffer.
  for (int i = 0; i < 25; ++i) s.WriteU32(static_cast<uint32_t>(i));
  EXPECT_EQ(s.Flush().size(), 100u);
  s.WriteU64(1);
  // Position 0 now means the start of the new content, because the flush reset the stream. The
  // patch overwrites the first four of the eight bytes and adds none, so the size stays 8.
  s.WriteU32At(0xDEADBEEF, 0);
  const std::vector<uint8_t> again = s.Flush();
  ASSERT_EQ(again.size(), 8u);
  EXPECT_EQ(ReadU32(again, 0), 0xDEADBEEFu);
}

// EXPECT_DEATH runs the statement in a child process and matches the text against its error
// output, so the message is part of what is tested.
TEST(BoxWriteStreamDeathTest, ClosingWithoutAnOpenBoxStops) {
  BoxWriteStream s;
  EXPECT_DEATH(s.CloseBox(), "no open box");
}

// The name field takes 32 bytes whatever the name is: one length byte, then 31 bytes of text and
// zero padding. A name of 31 characters loses its last one, giving length 30 and one zero at the
// end.
TEST(Mp4BoxLayoutTest, CompressorNameIsCutOrPadded) {
  struct Case {
    std::string name;
    uint8_t length;
  } cases[] = {{std::string(31, 'x'), 30}, {"", 0}, {kMp4CompressorName, 8}};
  for (const Case& c : cases) {
    VisualSampleEntryRecord entry;
    entry.width = 320;
    entry.height = 240;
    entry.compressor_name = c.name;
    entry.avc_config.version = 1;
    entry.avc_config.length_size = 4;
    BoxWriteStream s;
    ASSERT_TRUE(WriteVisualSampleEntryBox(entry, s));
    const std::vector<uint8_t> bytes = s.Flush();
    EXPECT_EQ(ReadU32(bytes, 4), FourCcValue("avc1"));
    // 320 is 0x0140, so its high byte is 1. The 16-bit width starts at offset 32 and the height
    // follows at 34.
    EXPECT_EQ(bytes[32], 320 >> 8);
    EXPECT_EQ(bytes[34], 0);
    EXPECT_EQ(bytes[35], 240);
    // The sum walks the fields before the name: box header, reserved bytes, data reference index,
    // a reserved block, width and height, the two resolutions, another reserved word and the frame
    // count. It comes to 50.
    const size_t name_at = 8 + 6 + 2 + 16 + 4 + 8 + 4 + 2;
    EXPECT_EQ(bytes[name_at], c.length) << c.name;
    const std::string written(bytes.begin() + name_at + 1, bytes.begin() + name_at + 32);
    // Builds the expected text the same way for the three cases: cut to 30 characters, then fill
    // with zeros to 31. The length byte is checked separately, which is why the slice above starts
    // one past name_at.
    std::string expected = c.name.substr(0, 30);
    expected.resize(31, '\0');
    EXPECT_EQ(written, expected);
    EXPECT_EQ(ReadU32(bytes, name_at + 32), 0x0018FFFFu);
    // The child box starts 36 bytes after the name, and its type follows its four size bytes.
    EXPECT_EQ(ReadU32(bytes, name_at + 36 + 4), FourCcValue("avcC"));
  }
}

// Width and height are stored in 16 bits, so 65535 is the largest value that fits and 65536 would
// wrap to 0. A refused entry must leave the stream at position 0, so no partial box is left in
// front of later ones.
TEST(Mp4BoxLayoutTest, SampleEntryRefusesSizesBeyondSixteenBits) {
  for (auto [w, h] : {std::pair{65536, 240}, std::pair{320, 70000}, std::pair{-1, 240}}) {
    VisualSampleEntryRecord entry;
    entry.width = w;
    entry.height = h;
    entry.avc_config.length_size = 4;
    BoxWriteStream s;
    EXPECT_FALSE(WriteVisualSampleEntryBox(entry, s));
    EXPECT_EQ(s.position(), 0u);
  }
}

// The duration is converted to ticks: 2.5 s at 48000 per second is 120000, and at 25000 it is
// 62500. Creation times are seconds added to a fixed offset, as the inputs 0 and 1 show. Values
// outside the range are clamped: infinite ones become all ones, and those too far below zero
// become 0.
TEST(Mp4BoxLayoutTest, MediaHeaderDurationIsInTheTrackTimescale) {
  struct Case {
    uint32_t timescale;
    MediaTime duration;
    double creation;
    uint64_t expected_duration;
    uint64_t expected_creation;
  } cases[] = {
      {48000, MediaTime::Milliseconds(2500), 0, 120000, 2082844800},
      {25000, MediaTime::Milliseconds(2500), 1, 62500, 2082844801},
      {1000, MediaTime::Infinite(), std::numeric_limits<double>::infinity(), ~uint64_t{0},
       ~uint64_t{0}},
      {1000, MediaTime::Microseconds(-5), -1e300, 0, 0},
  };
  for (const Case& c : cases) {
    Mp4MediaHeaderRecord record;
    record.timescale = c.timescale;
    record.duration = c.duration;
    record.creation_time = c.creation;
    record.modification_time = c.creation;
    BoxWriteStream s;
    WriteMediaHeaderBox(record, s);
    const std::vector<uint8_t> bytes = s.Flush();
    // With 64-bit times the box is 44 bytes: creation time at 12, modification time at 20,
    // timescale at 28, duration at 32 and language at 40.
    ASSERT_EQ(bytes.size(), 12u + 8 + 8 + 4 + 8 + 2 + 2);
    EXPECT_EQ(bytes[8], 1);  // version 1
    EXPECT_EQ(ReadU64(bytes, 12), c.expected_creation);
    EXPECT_EQ(ReadU32(bytes, 28), c.timescale);
    EXPECT_EQ(ReadU64(bytes, 32), c.expected_duration) << c.timescale;
    // "und": ((u-0x60)<<10)|((n-0x60)<<5)|(d-0x60)
    EXPECT_EQ((bytes[40] << 8) | bytes[41], (21 << 10) | (14 << 5) | 4);
  }
}

TEST(Mp4BoxLayoutTest, HandlerNameIsZeroTerminated) {
  BoxWriteStream s;
  WriteHandlerBox({FourCcValue("soun"), "SoundHandler"}, s);
  const std::vector<uint8_t> bytes = s.Flush();
  // The last term is the 12 letters of the name plus its terminating zero. The handler type sits
  // at 16, after the 12-byte full box header and one four-byte field.
  ASSERT_EQ(bytes.size(), 12u + 4 + 4 + 12 + 13);
  EXPECT_EQ(ReadU32(bytes, 16), FourCcValue("soun"));
  EXPECT_EQ(bytes.back(), 0);
}

// Two refusals for different reasons, a width that does not fit and a malformed description, are
// followed by a good frame on the same builder. The good frame gets track index 0, which would be
// taken if a refused one had left a track behind.
TEST(Mp4FragmentTest, UnwritableFirstVideoFrameIsRefusedWithNothingKept) {
  Mp4TrackRegistry registry;
  Mp4FragmentBuilder builder(registry, Mp4AudioCodec::kAac);
  const std::vector<uint8_t> description = {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0};
  EXPECT_FALSE(builder.OnEncodedVideoFrame({70000, 240, 30}, "frame", description,
                                           MediaTime::Zero(), true));
  const std::vector<uint8_t> not_a_record = {7, 7};
  EXPECT_FALSE(builder.OnEncodedVideoFrame({320, 240, 30}, "frame", not_a_record,
                                           MediaTime::Zero(), true));
  EXPECT_TRUE(builder.OnEncodedVideoFrame({320, 240, 30}, "frame", description,
                                          MediaTime::Zero(), true));
  EXPECT_EQ(builder.video_track_index(), 0);
}

// Looks directly at the state after one refusal. Finish must also cope with a builder that never
// accepted a frame, and returns no bytes.
TEST(Mp4FragmentTest, OversizedFirstVideoFrameIsRefusedWithNothingKept) {
  Mp4TrackRegistry registry;
  Mp4FragmentBuilder builder(registry, Mp4AudioCodec::kAac);
  const std::vector<uint8_t> description = {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0};
  EXPECT_FALSE(builder.OnEncodedVideoFrame({70000, 240, 30}, "frame", description,
                                           MediaTime::Zero(), true));
  EXPECT_FALSE(builder.video_track_index().has_value());
  EXPECT_TRUE(builder.movie().tracks.empty());
  EXPECT_TRUE(builder.fragments().empty());
  EXPECT_TRUE(builder.Finish(MediaTime(), MediaTime()).empty());
}

TEST(Mp4FragmentTest, AudioOnlyRecordingsFragmentAboutEverySecond) {
  Mp4TrackRegistry registry;
  Mp4FragmentBuilder builder(registry, Mp4AudioCodec::kAac);
  AudioStreamParameters params(AudioStreamFormat::kLinearPcm, ChannelLayout::kMono, 48000, 480);
  const std::optional<std::vector<uint8_t>> asc = std::vector<uint8_t>{0x11, 0x88};
  for (int i = 0; i < 150; ++i) {  // 3 s of 20 ms frames
    // The description comes with the first frame only; later frames pass nullopt and must still be
    // accepted.
    ASSERT_TRUE(builder.OnEncodedAudioFrame(params, "aac", i == 0 ? asc : std::nullopt,
                                            MediaTime::Milliseconds(20 * i)));
  }
  ASSERT_EQ(builder.fragments().size(), 3u);
  // The samples at 0 to 980 ms fill the first fragment, 50 in number, and the frame at 1000 ms
  // opens the next.
  EXPECT_EQ(builder.fragments()[0]->track_fragments[0].sample_count, 50u);
  EXPECT_EQ(registry.audio, (std::pair<int, uint32_t>{0, 48000}));
}

// A fragment for three tracks is still appended and takes sequence number 2, but it has no track
// fragments.
TEST(Mp4FragmentTest, UnsupportedTrackCountGivesAnEmptyFragmentAndAReport) {
  Mp4FragmentList fragments;
  AppendFragment(fragments, 0, 1, 0, true);
  // The counter is read after the valid call and compared as a difference, so reports made earlier
  // in the process do not matter.
  const int reports = UnsupportedTrackCountReports();
  AppendFragment(fragments, 0, 3, 0, false);
  ASSERT_EQ(fragments.size(), 2u);
  EXPECT_EQ(fragments[1]->sequence_number, 2u);
  EXPECT_TRUE(fragments[1]->track_fragments.empty());
  EXPECT_EQ(UnsupportedTrackCountReports(), reports + 1);
}

TEST(Mp4FragmentTest, TrackFragmentsTakeTheKindOfTheirTrack) {
  Mp4FragmentList fragments;
  AppendFragment(fragments, 1, 2, 500, false);
  // This is a reference into the list, so the last check sees whatever AppendSampleEndTime does to
  // the fragment.
  const auto& trafs = fragments[0]->track_fragments;
  ASSERT_EQ(trafs.size(), 2u);
  EXPECT_TRUE(trafs[0].is_audio);
  EXPECT_EQ(trafs[0].run_flags, kAudioTrackRunFlags);
  EXPECT_EQ(trafs[0].default_sample_flags, kAudioDefaultSampleFlags);
  EXPECT_FALSE(trafs[1].is_audio);
  // Track ids count from 1 while indexes count from 0, so index 1 has id 2.
  EXPECT_EQ(trafs[1].track_id, 2u);
  EXPECT_EQ(trafs[1].run_flags, kVideoTrackRunFlags);
  EXPECT_EQ(trafs[1].first_sample_flags, kVideoFirstSampleFlags);
  EXPECT_EQ(trafs[1].base_decode_time, 500u);
  // Without samples, closing the last sample changes nothing.
  AppendSampleEndTime(fragments, 1, MediaTime::Milliseconds(40));
  EXPECT_TRUE(trafs[1].timestamps.empty());
}

// The target starts out with an audio entry, which the copy must remove when the source has only a
// visual one.
TEST(Mp4WriterRecordsTest, CopiesKeepOnlyThePresentEntry) {
  MuxerCodecConfig video;
  video.visual.emplace();
  video.visual->compressor_name = kMp4CompressorName;
  video.visual->avc_config.sps_list = {{0x67, 0x42}};
  MuxerCodecConfig copy;
  copy.audio.emplace();
  CopyMp4WriterSampleDescription(&copy, video);
  ASSERT_TRUE(copy.visual.has_value());
  EXPECT_FALSE(copy.audio.has_value());
  EXPECT_EQ(copy.visual->avc_config.sps_list, video.visual->avc_config.sps_list);
  // Clearing the source afterwards shows that the copy owns its strings and shares nothing with
  // the source here.
  video.visual->compressor_name.clear();
  EXPECT_EQ(copy.visual->compressor_name, kMp4CompressorName);

  // One track has a sample description and the other has none, so destruction runs over both
  // kinds.
  Mp4WriterMovie movie;
  movie.tracks.resize(2);
  movie.tracks[1].sample_table.description = copy;
  movie.track_extends.resize(2);
  DestroyMp4WriterMovie(&movie);
  EXPECT_TRUE(movie.tracks.empty());
  EXPECT_TRUE(movie.track_extends.empty());
}

// Encoded input made by ffmpeg in a scratch directory.
class Mp4MuxerFfmpegTest : public ::testing::Test {
 protected:
  // One access unit as the converter returns it, with key set when the unit contains an IDR slice.
  struct Frame {
    std::string data;
    bool key = false;
  };

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/mp4_muxer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { base::DeletePathRecursively(base::FilePath(dir_)); }

  // The command goes through the shell, so arguments that need quoting must arrive quoted. True
  // means that ffmpeg exited with status 0.
  bool Run(const std::string& command) {
    return std::system(("ffmpeg -nostdin -v error -y " + command).c_str()) == 0;
  }

  // 50 frames of 320x240 at 25 fps, a key frame every 10; each access unit opens with a delimiter.
  void MakeVideo() {
    h264_path_ = dir_ + "/v.h264";
    // Without B-frames the decoding order is the display order, so timestamps can simply rise with
    // the frame index. The delimiters requested here are what the loop below splits on, and 50
    // frames with a key frame every 10 give five key frames.
    ASSERT_TRUE(Run("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 -g 10 "
                    "-x264-params aud=1 -pix_fmt yuv420p -f h264 " + h264_path_));
    const std::vector<uint8_t> stream = ReadFile(h264_path_);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
      // A delimiter is NAL type 9, held in the low five bits of the byte after the start code. The
      // loop bound keeps that byte inside the buffer.
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
          (stream[i + 4] & 0x1F) == 9) {
        starts.push_back(i);
      }
    }
    // The end of the stream acts as one more start, so the last unit gets its size from the same
    // subtraction as the others.
    starts.push_back(stream.size());
    // One converter sees the units in order, and its configuration is read only after the loop,
    // once the parameter sets have passed through it.
    AnnexBToAvcConverter converter;
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
      const uint8_t* unit = stream.data() + starts[n];
      const size_t size = starts[n + 1] - starts[n];
      Frame frame;
      for (size_t i = 0; i + 4 < size; ++i) {
        // Matching the three-byte start code also finds the four-byte form, whose last three bytes
        // are the same. Type 5 is an IDR slice.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) {
          frame.key = true;
        }
      }
      // A four-byte length in place of a three-byte start code makes a unit grow, so the buffer
      // has 64 spare bytes. The converter reports the used size in required, and only that much is
      // kept.
      std::vector<uint8_t> out(size + 64);
      size_t required = 0;
      ASSERT_TRUE(converter.ConvertAccessUnit(unit, size, out.data(), out.size(), nullptr, &required)
                      .is_ok());
      frame.data.assign(out.begin(), out.begin() + required);
      video_.push_back(frame);
    }
    ASSERT_TRUE(WriteAvcDecoderConfigRecord(converter.config(), &avcc_));
    ASSERT_EQ(video_.size(), 50u);
  }

  // Two seconds of AAC at 48 kHz from ADTS frames; the description is the AudioSpecificConfig.
  void MakeAac() {
    const std::string path = dir_ + "/a.aac";
    ASSERT_TRUE(Run("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac -ac 1 -f adts " + path));
    const std::vector<uint8_t> adts = ReadFile(path);
    for (size_t at = 0; at + 7 <= adts.size();) {
      ASSERT_EQ(adts[at], 0xFF);
      // The lowest bit of the second byte is set when there is no checksum. The header then has 7
      // bytes, otherwise 9.
      const size_t header = (adts[at + 1] & 1) ? 7 : 9;
      // The 13-bit length is spread over three bytes as 2, 8 and 3 bits. It includes the header,
      // so the payload is length - header while the step to the next frame is the full length.
      const size_t length = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
      if (audio_description_.empty()) {
        const int profile = adts[at + 2] >> 6;
        const int rate_index = (adts[at + 2] >> 2) & 0xF;
        const int channels = ((adts[at + 2] & 1) << 2) | (adts[at + 3] >> 6);
        // Packs five bits of object type, four of rate index and four of channels, with three zero
        // bits below. ADTS stores the object type minus one, hence the addition. Profile 1, rate
        // index 3 and one channel give 0x1000 + 0x180 + 0x08 = 0x1188, stored as 0x11, 0x88.
        const int asc = ((profile + 1) << 11) | (rate_index << 7) | (channels << 3);
        audio_description_ = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
      }
      audio_.emplace_back(reinterpret_cast<const char*>(adts.data() + at + header), length - header);
      at += length;
    }
    audio_codec_ = Mp4AudioCodec::kAac;
    audio_frame_samples_ = 1024;
  }

  // Two seconds of Opus: packet sizes from ffprobe, bytes from ffmpeg's raw data output.
  void MakeOpus() {
    const std::string webm = dir_ + "/o.webm";
    const std::string raw = dir_ + "/o.raw";
    ASSERT_TRUE(Run("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a libopus -ac 1 " + webm));
    ASSERT_TRUE(Run("-i " + webm + " -map 0:a -c copy -f data " + raw));
    const std::vector<uint8_t> bytes = ReadFile(raw);
    size_t at = 0;
    // The raw file holds the packets with nothing between them, so the listed sizes are the only
    // way to find the boundaries. They must be used in the printed order and add up to the file
    // size, which the check after the loop confirms.
    for (absl::string_view line : absl::StrSplit(
             Capture("ffprobe -v error -show_entries packet=size -of csv=p=0 " + webm), '\n')) {
      if (line.empty()) continue;
      const size_t size = std::stoul(std::string(line));
      ASSERT_LE(at + size, bytes.size());
      audio_.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), size);
      at += size;
    }
    ASSERT_EQ(at, bytes.size());
    // OpusHead: one channel, pre-skip 312, 48 kHz, no gain, mapping family 0.
    audio_description_ = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01,
                          0x80, 0xBB, 0, 0, 0, 0, 0};
    audio_codec_ = Mp4AudioCodec::kOpus;
    audio_frame_samples_ = 960;
  }

  // Times start at one second, not zero, so the test also shows that the output is shifted to
  // begin at 0. A step of 40000 us is one frame at 25 fps.
  static int64_t VideoUs(size_t i) { return 1000000 + static_cast<int64_t>(i) * 40000; }
  // Adding half the divisor rounds to the nearest microsecond. AAC frame 2 starts at 42666.67 us
  // and becomes 42667, or 2048.02 ticks; 42666 would be 2047.97 and could be cut to 2047.
  int64_t AudioUs(size_t i) const {
    // Rounded so that the 48 kHz timescale gives whole frames back.
    return 1000000 + (static_cast<int64_t>(i) * audio_frame_samples_ * 1000000 + 24000) / 48000;
  }

  std::string dir_;
  std::string h264_path_;
  std::vector<Frame> video_;
  std::vector<uint8_t> avcc_;
  std::vector<std::string> audio_;
  std::vector<uint8_t> audio_description_;
  // The codec and the samples per frame belong together, and both Make functions for audio set
  // them as a pair.
  Mp4AudioCodec audio_codec_ = Mp4AudioCodec::kAac;
  int audio_frame_samples_ = 1024;
};

// Times are in ticks of the track's timescale, not in microseconds. A duration of -1 means that
// ffprobe printed none.
struct ProbedPacket {
  int64_t pts;
  int64_t duration;
  size_t size;
};

std::map<int, std::vector<ProbedPacket>> ProbePackets(const std::string& path) {
  std::map<int, std::vector<ProbedPacket>> packets;
  for (absl::string_view line : absl::StrSplit(
           Capture("ffprobe -v error -show_entries packet=stream_index,pts,duration,size -of csv=p=0 '" +
                   path + "'"),
           '\n')) {
    const std::vector<std::string> f = absl::StrSplit(line, ',');
    // Skips the empty piece after the last newline and any row without the four requested values.
    if (f.size() != 4) continue;
    // ffprobe gives no packet duration for Opus in fragments; the timestamps still carry it.
    const int64_t duration = f[2] == "N/A" ? -1 : std::stoll(f[2]);
    packets[std::stoi(f[0])].push_back({std::stoll(f[1]), duration, std::stoul(f[3])});
  }
  return packets;
}

TEST_F(Mp4MuxerFfmpegTest, VideoWithAudioReadsBackSampleForSample) {
  MakeVideo();
  for (bool opus : {false, true}) {
    SCOPED_TRACE(opus ? "opus" : "aac");
    // The Make functions append to audio_, and MakeAac fills the description only when it is
    // empty, so leftovers of the previous round would mix two codecs.
    audio_.clear();
    audio_description_.clear();
    if (opus) {
      MakeOpus();
    } else {
      MakeAac();
    }
    for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    Mp4TrackRegistry registry;
    Mp4FragmentBuilder builder(registry, audio_codec_);
    std::vector<uint8_t> streamed_bytes;
    if (streamed) {
      builder.SetStreamingOutput([&](std::span<const uint8_t> bytes) {
        streamed_bytes.insert(streamed_bytes.end(), bytes.begin(), bytes.end());
      });
    }
    AudioStreamParameters params(AudioStreamFormat::kLinearPcm, ChannelLayout::kMono, 48000, 480);
    // Audio first: it becomes track 1. Then frames in timestamp order.
    size_t a = 0, v = 0;
    while (a < audio_.size() || v < video_.size()) {
      // Merges the two lists by time. On a tie audio goes first, which matters at the start, where
      // both begin at 1000000 us and the first frame accepted gets track index 0.
      if (a < audio_.size() && (v == video_.size() || AudioUs(a) <= VideoUs(v))) {
        ASSERT_TRUE(builder.OnEncodedAudioFrame(params, audio_[a], audio_description_,
                                                MediaTime::Microseconds(AudioUs(a))));
        ++a;
      } else {
        ASSERT_TRUE(builder.OnEncodedVideoFrame({320, 240, 25.0}, video_[v].data, avcc_,
                                                MediaTime::Microseconds(VideoUs(v)), video_[v].key));
        ++v;
      }
    }
    EXPECT_EQ(builder.audio_track_index(), 0);
    EXPECT_EQ(builder.video_track_index(), 1);
    // At 25 fps the video timescale is 25000, so a 40 ms frame lasts 1000 ticks, the step expected
    // of the timestamps below.
    ASSERT_EQ(registry.video, (std::pair<int, uint32_t>{1, 25000}));
    // One fragment for the audio before video, then one per key frame.
    ASSERT_EQ(builder.fragments().size(), 6u);
    // A closed fragment holds one more timestamp than samples for each track.
    for (size_t f = 0; f + 1 < builder.fragments().size(); ++f) {
      // The extra timestamp is the end of the last sample, which gives that sample a duration too.
      // The loop stops before the last fragment, which is still open until Finish.
      for (const Mp4TrackFragmentRecord& traf : builder.fragments()[f]->track_fragments) {
        EXPECT_EQ(traf.timestamps.size(), traf.sample_count + 1);
      }
    }
    // No later frame marks the end of the last samples, so the caller supplies their durations,
    // video first and audio second.
    std::vector<uint8_t> file =
        builder.Finish(MediaTime::Microseconds(40000),
                       MediaTime::Microseconds(AudioUs(audio_.size()) - AudioUs(audio_.size() - 1)));
    // In streaming mode the callback has received the bytes already, and from here on both modes
    // go through the same checks.
    if (streamed) {
      EXPECT_TRUE(file.empty());
      file = streamed_bytes;
    }
    ASSERT_FALSE(file.empty());
    const std::string path = dir_ + "/out.mp4";
    ASSERT_TRUE(base::WriteFile(base::FilePath(path),
                                std::string_view(reinterpret_cast<const char*>(file.data()), file.size())));

    std::map<int, std::vector<ProbedPacket>> packets = ProbePackets(path);
    // If the stream were missing, operator[] would create an empty list and this assertion would
    // fail before the loop indexes into it.
    ASSERT_EQ(packets[0].size(), audio_.size());
    for (size_t i = 0; i < audio_.size(); ++i) {
      EXPECT_EQ(packets[0][i].pts, static_cast<int64_t>(i) * audio_frame_samples_) << i;
      if (packets[0][i].duration >= 0) {
        EXPECT_EQ(packets[0][i].duration, audio_frame_samples_) << i;
      }
      EXPECT_EQ(packets[0][i].size, audio_[i].size()) << i;
    }
    ASSERT_EQ(packets[1].size(), video_.size());
    for (size_t i = 0; i < video_.size(); ++i) {
      EXPECT_EQ(packets[1][i].pts, static_cast<int64_t>(i) * 1000) << i;
      EXPECT_EQ(packets[1][i].duration, 1000) << i;
      EXPECT_EQ(packets[1][i].size, video_[i].data.size()) << i;
    }
    // Equal sizes do not prove equal content, so the results for the muxed file and for the
    // encoded source are compared as well.
    EXPECT_EQ(FfmpegFrameMd5s(path), FfmpegFrameMd5s(h264_path_));
    if (!streamed) {
      // The track durations of the header, in each track's timescale.
      const std::string durations = Capture(
          "ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + path + "'");
      // Audio is stream 0 and so comes first; the video line is 50 frames of 1000 ticks.
      EXPECT_EQ(durations, std::to_string(audio_.size() * audio_frame_samples_) + "\n50000\n");
    }
    }
  }
}

}  // namespace
}  // namespace media::mp4
