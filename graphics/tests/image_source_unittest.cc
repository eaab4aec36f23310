/*
 * Draws image shaders through the raster pipeline and compares the floats that come out with
 * values worked out separately, either by a Python script or by texel arithmetic in the test
 * itself. The usual path is a seeded random bitmap, an image over it, a shader made from that
 * image, and then Draw, which compiles the shader's stages and runs them into a float buffer.
 * Other tests stop earlier and look at what a maker refuses, which stages were appended, or
 * whether a span context exists. The canvas test puts a recording device under a canvas to see
 * whether a draw arrives as an image set or as an image rect.
 */
#include "graphics/effects/image_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/gradient_source.h"
#include "graphics/effects/program_source.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

// The same seed and size give the same bytes on every run, so a failing pixel can be reproduced.
// Rows are packed: the row size asked for is exactly width times the bytes per pixel.
Bitmap RandomBitmap(int32_t width, int32_t height, int32_t color_type, uint32_t seed) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(width, height, color_type, kPremulAlphaType),
                                   uint64_t(width) * BytesPerPixelForColorType(color_type)));
  std::mt19937 rng(seed);
  const int bytes = BytesPerPixelForColorType(color_type);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(bitmap.pixels()) + y * bitmap.row_bytes();
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = row + x * bytes;
      if (bytes == 4) {
        // Alpha is drawn before the colours because it bounds them: each colour is taken modulo a
        // + 1, so it never exceeds alpha and the pixel is valid premultiplied data. With a = 0 the
        // modulus is 1 and the colours are 0; with a = 255 it is 256, which the unsigned int
        // arithmetic holds.
        const uint8_t a = static_cast<uint8_t>(rng() % 256);
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(rng() % (a + 1u));
        p[3] = a;
      } else {
        // Formats that do not have four bytes per pixel get plain random bytes, with no relation
        // kept between the channels.
        for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(rng());
      }
    }
  }
  SetBitmapImmutable(&bitmap);
  return bitmap;
}

// The source's colours for a width x height block of device pixels, as four floats each.
std::vector<float> Draw(const PaintShader& source, const TransformMatrix& matrix, int32_t width, int32_t height,
                        const float paint_color[4] = nullptr) {
  // The buffer starts at -1, outside the 0 to 1 range of the expected colours, so a pixel the
  // pipeline fails to write shows up in the comparison.
  std::vector<float> pixels(size_t(width) * height * 4, -1.0f);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  // The stride is counted in pixels, not bytes. The store stage gets this struct by address, so it
  // has to stay in scope until the runner has finished.
  PipelineMemoryContext memory{pixels.data(), size_t(width)};
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  // 16 bytes are the four floats of the colour. Without a paint colour the context keeps its
  // default.
  if (paint_color) std::memcpy(context.paint_color, paint_color, 16);
  // A source that cannot append its stages gives an empty vector, so callers check the size or
  // emptiness before they index into the result.
  if (!source.AppendStages(context, matrix)) return {};
  // The store goes last because it writes out the colour that the source's stages have produced by
  // then.
  AppendPipelineStage(&builder, kStageStoreF32, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, width, height);
  return pixels;
}

// Hands the bitmap and the device-to-image matrix to a Python script through a temporary file on
// its standard input, and reads back four floats per device pixel. The pixels are sent as four
// bytes each, so only bitmaps of that size may be passed in.
std::vector<float> Reference(const Bitmap& bitmap, const TransformMatrix& inverse, int32_t width, int32_t height,
                             int filter, float b = 0, float c = 0) {
  // A writable array is needed here, since mkstemp replaces the X characters with the name it
  // chose.
  char path[] = "/tmp/image_sample_in_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  char header[256];
  // Two text lines come before the raw pixels: sizes, filter and cubic coefficients, then the six
  // matrix values. Nine significant digits are enough to bring a float back unchanged, so the
  // script works with the same matrix.
  const int n = std::snprintf(header, sizeof(header), "%d %d %d %d %d %.9g %.9g\n%.9g %.9g %.9g %.9g %.9g %.9g\n",
                              bitmap.width(), bitmap.height(), width, height, filter, b, c, inverse[0], inverse[1],
                              inverse[2], inverse[3], inverse[4], inverse[5]);
  EXPECT_EQ(write(fd, header, n), n);
  // Rows are written one at a time with width * 4 bytes, which leaves out padding at the end of a
  // row if row_bytes is larger.
  for (int32_t y = 0; y < bitmap.height(); ++y)
    EXPECT_EQ(write(fd, static_cast<uint8_t*>(bitmap.pixels()) + y * bitmap.row_bytes(), bitmap.width() * 4),
              bitmap.width() * 4);
  close(fd);
  const std::string command = std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/image_sample_reference.py < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<float> out(size_t(width) * height * 4);
  // The script has to deliver exactly width * height * 4 floats. A short read means it stopped
  // early, and pclose below then also checks its exit status.
  EXPECT_EQ(fread(out.data(), sizeof(float), out.size(), pipe), out.size());
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  return out;
}

// Rotation, uneven scale and a fractional offset together make samples fall between texels on both
// axes, so the filter weights matter.
TEST(ImageSourceTest, ScaledAndRotatedDrawsMatchNumpy) {
  Bitmap bitmap = RandomBitmap(23, 17, kRgba8888ColorType, 3);
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(bitmap, 0);
  TransformMatrix matrix = MakeRotationMatrixDegrees(23);
  ConcatMatrixBefore(&matrix, MakeScaleMatrixAboutPoint(1.7f, 1.3f, 0, 0));
  ConcatMatrixAfter(&matrix, MakeTranslateMatrix(9.25f, -2.5f));
  TransformMatrix inverse;
  // The shader is given the forward matrix, while the reference needs the way back from a device
  // pixel to a place in the image.
  ASSERT_TRUE(InvertMatrix(matrix, &inverse));
  // The filter number tells the script which method to use: 1 goes with linear sampling and 2 with
  // cubic. The tolerance is one step of an 8-bit channel for linear and two steps for cubic.
  const struct {
    SamplingChoice sampling;
    int filter;
    float tolerance;
  } cases[] = {{SamplingChoice::Linear(), 1, 1.0f / 255}, {SamplingChoice::Cubic(1.0f / 3, 1.0f / 3), 2, 2.0f / 255}};
  for (const auto& c : cases) {
    RefPtr<PaintShader> source = MakeImageColorSourceFull(image, kTileClamp, kTileClamp, c.sampling, nullptr, false);
    ASSERT_TRUE(source);
    const std::vector<float> got = Draw(*source, matrix, 40, 36);
    const std::vector<float> expected = Reference(bitmap, inverse, 40, 36, c.filter, c.sampling.cubic_b, c.sampling.cubic_c);
    ASSERT_EQ(got.size(), expected.size());
    // The flat index is split for the message: with 40 pixels a row, i = 341 is pixel 85, channel
    // 1, which lies in row 2, column 5.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], c.tolerance) << "filter " << c.filter << " pixel " << i / 4 << " channel " << i % 4;
    // Colour type 6 samples the same colours through the fused stage and the exchange of red and blue.
  }
}

// When the offset is a whole number of pixels, device pixel centres land on texel centres. Linear
// sampling then has nothing to blend, which is why the values are compared for equality and not
// within a tolerance.
TEST(ImageSourceTest, WholePixelTranslationsSampleNearestExactly) {
  Bitmap bitmap = RandomBitmap(12, 9, kRgba8888ColorType, 5);
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(bitmap, 0);
  RefPtr<PaintShader> source = MakeImageColorSourceFull(image, kTileClamp, kTileClamp, SamplingChoice::Linear(), nullptr, false);
  const std::vector<float> got = Draw(*source, MakeTranslateMatrix(3, 7), 8, 6);
  ASSERT_FALSE(got.empty());
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // Clamping sends places outside the 12 x 9 image to its nearest edge texel. Here x - 3 runs
      // from -3 to 4, so the first four columns all read column 0, and y - 7 is negative
      // throughout, which gives row 0.
      const int32_t ix = std::clamp(x - 3, 0, 11), iy = std::clamp(y - 7, 0, 8);
      const uint8_t* t = static_cast<uint8_t*>(bitmap.pixels()) + iy * bitmap.row_bytes() + ix * 4;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[(y * 8 + x) * 4 + k], t[k] / 255.0f) << x << "," << y;
    }
}

TEST(ImageSourceTest, TileModes) {
  Bitmap bitmap = RandomBitmap(5, 4, kRgba8888ColorType, 7);
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(bitmap, 0);
  // Reads one channel as a float. It does no bounds check, so x and y must already be tiled into
  // the 5 x 4 bitmap.
  auto texel = [&](int32_t x, int32_t y, int k) {
    return static_cast<uint8_t*>(bitmap.pixels())[y * bitmap.row_bytes() + x * 4 + k] / 255.0f;
  };
  const TransformMatrix shift = MakeTranslateMatrix(7, 6);  // device (x, y) samples (x - 7, y - 6)
  for (int32_t mode : {kTileRepeat, kTileMirror, kTileDecal}) {
    RefPtr<PaintShader> source = MakeImageColorSourceFull(image, mode, mode, {}, nullptr, false);
    // With the shift, 24 x 18 pixels cover u from -7 to 16 and v from -6 to 11. That reaches both
    // sides of the image and spans more than a full mirror period of 10 by 8.
    const std::vector<float> got = Draw(*source, shift, 24, 18);
    ASSERT_FALSE(got.empty()) << mode;
    for (int32_t y = 0; y < 18; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        const int32_t u = x - 7, v = y - 6;
        // Maps a coordinate into 0 to size - 1. In C++ the remainder of a negative number is
        // negative, so the size is added and the remainder taken again: for repeat with c = -7 and
        // size 5, -2 becomes 3.
        auto tile = [&](int32_t c, int32_t size) {
          if (mode == kTileRepeat) return ((c % size) + size) % size;
          // Mirroring has a period of twice the size, and its second half runs backwards. With
          // size 5, c = 5 gives m = 5 and texel 4, and c = -1 gives m = 9 and texel 0, so edge
          // texels appear twice in a row. Decal also takes this branch, where coordinates inside
          // the image come back unchanged.
          const int32_t m = ((c % (2 * size)) + 2 * size) % (2 * size);
          return m < size ? m : 2 * size - 1 - m;
        };
        // Decal is transparent black as soon as either axis leaves the image; the other modes have
        // no outside.
        const bool outside = mode == kTileDecal && (u < 0 || u >= 5 || v < 0 || v >= 4);
        for (int k = 0; k < 4; ++k) {
          const float expected = outside ? 0.0f : texel(tile(u, 5), tile(v, 4), k);
          ASSERT_EQ(got[(y * 24 + x) * 4 + k], expected) << "mode " << mode << " at " << x << "," << y;
        }
      }
  }
}

TEST(ImageSourceTest, MakersRefuseWhatCannotBeSampled) {
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(RandomBitmap(6, 4, kRgba8888ColorType, 1), 0);
  // A cubic coefficient of 1.5 is refused with a null result.
  EXPECT_FALSE(MakeImageColorSourceFull(image, 0, 0, SamplingChoice::Cubic(1.5f, 0), nullptr, false));
  // The subset must lie within the 6 x 4 image and must not be empty: this one ends at x = 7, and
  // the next has equal left and right edges. The whole image is accepted as a subset.
  EXPECT_FALSE(MakeImageColorSourceWithSubset(image, {1, 1, 7, 3}, 0, 0, {}, nullptr, false, false));
  EXPECT_FALSE(MakeImageColorSourceWithSubset(image, {2, 2, 2, 3}, 0, 0, {}, nullptr, false, false));
  EXPECT_TRUE(MakeImageColorSourceWithSubset(image, {0, 0, 6, 4}, 0, 0, {}, nullptr, false, false));
  EXPECT_FALSE(static_cast<ImageColorSource*>(MakeImageColorSource(image, 0, 0, {}, nullptr).get())->clamp_as_if_unpremultiplied());
  // A null image is not treated like the bad arguments above: the maker answers with the empty
  // source, the same object that MakeEmptyColorSource returns, so the pointers can be compared.
  EXPECT_EQ(MakeImageColorSourceFull(nullptr, 0, 0, {}, nullptr, false).get(), MakeEmptyColorSource().get());
  // A one-pixel-wide image stores clamp for repeat, and keeps decal.
  RefPtr<ImmutableImage> thin = MakeBitmapImageSharing(RandomBitmap(1, 4, kRgba8888ColorType, 2), 0);
  // With one column, every repeat lands on column 0, just as clamping does, so the change shows no
  // difference. Decal differs outside the image and cannot be exchanged like this. The height is
  // 4, so the y mode stays repeat.
  RefPtr<PaintShader> repeat_source = MakeImageColorSourceFull(thin, kTileRepeat, kTileRepeat, {}, nullptr, false);
  // This is a plain pointer without a reference of its own; repeat_source has to stay alive while
  // it is used.
  auto* repeat = static_cast<ImageColorSource*>(repeat_source.get());
  EXPECT_EQ(repeat->tile_x(), kTileClamp);
  EXPECT_EQ(repeat->tile_y(), kTileRepeat);
  RefPtr<PaintShader> decal = MakeImageColorSourceFull(thin, kTileDecal, kTileClamp, {}, nullptr, false);
  EXPECT_EQ(static_cast<ImageColorSource*>(decal.get())->tile_x(), kTileDecal);
  // A local matrix other than the identity wraps the source.
  const TransformMatrix local = MakeTranslateMatrix(1, 0);
  // dynamic_cast gives null for another type, so the check passes only if the result really is the
  // wrapper.
  EXPECT_TRUE(dynamic_cast<LocalMatrixColorSource*>(MakeImageColorSourceFull(image, 0, 0, {}, &local, false).get()));
}

// An alpha-only bitmap with a paint shader paints the shader masked by the bitmap; without a shader
// it paints the paint colour at the bitmap's alpha.
TEST(ImageSourceTest, AlphaOnlyBitmaps) {
  Bitmap mask;
  ASSERT_TRUE(TryAllocBitmapPixels(&mask, MakeImageDescription(4, 1, kAlpha8ColorType, kPremulAlphaType), 4));
  // One row with both extremes and two values between them: fully hidden, partly covered twice,
  // and fully shown.
  const uint8_t alphas[4] = {0, 64, 128, 255};
  std::memcpy(mask.pixels(), alphas, 4);
  SetBitmapImmutable(&mask);
  Paint paint;
  RefPtr<ImmutableImage> colors = MakeBitmapImageSharing(RandomBitmap(4, 1, kRgba8888ColorType, 9), 0);
  SetPaintShader(&paint, MakeImageColorSourceFull(colors, 0, 0, {}, nullptr, false));
  RefPtr<PaintShader> masked = MakeColorSourceForBitmap(paint, mask, 0, 0, {}, nullptr, 0);
  ASSERT_TRUE(masked);
  // The paint's shader is drawn alone first, to serve as the base for the expected values. The
  // colours are premultiplied, so the mask scales all four channels alike: alpha 64 leaves 64 /
  // 255, about 0.251, of each.
  const std::vector<float> shader = Draw(*paint.shader, TransformMatrix(), 4, 1);
  const std::vector<float> got = Draw(*masked, TransformMatrix(), 4, 1);
  ASSERT_EQ(got.size(), 16u);
  for (int x = 0; x < 4; ++x)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[x * 4 + k], shader[x * 4 + k] * alphas[x] / 255.0f, 1e-6f) << x;
  // This paint has no shader, so the colour comes from the paint colour that Draw puts in the
  // stage context.
  Paint plain;
  RefPtr<PaintShader> tinted = MakeColorSourceForBitmap(plain, mask, 0, 0, {}, nullptr, 0);
  const float red[4] = {1, 0, 0, 1};
  const std::vector<float> painted = Draw(*tinted, TransformMatrix(), 4, 1, red);
  // Pixel 2 has mask alpha 128. Opaque red under it gives 128 / 255 in both red and alpha, since
  // the result is premultiplied.
  EXPECT_NEAR(painted[2 * 4 + 0], 128 / 255.0f, 1e-6f);
  EXPECT_NEAR(painted[2 * 4 + 3], 128 / 255.0f, 1e-6f);
}

// The builder links its stages from the last one back to the first. Inserting each at the front
// restores the order in which they were appended; an empty builder gives an empty list.
std::vector<int32_t> StagesOf(const PipelineBuilder& builder) {
  std::vector<int32_t> stages;
  for (const PipelineStageNode* n = builder.last; n; n = n->previous) stages.insert(stages.begin(), n->stage);
  return stages;
}

TEST(ImageSamplingStagesTest, StageSequences) {
  // Stages are only appended and listed here, never run. The scale of 1.5 puts samples between
  // texels, so linear sampling has real blending to do.
  auto stages = [](int32_t type, int32_t tx, int32_t ty, const SamplingChoice& sampling) {
    RefPtr<ImmutableImage> image = MakeBitmapImageSharing(RandomBitmap(8, 8, type, 4), 0);
    RefPtr<PaintShader> source = MakeImageColorSourceFull(image, tx, ty, sampling, nullptr, false);
    ScratchArena arena;
    PipelineBuilder builder(&arena);
    StageContext context;
    context.builder = &builder;
    context.arena = &arena;
    EXPECT_TRUE(source->AppendStages(context, MakeScaleMatrixAboutPoint(1.5f, 1.5f, 0, 0)));
    return StagesOf(builder);
  };
  auto count = [](const std::vector<int32_t>& s, int32_t stage) { return std::count(s.begin(), s.end(), stage); };
  // With clamping on both axes an 8888 image is sampled by a single fused stage. For BGRA the swap
  // of red and blue must come directly after it, which the index of the found stage plus one
  // checks; RGBA needs no swap.
  const auto fused = stages(kBgra8888ColorType, 0, 0, SamplingChoice::Linear());
  EXPECT_EQ(count(fused, kStageBilinearClamp8888), 1);
  EXPECT_EQ(fused[std::find(fused.begin(), fused.end(), kStageBilinearClamp8888) - fused.begin() + 1], kStageSwapRedBlue);
  EXPECT_EQ(count(stages(kRgba8888ColorType, 0, 0, SamplingChoice::Linear()), kStageSwapRedBlue), 0);
  EXPECT_EQ(count(stages(kRgba8888ColorType, 0, 0, SamplingChoice::Cubic(0, 0.5f)), kStageBicubicClamp8888), 1);
  // With repeat the texels are read one by one: cubic takes a 4 x 4 block, so 16 reads and 16
  // additions, linear takes 2 x 2, so 4 reads, and the default sampling takes 1.
  const auto cubic = stages(kRgba8888ColorType, kTileRepeat, kTileRepeat, SamplingChoice::Cubic(0, 0.5f));
  EXPECT_EQ(count(cubic, kStageAccumulate), 16);
  EXPECT_EQ(count(cubic, kStageGather8888), 16);
  EXPECT_EQ(count(stages(kRgba8888ColorType, kTileRepeat, kTileRepeat, SamplingChoice::Linear()), kStageGather8888), 4);
  EXPECT_EQ(count(stages(kRgba8888ColorType, kTileRepeat, kTileRepeat, {}), kStageGather8888), 1);
  // Decal on one axis brings in that axis's test and a mask stage. When both axes are decal, a
  // combined stage takes the place of the single ones.
  const auto decal_x = stages(kRgba8888ColorType, kTileDecal, kTileClamp, {});
  EXPECT_EQ(count(decal_x, kStageDecalX), 1);
  EXPECT_EQ(count(decal_x, kStageDecalMask), 1);
  EXPECT_EQ(count(decal_x, kStageDecalXY), 0);
  EXPECT_EQ(count(stages(kRgba8888ColorType, kTileDecal, kTileDecal, {}), kStageDecalXY), 1);
  // Premultiplied cubic results are held to their alpha.
  EXPECT_EQ(count(cubic, kStageClampToAlpha), 1);
  // A gray pixel is one byte, so it is loaded by the alpha gather, and a later stage turns that
  // alpha into gray.
  const auto gray = stages(kGray8ColorType, kTileRepeat, kTileRepeat, {});
  EXPECT_EQ(count(gray, kStageGatherA8), 1);
  EXPECT_EQ(count(gray, kStageAlphaToGray), 1);
}

TEST(ImageSourceTest, LegacyContextsOnlyForWhatTheSamplerServes) {
  // The result is reduced to whether a context was made, because the arena passed to
  // MakeSpanContext ends with the call. The bitmap is never filled, as no pixels are compared.
  auto context = [](int32_t width, int32_t type, int32_t alpha, int32_t tx, int32_t ty, const SamplingChoice& sampling,
                    const TransformMatrix& matrix) {
    Bitmap bitmap;
    EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(width, 4, type, alpha), uint64_t(width) * 4));
    SetBitmapImmutable(&bitmap);
    RefPtr<PaintShader> source = MakeImageColorSourceFull(MakeBitmapImageSharing(bitmap, 0), tx, ty, sampling, nullptr, false);
    ScratchArena arena;
    return source->MakeSpanContext(&arena, matrix) != nullptr;
  };
  const TransformMatrix scale = MakeScaleMatrixAboutPoint(2, 2, 0, 0);
  // This is the combination that gets a context. The cases below each change one thing in it:
  // alpha type, colour type, a different y tile mode, decal tiling, cubic sampling, a width of
  // 40000, or a rotation instead of the scale.
  EXPECT_TRUE(context(8, kBgra8888ColorType, kPremulAlphaType, 0, 0, {}, scale));
  EXPECT_FALSE(context(8, kBgra8888ColorType, kUnpremulAlphaType, 0, 0, {}, scale));
  EXPECT_FALSE(context(8, kRgba8888ColorType, kPremulAlphaType, 0, 0, {}, scale));
  EXPECT_FALSE(context(8, kBgra8888ColorType, kPremulAlphaType, 0, 1, {}, scale));
  EXPECT_FALSE(context(8, kBgra8888ColorType, kPremulAlphaType, kTileDecal, kTileDecal, {}, scale));
  EXPECT_FALSE(context(8, kBgra8888ColorType, kPremulAlphaType, 0, 0, SamplingChoice::Cubic(0, 0), scale));
  EXPECT_FALSE(context(40000, kBgra8888ColorType, kPremulAlphaType, 0, 0, {}, scale));
  EXPECT_FALSE(context(8, kBgra8888ColorType, kPremulAlphaType, 0, 0, {}, MakeRotationMatrixDegrees(30)));
}

TEST(ImageSourceTest, LuminanceColorsAreOpaque) {
  const float half_green[4] = {0, 1, 0, 0.5f};
  // Two opaque stops, black and white. Their average is half in each channel, which is 127.5 of
  // 255 and comes out as 0x80.
  const float stops[8] = {0, 0, 0, 1, 1, 1, 1, 1};
  const Point points[2] = {{0, 0}, {10, 0}};
  const TransformMatrix scale = MakeScaleMatrixAboutPoint(2, 2, 0, 0);
  Bitmap bitmap = RandomBitmap(4, 4, kNative32ColorType, 5);
  struct Case {
    const char* name;
    RefPtr<PaintShader> source;
    // Whether the source can name one colour for itself. If it cannot, color holds the starting
    // value, which must be left as it was.
    bool answers;
    uint32_t color;
  } cases[] = {
      {"solid colour, its alpha replaced", MakeSolidColorSource(half_green, nullptr), true, 0xFF00FF00},
      {"gradient: the stops' average", MakeLinearGradient(points, stops, nullptr, nullptr, 2, kTileClamp, {}, nullptr),
       true, 0xFF808080},
      {"under a local matrix", MakeLinearGradient(points, stops, nullptr, nullptr, 2, kTileClamp, {}, &scale), true,
       0xFF808080},
      {"image", MakeImageColorSource(MakeBitmapImageFromBitmap(bitmap, 0), kTileClamp, kTileClamp, {}, nullptr), false,
       0x12345678},
      {"empty source", MakeEmptyColorSource(), false, 0x12345678},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.source) << c.name;
    // An arbitrary starting value, set again for each case, so that a write by a source that
    // answers false would be noticed.
    uint32_t color = 0x12345678;
    EXPECT_EQ(GetSourceLuminanceColor(*c.source, &color), c.answers) << c.name;
    EXPECT_EQ(color, c.color) << c.name;
    // The colour pointer may be null: the caller then learns only whether there is an answer, and
    // that answer must be the same.
    EXPECT_EQ(GetSourceLuminanceColor(*c.source, nullptr), c.answers) << c.name;
  }
}

// A device that may take image sets; it records what reaches it.
class ImageSetDevice final : public DrawingDevice {
 public:
  ImageSetDevice(bool supports, bool accepts)
      : DrawingDevice(MakeNative32ImageDescription(50, 50, kPremulAlphaType), {}), supports_(supports),
        accepts_(accepts) {
    SetDeviceCoordinateSystem(this, Matrix44(), Matrix44(), Matrix44(), 0, 0);
  }
  bool SupportsImageSet(const ImmutableImage&, const Rect&, const Rect&) const override { return supports_; }
  bool DrawEdgeAAImageSet(const ImageSetEntry* entries, int32_t count, const SamplingChoice&, const Paint& paint,
                          int32_t) override {
    // The offer is counted before the answer is given, so a refused set counts too.
    ++set_offers;
    // The flags are recorded only when a set has exactly one entry; for other counts the earlier
    // value stays.
    if (count == 1) edge_flags = entries[0].edge_flags;
    set_paint_alpha = paint.color[3];
    return accepts_;
  }
  void DrawImageRect(const ImmutableImage&, const Rect*, const Rect&, const SamplingChoice&, const Paint&,
                     int32_t) override {
    ++image_rects;
  }
  int set_offers = 0, image_rects = 0;
  uint32_t edge_flags = 0;
  // An alpha of -1 means that no set has arrived yet.
  float set_paint_alpha = -1;

 private:
  bool supports_, accepts_;
};

class DeviceCanvas final : public DrawingCanvas {
 public:
  explicit DeviceCanvas(RefPtr<DrawingDevice> device) { InitCanvas(this, std::move(device)); }
};

TEST(ImageSourceTest, ImageRectsPreferTheImageSetRoute) {
  RefPtr<ImmutableImage> image = MakeBitmapImageFromBitmap(RandomBitmap(8, 8, kNative32ColorType, 3), 0);
  const Rect source{0, 0, 8, 8}, destination{4, 4, 20, 20};
  Paint paint;
  SetPaintAlpha(&paint, 0.5f);
  // Each case gives the device's two answers and the calls expected to reach it. Without support
  // the image goes straight to DrawImageRect; an accepted set ends the draw; a refused set is
  // followed by one DrawImageRect as a fallback.
  struct Case {
    bool supports, accepts;
    int set_offers, image_rects;
  } cases[] = {{false, false, 0, 1}, {true, true, 1, 0}, {true, false, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "supports " << c.supports << ", accepts " << c.accepts);
    // The test keeps its own reference to the device, because it reads the counters after the
    // canvas has drawn.
    RefPtr<ImageSetDevice> device = MakeRef<ImageSetDevice>(c.supports, c.accepts);
    DeviceCanvas canvas(RetainRef(device.get()));
    DrawImageRectPreferImageSet(&canvas, image.get(), source, destination, {}, &paint, 0);
    EXPECT_EQ(device->set_offers, c.set_offers);
    EXPECT_EQ(device->image_rects, c.image_rects);
    if (c.set_offers) {
      EXPECT_EQ(device->edge_flags, kImageSetAllEdges);
      EXPECT_EQ(device->set_paint_alpha, 0.5f);
    }
    // Nothing for a null canvas or image; a set outside the clip counts as drawn.
    DrawImageRectPreferImageSet(nullptr, image.get(), source, destination, {}, &paint, 0);
    DrawImageRectPreferImageSet(&canvas, nullptr, source, destination, {}, &paint, 0);
    // The device is 50 x 50, so this rectangle misses it entirely. Neither counter may move, which
    // also shows that the fallback is not taken for a set that was clipped away.
    const Rect outside{100, 100, 120, 120};
    DrawImageRectPreferImageSet(&canvas, image.get(), source, outside, {}, &paint, 0);
    EXPECT_EQ(device->set_offers, c.set_offers);
    EXPECT_EQ(device->image_rects, c.image_rects);
  }
  // Bad entries are refused before any device sees them.
  RefPtr<ImageSetDevice> device = MakeRef<ImageSetDevice>(true, true);
  DeviceCanvas canvas(RetainRef(device.get()));
  // In order: no image, a source rectangle of zero width, and a destination with a NaN edge. A
  // count of zero is refused below as well.
  const ImageSetEntry bad[] = {{nullptr, source, destination, 15}, {image.get(), {0, 0, 0, 8}, destination, 15},
                               {image.get(), source, {0, 0, NAN, 4}, 15}};
  for (const ImageSetEntry& entry : bad) EXPECT_FALSE(DrawCanvasEdgeAAImageSet(&canvas, &entry, 1, {}, nullptr, 0));
  EXPECT_FALSE(DrawCanvasEdgeAAImageSet(&canvas, bad, 0, {}, nullptr, 0));
  EXPECT_EQ(device->set_offers, 0);

  // A raster canvas takes no image sets: the image is drawn as a plain image rect.
  Bitmap target;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&target, 8, 8, true));
  std::unique_ptr<DrawingCanvas> raster = MakeBitmapCanvas(target);
  Bitmap red;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&red, 2, 2, false));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) static_cast<uint32_t*>(red.view().AddressOf(x, y))[0] = 0xFFFF0000;
  RefPtr<ImmutableImage> red_image = MakeBitmapImageFromBitmap(red, 0);
  // The destination covers pixels 2 to 5 on both axes, so (3, 3) must turn red while (1, 1) keeps
  // its 0. The paint may be null here.
  DrawImageRectPreferImageSet(raster.get(), red_image.get(), {0, 0, 2, 2}, {2, 2, 6, 6}, {}, nullptr, 0);
  EXPECT_EQ(static_cast<const uint32_t*>(target.view().AddressOf(3, 3))[0], 0xFFFF0000u);
  EXPECT_EQ(static_cast<const uint32_t*>(target.view().AddressOf(1, 1))[0], 0u);
}

}  // namespace
}  // namespace graphics
