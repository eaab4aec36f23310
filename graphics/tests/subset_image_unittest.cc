/*
 * Checks images that are rectangles cut from a bitmap, the blitters that draw sprites, batches of
 * parallel tasks, and the tables of row routines. The image tests follow pixels, ids and
 * coordinates from a bitmap through nested subsets and blank images made from an existing one. The
 * blitter test draws random premultiplied pixels and compares the result with pixman's. The
 * remaining tests look at which blitter or routine gets chosen and at the count of pending tasks.
 */
#include <gtest/gtest.h>
#include <pixman.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/core/color_type.h"
#include "graphics/core/row_routines.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/subset_image.h"
#include "graphics/raster/task_batch.h"

namespace graphics {
namespace {

TEST(SubsetImageTest, RasterImagesConvertOrShare) {
  Bitmap a8;
  ASSERT_TRUE(TryAllocBitmapPixels(&a8, MakeImageDescription(4, 3, kAlpha8ColorType, kPremulAlphaType), 0));
  std::memset(a8.pixels(), 0x80, a8.row_bytes() * 3);
  RefPtr<SubsetImage> converted;
  // An alpha-only bitmap cannot be shared as it is, so its pixels are converted into a new native
  // 32-bit bitmap. The subset rectangle keeps its coordinates and is not moved to the origin.
  ASSERT_TRUE(MakeRasterSubsetImage(&converted, {1, 1, 3, 3}, a8, SurfaceProperties{}));
  const Bitmap& copy = static_cast<RasterSubsetImage*>(converted.get())->bitmap();
  EXPECT_EQ(copy.color_type(), kNative32ColorType);
  EXPECT_NE(copy.pixels(), a8.pixels());
  uint32_t pixel;
  std::memcpy(&pixel, copy.pixels(), 4);
  EXPECT_EQ(pixel >> 24, 0x80u);  // the coverage as alpha
  EXPECT_EQ(converted->subset(), (IntRect{1, 1, 3, 3}));

  Bitmap native;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&native, 30, 30, false));
  RefPtr<SubsetImage> shared;
  ASSERT_TRUE(MakeRasterSubsetImage(&shared, {5, 7, 25, 27}, native, SurfaceProperties{}));
  EXPECT_EQ(static_cast<RasterSubsetImage*>(shared.get())->bitmap().pixels(), native.pixels());
  // A shared image takes over its bitmap's generation id as well as its pixels.
  EXPECT_EQ(shared->unique_id(), GetBitmapGenerationId(native));
  Bitmap subset;
  ASSERT_TRUE(GetSubsetImageBitmap(*shared, &subset));
  EXPECT_EQ(subset.width(), 20);
  // No copy is made: the 20-pixel-wide result (25 - 5) points into the original bitmap at the
  // subset's corner.
  EXPECT_EQ(subset.pixels(), native.view().AddressOf(5, 7));

  // A subset relative to the image is asked for in backing-pixel coordinates.
  RefPtr<SubsetImage> inner;
  ASSERT_TRUE(SubsetImageAsImage(*shared, &inner, IntRect{10, 10, 20, 20}));
  // The request is shifted by the outer subset's corner (5, 7), so {10, 10, 20, 20} becomes {15,
  // 17, 25, 27}, which just reaches the outer subset's right and bottom edges.
  EXPECT_EQ(inner->subset(), (IntRect{15, 17, 25, 27}));
  RefPtr<SubsetImage> whole;
  ASSERT_TRUE(SubsetImageAsImage(*shared, &whole, std::nullopt));
  EXPECT_EQ(whole->subset(), shared->subset());
  EXPECT_EQ(whole->unique_id(), shared->unique_id());
  RefPtr<SubsetImage> outside;
  // Shifting by 5 still fits in 32 bits (2147483600 + 5 is below 2147483647), so this is refused
  // for lying outside the image, not for overflowing.
  EXPECT_FALSE(SubsetImageAsImage(*shared, &outside, IntRect{2147483000, 0, 2147483600, 5}));

  Bitmap empty;
  RefPtr<SubsetImage> none;
  EXPECT_FALSE(MakeRasterSubsetImage(&none, {0, 0, 1, 1}, empty, SurfaceProperties{}));
  EXPECT_EQ(none.get(), nullptr);
}

TEST(SubsetImageTest, BlankImagesThroughTheForwarder) {
  Bitmap native;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&native, 8, 8, false));
  // A non-zero fill, so a blank image that shared or copied the source's pixels would fail the
  // zero check below.
  EraseBitmap(&native, 0xFF336699);
  RefPtr<SubsetImage> source;
  ASSERT_TRUE(MakeRasterSubsetImage(&source, {2, 2, 6, 6}, native, SurfaceProperties{}));

  struct BlankCase {
    const char* name;
    int32_t width;
    int32_t height;
    bool made;
  };
  const BlankCase cases[] = {
      {"ordinary", 5, 3, true},
      {"one pixel", 1, 1, true},
      {"zero width", 0, 4, false},
      {"negative height", 4, -1, false},
      {"too large to allocate", 2147483647, 2147483647, false},
  };
  for (const BlankCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfaceProperties surface{1, 2};
    RefPtr<SubsetImage> blank(source);  // a stale value the forwarder must clear on failure
    // The return value is the output argument itself, on success and on failure alike. Callers
    // have to test the pointer it holds to learn whether an image was made.
    EXPECT_EQ(MakeBlankSubsetImage(*source, &blank, c.width, c.height, surface), &blank);
    if (!c.made) {
      EXPECT_EQ(blank.get(), nullptr);
      continue;
    }
    ASSERT_NE(blank.get(), nullptr);
    EXPECT_EQ(blank->subset(), (IntRect{0, 0, c.width, c.height}));
    EXPECT_NE(blank->unique_id(), source->unique_id());
    EXPECT_EQ(blank->unique_id(), GetBitmapGenerationId(static_cast<RasterSubsetImage*>(blank.get())->bitmap()));
    EXPECT_EQ(blank->color_info().color_type, source->color_info().color_type);
    EXPECT_EQ(blank->color_info().alpha_type, source->color_info().alpha_type);
    // Colour type and alpha type come from the source image, but the surface properties come from
    // the argument, here {1, 2}.
    EXPECT_EQ(blank->surface().pixel_geometry, 2);
    Bitmap pixels;
    ASSERT_TRUE(GetSubsetImageBitmap(*blank, &pixels));
    ASSERT_EQ(pixels.width(), c.width);
    ASSERT_EQ(pixels.height(), c.height);
    EXPECT_NE(pixels.pixels(), native.pixels());
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels.view().AddressOf(x, y), 4);
        ASSERT_EQ(pixel, 0u) << x << "," << y;
      }
  }
}

// Premultiplied native 32-bit pixels with no channel above alpha.
std::vector<uint32_t> RandomPremultiplied(std::mt19937& rng, size_t count) {
  std::vector<uint32_t> out(count);
  for (auto& v : out) {
    const uint32_t a = rng() & 0xFF;
    v = a << 24;
    // The remainder by a + 1 keeps a channel within 0..a: with a = 0x40 it is at most 0x40. Zero
    // alpha gives an entirely zero pixel.
    for (int shift = 0; shift < 24; shift += 8) v |= (a ? rng() % (a + 1) : 0) << shift;
  }
  return out;
}

// The sprite blitters against pixman's OVER of the source through a constant mask of the alpha.
TEST(SpriteBlitterTest, MatchesPixmanOver) {
  constexpr int kW = 24, kH = 10, kSW = 9, kSH = 6, kLeft = 5, kTop = 3;
  for (bool force_pipeline : {false, true}) {
    SCOPED_TRACE(force_pipeline ? "pipeline sprite" : "native 32-bit sprite");
    // Seeded anew with a fixed value, so both passes use the same pixels and a failure can be
    // repeated.
    std::mt19937 rng(175);
    std::vector<uint32_t> source = RandomPremultiplied(rng, kSW * kSH);
    std::vector<uint32_t> destination = RandomPremultiplied(rng, kW * kH), reference = destination;
    PixelView src{source.data(), kSW * 4, MakeNative32ImageDescription(kSW, kSH, kPremulAlphaType)};
    PixelView dst{destination.data(), kW * 4, MakeNative32ImageDescription(kW, kH, kPremulAlphaType)};
    Paint paint;
    SetPaintAlpha(&paint, 0.5f);
    SetForcePipelineSprites(force_pipeline);
    ScratchArena arena;
    Blitter* blitter = ChooseImageCopyBlitter(dst, paint, src, kLeft, kTop, &arena, nullptr);
    // The switch is global, so it is reset as soon as the blitter is chosen and before an
    // assertion can leave the test early.
    SetForcePipelineSprites(false);
    ASSERT_NE(blitter, nullptr);
    if (!force_pipeline) { EXPECT_EQ(SpriteBlitterGlobalAlpha(blitter), 128); }
    blitter->BlitRect(kLeft, kTop, kSW, kSH);

    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSW, kSH, source.data(), kSW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reference.data(), kW * 4);
    // pixman colours have 16-bit channels: 128 * 257 = 0x8080 is 128 widened from 8 bits, the same
    // global alpha the native blitter reports for 0.5.
    pixman_color_t half{0, 0, 0, 128 * 257};
    pixman_image_t* m = pixman_image_create_solid_fill(&half);
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, kLeft, kTop, kSW, kSH);
    pixman_image_unref(m);
    pixman_image_unref(d);
    pixman_image_unref(s);
    // The whole destination is compared, not just the 9 x 6 sprite at (5, 3), so a write outside
    // the sprite fails too. A difference of one allows for rounding.
    for (int i = 0; i < kW * kH; ++i) {
      for (int shift = 0; shift < 32; shift += 8) {
        const int got = destination[i] >> shift & 0xFF, want = reference[i] >> shift & 0xFF;
        ASSERT_LE(std::abs(got - want), 1) << "pixel " << i % kW << ", " << i / kW;
      }
    }
  }
}

TEST(SpriteBlitterTest, Choices) {
  uint32_t pixels[16] = {};
  PixelView opaque{pixels, 16, MakeNative32ImageDescription(4, 4, kOpaqueAlphaType)};
  PixelView premul{pixels, 16, MakeNative32ImageDescription(4, 4, kPremulAlphaType)};
  ScratchArena arena;
  Paint plain;
  EXPECT_TRUE(CanCopySpritePixels(premul, opaque, plain));   // source-over of an opaque source copies
  EXPECT_FALSE(CanCopySpritePixels(premul, premul, plain));  // not of a translucent one
  Paint source = plain;
  SetPaintBlender(&source, GetBlendModeBlender(1));
  // With blender 1 even the translucent source may be copied, which the default blend refused just
  // above.
  EXPECT_TRUE(CanCopySpritePixels(premul, premul, source));
  Paint half = plain;
  SetPaintAlpha(&half, 0.5f);
  EXPECT_FALSE(CanCopySpritePixels(premul, opaque, half));
  // The native sprite blitter: per-pixel alpha only when the source has it; none for other blends.
  EXPECT_EQ(SpriteBlitterGlobalAlpha(ChooseImageCopyBlitter32(premul, plain, &arena)), 255);
  EXPECT_NE(ChooseImageCopyBlitter32(premul, plain, &arena), nullptr);
  Paint multiply = plain;
  SetPaintBlender(&multiply, GetBlendModeBlender(24));
  EXPECT_EQ(ChooseImageCopyBlitter32(premul, multiply, &arena), nullptr);
  PixelView a8{pixels, 4, MakeImageDescription(4, 4, kAlpha8ColorType, kPremulAlphaType)};
  EXPECT_EQ(ChooseImageCopyBlitter32(a8, plain, &arena), nullptr);
}

TEST(TaskBatchTest, PendingReachesZeroAfterTheLastTask) {
  constexpr int kTasks = 10000;
  std::atomic<int> ran{0};
  std::atomic<bool> zero_too_early{false};
  {
    // The tasks capture the batch and both atomics by reference, so the wait below must finish
    // before any of them is destroyed or read.
    TaskBatch batch;
    for (int i = 0; i < kTasks; ++i) {
      TaskBatchAdd(&batch, [&] {
        // While a task runs it is still counted.
        if (batch.pending() <= 0) zero_too_early = true;
        ran.fetch_add(1, std::memory_order_relaxed);
      });
    }
    TaskBatchWait(&batch);
    EXPECT_EQ(batch.pending(), 0);
    EXPECT_EQ(ran.load(), kTasks);
  }
  EXPECT_FALSE(zero_too_early.load());
}

TEST(RowRoutineInstallersTest, AvxKeepsEntriesThreeAndFour) {
  // The order matters. The SSSE3 step replaces every entry and the AVX2 step then all but 3 and 4;
  // the other way round, SSSE3 would overwrite the AVX2 routines.
  RowRoutineTable table = PortableRowRoutines();
  InstallSsse3RowRoutines(&table);
  for (int i = 0; i < kRowRoutineCount; ++i) EXPECT_EQ(table.routines[i], Ssse3RowRoutines().routines[i]) << i;
  InstallAvx2RowRoutines(&table);
  for (int i = 0; i < kRowRoutineCount; ++i) {
    const RowRoutine want = (i == 3 || i == 4) ? Ssse3RowRoutines().routines[i] : Avx2RowRoutines().routines[i];
    EXPECT_EQ(table.routines[i], want) << i;
  }
}

}  // namespace
}  // namespace graphics
