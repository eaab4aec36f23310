/*
 * Runs the operations on pixel views against small buffers on the stack or in vectors: reading
 * with an offset, taking subsets, erasing and scaling. A view does not own its memory, so the
 * tests compare the buffers directly and use fill values such as 0xDEADBEEF to show what was left
 * alone. Linear scaling is also measured against the same scale drawn through a shader on a
 * surface, and half-float conversion is checked by exact bit patterns.
 */
#include "graphics/core/pixel_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/drawing_surface.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/paint.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"

namespace graphics {
namespace {

ImageDescription Rgba(int32_t w, int32_t h, int32_t alpha_type = kPremulAlphaType) {
  return MakeImageDescription(w, h, kRgba8888ColorType, alpha_type);
}

TEST(PixelViewTest, ReadAtANegativeOffsetPlacesTheViewInsideTheDestination) {
  std::vector<uint32_t> source(25);
  // Every pixel gets a different value, from 0x01000000 to 0x19000000, so one read from the wrong
  // place shows up.
  for (int i = 0; i < 25; ++i) source[i] = 0x01000000u * (i + 1);
  const PixelView view{source.data(), 5 * 4, Rgba(5, 5)};
  std::vector<uint32_t> destination(100, 0xDEADBEEF);
  // The offset is where the destination's corner lies in the view. At (-2, -3) the view's first
  // pixel lands at column 2, row 3, and its 5x5 pixels fill columns 2 to 6 and rows 3 to 7; the
  // rest must keep its fill.
  ASSERT_TRUE(ReadPixelViewPixels(view, Rgba(10, 10), destination.data(), 40, -2, -3));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 7 && y >= 3 && y < 8;
      const uint32_t expected = inside ? source[(y - 3) * 5 + (x - 2)] : 0xDEADBEEF;
      ASSERT_EQ(destination[y * 10 + x], expected) << x << ", " << y;
    }
  }
}

TEST(PixelViewTest, ReadsThatCannotBeMadeWriteNothing) {
  std::vector<uint32_t> source(25, 0x12345678);
  const PixelView view{source.data(), 20, Rgba(5, 5)};
  std::vector<uint32_t> destination(16, 0xDEADBEEF);
  struct Case {
    const char* name;
    PixelView view;
    ImageDescription destination;
    uint64_t destination_row_bytes;
    // The view is 5 wide, so x = 5 is the first column outside it. A width of 2^29 pixels needs
    // rows of 2^31 bytes, which is too large on either side, and a stride of 12 is short of the 16
    // bytes that four pixels take.
    int32_t x, y;
  } cases[] = {
      {"wholly outside", view, Rgba(4, 4), 16, 5, 0},
      {"destination width 0", view, Rgba(0, 4), 16, 0, 0},
      {"destination width 2^29", view, Rgba(1 << 29, 1), 16, 0, 0},
      {"view width 2^29", PixelView{source.data(), 20, Rgba(1 << 29, 1)}, Rgba(4, 4), 16, 0, 0},
      {"destination stride below its row", view, Rgba(4, 4), 12, 0, 0},
      {"unknown destination alpha type", view, Rgba(4, 4, kUnknownAlphaType), 16, 0, 0},
      {"view without pixels", PixelView{nullptr, 20, Rgba(5, 5)}, Rgba(4, 4), 16, 0, 0},
      {"destination colour type outside the table", view, MakeImageDescription(4, 4, 25, kPremulAlphaType), 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadPixelViewPixels(c.view, c.destination, destination.data(),
                                     c.destination_row_bytes, c.x, c.y));
    for (uint32_t v : destination) ASSERT_EQ(v, 0xDEADBEEF);
  }
}

TEST(PixelViewTest, ReadsConvertBetweenFormats) {
  // Unpremultiplied RGBA (255, 0, 0, 128) read as premultiplied BGRA.
  const uint8_t source[4] = {255, 0, 0, 128};
  const PixelView view{const_cast<uint8_t*>(source), 4, Rgba(1, 1, kUnpremulAlphaType)};
  uint8_t out[4] = {};
  // Premultiplying turns red 255 at alpha 128 into 128, and the BGRA order puts it in byte 2.
  ASSERT_TRUE(ReadPixelViewPixels(view, MakeImageDescription(1, 1, kBgra8888ColorType, kPremulAlphaType),
                                  out, 4, 0, 0));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 128);
  EXPECT_EQ(out[3], 128);

  // Reads between colour spaces convert: linear to a pure 2.2 power curve raises the colour.
  RefPtr<ColorSpace> linear = GetSharedLinearSrgbColorSpace();
  RefPtr<ColorSpace> power = MakeColorSpace(kPurePowerTransferFunction, kSrgbToXyzD50);
  const uint8_t mid[4] = {64, 64, 64, 255};
  PixelView tagged{const_cast<uint8_t*>(mid), 4, Rgba(1, 1, kUnpremulAlphaType)};
  SetPixelViewColorSpace(&tagged, linear);
  ASSERT_TRUE(ReadPixelViewPixels(tagged, MakeImageDescriptionWithColorSpace(Rgba(1, 1), power), out, 4, 0, 0));
  // 64/255 is about 0.251, and raised to 1/2.2 it is about 0.533, or 136 of 255. One step either
  // way is allowed for rounding.
  EXPECT_NEAR(out[0], std::lround(255 * std::pow(64 / 255.0, 1 / 2.2)), 1);
  EXPECT_EQ(out[3], 255);
}

TEST(PixelViewTest, ClipReadRectangleAdvancesTheDestination) {
  uint32_t memory[100];
  ReadRectangle rect{memory, 40, Rgba(10, 10), -2, -3};
  ASSERT_TRUE(ClipReadRectangle(&rect, 5, 5));
  // The pointer moves down three rows of 10 pixels and right by two, past the part that the source
  // cannot fill. The offsets become 0 because the rectangle now starts inside the source.
  EXPECT_EQ(rect.pixels, memory + 3 * 10 + 2);
  EXPECT_EQ(rect.info.width, 5);
  EXPECT_EQ(rect.info.height, 5);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 0);
  // Sums that pass the 32-bit range are clamped, not wrapped.
  ReadRectangle far{memory, 40, Rgba(10, 10), std::numeric_limits<int32_t>::max() - 2, 0};
  EXPECT_FALSE(ClipReadRectangle(&far, 5, 5));
}

TEST(PixelViewTest, ExtractSubset) {
  uint32_t memory[16];
  const PixelView view{memory, 16, Rgba(4, 4)};
  PixelView subset;
  // The rectangle is left, top, right, bottom. Clipped to the 4x4 view it covers columns 1 to 3
  // and rows 2 to 3. The subset points into the same memory, so it keeps the full stride of 16 and
  // not its own 12 bytes per row.
  ASSERT_TRUE(ExtractPixelViewSubset(view, &subset, {1, 2, 10, 10}));
  EXPECT_EQ(subset.pixels, memory + 2 * 4 + 1);
  EXPECT_EQ(subset.width(), 3);
  EXPECT_EQ(subset.height(), 2);
  EXPECT_EQ(subset.row_bytes, 16u);

  PixelView untouched{memory, 4, Rgba(1, 1)};
  // Left equals the view's width, so nothing overlaps, and a failed call must leave the output
  // view as it was.
  EXPECT_FALSE(ExtractPixelViewSubset(view, &untouched, {4, 0, 6, 2}));
  EXPECT_EQ(untouched.width(), 1);

  const PixelView no_pixels{nullptr, 16, Rgba(4, 4)};
  // A view without pixels can still be cut, but its null pointer has to stay null: adding the row
  // offset would make it look like a real address.
  ASSERT_TRUE(ExtractPixelViewSubset(no_pixels, &subset, {1, 1, 2, 2}));
  EXPECT_EQ(subset.pixels, nullptr);
}

TEST(PixelViewTest, ResetEmptiesTheView) {
  uint32_t memory[1];
  PixelView view{memory, 4, MakeNative32ImageDescriptionWithColorSpace(
                                1, 1, kPremulAlphaType, MakeColorSpaceFromValues({}, {}))};
  ResetPixelView(&view);
  EXPECT_EQ(view.pixels, nullptr);
  EXPECT_EQ(view.row_bytes, 0u);
  EXPECT_EQ(view.info.color_space(), nullptr);
  EXPECT_EQ(view.color_type(), kUnknownColorType);
}

// Every colour type stores an erase colour and reads it back within its precision.
TEST(PixelViewTest, EveryColorTypeRoundTripsAnEraseColor) {
  // The alpha is 1 so that the types without alpha can read back the same colour, and the three
  // channels differ so that a swapped order shows.
  const FloatColor color{0.25f, 0.5f, 0.75f, 1.0f};
  for (int32_t type = 1; type <= kLastColorType; ++type) {
    const ColorTypeInfo& info = GetColorTypeInfo(type);
    SCOPED_TRACE(info.name);
    int32_t alpha_type;
    // Premultiplied does not fit every colour type, so the alpha type that the view really uses is
    // taken from the validation.
    ASSERT_TRUE(ValidateAlphaType(type, kPremulAlphaType, &alpha_type));
    // Room for 2x2 pixels of 16 bytes, the widest that the loop needs; the stride of 32 holds two
    // of them. Narrower types leave a gap in each row.
    uint8_t memory[4 * 16] = {};
    const PixelView view{memory, 32, MakeImageDescription(2, 2, type, alpha_type)};
    ASSERT_TRUE(ErasePixelViewWithFloatColor(view, color, nullptr));
    // This is the second pixel of the second row. It is right only if the erase followed the
    // stride and covered the full width.
    const FloatColor read = LoadPixel(type, memory + 32 + info.bytes_per_pixel);
    // Half a step of the coarsest channel: 4 bits for 4444, 5 for 565, 8 or more elsewhere; an
    // sRGB-encoded step near 0.75 spans about 1/170 in linear terms.
    const float tolerance = type == kArgb4444ColorType    ? 0.5f / 15 + 1e-4f
                            : type == kRgb565ColorType    ? 0.5f / 31 + 1e-4f
                            : type == kSrgba8888ColorType ? 1.0f / 170
                                                          : 0.5f / 255 + 1e-4f;
    switch (info.alpha_rule) {
      case AlphaRule::kAlphaOnly:
        EXPECT_NEAR(read.a, 1.0f, tolerance);
        break;
      default:
        EXPECT_NEAR(read.a, 1.0f, tolerance);
        if (type == kGray8ColorType) {
          // Gray stores one weighted sum of the three channels, here about 0.053 + 0.358 + 0.054 =
          // 0.465, and so cannot give the colour back.
          EXPECT_NEAR(read.r, 0.2126f * 0.25f + 0.7152f * 0.5f + 0.0722f * 0.75f, tolerance);
          break;
        }
        EXPECT_NEAR(read.r, color.r, tolerance);
        // A type with fewer channels cannot store green or blue, so only the channels it has are
        // compared.
        if (info.channel_count >= 2) {
          EXPECT_NEAR(read.g, color.g, tolerance);
        }
        if (info.channel_count >= 3) {
          EXPECT_NEAR(read.b, color.b, tolerance);
        }
        break;
    }
  }
}

TEST(PixelViewTest, EraseRefusals) {
  uint32_t memory[4] = {};
  EXPECT_FALSE(ErasePixelViewWithColor(PixelView{nullptr, 8, Rgba(2, 2)}, 0xFFFFFFFF, nullptr));
  EXPECT_FALSE(ErasePixelViewWithColor(
      PixelView{memory, 8, MakeImageDescription(2, 2, kUnknownColorType, kUnknownAlphaType)}, 0xFFFFFFFF,
      nullptr));
  // The rectangle lies wholly outside the 2x2 view. An erase that covers nothing reports false,
  // and the memory keeps its zeros.
  const IntRect outside{5, 5, 6, 6};
  EXPECT_FALSE(ErasePixelViewWithColor(PixelView{memory, 8, Rgba(2, 2)}, 0xFFFFFFFF, &outside));
  for (uint32_t v : memory) EXPECT_EQ(v, 0u);
}

// The table covers the edges of the format: 65504 is the largest finite half and 70000 becomes
// infinity (0x7C00); 2^-24 is the smallest subnormal and 2^-14 the smallest normal, while 2^-26
// rounds to 0. As a halfway case, 1 + 2^-11 lies between 0x3C00 and 0x3C01 and goes to the even
// 0x3C00.
TEST(PixelViewTest, HalfFloatConversion) {
  struct Case {
    float value;
    uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {70000.0f, 0x7C00},
      {0.0f, 0x0000}, {-0.0f, 0x8000}, {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -14), 0x0400},
      {0.333333f, 0x3555}, {std::ldexp(1.0f, -26), 0x0000},
      // Halfway cases round to the even neighbour, among normals and subnormals.
      {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02}, {std::ldexp(3.0f, -25), 0x0002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    // Values a half holds exactly come back unchanged.
    if (c.value != 70000.0f && c.value != std::ldexp(1.0f, -26) && c.value != 0.333333f &&
        c.value != 1.00048828125f && c.value != 1.00146484375f && c.value != std::ldexp(3.0f, -25)) {
      EXPECT_EQ(HalfToFloat(c.half), c.value);
    }
  }
  // NaN is not equal to itself, so it needs isnan and not a comparison. 0xFC00 is negative
  // infinity, with the sign bit set.
  EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(std::nanf("")))));
  EXPECT_TRUE(std::isinf(HalfToFloat(0xFC00)));
}

TEST(PixelViewTest, ScaleEqualSizesIsAPlainRead) {
  const uint32_t source[4] = {1, 2, 3, 4};
  uint32_t destination[4] = {};
  const PixelView from{const_cast<uint32_t*>(source), 8, Rgba(2, 2)};
  const PixelView to{destination, 8, Rgba(2, 2)};
  ASSERT_TRUE(ScalePixelViewPixels(from, to, SamplingChoice()));
  EXPECT_EQ(std::memcmp(source, destination, sizeof(source)), 0);
  EXPECT_FALSE(ScalePixelViewPixels(from, PixelView{destination, 8, Rgba(0, 2)}, SamplingChoice()));
}

TEST(PixelViewTest, ScaleSamplesWithClampedEdges) {
  // A 2x1 image, black then white, scaled to 4x1.
  const uint8_t source[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  const PixelView from{const_cast<uint8_t*>(source), 8, Rgba(2, 1)};
  uint8_t nearest[16];
  ASSERT_TRUE(ScalePixelViewPixels(from, PixelView{nearest, 16, Rgba(4, 1)}, SamplingChoice()));
  EXPECT_EQ(nearest[0], 0);
  EXPECT_EQ(nearest[4], 0);
  EXPECT_EQ(nearest[8], 255);
  EXPECT_EQ(nearest[12], 255);
  uint8_t linear[16];
  ASSERT_TRUE(ScalePixelViewPixels(from, PixelView{linear, 16, Rgba(4, 1)}, SamplingChoice::Linear()));
  EXPECT_EQ(linear[0], 0);     // clamped at the edge
  EXPECT_EQ(linear[4], 64);    // a quarter of the way
  EXPECT_EQ(linear[8], 191);
  EXPECT_EQ(linear[12], 255);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(linear[4 * i + 3], 255);
  // A cubic of a flat image stays flat.
  const uint32_t flat[4] = {0xFF336699, 0xFF336699, 0xFF336699, 0xFF336699};
  uint32_t cubic[9];
  ASSERT_TRUE(ScalePixelViewPixels(PixelView{const_cast<uint32_t*>(flat), 8, Rgba(2, 2)},
                                   PixelView{cubic, 12, Rgba(3, 3)}, SamplingChoice::Cubic(1 / 3.0f, 1 / 3.0f)));
  // The cubic weights of a sample add up to 1, so equal inputs must give the same value back, also
  // where the filter reaches over the edge.
  for (uint32_t v : cubic) EXPECT_EQ(v, 0xFF336699u);
}


// The image source's linear sampling drawn over the destination (blend mode source): the general
// route of a scale, which the integer scaler stands in for.
void ScaleThroughImageSource(const PixelView& from, const PixelView& to) {
  Bitmap bitmap;
  ASSERT_TRUE(InstallBitmapPixelsFromView(&bitmap, from));
  SetBitmapImmutable(&bitmap);
  // Stretches the image to the destination's size about the origin: from 1024 to 700 the factor is
  // about 0.684. It is passed as the shader's own matrix, so the canvas stays untransformed.
  const TransformMatrix fill = MakeScaleMatrixAboutPoint(float(to.width()) / float(from.width()),
                                                         float(to.height()) / float(from.height()), 0, 0);
  RefPtr<PaintShader> shader = MakeImageColorSourceFull(MakeImageFromBitmap(bitmap), kTileClamp, kTileClamp,
                                                        SamplingChoice::Linear(), &fill, false);
  // The surface draws straight into the memory of `to`, so the caller finds the result there
  // without reading it back.
  RefPtr<DrawingSurface> surface = MakeBitmapSurfaceNoRelease(to.info, to.pixels, to.row_bytes, nullptr);
  ASSERT_TRUE(shader && surface);
  Paint paint;
  SetPaintShader(&paint, std::move(shader));
  // The source mode replaces what the buffer held, so translucent pixels are not mixed with its
  // earlier contents.
  SetPaintBlender(&paint, GetBlendModeBlender(static_cast<int32_t>(BlendMode::kSource)));
  DrawCanvasPaint(surface->canvas(), paint);
}

TEST(PixelViewTest, LinearScalesMatchTheImageSourceWithinOneStep) {
  const struct {
    int32_t from_width, from_height, to_width, to_height;
    int32_t alpha_type;
  } cases[] = {
      {1024, 1024, 700, 700, kOpaqueAlphaType},  // a photo shrunk
      {257, 131, 100, 61, kPremulAlphaType},     // odd sizes, translucent
      {5, 3, 23, 17, kPremulAlphaType},          // enlarged: the edges clamp
      {2, 2, 7, 1, kOpaqueAlphaType},            // the smallest source
      {40, 30, 39, 31, kPremulAlphaType},        // nearly the same size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_width << "x" << c.from_height << " to " << c.to_width << "x"
                                    << c.to_height);
    // Random premultiplied pixels (opaque ones for an opaque source).
    std::vector<uint8_t> source(size_t(c.from_width) * c.from_height * 4);
    uint32_t seed = 7;
    for (size_t i = 0; i < source.size(); i += 4) {
      // Unsigned arithmetic wraps by definition, so the fixed seed gives the same pixels on every
      // platform.
      seed = seed * 1103515245u + 12345u;
      const uint8_t alpha = c.alpha_type == kOpaqueAlphaType ? 255 : uint8_t(seed >> 24);
      // The division rounds down, so no channel exceeds the alpha: 200 at alpha 100 gives 78. The
      // final check of the loop needs input that is validly premultiplied to begin with.
      for (int k = 0; k < 3; ++k) source[i + k] = uint8_t(((seed >> (8 * k)) & 0xFF) * alpha / 255);
      source[i + 3] = alpha;
    }
    const PixelView from{source.data(), uint64_t(c.from_width) * 4, Rgba(c.from_width, c.from_height, c.alpha_type)};
    std::vector<uint8_t> ours(size_t(c.to_width) * c.to_height * 4), theirs(ours.size());
    const ImageDescription out = Rgba(c.to_width, c.to_height, c.alpha_type);
    ASSERT_TRUE(ScalePixelViewPixels(from, PixelView{ours.data(), uint64_t(c.to_width) * 4, out}, SamplingChoice::Linear()));
    ScaleThroughImageSource(from, PixelView{theirs.data(), uint64_t(c.to_width) * 4, out});
    int worst = 0;
    // The largest difference over all bytes is kept, so one bad pixel cannot hide in an average.
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    EXPECT_LE(worst, 1);
    // Premultiplied stays premultiplied.
    for (size_t i = 0; i < ours.size(); i += 4)
      ASSERT_LE(std::max({ours[i], ours[i + 1], ours[i + 2]}), ours[i + 3]) << i / 4;
  }
}

}  // namespace
}  // namespace graphics
