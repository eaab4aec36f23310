// Pixel conversion: the colour-space steps, ConvertPixels' refusals and fast paths, alpha
// extraction, and its results against pixman (formats) and lcms2 (colour spaces); the filtering of
// single colours; and a run over the files of BRONTILE_CONVERT_CORPUS when it is set.
#include <gtest/gtest.h>
#include <pixman.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "graphics/color/icc_profile.h"
#include "graphics/core/pixel_format.h"
#include "graphics/tests/lcms_profiles.h"

namespace graphics {
namespace {

// The space is assigned after MakeImageDescription has run, so leaving the argument out gives a
// description with a null colour space. The transform steps treat null as sRGB, which is why two
// descriptions made without a space need no colour conversion between them.
ImageDescription Describe(int32_t width, int32_t height, int32_t color_type, int32_t alpha_type,
                          RefPtr<ColorSpace> space = nullptr) {
  ImageDescription d = MakeImageDescription(width, height, color_type, alpha_type);
  d.color_info.color_space = std::move(space);
  return d;
}

// Transfer curves apply to unpremultiplied values. A premultiplied source going through a curve to
// a premultiplied destination therefore sets both the unpremultiply and the premultiply flag,
// though the two alpha types are equal. With no curve or matrix between them, equal alpha types
// need neither.
TEST(ColorTransformStepsTest, FlagsFollowTheSpacesAndAlphaTypes) {
  RefPtr<ColorSpace> srgb = GetSharedSrgbColorSpace();
  RefPtr<ColorSpace> linear = GetSharedLinearSrgbColorSpace();
  // It shares the transfer function of `linear` and differs in its matrix alone, so going from one
  // to the other needs the gamut step and no curve. The rows sum to about 0.9643, 1.0 and 0.8251,
  // the D50 white that a matrix to XYZ D50 must give for (1, 1, 1).
  RefPtr<ColorSpace> wide_linear = MakeColorSpace(
      kLinearTransferFunction, {{{0.7165f, 0.1010f, 0.1468f}, {0.2587f, 0.7247f, 0.0166f}, {0.0f, 0.0512f, 0.7739f}}});
  struct Case {
    const char* name;
    const ColorSpace* source;
    int32_t source_alpha;
    const ColorSpace* destination;
    int32_t destination_alpha;
    // unpremultiply, linearize, gamut transform, encode, premultiply
    std::array<int, 5> flags;
  };
  // The two opaque rows pin down that alpha 1 on either side makes both alpha steps needless: sRGB
  // to linear sets linearize alone, even where the other side is premultiplied. No row has both
  // linearize and encode set, because each pair of differing curves here has a linear end.
  const Case cases[] = {
      {"equal", srgb.get(), kPremulAlphaType, srgb.get(), kPremulAlphaType, {0, 0, 0, 0, 0}},
      {"null is sRGB", nullptr, kPremulAlphaType, srgb.get(), kPremulAlphaType, {0, 0, 0, 0, 0}},
      {"premultiply only", nullptr, kUnpremulAlphaType, nullptr, kPremulAlphaType, {0, 0, 0, 0, 1}},
      {"unpremultiply only", nullptr, kPremulAlphaType, nullptr, kUnpremulAlphaType, {1, 0, 0, 0, 0}},
      {"curves around premultiplied", srgb.get(), kPremulAlphaType, linear.get(), kPremulAlphaType, {1, 1, 0, 0, 1}},
      {"curves, unpremultiplied", linear.get(), kUnpremulAlphaType, srgb.get(), kUnpremulAlphaType, {0, 0, 0, 1, 0}},
      {"gamut between linear spaces", linear.get(), kUnpremulAlphaType, wide_linear.get(), kUnpremulAlphaType,
       {0, 0, 1, 0, 0}},
      {"everything", srgb.get(), kUnpremulAlphaType, wide_linear.get(), kPremulAlphaType, {0, 1, 1, 0, 1}},
      {"opaque source", srgb.get(), kOpaqueAlphaType, linear.get(), kPremulAlphaType, {0, 1, 0, 0, 0}},
      {"opaque destination", srgb.get(), kPremulAlphaType, linear.get(), kOpaqueAlphaType, {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const ColorTransformSteps steps(c.source, c.source_alpha, c.destination, c.destination_alpha);
    // The order must match the one noted at Case::flags, since the arrays are compared position by
    // position and a swapped pair would only show up as a puzzling mismatch.
    const std::array<int, 5> flags = {steps.flags.unpremultiply, steps.flags.linearize, steps.flags.gamut_transform,
                                      steps.flags.encode, steps.flags.premultiply};
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

TEST(ConvertPixelsTest, RefusalsLeaveTheDestinationUntouched) {
  // Both buffers hold 64 bytes, far less than some descriptions below claim. The refusals thus
  // have to come from the descriptions and strides alone, before a pixel is touched; a late check
  // would run past these vectors.
  std::vector<uint8_t> source(64, 7), destination(64, 0xEE);
  const std::vector<uint8_t> untouched = destination;
  struct Case {
    const char* name;
    ImageDescription dst, src;
    uint64_t dst_row_bytes, src_row_bytes;
  };
  // A 2-pixel row of type 4 takes 8 bytes. A stride of 10 is long enough but is not a whole number
  // of 4-byte pixels, while 4 is whole but too short. For the large cases, 2^29 pixels of 4 bytes
  // make 2^31 bytes, one more than a signed 32-bit integer holds, once as a single row and once as
  // 2^29 rows.
  const Case cases[] = {
      {"10-byte source stride", Describe(2, 2, 4, 2), Describe(2, 2, 4, 2), 8, 10},
      {"10-byte destination stride", Describe(2, 2, 4, 2), Describe(2, 2, 4, 2), 10, 8},
      {"stride shorter than a row", Describe(2, 2, 4, 2), Describe(2, 2, 4, 2), 8, 4},
      {"unequal sizes", Describe(2, 2, 4, 2), Describe(2, 1, 4, 2), 8, 8},
      {"empty", Describe(0, 2, 4, 2), Describe(0, 2, 4, 2), 8, 8},
      {"unknown colour type", Describe(2, 2, 0, 2), Describe(2, 2, 4, 2), 8, 8},
      {"unknown alpha type", Describe(2, 2, 4, 0), Describe(2, 2, 4, 2), 8, 8},
      // A row of 2^31 bytes: its image size is not representable.
      {"row of 2^31 bytes", Describe(1 << 29, 1, 4, 2), Describe(1 << 29, 1, 4, 2), 1ull << 31, 1ull << 31},
      {"image of 2^31 bytes", Describe(1, 1 << 29, 4, 2), Describe(1, 1 << 29, 4, 2), 4, 4},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ConvertPixels(c.dst, destination.data(), c.dst_row_bytes, c.src, source.data(), c.src_row_bytes))
        << c.name;
    // The whole buffer is compared, so a conversion that wrote a first row and then gave up would
    // fail here as well. The buffer is shared by the cases, and each one relies on the ones before
    // it having left it alone.
    EXPECT_EQ(destination, untouched) << c.name;
  }
}

TEST(ConvertPixelsTest, SameFormatCopiesInOneBlockOrRowByRow) {
  // Nine pixels of 4 bytes, each byte holding its own index (0 to 35), so a row or byte that lands
  // in the wrong place cannot match by chance.
  std::vector<uint8_t> source(3 * 12);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  // Tight on both sides: the whole image.
  std::vector<uint8_t> tight(source.size(), 0);
  ASSERT_TRUE(ConvertPixels(Describe(3, 3, 4, 2), tight.data(), 12, Describe(3, 3, 4, 2), source.data(), 12));
  EXPECT_EQ(tight, source);
  // A wider destination stride: rows land 20 bytes apart and the gaps stay as they were.
  std::vector<uint8_t> wide(3 * 20, 0xEE);
  ASSERT_TRUE(ConvertPixels(Describe(3, 3, 4, 2), wide.data(), 20, Describe(3, 3, 4, 2), source.data(), 12));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(&wide[20 * y], &source[12 * y], 12), 0);
    // Byte 12 of each row is the first one past its three pixels. A single block copy, or a row
    // copy that used the stride as its length, would overwrite it.
    EXPECT_EQ(wide[20 * y + 12], 0xEE);
  }
  // Opaque into premultiplied is the same pixels.
  std::vector<uint8_t> copied(source.size(), 0);
  // Alpha type 1 is opaque and 2 premultiplied. The source's fourth bytes are 3, 7, 11 and so on,
  // and they arrive unchanged: the alpha byte is copied and not set to 255.
  ASSERT_TRUE(ConvertPixels(Describe(3, 3, 4, 2), copied.data(), 12, Describe(3, 3, 4, 1), source.data(), 12));
  EXPECT_EQ(copied, source);
}

// A stage is a plain function pointer and cannot carry state of its own, so the count lives at
// namespace scope. CountPipelineLoads sets it to 0 when it is constructed.
int g_pipeline_loads = 0;
void CountingLoad(HighPrecisionPixels&, void*) { ++g_pipeline_loads; }

// Replaces the 32-bit load stage with a counter while it lives.
class CountPipelineLoads {
 public:
  // The old stage is saved in the initializer list, before the body overwrites the table entry.
  // The table is shared by whatever runs the pipeline, so the destructor must put the entry back
  // or later tests would load no pixels.
  CountPipelineLoads() : saved_(GetPipelineStageTables().high[kStageLoad8888]) {
    g_pipeline_loads = 0;
    GetPipelineStageTables().high[kStageLoad8888] = CountingLoad;
  }
  ~CountPipelineLoads() { GetPipelineStageTables().high[kStageLoad8888] = saved_; }

 private:
  HighPrecisionStage saved_;
};

// Checks which route a conversion takes as well as its bytes. Reordering, premultiplying and both
// at once must leave the counter at 0, which shows that the replaced load stage never ran for
// them.
TEST(ConvertPixelsTest, EightBitOrderAndPremultiplyUseRowRoutines) {
  // The second pixel has full red and green with alpha 0, so premultiplying must bring its colour
  // down to 0. The first one has three different colours, which makes a red and blue swap visible.
  const uint8_t rgba[2][4] = {{200, 100, 50, 128}, {255, 255, 0, 0}};
  uint8_t out[2][4] = {};
  CountPipelineLoads count;
  // Type 6 stores blue first: (200, 100, 50) comes out with 50 in byte 0 and 200 in byte 2. Both
  // sides are premultiplied, so this is the swap alone.
  ASSERT_TRUE(ConvertPixels(Describe(2, 1, 6, 2), out, 8, Describe(2, 1, 4, 2), rgba, 8));
  EXPECT_EQ(out[0][0], 50);
  EXPECT_EQ(out[0][2], 200);
  EXPECT_EQ(out[0][3], 128);
  ASSERT_TRUE(ConvertPixels(Describe(2, 1, 4, 2), out, 8, Describe(2, 1, 4, 3), rgba, 8));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[0][c], PremultiplyByte(rgba[0][c], 128)) << c;
  EXPECT_EQ(out[1][0], 0);
  ASSERT_TRUE(ConvertPixels(Describe(2, 1, 6, 2), out, 8, Describe(2, 1, 4, 3), rgba, 8));
  EXPECT_EQ(out[0][0], PremultiplyByte(50, 128));
  EXPECT_EQ(out[0][2], PremultiplyByte(200, 128));
  EXPECT_EQ(g_pipeline_loads, 0);
  // Unpremultiplying has no row routine: the pipeline runs.
  ASSERT_TRUE(ConvertPixels(Describe(2, 1, 4, 3), out, 8, Describe(2, 1, 4, 2), rgba, 8));
  EXPECT_GT(g_pipeline_loads, 0);
}

TEST(ConvertPixelsTest, AlphaOnlyDestinations) {
  const uint16_t halves[2][4] = {{0, 0, 0, FloatToHalf(0.5f)}, {0, 0, 0, FloatToHalf(0.999f)}};
  const float floats[2][4] = {{0, 0, 0, 0.25f}, {0, 0, 0, 2.0f}};
  const uint32_t ten_bit[2] = {1u << 30, 3u << 30};
  const uint16_t nibbles[2] = {0x0005, 0xFFF0};
  const uint16_t a16[2] = {0x1234, 0xFF00};
  const uint8_t opaque[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  struct Case {
    const char* name;
    int32_t type;
    const void* pixels;
    uint8_t expected[2];
  };
  // Narrow alphas spread over the full byte range: code 1 of 3 gives 85, and nibble 5 of 15 gives
  // 5 x 17 = 85. In 4444 the alpha is the lowest nibble, so 0xFFF0 reads as 0. Types without alpha
  // give 255 whatever their bytes hold.
  const Case cases[] = {
      {"half floats: trunc(a x 255)", kRgbaF16ColorType, halves, {127, 254}},
      {"floats, held to 255", kRgbaF32ColorType, floats, {63, 255}},
      {"2-bit alpha", kRgba1010102ColorType, ten_bit, {85, 255}},
      {"4-bit alpha", kArgb4444ColorType, nibbles, {85, 0}},
      {"16-bit alpha: its high byte", kA16UnormColorType, a16, {0x12, 0xFF}},
      {"opaque 32-bit", kRgb888xColorType, opaque, {255, 255}},
      {"opaque 565", kRgb565ColorType, opaque, {255, 255}},
      {"opaque gray", kGray8ColorType, opaque, {255, 255}},
      {"RGBA: byte 3", kRgba8888ColorType, opaque, {4, 8}},
  };
  for (const Case& c : cases) {
    uint8_t out[2] = {9, 9};
    // Two tight pixels of the source type. The source is described with alpha type 2 even for
    // types that have no alpha, so the 255 expected for those follows from the colour type.
    const uint64_t row = 2 * static_cast<uint64_t>(BytesPerPixelForColorType(c.type));
    ASSERT_TRUE(ConvertPixels(MakeAlphaOnlyImageDescription(2, 1), out, 2, Describe(2, 1, c.type, 2), c.pixels, row))
        << c.name;
    EXPECT_EQ(out[0], c.expected[0]) << c.name;
    EXPECT_EQ(out[1], c.expected[1]) << c.name;
  }
  // Not an alpha-only destination: ConvertToAlphaOnly declines.
  uint8_t out[8];
  // The helper is called directly here, since ConvertPixels would go on to another route and
  // succeed. False from it means "not my case" and is no failure of the conversion as a whole.
  EXPECT_FALSE(ConvertToAlphaOnly(Describe(2, 1, 4, 2), out, 8, Describe(2, 1, 4, 2), opaque, 8));
}

TEST(ConvertPixelsTest, ColorSpacesAgreeWithLcms2) {
  Matrix3x3 wide;
  ASSERT_TRUE(ColorPrimariesToXyzD50({0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f}, &wide));
  struct Case {
    const char* name;
    Matrix3x3 destination_matrix;
    float tolerance;
  };
  // The same primaries: the curves alone; wider ones go through the gamut matrix too (lcms2
  // rounds its matrices to the 16-bit fixed point of the profile tags).
  const Case cases[] = {{"sRGB to linear sRGB", kSrgbToXyzD50, 1e-4f}, {"sRGB to a linear wide gamut", wide, 1e-3f}};
  std::mt19937 random(3);
  std::vector<uint8_t> rgba(4 * 57 * 3), rgb;
  for (size_t i = 0; i < rgba.size(); ++i) {
    rgba[i] = static_cast<uint8_t>(i < 4 * 256 ? i / 4 : random());  // every code, then random ones
    // The lcms2 input has three channels, so each fourth byte is left out. Pixel p then starts at
    // 4 * p in our arrays and at 3 * p in the lcms2 ones, which the comparison below relies on.
    if (i % 4 != 3) rgb.push_back(rgba[i]);
  }
  for (const Case& c : cases) {
    // The destination is linear in both cases, so no encoding curve runs and the floats keep the
    // differences that an 8-bit destination would round away.
    RefPtr<ColorSpace> destination_space = MakeColorSpaceFromValues(kLinearTransferFunction, c.destination_matrix);
    std::vector<float> ours(rgba.size());
    ASSERT_TRUE(ConvertPixels(Describe(57, 3, kRgbaF32ColorType, kUnpremulAlphaType, destination_space), ours.data(),
                              57 * 16, Describe(57, 3, kRgba8888ColorType, kUnpremulAlphaType, GetSharedSrgbColorSpace()),
                              rgba.data(), 57 * 4));
    const std::vector<float> theirs = LcmsTransformToFloats(kSrgbTransferFunction, kSrgbToXyzD50, kLinearTransferFunction,
                                                            c.destination_matrix, TYPE_RGB_8, rgb.data(), rgb.size() / 3);
    for (size_t p = 0; p < 57 * 3; ++p) {
      for (int channel = 0; channel < 3; ++channel)
        ASSERT_NEAR(ours[4 * p + channel], theirs[3 * p + channel], c.tolerance) << c.name << " pixel " << p;
      // Alpha takes no part in the curves or the matrix and both sides are unpremultiplied, so it
      // is compared exactly and not within the tolerance.
      ASSERT_EQ(ours[4 * p + 3], rgba[4 * p + 3] / 255.0f) << c.name;
    }
  }
}

// The pixman format of a colour type, for the types both have.
pixman_format_code_t PixmanFormat(int32_t type) {
  // pixman names the channels from the high bits of a native word down. On a little-endian machine
  // a8b8g8r8 therefore has red in byte 0, which is the RGBA byte order, and a8r8g8b8 has blue
  // there.
  switch (type) {
    case kAlpha8ColorType:
      return PIXMAN_a8;
    case kRgb565ColorType:
      return PIXMAN_r5g6b5;
    case kRgba8888ColorType:
      return PIXMAN_a8b8g8r8;
    case kRgb888xColorType:
      return PIXMAN_x8b8g8r8;
    case kBgra8888ColorType:
      return PIXMAN_a8r8g8b8;
    case kRgba1010102ColorType:
      return PIXMAN_a2b10g10r10;
    case kBgra1010102ColorType:
      return PIXMAN_a2r10g10b10;
    case kRgb101010xColorType:
      return PIXMAN_x2b10g10r10;
    case kBgr101010xColorType:
      return PIXMAN_x2r10g10b10;
    default:
      // Every type without a case of its own lands here. That is right for the four-float type;
      // another type added to the test's list needs its own case first, or pixman would read its
      // memory as 16-byte pixels.
      return PIXMAN_rgba_float;
  }
}

// One code of each channel of the destination type, as LoadPixel reads it.
std::array<float, 4> OneCode(int32_t type) {
  // These are the largest differences allowed per channel. The 0 for the alpha of 565 demands an
  // exact match, as the type stores none. The float type has no codes, so it gets a small rounding
  // allowance.
  switch (type) {
    case kRgb565ColorType:
      return {1 / 31.0f, 1 / 63.0f, 1 / 31.0f, 0};
    case kRgba1010102ColorType:
    case kBgra1010102ColorType:
    case kRgb101010xColorType:
    case kBgr101010xColorType:
      return {1 / 1023.0f, 1 / 1023.0f, 1 / 1023.0f, 1 / 3.0f};
    case kRgbaF32ColorType:
      return {1e-6f, 1e-6f, 1e-6f, 1e-6f};
    default:
      return {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  }
}

// Premultiplied pixels of a type (opaque ones for types without alpha), row stride a multiple of 4.
std::vector<uint8_t> RandomPixels(int32_t type, int32_t width, int32_t height, size_t row_bytes, std::mt19937& random) {
  // The buffer starts out as zeros, so padding at the end of a row has a known value and only the
  // pixels themselves are random.
  std::vector<uint8_t> pixels(row_bytes * static_cast<size_t>(height), 0);
  const size_t bpp = static_cast<size_t>(BytesPerPixelForColorType(type));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[y * row_bytes + x * bpp];
      if (type == kRgbaF32ColorType) {
        std::uniform_real_distribution<float> unit(0, 1);
        const float a = unit(random);
        // Each colour is a value below 1 times a, so it cannot exceed the alpha. Floats are drawn
        // this way because random bytes would also produce NaNs, infinities and huge values; for
        // the integer types any bit pattern is a valid code.
        const float rgba[4] = {unit(random) * a, unit(random) * a, unit(random) * a, a};
        std::memcpy(p, rgba, 16);
      } else {
        for (size_t i = 0; i < bpp; ++i) p[i] = static_cast<uint8_t>(random());
      }
    }
  }
  return pixels;
}

size_t PixmanStride(int32_t type, int32_t width) {
  // pixman needs strides that are a multiple of 4 bytes. At width 13 an 8-bit row grows from 13 to
  // 16 bytes and a 565 row from 26 to 28, while a 32-bit row stays at 52. The results are still
  // whole pixels, as ConvertPixels demands.
  return (static_cast<size_t>(width * BytesPerPixelForColorType(type)) + 3) & ~size_t{3};
}

TEST(ConvertPixelsTest, FormatsAgreeWithPixmanSourceComposite) {
  const int32_t types[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 16};
  constexpr int32_t kWidth = 13, kHeight = 3;
  // One generator with a fixed seed serves all pairs, so a failure can be repeated, but adding or
  // reordering types changes the pixels of every later pair.
  std::mt19937 random(11);
  for (int32_t src_type : types) {
    for (int32_t dst_type : types) {
      const size_t src_stride = PixmanStride(src_type, kWidth), dst_stride = PixmanStride(dst_type, kWidth);
      std::vector<uint8_t> source = RandomPixels(src_type, kWidth, kHeight, src_stride, random);
      std::vector<uint8_t> ours(dst_stride * kHeight, 0), theirs(dst_stride * kHeight, 0);
      auto alpha_type = [](int32_t type) {
        return GetColorTypeInfo(type).alpha_rule == AlphaRule::kNoAlpha ? kOpaqueAlphaType : kPremulAlphaType;
      };
      ASSERT_TRUE(ConvertPixels(Describe(kWidth, kHeight, dst_type, alpha_type(dst_type)), ours.data(), dst_stride,
                                Describe(kWidth, kHeight, src_type, alpha_type(src_type)), source.data(), src_stride));
      // The image is laid over the vector's memory without copying it, so `source` and `theirs`
      // must outlive the images. Dropping the references below frees the image objects and leaves
      // the vectors to their owners.
      pixman_image_t* src = pixman_image_create_bits(PixmanFormat(src_type), kWidth, kHeight,
                                                     reinterpret_cast<uint32_t*>(source.data()), static_cast<int>(src_stride));
      pixman_image_t* dst = pixman_image_create_bits(PixmanFormat(dst_type), kWidth, kHeight,
                                                     reinterpret_cast<uint32_t*>(theirs.data()), static_cast<int>(dst_stride));
      // The SRC operator with no mask replaces the destination, which makes the composite a plain
      // format conversion, comparable with ConvertPixels.
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
      pixman_image_unref(src);
      pixman_image_unref(dst);

      const std::array<float, 4> code = OneCode(dst_type);
      const size_t bpp = static_cast<size_t>(BytesPerPixelForColorType(dst_type));
      for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          // Both results are decoded and compared as channel values, not bytes. This allows a
          // difference of one code in rounding, and the row padding is never looked at.
          const FloatColor a = LoadPixel(dst_type, &ours[y * dst_stride + x * bpp]);
          const FloatColor b = LoadPixel(dst_type, &theirs[y * dst_stride + x * bpp]);
          const float mine[4] = {a.r, a.g, a.b, a.a}, pixman[4] = {b.r, b.g, b.b, b.a};
          for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(mine[c], pixman[c], code[c] * 1.001f)
                << src_type << " to " << dst_type << " at " << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

// Files named <src>-<dst>-<w>x<h>.pixels, w x h tight pixels of colour type src (premultiplied, or
// opaque without alpha), converted to type dst into <file>.out.
TEST(ConvertPixelsTest, Corpus) {
  // The run is optional: without the variable the test is reported as skipped, not as passed.
  const char* directory = std::getenv("BRONTILE_CONVERT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CONVERT_CORPUS is not set";
  auto alpha_type = [](int32_t type) {
    return GetColorTypeInfo(type).alpha_rule == AlphaRule::kNoAlpha ? kOpaqueAlphaType : kPremulAlphaType;
  };
  int converted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // The results are written into the same directory as <name>.pixels.out. Their extension is
    // .out, so neither this loop nor a later run takes them for input.
    if (entry.path().extension() != ".pixels") continue;
    int32_t src = 0, dst = 0, width = 0, height = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "4-6-13x3" fills four fields, while "4-6-13x3b" fills
    // five and is turned down. The ranges are checked before the numbers are used for a type
    // lookup or a size.
    if (std::sscanf(entry.path().stem().c_str(), "%d-%d-%dx%d%c", &src, &dst, &width, &height, &tail) != 4 ||
        src < 1 || src > kLastColorType || dst < 1 || dst > kLastColorType || width <= 0 || height <= 0) {
      ADD_FAILURE() << "not a corpus name: " << entry.path();
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The width is widened before the multiplication, so a large width in a file name cannot
    // overflow 32 bits.
    const uint64_t src_row = static_cast<uint64_t>(width) * BytesPerPixelForColorType(src);
    const uint64_t dst_row = static_cast<uint64_t>(width) * BytesPerPixelForColorType(dst);
    // A bad name only skips its file, but a size that does not fit the name ends the test:
    // converting would read past the end of the data.
    ASSERT_EQ(pixels.size(), src_row * static_cast<uint64_t>(height)) << entry.path();
    std::vector<uint8_t> out(dst_row * static_cast<uint64_t>(height));
    ASSERT_TRUE(ConvertPixels(Describe(width, height, dst, alpha_type(dst)), out.data(), dst_row,
                              Describe(width, height, src, alpha_type(src)), pixels.data(), src_row))
        << entry.path();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The output is not compared with anything here; it is left for inspection.
    std::ofstream(entry.path().string() + ".out", std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    ++converted;
  }
  // With the variable set, a directory that holds no usable file is a failure, so a mistyped path
  // does not pass unnoticed.
  EXPECT_GT(converted, 0);
}

// Answers a fixed premultiplied colour and records what it was given.
class FixedFilter : public PaintColorFilter {
 public:
  explicit FixedFilter(std::array<float, 4> result) : result_(result) {}
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "FixedFilter"; }
  void Flatten(EffectWriter&) const override {}
  // Reports success without adding a stage. The colour tests depend on FilterColor being called,
  // since that is where the fixed answer comes from.
  bool AppendStages(const StageContext&, bool) const override { return true; }
  void FilterColor(float out[4], const float in[4], const ColorSpace* space) const override {
    for (int i = 0; i < 4; ++i) {
      seen_[i] = in[i];
      out[i] = result_[i];
    }
    seen_space_ = space;
  }
  mutable std::array<float, 4> seen_{};
  // FilterColor is const, so what it records has to be mutable. The starting value is a non-null
  // marker that is never dereferenced: finding nullptr afterwards proves that the filter was
  // called with null.
  mutable const ColorSpace* seen_space_ = reinterpret_cast<const ColorSpace*>(1);

 private:
  std::array<float, 4> result_;
};

TEST(ColorFilterTest, FilteredColoursComeBackUnpremultiplied) {
  struct Case {
    const char* name;
    std::array<float, 4> filtered;
    uint32_t expected;
  };
  // The filter's answer is premultiplied and is divided by its alpha: 0.25 / 0.5 = 0.5 gives 0x80
  // and 0.5 / 0.5 = 1 gives 0xFF. Alpha 3 is held to 1 before it can divide, so 0.2 stays 0.2 and
  // gives 0x33.
  const Case cases[] = {
      {"half alpha", {0.25f, 0.5f, 0, 0.5f}, 0x80'80'FF'00},
      {"alpha 0: transparent black", {0.7f, 0.7f, 0.7f, 0}, 0},
      {"NaN alpha: transparent black", {0.7f, 0.7f, 0.7f, std::nanf("")}, 0},
      {"alpha above 1 held to 1", {0.2f, 0.4f, 0.6f, 3}, 0xFF'33'66'99},
  };
  for (const Case& c : cases) {
    RefPtr<FixedFilter> filter(new FixedFilter(c.filtered));
    // The input is ARGB with alpha 128, red 255 and green 128. Premultiplied, red becomes 128/255
    // and green (128/255) squared, which is what the filter must have seen.
    EXPECT_EQ(FilterColorThroughColorFilter(*filter, 0x80'FF'80'00), c.expected) << c.name;
    // The filter is given the premultiplied colour and no colour space.
    EXPECT_NEAR(filter->seen_[0], 128 / 255.0f, 1e-6f);
    EXPECT_NEAR(filter->seen_[1], (128 / 255.0f) * (128 / 255.0f), 1e-6f);
    EXPECT_EQ(filter->seen_space_, nullptr);
    EXPECT_FALSE(ColorFilterKeepsAlpha(*filter));
  }
  // The four-float form works in the destination space and hands it to the filter.
  RefPtr<ColorSpace> linear = GetSharedLinearSrgbColorSpace();
  RefPtr<FixedFilter> filter(new FixedFilter({0.1f, 0.2f, 0.3f, 0.5f}));
  // White is 1 in sRGB and in linear sRGB alike, so the curve does not move it and the filter sees
  // just the premultiplied 0.5. On the way out 0.1 / 0.5 gives 0.2, and the alpha stays 0.5.
  const float in[4] = {1, 1, 1, 0.5f};
  float out[4];
  FilterColor4fThroughColorFilter(*filter, out, in, nullptr, linear.get());
  EXPECT_EQ(filter->seen_space_, linear.get());
  EXPECT_NEAR(filter->seen_[0], 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
}

}  // namespace
}  // namespace graphics
