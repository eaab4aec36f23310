/*
 * Encodes a 640x360 pattern with the H.264 encoder and lets ffmpeg's tools judge the result. The
 * stream is tested in both framings: Annex B output is written to a file as it is, and
 * length-prefixed output is wrapped by WriteMp4 in a minimal MP4 with the encoder's avcC record.
 * Other tests cover refused configurations, calls in the wrong order and the key frame that a
 * colour space change forces. The harness collects outputs and encoder infos, which the tests read
 * after each call.
 */
#include "media/encoding/h264_encoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "media/tests/encoder_test_util.h"
#include "media/tests/mp4_test_util.h"

namespace media {
namespace {

using testing::EncoderHarness;

constexpr MediaSize kSize{640, 360};
constexpr int kBaseline = static_cast<int>(VideoCodecProfile::kH264Baseline);
constexpr int kMain = static_cast<int>(VideoCodecProfile::kH264Main);
constexpr int kHigh = static_cast<int>(VideoCodecProfile::kH264High);

// `annexb` selects start codes in the output; false selects length prefixes with a separate
// description. The size is a parameter for the refusal cases; the stream tests keep kSize.
VideoEncoderOptions Options(bool annexb, MediaSize size = kSize) {
  VideoEncoderOptions options;
  options.frame_size = size;
  options.framerate = 30;
  options.bitrate = EncoderBitrate{EncoderBitrateMode::kVariable, 1500000, 0};
  options.h264_annexb = annexb;
  return options;
}

// An MP4 file of one track of length-prefixed samples described by `avcc` (the record's bytes).
void WriteMp4(const std::string& path, const std::vector<uint8_t>& avcc,
              const std::vector<VideoEncoderOutput>& outputs) {
  using namespace mp4::testing;
  const Bytes ftyp = Box("ftyp", {ByteWriter().Str("isom").U32(512).Str("isomavc1")});
  ByteWriter stsz;
  // The leading 0 says that samples have no common size, so the table lists one size per sample
  // after the count.
  stsz.U32(0).U32(static_cast<uint32_t>(outputs.size()));
  ByteWriter stss;
  uint32_t keys = 0;
  // The sync sample table begins with its entry count, so the key frames are counted before the
  // loop that lists them.
  for (size_t i = 0; i < outputs.size(); ++i) keys += outputs[i].key_frame;
  stss.U32(keys);
  Bytes samples;
  for (size_t i = 0; i < outputs.size(); ++i) {
    stsz.U32(static_cast<uint32_t>(outputs[i].data.size()));
    // Sample numbers in this table start at 1: a key frame at index 0 is listed as 1.
    if (outputs[i].key_frame) stss.U32(static_cast<uint32_t>(i + 1));
    samples.insert(samples.end(), outputs[i].data.begin(), outputs[i].data.end());
  }
  const uint32_t count = static_cast<uint32_t>(outputs.size());
  // The chunk offset inside moov depends on moov's own size, so the box is built by a function
  // that can be called again once the size is known. The timescale is 30 and a sample lasts one
  // tick, which gives 30 frames per second. The samples form a single chunk, so one offset is
  // enough.
  auto moov_for = [&](uint32_t chunk_offset) {
    // A box's size field includes its own eight bytes of size and type, hence the + 8; the same
    // holds for mdat below.
    Bytes avcc_box = ByteWriter().U32(static_cast<uint32_t>(avcc.size() + 8)).Str("avcC").Raw(avcc);
    return Box("moov", {
        FullBox("mvhd", 0, 0, {ByteWriter().U32(0).U32(0).U32(30).U32(count).U32(0x10000).U16(0x100)
                                   .Zeros(10).U32(0x10000).Zeros(12).U32(0x10000).Zeros(12)
                                   .U32(0x40000000).Zeros(24).U32(2)}),
        Box("trak", {
            FullBox("tkhd", 0, 3, {ByteWriter().U32(0).U32(0).U32(1).U32(0).U32(count).Zeros(8).U16(0)
                                       .U16(0).U16(0).U16(0).U32(0x10000).Zeros(12).U32(0x10000)
                                       .Zeros(12).U32(0x40000000).U32(640u << 16).U32(360u << 16)}),
            Box("mdia", {
                FullBox("mdhd", 0, 0, {ByteWriter().U32(0).U32(0).U32(30).U32(count).U16(0x55C4).U16(0)}),
                FullBox("hdlr", 0, 0, {ByteWriter().U32(0).Str("vide").Zeros(12).Str("video").U8(0)}),
                Box("minf", {
                    FullBox("vmhd", 0, 1, {ByteWriter().Zeros(8)}),
                    Box("dinf", {FullBox("dref", 0, 0, {ByteWriter().U32(1), FullBox("url ", 0, 1, {})})}),
                    Box("stbl", {
                        FullBox("stsd", 0, 0, {ByteWriter().U32(1), VisualEntry("avc1", {avcc_box}, 640, 360)}),
                        FullBox("stts", 0, 0, {ByteWriter().U32(1).U32(count).U32(1)}),
                        FullBox("stss", 0, 0, {stss}),
                        FullBox("stsc", 0, 0, {ByteWriter().U32(1).U32(1).U32(count).U32(1)}),
                        FullBox("stsz", 0, 0, {stsz}),
                        FullBox("stco", 0, 0, {ByteWriter().U32(1).U32(chunk_offset)}),
                    }),
                }),
            }),
        }),
    });
  };
  // The first build only measures. The offset has a fixed width of four bytes, so the second build
  // is equally long and the computed position stays right. The last 8 skips the mdat header, as
  // the offset must point at the first sample.
  const size_t moov_size = moov_for(0).size();
  const Bytes moov = moov_for(static_cast<uint32_t>(ftyp.size() + moov_size + 8));
  const Bytes mdat = ByteWriter().U32(static_cast<uint32_t>(samples.size() + 8)).Str("mdat").Raw(samples);
  std::ofstream out(path, std::ios::binary);
  // The order is part of the offset calculation: moving moov behind mdat would make the chunk
  // offset wrong.
  for (const Bytes* part : {&ftyp, &moov, &mdat}) {
    out.write(reinterpret_cast<const char*>(part->data()), static_cast<std::streamsize>(part->size()));
  }
}

class H264EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    source_ = Path("source.yuv");
    ASSERT_TRUE(testing::WritePattern(source_, kSize, 30));
    // The same pattern serves as input through `raw_` and as the reference for CheckDecode through
    // the file.
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(source_), &raw_));
  }
  std::string Path(const std::string& name) const { return (dir_.GetPath() / name).value(); }

  base::ScopedTempDir dir_;
  std::string source_;
  std::string raw_;
};

TEST_F(H264EncoderTest, AnnexBStreamDecodesToThirtyFrames) {
  for (int profile : {kBaseline, kMain, kHigh}) {
    SCOPED_TRACE(profile);
    H264VideoEncoder encoder;
    EncoderHarness harness;
    ASSERT_TRUE(harness.Initialize(encoder, profile, Options(true)).is_ok());
    // The converter exists only to turn start codes into length prefixes, so Annex B output must
    // not have one.
    EXPECT_FALSE(encoder.has_annexb_converter());
    ASSERT_EQ(harness.infos.size(), 1u);
    EXPECT_FALSE(harness.infos[0].is_hardware_accelerated);
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(EncoderHarness::Encode(encoder, testing::PatternFrame(raw_, kSize, i)).is_ok());
    }
    ASSERT_TRUE(EncoderHarness::Flush(encoder).is_ok());
    ASSERT_EQ(harness.outputs.size(), 30u);
    EXPECT_TRUE(harness.outputs[0].key_frame);
    // In Annex B the parameter sets travel inside the stream, so no separate description is
    // delivered.
    EXPECT_FALSE(harness.outputs[0].description);
    const std::vector<uint8_t>& first = harness.outputs[0].data;
    ASSERT_GE(first.size(), 4u);
    // A four-byte start code. Length-prefixed output would have the size of the first unit here.
    EXPECT_EQ((std::vector<uint8_t>(first.begin(), first.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 1}));
    testing::WriteStream(Path("out.h264"), harness.outputs);
    const testing::DecodeCheck check = testing::CheckDecode(Path("out.h264"), source_, kSize, "-f h264 -framerate 30");
    EXPECT_EQ(check.frames, 30);
    EXPECT_GT(check.psnr, 30.0);
  }
}

TEST_F(H264EncoderTest, LengthPrefixedOutputCarriesAnAvcCFfprobeAccepts) {
  H264VideoEncoder encoder;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, kMain, Options(false)).is_ok());
  EXPECT_TRUE(encoder.has_annexb_converter());
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(EncoderHarness::Encode(encoder, testing::PatternFrame(raw_, kSize, i)).is_ok());
  }
  // There are 30 outputs without a Flush, so the encoder holds no frames back.
  ASSERT_EQ(harness.outputs.size(), 30u);
  ASSERT_TRUE(harness.outputs[0].description);
  // The description comes with the first output alone; sending it again would tell a consumer that
  // the configuration had changed.
  for (size_t i = 1; i < harness.outputs.size(); ++i) EXPECT_FALSE(harness.outputs[i].description) << i;
  WriteMp4(Path("out.mp4"), *harness.outputs[0].description, harness.outputs);
  // 2>&1 mixes ffprobe's complaints into the captured text, so a warning about the avcC record
  // breaks the comparison even if the fields are right.
  const std::string probe = testing::Capture("ffprobe -v error -show_entries stream=codec_name,profile,width,height "
                                             "-of csv=p=0 '" + Path("out.mp4") + "' 2>&1");
  EXPECT_EQ(probe, "h264,Main,640,360\n");
  const testing::DecodeCheck check = testing::CheckDecode(Path("out.mp4"), source_, kSize);
  EXPECT_EQ(check.frames, 30);
  EXPECT_GT(check.psnr, 30.0);
}

TEST_F(H264EncoderTest, InitializationRefusals) {
  // An empty `mode` keeps the variable mode from Options, and code 0 means that the initialization
  // must succeed. The sizes test the lower limit on either side: 16x15 and 15x16 are refused,
  // 16x16 is accepted.
  struct Case {
    int profile;
    MediaSize size;
    std::optional<EncoderBitrateMode> mode;
    uint16_t code;
  } cases[] = {
      {static_cast<int>(VideoCodecProfile::kH264Extended), kSize, std::nullopt, kEncoderUnsupportedProfile},
      {static_cast<int>(VideoCodecProfile::kH264High10), kSize, std::nullopt, kEncoderUnsupportedProfile},
      {kBaseline, kSize, EncoderBitrateMode::kExternal, kEncoderUnsupportedConfig},
      {kBaseline, {16, 15}, std::nullopt, kEncoderUnsupportedConfig},
      {kBaseline, {15, 16}, std::nullopt, kEncoderUnsupportedConfig},
      {kBaseline, {16, 16}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + " " + std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    H264VideoEncoder encoder;
    EncoderHarness harness;
    VideoEncoderOptions options = Options(true, c.size);
    if (c.mode) options.bitrate->mode = *c.mode;
    MediaStatus status = harness.Initialize(encoder, c.profile, options);
    EXPECT_EQ(status.code(), c.code) << status;
    if (c.code == kEncoderUnsupportedProfile) {
      // The message must open with the profile's name, so that a caller can see which one was
      // refused.
      EXPECT_TRUE(status.message().starts_with(VideoCodecProfileName(static_cast<VideoCodecProfile>(c.profile))))
          << status.message();
    }
    if (c.code == 0) {
      VideoFrameRef frame = CreateVideoFrame(kPixelFormatI420, c.size, {0, 0, 16, 16}, c.size, 0);
      EXPECT_TRUE(EncoderHarness::Encode(encoder, frame).is_ok());
      EXPECT_EQ(harness.outputs.size(), 1u);
      // The encoder is already working with these very options, and a second Initialize is still
      // refused.
      EXPECT_EQ(harness.Initialize(encoder, c.profile, options).code(), kEncoderInitializedTwice);
    }
  }
  H264VideoEncoder encoder;
  // A fresh encoder, since the ones above went through Initialize.
  EXPECT_EQ(EncoderHarness::Flush(encoder).code(), kEncoderNotInitialized);
}

TEST_F(H264EncoderTest, ColorSpaceChangeForcesKeyFrameWithTheNewDescription) {
  H264VideoEncoder encoder;
  EncoderHarness harness;
  ASSERT_TRUE(harness.Initialize(encoder, kBaseline, Options(true)).is_ok());
  VideoColorSpace bt709{ColorPrimaryId::kBt709, ColorTransferId::kBt709, ColorMatrixId::kBt709,
                        ColorRangeId::kLimited};
  for (int i = 0; i < 4; ++i) {
    VideoFrameRef frame = testing::PatternFrame(raw_, kSize, i);
    // Frames 0 and 1 keep the pattern's colour space, frames 2 and 3 get BT.709. The change at
    // frame 2 forces a key frame; frame 3 matches the one before it and needs none.
    if (i >= 2) frame->set_color_space(bt709);
    ASSERT_TRUE(EncoderHarness::Encode(encoder, frame).is_ok());
  }
  ASSERT_EQ(harness.outputs.size(), 4u);
  const bool keys[4] = {true, false, true, false};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(harness.outputs[i].key_frame, keys[i]) << i;
  // The file starts at the forced key frame, so ffprobe can find BT.709 only if that frame brings
  // new parameter sets. With the first two outputs included, the old description could be the one
  // reported.
  testing::WriteStream(Path("color.h264"), {harness.outputs[2], harness.outputs[3]});
  EXPECT_EQ(testing::Capture("ffprobe -v error -show_entries stream=color_primaries,color_space -of csv=p=0 '" +
                             Path("color.h264") + "'"),
            "bt709,bt709\n");
}

}  // namespace
}  // namespace media
