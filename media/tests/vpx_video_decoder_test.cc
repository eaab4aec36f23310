// The VP8 and VP9 decoder over IVF files that ffmpeg makes, checked against vpxdec's MD5 of all
// decoded pictures; the alpha plane rides in each buffer's side data.
#include "media/filters/vpx_video_decoder.h"

#include <gtest/gtest.h>
#include <vpx/vpx_image.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "media/frames/video_pixel_format.h"
#include "media/tests/ffmpeg_test_util.h"
#include "media/tests/ivf_test_util.h"

namespace media {
namespace {

using testing::Capture;

// Each picture's payload is moved out of the parsed IVF list, and the rest of each entry is
// dropped. File order is kept, so index i in the result is the i-th picture, which DecodeAll
// relies on to number its timestamps and pair up alpha data.
std::vector<std::vector<uint8_t>> ReadIvfFrames(const std::string& path) {
  std::vector<std::vector<uint8_t>> frames;
  for (testing::IvfFrame& frame : testing::ReadIvf(path)) frames.push_back(std::move(frame.bytes));
  return frames;
}

// Any codec other than VP8 gets VP9 profile 2, the high bit depth 4:2:0 profile that the 10-bit
// test needs. The one size serves as coded size, visible rectangle and natural size, so neither
// cropping nor scaling comes into play.
VideoStreamConfig VpxConfig(VideoCodec codec, AlphaMode alpha, const VideoColorDescription& color,
                            MediaSize size) {
  VideoStreamConfig config;
  config.Set(codec, codec == VideoCodec::kVp8 ? VideoCodecProfile::kVp8Any
                                              : VideoCodecProfile::kVp9Profile2,
             alpha, color, {}, size, {0, 0, size.width, size.height}, size, {},
             EncryptionScheme::kUnencrypted);
  return config;
}

class VpxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell prints nothing for a command it can't find, so empty output means no reference
    // decoder. Skipping here keeps the test body from running, but TearDown still runs.
    if (Capture("command -v vpxdec").empty()) GTEST_SKIP() << "vpxdec is not installed";
    ASSERT_TRUE(base::CreateNewTempDirectory("vpx", &dir_));
  }
  void TearDown() override {
    // After a skip the directory was never created and dir_ is still empty, so there is nothing to
    // delete.
    if (!dir_.empty()) base::DeletePathRecursively(dir_);
  }
  // The source goes into the shell command unquoted and the options are split into words there, so
  // neither may hold characters that the shell would interpret. The options stand after the input
  // and before the path, which makes them output options.
  std::string Make(const std::string& name, const std::string& source, const std::string& options) {
    const std::string path = dir_.Append(name).value();
    Capture("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " + options + " -deadline "
            "realtime -cpu-used 8 '" + path + "' 2>&1");
    return path;
  }

  // Decodes every buffer (alpha side data from `alpha` when given, under `alpha_id`); false when a
  // decode failed.
  bool DecodeAll(const VideoStreamConfig& config, const std::vector<std::vector<uint8_t>>& input,
                 const std::vector<std::vector<uint8_t>>* alpha = nullptr, uint8_t alpha_id = 1) {
    // Each call builds a new decoder, so no reference pictures carry over from an earlier call.
    // Decoded frames do: they are appended to frames_, which a test must clear between calls.
    VpxBasedVideoDecoder decoder(/*bind_callbacks=*/false);
    // Starts as an error, so the check below also fails if the callback hasn't run by the time
    // Initialize returns.
    MediaStatus init = MakeDecoderStatus(1);
    decoder.Initialize(config, false, nullptr, base::BindOnce([&](MediaStatus s) { init = s; }),
                       base::BindRepeating([&](VideoFrameRef f) {
                         if (!f->metadata().end_of_stream) frames_.push_back(f);
                       }),
                       {});
    EXPECT_TRUE(init.is_ok());
    bool ok = true;
    for (size_t i = 0; i < input.size(); ++i) {
      EncodedBufferRef buffer = EncodedMediaBuffer::CopyFrom(input[i].data(), input[i].size());
      // Buffers are 100000 µs apart, matching the 10 frames per second of the generated clips;
      // picture 2 gets 200000.
      buffer->set_timestamp(MediaTime::Microseconds(static_cast<int64_t>(i) * 100000));
      if (alpha) {
        EncodedBufferSideData side;
        // The side data opens with an eight-byte big-endian id, so only the last byte is set, and
        // the encoded alpha picture follows it. Alpha pictures are paired by index, so the alpha
        // list must be at least as long as the input.
        side.alpha_data = {0, 0, 0, 0, 0, 0, 0, alpha_id};
        side.alpha_data.insert(side.alpha_data.end(), (*alpha)[i].begin(), (*alpha)[i].end());
        buffer->set_side_data(side);
      }
      MediaStatus status;
      decoder.Decode(buffer, base::BindOnce([&](MediaStatus s) { status = s; }));
      // A failure sticks in the result, but the loop goes on to feed the remaining buffers.
      ok = ok && status.is_ok();
    }
    return ok;
  }

  base::FilePath dir_;
  std::vector<VideoFrameRef> frames_;
};

TEST_F(VpxFile, TenBitBt2020PicturesMatchVpxdecAndTakeTheStreamColour) {
  const std::string path = Make("v9.ivf", "testsrc=size=64x48:rate=10:duration=0.5",
                                "-pix_fmt yuv420p10le -c:v libvpx-vp9 -colorspace bt2020nc");
  const auto input = ReadIvfFrames(path);
  // Half a second at 10 frames per second gives 5 pictures; an ffmpeg run that wrote no usable
  // file would stop the test here.
  ASSERT_EQ(input.size(), 5u);
  // The configured colour is left unset, so the colour expected below has to come from the
  // bitstream.
  ASSERT_TRUE(DecodeAll(VpxConfig(VideoCodec::kVp9, AlphaMode::kIsOpaque, VideoColorDescription(),
                                  {64, 48}),
                        input));
  ASSERT_EQ(frames_.size(), 5u);
  // The plane range excludes its end: 0 to 3 covers Y, U and V, the same samples vpxdec hashes as
  // raw video.
  EXPECT_EQ(testing::PlanesMd5(frames_, 0, 3), testing::FirstWord(Capture("vpxdec --md5 --rawvideo '" + path + "'")));
  EXPECT_EQ(frames_[0]->format(), kPixelFormatYUV420P10);
  EXPECT_EQ(frames_[0]->color_space().transfer, ColorTransferId::kBt2020_10);
  EXPECT_EQ(frames_[0]->color_space().primaries, ColorPrimaryId::kBt2020);
  EXPECT_EQ(frames_[2]->timestamp_us(), 200000);
}

TEST_F(VpxFile, Vp8AlphaPlaneComesFromTheSideData) {
  const std::string main = Make("main.ivf", "testsrc=size=64x48:rate=10:duration=0.5",
                                "-pix_fmt yuv420p -c:v libvpx");
  const std::string alpha = Make("alpha.ivf", "testsrc2=size=64x48:rate=10:duration=0.5",
                                 "-pix_fmt yuv420p -c:v libvpx");
  // A quarter of the main picture's area (32x24 against 64x48), used for the size mismatch at the
  // end.
  const std::string small = Make("small.ivf", "testsrc2=size=32x24:rate=10:duration=0.5",
                                 "-pix_fmt yuv420p -c:v libvpx");
  const auto input = ReadIvfFrames(main);
  const auto alpha_input = ReadIvfFrames(alpha);
  const auto small_input = ReadIvfFrames(small);
  ASSERT_EQ(input.size(), 5u);
  ASSERT_EQ(alpha_input.size(), 5u);
  const VideoStreamConfig config =
      VpxConfig(VideoCodec::kVp8, AlphaMode::kHasAlpha, MakeBt709ColorDescription(), {64, 48});

  // Colour and alpha come from different test patterns, so an alpha plane wrongly filled from the
  // main picture's luma would not match the hash.
  ASSERT_TRUE(DecodeAll(config, input, &alpha_input, 1));
  ASSERT_EQ(frames_.size(), 5u);
  EXPECT_EQ(frames_[0]->format(), kPixelFormatI420A);
  EXPECT_EQ(testing::PlanesMd5(frames_, 0, 3), testing::FirstWord(Capture("vpxdec --md5 --rawvideo '" + main + "'")));
  // The alpha plane is the luma of the alpha stream.
  EXPECT_EQ(testing::PlanesMd5(frames_, 3, 4),
            testing::FirstWord(Capture("ffmpeg -nostdin -v error -i '" + alpha +
                            "' -vf extractplanes=y -f rawvideo - | md5sum")));
  // A valid configured colour wins over the stream's.
  EXPECT_EQ(frames_[0]->color_space(), ColorDescriptionToColorSpace(MakeBt709ColorDescription()));

  // Another side-data id is not alpha: opaque frames.
  frames_.clear();
  ASSERT_TRUE(DecodeAll(config, input, &alpha_input, 2));
  ASSERT_EQ(frames_.size(), 5u);
  EXPECT_EQ(frames_[0]->format(), kPixelFormatI420);

  // Alpha pictures of another size fail the decode.
  frames_.clear();
  EXPECT_FALSE(DecodeAll(config, input, &small_input, 1));
  // Nothing is output at all, so a picture whose alpha doesn't fit is not passed on as an opaque
  // one.
  EXPECT_TRUE(frames_.empty());
}

// Expected codes are primaries, transfer, matrix and range, where range 1 is studio and 2 is full.
// Bit depth matters for the BT.2020 transfer: 8 bits gives 1, 10 bits gives 14 and 12 bits gives
// 15. Unknown and reserved spaces both become 2 (unspecified), yet keep their range.
TEST(VpxVideoDecoderTest, ImageColourCodes) {
  struct Case {
    int cs;
    int range;
    int depth;
    VideoColorDescription expected;
  } cases[] = {
      {VPX_CS_BT_2020, VPX_CR_STUDIO_RANGE, 8, MakeColorDescriptionFromCodes(9, 1, 9, 1)},
      {VPX_CS_BT_2020, VPX_CR_STUDIO_RANGE, 10, MakeColorDescriptionFromCodes(9, 14, 9, 1)},
      {VPX_CS_BT_2020, VPX_CR_FULL_RANGE, 12, MakeColorDescriptionFromCodes(9, 15, 9, 2)},
      {VPX_CS_SMPTE_170, VPX_CR_STUDIO_RANGE, 8, MakeColorDescriptionFromCodes(6, 6, 6, 1)},
      {VPX_CS_SMPTE_240, VPX_CR_STUDIO_RANGE, 8, MakeColorDescriptionFromCodes(7, 7, 7, 1)},
      {VPX_CS_SRGB, VPX_CR_FULL_RANGE, 8, MakeColorDescriptionFromCodes(1, 13, 0, 2)},
      {VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, 8, MakeColorDescriptionFromCodes(2, 2, 2, 1)},
      {VPX_CS_RESERVED, VPX_CR_STUDIO_RANGE, 8, MakeColorDescriptionFromCodes(2, 2, 2, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VpxImageColorDescription(c.cs, c.range, c.depth), c.expected) << c.depth;
  }
}

// Encryption is refused with 203 even for VP9, which this decoder handles, and a codec it doesn't
// handle gives 202. The clear VP8 row expects 0, showing that the shared settings are acceptable
// in themselves.
TEST(VpxVideoDecoderTest, InitialisationRefusals) {
  struct Case {
    VideoCodec codec;
    EncryptionScheme scheme;
    uint16_t expected;
  } cases[] = {
      {VideoCodec::kVp9, EncryptionScheme::kCenc, 203},
      {VideoCodec::kAv1, EncryptionScheme::kUnencrypted, 202},
      {VideoCodec::kVp8, EncryptionScheme::kUnencrypted, 0},
  };
  for (const Case& c : cases) {
    VideoStreamConfig config;
    config.Set(c.codec, VideoCodecProfile::kVp8Any, AlphaMode::kIsOpaque,
               MakeBt709ColorDescription(), {}, {64, 64}, {0, 0, 64, 64}, {64, 64}, {}, c.scheme);
    VpxBasedVideoDecoder decoder(false);
    // The initial code 1 matches none of the expected values, so a callback that never ran would
    // fail every row, including the one expecting success.
    MediaStatus status = MakeDecoderStatus(1);
    decoder.Initialize(config, false, nullptr, base::BindOnce([&](MediaStatus s) { status = s; }),
                       base::BindRepeating([](VideoFrameRef) {}), {});
    EXPECT_EQ(status.code(), c.expected);
  }
}

}  // namespace
}  // namespace media
