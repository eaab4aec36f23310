/*
 * Checks the conversion of frames to the format and size an encoder wants, using ffmpeg both as
 * the source of test images and as the reference. A test generates raw bytes, wraps them as a
 * frame, converts that into a newly created frame, and compares the planes with ffmpeg's result
 * for the same bytes. Exact equality is asked for where both should compute the same values, and a
 * minimum PSNR where the scalers or colour arithmetic may differ. The scratch buffer is checked
 * too, since its size shows whether a conversion needed intermediate planes. The ffmpeg program
 * has to be on the path.
 */
#include "media/encoding/frame_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/strings/str_format.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace media {
namespace {

// Raw frames come from Debian's ffmpeg, and so do the reference conversions.
class FrameConversionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with an empty
  // directory path.
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::string Path(std::string_view name) const { return (dir_.GetPath() / name).value(); }

  // Returns void because ASSERT_EQ requires it. The -y flag lets ffmpeg overwrite a file from an
  // earlier call, which Reference() relies on as it reuses its two file names.
  static void Run(const std::string& command) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y " + command).c_str()), 0) << command;
  }

  // One frame of ffmpeg's test pattern in `pix_fmt` at `size`.
  std::string TestPattern(std::string_view pix_fmt, MediaSize size) {
    // Format and size are part of the name, so patterns made in one test don't overwrite each
    // other.
    std::string path = Path(absl::StrFormat("pattern_%s_%dx%d.raw", pix_fmt, size.width, size.height));
    Run(absl::StrFormat("-f lavfi -i testsrc2=size=%dx%d:rate=1 -frames:v 1 -pix_fmt %s -f rawvideo %s",
                        size.width, size.height, pix_fmt, path));
    return *base::ReadFileToString(base::FilePath(path));
  }

  // ffmpeg's own conversion of `input` to yuv420p at `to`, with `flags`.
  std::string Reference(const std::string& input, std::string_view pix_fmt, MediaSize from, MediaSize to,
                        std::string_view flags) {
    // Fixed names are enough, since the result is read into a string before the next call replaces
    // the files.
    std::string in = Path("reference_in.raw");
    std::string out = Path("reference_out.raw");
    EXPECT_TRUE(base::WriteFile(base::FilePath(in), input));
    Run(absl::StrFormat("-f rawvideo -pix_fmt %s -s %dx%d -i %s -vf scale=%d:%d:flags=%s "
                        "-pix_fmt yuv420p -f rawvideo %s",
                        pix_fmt, from.width, from.height, in, to.width, to.height, flags, out));
    return *base::ReadFileToString(base::FilePath(out));
  }

  base::ScopedTempDir dir_;
};

// Passes a pointer into `bytes`. Each caller keeps that string in a local variable until its
// conversions are done.
VideoFrameRef Wrap(int32_t format, MediaSize size, const std::string& bytes) {
  return WrapExternalDataInVideoFrame(format, size, {0, 0, size.width, size.height}, size,
                                      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

VideoFrameRef Destination(int32_t format, MediaSize size) {
  return CreateVideoFrame(format, size, {0, 0, size.width, size.height}, size, 0);
}

// One plane of 8-bit samples. Stride is the distance in bytes between rows and may exceed width,
// so packed files and padded frames can be compared through the same type.
struct PlaneView {
  const uint8_t* data;
  int stride;
  int width;
  int height;
};

// The three planes of a tightly packed yuv420p image.
std::array<PlaneView, 3> PackedI420(const std::string& bytes, MediaSize size) {
  // Chroma sizes round up, so an odd image keeps its last column and row: 97x61 has chroma planes
  // of 49x31.
  const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
  const auto* base = reinterpret_cast<const uint8_t*>(bytes.data());
  // The planes follow each other without padding. For 320x240, the second starts at byte 76800 and
  // the third at 76800 + 160 * 120 = 96000.
  return {{{base, size.width, size.width, size.height},
           {base + size.width * size.height, cw, cw, ch},
           {base + size.width * size.height + cw * ch, cw, cw, ch}}};
}

// Reads planes 0 to 2 as full luma and two half-size chroma planes, so it suits planar 4:2:0
// frames and not NV12, whose chroma shares one plane.
std::array<PlaneView, 3> FramePlanes(const VideoFrame& frame) {
  const int w = frame.visible_rect().width, h = frame.visible_rect().height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  return {{{frame.visible_data(0), frame.stride(0), w, h},
           {frame.visible_data(1), frame.stride(1), cw, ch},
           {frame.visible_data(2), frame.stride(2), cw, ch}}};
}

// Compares only the first `width` bytes of each row, so padding is ignored. Width and height come
// from `a`; `b` must be at least as large.
bool SameBytes(const PlaneView& a, const PlaneView& b) {
  for (int row = 0; row < a.height; ++row) {
    if (std::memcmp(a.data + row * a.stride, b.data + row * b.stride, a.width) != 0) return false;
  }
  return true;
}

// Peak signal-to-noise ratio in decibels, higher for closer planes. If every sample is off by 1,
// the mean squared error is 1 and the result is about 48.1. As in SameBytes(), the size comes from
// `a`.
double Psnr(const PlaneView& a, const PlaneView& b) {
  double squared = 0;
  for (int row = 0; row < a.height; ++row) {
    for (int col = 0; col < a.width; ++col) {
      double d = static_cast<double>(a.data[row * a.stride + col]) -
                 static_cast<double>(b.data[row * b.stride + col]);
      squared += d * d;
    }
  }
  double mse = squared / (double{1} * a.width * a.height);
  // Identical planes would divide by zero, so they get 99, which passes each threshold used below.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(FrameConversionTest, Nv12HalfSizeToI420MatchesFfmpegAreaScalingExactly) {
  // Exactly half in both directions, so each output sample covers a 2x2 block of source samples,
  // and area averaging can match byte for byte.
  const MediaSize from{640, 480}, to{320, 240};
  std::string nv12 = TestPattern("nv12", from);
  VideoFrameRef source = Wrap(kPixelFormatNV12, from, nv12);
  ASSERT_TRUE(source);
  VideoFrameRef destination = Destination(kPixelFormatI420, to);
  std::vector<uint8_t> scratch;
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*source, *destination, scratch).is_ok());
  // The chroma was split into two 320x240 planes of scratch before scaling.
  EXPECT_GE(scratch.size(), 2u * 320 * 240);

  std::string reference = Reference(nv12, "nv12", from, to, "area");
  auto expected = PackedI420(reference, to);
  auto actual = FramePlanes(*destination);
  for (int plane = 0; plane < 3; ++plane) EXPECT_TRUE(SameBytes(actual[plane], expected[plane])) << plane;

  // Later frames of the same size reuse the scratch buffer as it is.
  const uint8_t* scratch_data = scratch.data();
  size_t scratch_size = scratch.size();
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*source, *destination, scratch).is_ok());
  // An unchanged address and size show that the second conversion did not reallocate the buffer.
  EXPECT_EQ(scratch.data(), scratch_data);
  EXPECT_EQ(scratch.size(), scratch_size);
}

TEST_F(FrameConversionTest, ScaledConversionsStayCloseToFfmpeg) {
  const MediaSize from{640, 480};
  std::string nv12 = TestPattern("nv12", from);
  std::string i420 = TestPattern("yuv420p", from);
  struct Case {
    int32_t source_format;
    const std::string* bytes;
    std::string_view pix_fmt;
    int32_t destination_format;
    MediaSize to;
  } cases[] = {
      {kPixelFormatNV12, &nv12, "nv12", kPixelFormatI420, {97, 61}},
      {kPixelFormatNV12, &nv12, "nv12", kPixelFormatI420, {1280, 720}},
      {kPixelFormatI420, &i420, "yuv420p", kPixelFormatI420, {97, 61}},
      {kPixelFormatI420, &i420, "yuv420p", kPixelFormatI420, {1280, 720}},
  };
  for (const Case& c : cases) {
    VideoFrameRef source = Wrap(c.source_format, from, *c.bytes);
    VideoFrameRef destination = Destination(c.destination_format, c.to);
    std::vector<uint8_t> scratch;
    ASSERT_TRUE(ConvertVideoFrameForEncoder(*source, *destination, scratch).is_ok());
    std::string reference = Reference(*c.bytes, c.pix_fmt, from, c.to, "area");
    auto expected = PackedI420(reference, c.to);
    auto actual = FramePlanes(*destination);
    for (int plane = 0; plane < 3; ++plane) {
      // 33 dB allows a mean squared error of about 33, roughly 6 levels per sample.
      EXPECT_GE(Psnr(actual[plane], expected[plane]), 33.0)
          << c.pix_fmt << " to " << c.to.width << "x" << c.to.height << " plane " << plane;
    }
  }
}

TEST_F(FrameConversionTest, RgbToI420AtEqualSizeIsCloseToFfmpeg) {
  const MediaSize size{320, 240};
  struct Case {
    int32_t format;
    std::string_view pix_fmt;
  } cases[] = {{kPixelFormatARGB, "bgra"}, {kPixelFormatXRGB, "bgr0"}, {kPixelFormatABGR, "rgba"},
               {kPixelFormatXBGR, "rgb0"}};
  for (const Case& c : cases) {
    std::string rgb = TestPattern(c.pix_fmt, size);
    VideoFrameRef source = Wrap(c.format, size, rgb);
    VideoFrameRef destination = Destination(kPixelFormatI420, size);
    std::vector<uint8_t> scratch;
    ASSERT_TRUE(ConvertVideoFrameForEncoder(*source, *destination, scratch).is_ok());
    EXPECT_TRUE(scratch.empty());  // no scaling, no intermediate planes
    // The conversion picks the YUV matrix itself, so it has to label the destination with what it
    // used; an encoder reading another label would signal wrong colours.
    EXPECT_EQ(destination->color_space().primaries, ColorPrimaryId::kSmpte170M);
    EXPECT_EQ(destination->color_space().matrix, ColorMatrixId::kSmpte170M);
    EXPECT_EQ(destination->color_space().range, ColorRangeId::kLimited);
    // The flag still matters at equal size, because the chroma is reduced to half size in each
    // direction.
    std::string reference = Reference(rgb, c.pix_fmt, size, size, "bicubic");
    auto expected = PackedI420(reference, size);
    auto actual = FramePlanes(*destination);
    for (int plane = 0; plane < 3; ++plane) {
      // Stricter than the scaled cases: 40 dB means a mean squared error of about 6.5.
      EXPECT_GE(Psnr(actual[plane], expected[plane]), 40.0) << c.pix_fmt << " plane " << plane;
    }
  }
}

TEST_F(FrameConversionTest, RgbWithAlphaScalesAndKeepsItsAlpha) {
  // A half-transparent left half: the alpha plane must follow the source's alpha channel.
  const MediaSize from{64, 32}, to{32, 16};
  // Each byte starts as 0x80, giving a flat grey picture; the loop then sets only byte 3 of each
  // pixel, the alpha.
  std::string argb(from.width * from.height * 4, '\x80');
  for (int row = 0; row < from.height; ++row) {
    for (int col = 0; col < from.width; ++col) argb[(row * from.width + col) * 4 + 3] = col < 32 ? 0x40 : 0xff;
  }
  VideoFrameRef source = Wrap(kPixelFormatARGB, from, argb);
  for (int32_t format : {kPixelFormatI420A, kPixelFormatNV12A}) {
    VideoFrameRef destination = Destination(format, to);
    std::vector<uint8_t> scratch;
    ASSERT_TRUE(ConvertVideoFrameForEncoder(*source, *destination, scratch).is_ok());
    // Alpha comes after the colour planes: three of them in I420A, two in NV12A, where both chroma
    // channels share a plane.
    const int alpha_plane = format == kPixelFormatI420A ? 3 : 2;
    const uint8_t* alpha = destination->visible_data(alpha_plane);
    // The edge at source column 32 lands at column 16 of the output. The samples checked, columns
    // 0, 31 and 3, lie well away from it, so blending at the edge can't change them.
    EXPECT_EQ(alpha[0], 0x40);
    EXPECT_EQ(alpha[to.width - 1], 0xff);
    EXPECT_EQ(alpha[(to.height - 1) * destination->stride(alpha_plane) + 3], 0x40);
  }
}

TEST_F(FrameConversionTest, YuvPairsAndTheirScratchUse) {
  const MediaSize size{64, 48};
  std::string i420 = TestPattern("yuv420p", size);
  VideoFrameRef planar = Wrap(kPixelFormatI420, size, i420);
  // An explicit colour space, so that the comparison below shows it being carried over to the
  // destination.
  planar->set_color_space({ColorPrimaryId::kBt709, ColorTransferId::kBt709, ColorMatrixId::kBt709,
                           ColorRangeId::kLimited, {}});

  // Same size I420 to NV12: the direct conversion, no scratch.
  VideoFrameRef nv12 = Destination(kPixelFormatNV12, size);
  std::vector<uint8_t> scratch;
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*planar, *nv12, scratch).is_ok());
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(nv12->color_space(), planar->color_space());

  // And back: the round trip is lossless.
  VideoFrameRef back = Destination(kPixelFormatI420, size);
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*nv12, *back, scratch).is_ok());
  EXPECT_TRUE(scratch.empty());
  auto original = PackedI420(i420, size);
  auto round_trip = FramePlanes(*back);
  // At equal size the chroma samples are only interleaved and separated again, with no arithmetic
  // on them, so the bytes must come back unchanged.
  for (int plane = 0; plane < 3; ++plane) EXPECT_TRUE(SameBytes(round_trip[plane], original[plane]));

  // Scaled I420 to NV12 interleaves the source chroma into scratch first.
  VideoFrameRef small_nv12 = Destination(kPixelFormatNV12, {32, 24});
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*planar, *small_nv12, scratch).is_ok());
  // The 32x24 here is the chroma size of the 64x48 source, not the destination's size: two planes
  // of 768 bytes make 1536.
  EXPECT_EQ(scratch.size(), 2u * 32 * 24);

  // An alpha destination from a source without alpha gets an opaque alpha plane.
  VideoFrameRef with_alpha = Destination(kPixelFormatI420A, {32, 24});
  ASSERT_TRUE(ConvertVideoFrameForEncoder(*planar, *with_alpha, scratch).is_ok());
  EXPECT_EQ(with_alpha->visible_data(3)[0], 255);
  // Row 23, column 31 is the last pixel of the 32x24 plane, so together with the first one it
  // shows that the fill covers the whole area.
  EXPECT_EQ(with_alpha->visible_data(3)[23 * with_alpha->stride(3) + 31], 255);
}

TEST_F(FrameConversionTest, Refusals) {
  const MediaSize size{16, 16};
  std::string xrgb(16 * 16 * 4, '\x10');
  VideoFrameRef opaque_rgb = Wrap(kPixelFormatXRGB, size, xrgb);

  // An opaque source for a destination with alpha: refused before any pixel is written.
  VideoFrameRef i420a = Destination(kPixelFormatI420A, size);
  // A known pattern in the luma plane, so that a write before the refusal would be seen.
  std::memset(i420a->writable_data(0), 0x5a, i420a->stride(0) * 16);
  std::vector<uint8_t> scratch;
  MediaStatus status = ConvertVideoFrameForEncoder(*opaque_rgb, *i420a, scratch);
  EXPECT_EQ(status.code(), kEncoderUnsupportedInput);
  EXPECT_EQ(status.group(), kEncoderStatusGroup);
  EXPECT_EQ(i420a->data(0)[0], 0x5a);
  // The refused destination isn't given a colour space either.
  EXPECT_FALSE(i420a->color_space().IsValid());

  // Y16 to I420 is no pair the encoders take: both frames are described in the status.
  std::string y16(16 * 16 * 2, '\0');
  VideoFrameRef gray = Wrap(kPixelFormatY16, size, y16);
  VideoFrameRef i420 = Destination(kPixelFormatI420, size);
  status = ConvertVideoFrameForEncoder(*gray, *i420, scratch);
  ASSERT_EQ(status.code(), kEncoderUnsupportedInput);
  const MediaValue::Dict& data = status.data()->data;
  // Stops the test if the key is absent, since at() on the next line would throw.
  ASSERT_TRUE(data.count(kConversionSourceFrameKey));
  EXPECT_EQ(data.at(kConversionSourceFrameKey).GetString(), DescribeVideoFrame(*gray));
  EXPECT_EQ(data.at(kConversionDestinationFrameKey).GetString(), DescribeVideoFrame(*i420));

  // Frames whose pixels are not in memory.
  std::array<TextureHolder, 4> textures{};
  textures[0].name[0] = 1;
  VideoFrameRef texture = WrapTexturesInVideoFrame(kPixelFormatARGB, textures, {}, size,
                                                   {0, 0, 16, 16}, size, 0);
  EXPECT_EQ(ConvertVideoFrameForEncoder(*texture, *i420, scratch).code(), kEncoderUnsupportedInput);
  // The texture is refused as a destination as well as a source.
  EXPECT_EQ(ConvertVideoFrameForEncoder(*opaque_rgb, *texture, scratch).code(), kEncoderUnsupportedInput);
  // The same scratch went through each refusal in this test, and none of them allocated in it.
  EXPECT_TRUE(scratch.empty());
}

}  // namespace
}  // namespace media
