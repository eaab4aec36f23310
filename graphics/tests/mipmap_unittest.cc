/*
 * Exercises mip level building, the mipmap cache, level selection for a scale, and bitmap span
 * sampling. Inputs are small images of seeded random bytes or of pixels that encode their own
 * column and row. Expected values come from hand-worked tables, from a Python script for the level
 * pixels, and from the reference tiling in Tile. Sampling tests mostly go through Sample, which
 * initialises a state, sets it up, chooses its procedures and only then fills a span. Mipmaps come
 * back as raw pointers carrying a reference, so each successful build, add or find is paired with
 * ReleaseMipmap.
 */
#include "graphics/canvas/mipmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/purge_message_bus.h"
#include "graphics/raster/bitmap_sampler.h"

namespace graphics {
namespace {

// The standard fixes the sequence of std::mt19937, so one seed gives the same bytes on every run
// and platform. Bytes are drawn independently, so a colour byte may exceed its alpha; the tests
// that use these images compare raw channel values.
Bitmap MakeRgbaBitmap(int32_t width, int32_t height, uint32_t seed) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(width, height, kRgba8888ColorType, kPremulAlphaType),
                                   uint64_t(width) * 4));
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < height; ++y) {
    // Steps by row_bytes() rather than width * 4, so the row start stays right even with padded
    // rows.
    auto* row = static_cast<uint8_t*>(bitmap.pixels()) + y * bitmap.row_bytes();
    for (int32_t i = 0; i < width * 4; ++i) row[i] = static_cast<uint8_t>(rng());
  }
  SetBitmapImmutable(&bitmap);
  return bitmap;
}

// The full-size image is not counted as a level. A 37 x 19 image halves through widths 18, 9, 4, 2
// and 1, hence 5, and the longer side alone decides: 1024 x 3 gives 10. An empty or negative side
// gives 0.
TEST(MipmapTest, LevelCountsAndLevelChoice) {
  const struct {
    int32_t w, h, count;
  } counts[] = {{1, 1, 0}, {2, 1, 1}, {1024, 3, 10}, {0, 500, 0}, {1, 2, 1}, {37, 19, 5}, {-3, 8, 0}};
  for (const auto& c : counts) EXPECT_EQ(ComputeMipLevelCount(c.w, c.h), c.count) << c.w << "x" << c.h;
  // The expected levels fit log2 of the shrink factor minus one half: at 0.25 the image shrinks 4
  // times, log2 is 2, the level 1.5. At 0.8 that sum is below zero and becomes 0. The value -1
  // means no level is wanted: no shrinking overall, as with 2 by 0.5, or a scale that is zero,
  // negative or NaN.
  const struct {
    float sx, sy, level;
  } levels[] = {{1, 1, -1}, {2, 0.5f, -1}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 1.5f}, {0.8f, 0.8f, 0},
                {0, 1, -1}, {-0.5f, 0.5f, -1}, {NAN, 0.5f, -1}};
  for (const auto& c : levels) EXPECT_FLOAT_EQ(ComputeMipLevel(c.sx, c.sy), c.level) << c.sx << "," << c.sy;
}

// A 5 x 3 image has the levels 2 x 1 and 1 x 1, each side halved and rounded down but kept at 1 or
// more. Index 0 is the first halving, not the image itself.
TEST(MipmapTest, LevelsAreSuccessiveHalvings) {
  Bitmap bitmap = MakeRgbaBitmap(5, 3, 1);
  Mipmap* mipmap = BuildMipmapFromBitmap(bitmap, nullptr);
  ASSERT_TRUE(mipmap);
  ASSERT_EQ(GetMipLevelCount(*mipmap), 2);
  MipmapLevel level;
  ASSERT_TRUE(GetMipLevel(*mipmap, 0, &level));
  EXPECT_EQ(level.pixels.width(), 2);
  EXPECT_EQ(level.pixels.height(), 1);
  // Scales are relative to the full image and use the rounded size, so the first level has 2/5 and
  // not 1/2.
  EXPECT_FLOAT_EQ(level.scale_x, 2.0f / 5);
  ASSERT_TRUE(GetMipLevel(*mipmap, 1, &level));
  EXPECT_EQ(level.pixels.width(), 1);
  EXPECT_EQ(level.pixels.height(), 1);
  // A null output is allowed and turns the call into a plain test for whether the level exists.
  // Valid indices run from 0 to the count minus 1, so 2 and -1 are refused.
  EXPECT_TRUE(GetMipLevel(*mipmap, 1, nullptr));
  EXPECT_FALSE(GetMipLevel(*mipmap, 2, &level));
  EXPECT_FALSE(GetMipLevel(*mipmap, -1, nullptr));
  // Records, one spare, then the pixels of every level.
  EXPECT_EQ(mipmap->size(), sizeof(Mipmap::LevelRecord) * 3 + (2 + 1) * 4);
  ReleaseMipmap(mipmap);
  // A 1 x 1 image has no smaller level, so there is nothing to build and the result is null.
  EXPECT_FALSE(BuildMipmapFromBitmap(MakeRgbaBitmap(1, 1, 2), nullptr));
  // An allocator that returns null makes the whole build fail; there is no fallback to ordinary
  // memory.
  EXPECT_FALSE(BuildMipmapFromBitmap(MakeRgbaBitmap(4, 4, 3), [](size_t) -> DiscardableMemory* { return nullptr; }));
  Mipmap* discardable = BuildMipmapFromBitmap(MakeRgbaBitmap(4, 4, 3), DefaultDiscardableAllocator);
  ASSERT_TRUE(discardable);
  EXPECT_EQ(discardable->kind(), kDiscardableCacheBlock);
  ReleaseMipmap(discardable);
}

// Every level of a 37 x 19 image against numpy's box and 1-2-1 filters.
TEST(MipmapTest, LevelsMatchTheNumpyReference) {
  // Both sides are odd at first and turn even further down (37, 18, 9 across and 19, 9, 4 down),
  // so the levels need the three-sample filter as well as the two-sample box.
  constexpr int32_t kWidth = 37, kHeight = 19;
  Bitmap bitmap = MakeRgbaBitmap(kWidth, kHeight, 37);
  char input[] = "/tmp/mip_reference_in_XXXXXX";
  // mkstemp writes the final name over the X characters, so the name must be a writable array. The
  // command line and unlink below then use the changed name.
  const int fd = mkstemp(input);
  ASSERT_GE(fd, 0);
  {
    std::string header = std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    ASSERT_EQ(write(fd, header.data(), header.size()), ssize_t(header.size()));
    // One write covers the whole image because its rows were allocated at exactly width * 4 bytes;
    // padding between rows would shift what the script reads.
    ASSERT_EQ(write(fd, bitmap.pixels(), kWidth * kHeight * 4), kWidth * kHeight * 4);
    close(fd);
  }
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/mip_reference.py < " + input;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::vector<uint8_t> expected;
  uint8_t buffer[4096];
  // fread may return less than a full buffer, so bytes are appended until it returns 0.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) expected.insert(expected.end(), buffer, buffer + n);
  // pclose waits for the script and returns its status, so a script that fails ends the test here
  // instead of showing up as a pixel mismatch.
  ASSERT_EQ(pclose(pipe), 0);
  unlink(input);
  Mipmap* mipmap = BuildMipmapFromBitmap(bitmap, nullptr);
  ASSERT_TRUE(mipmap);
  // Runs on across levels without a reset, since the script's output is the bytes of every level
  // back to back. The check after the loop then catches output that is longer than the levels.
  size_t at = 0;
  for (int32_t i = 0; i < GetMipLevelCount(*mipmap); ++i) {
    MipmapLevel level;
    ASSERT_TRUE(GetMipLevel(*mipmap, i, &level));
    for (int32_t y = 0; y < level.pixels.height(); ++y)
      for (int32_t x = 0; x < level.pixels.width() * 4; ++x, ++at) {
        ASSERT_LT(at, expected.size());
        const int got = static_cast<const uint8_t*>(level.pixels.AddressOf(0, y))[x];
        // One unit of difference per channel is accepted between the two computations.
        ASSERT_LE(std::abs(got - int(expected[at])), 1) << "level " << i << " at " << x / 4 << "," << y;
      }
  }
  EXPECT_EQ(at, expected.size());
  ReleaseMipmap(mipmap);
}

// The footprints fixed by name, over layouts with their own arithmetic.
TEST(MipmapTest, DownsamplersOfEachLayout) {
  const uint8_t a8[] = {10, 21};
  uint8_t out8 = 0;
  MakeMipDownsampler(kAlpha8ColorType).procs[2](&out8, a8, 2, 1);  // 2x1
  // (10 + 21) >> 1 is 15: the average is truncated, not rounded.
  EXPECT_EQ(out8, 15);
  const uint8_t rgba[12] = {0, 10, 20, 40, 100, 110, 120, 200, 4, 8, 16, 255};
  uint8_t out[4];
  MakeMipDownsampler(kRgba8888ColorType).procs[5](out, rgba, 12, 1);  // 3x1: (a + 2b + c) >> 2
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{(0 + 200 + 4) >> 2, (10 + 220 + 8) >> 2,
                                                              (20 + 240 + 16) >> 2, (40 + 400 + 255) >> 2}));
  // 565: each field on its own.
  const uint16_t p565[2] = {uint16_t(31 << 11 | 0 << 5 | 1), uint16_t(1 << 11 | 63 << 5 | 3)};
  uint16_t o565 = 0;
  MakeMipDownsampler(kRgb565ColorType).procs[2](&o565, p565, 4, 1);
  // Red is (31 + 1) / 2 = 16, green (0 + 63) / 2 = 31 after truncation, blue (1 + 3) / 2 = 2.
  // Averaging the packed words directly would let bits of one field run into the next.
  EXPECT_EQ(o565, uint16_t(16 << 11 | 31 << 5 | 2));
  // 10 bits in the high bits of 16 stay there.
  const uint16_t p106[8] = {64, 64, 64, 64, 128, 128, 128, 128};
  uint16_t o106[4];
  MakeMipDownsampler(kRgba10x6ColorType).procs[2](o106, p106, 16, 1);
  // The values 64 and 128 are 1 and 2 shifted up by six. Their average as 10-bit numbers truncates
  // to 1, which is 64 again, while a plain 16-bit average would give 96 and set bits below the
  // field.
  EXPECT_EQ(o106[0], 64);
  const float f32[8] = {0, 1, 2, 3, 1, 2, 3, 4};
  float of[4];
  MakeMipDownsampler(kRgbaF32ColorType).procs[2](of, f32, 32, 1);
  // Floats are averaged without truncation: (3 + 4) / 2.
  EXPECT_FLOAT_EQ(of[3], 3.5f);
  for (int32_t type = 1; type <= kLastColorType; ++type) EXPECT_TRUE(MakeMipDownsampler(type).procs[3]) << type;
  // A type without a downsampler yields a null entry, which callers can test before use.
  EXPECT_FALSE(MakeMipDownsampler(25).procs[0]);
  EXPECT_FALSE(MakeMipDownsampler(0).procs[0]);
}

// An image that has no pixels at hand.
class NoPixelsImage final : public ImmutableImage {
 public:
  NoPixelsImage() : ImmutableImage(MakeImageDescription(8, 8, kRgba8888ColorType, kPremulAlphaType), 0) {}
  int32_t Kind() const override { return kGeneratedImageKind; }
  // The description is a valid 8 x 8 one, so when the cache or the selector refuses this image,
  // the missing pixels are the reason and not its size or type.
  bool GetReadOnlyBitmap(Bitmap*) const override { return false; }
  RefPtr<ImmutableImage> Recolor(int32_t, RefPtr<ColorSpace>) const override { return nullptr; }
};

TEST(MipmapCacheTest, RecordsGoWithTheirImagesPurgeKey) {
  GraphicsResourceCache cache;
  SetCacheByteLimit(&cache, 64 << 20);
  // The second argument becomes the image's unique id, and that id is the key the purge messages
  // below name.
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(MakeRgbaBitmap(16, 8, 7), 7);
  ASSERT_EQ(image->unique_id(), 7u);
  Mipmap* mipmap = AddMipmapToCache(*image, &cache);
  ASSERT_TRUE(mipmap);
  EXPECT_EQ(cache.count(), 1);
  // Each record is charged 48 bytes on top of the mipmap's own size.
  EXPECT_EQ(cache.total_bytes(), mipmap->size() + 48);
  // Gives up only the caller's reference. The cache holds its own, which is why the lookup below
  // can return the same pointer.
  ReleaseMipmap(mipmap);
  MipmapCacheDesc desc;
  MakeMipmapCacheDesc(&desc, *image);
  EXPECT_EQ(desc.width, 16);
  Mipmap* found = FindCachedMipmap(desc, &cache);
  ASSERT_EQ(found, mipmap);
  ReleaseMipmap(found);
  // A key that belongs to no record in this cache must leave the record of image 7 alone.
  PostBitmapPurgeMessage(6);
  EXPECT_TRUE(FindCachedMipmap(desc, &cache) == mipmap);
  ReleaseMipmap(mipmap);
  // Posting only queues the key. The record leaves when the next lookup takes in the waiting
  // messages, so that lookup misses and the count falls to 0.
  PostBitmapPurgeMessage(7);
  EXPECT_EQ(cache.count(), 1);  // the message waits for the next operation
  EXPECT_FALSE(FindCachedMipmap(desc, &cache));
  EXPECT_EQ(cache.count(), 0);

  // An image that cannot supply pixels gives no mipmap, and no empty record is left behind.
  NoPixelsImage none;
  EXPECT_FALSE(AddMipmapToCache(none, &cache));
  EXPECT_EQ(cache.count(), 0);
}

TEST(MipmapCacheTest, FirstPurgeKeysFromTwoThreadsMakeOneBus) {
  GraphicsResourceCache cache;
  // The two posts may run in either order or at once. The lambdas capture nothing: messages reach
  // the cache through shared state, not through a pointer to it.
  std::thread a([] { PostBitmapPurgeMessage(1234); }), b([] { PostBitmapPurgeMessage(1235); });
  a.join();
  b.join();
  // Both keys reached the cache's one inbox.
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(MakeRgbaBitmap(4, 4, 9), 1234);
  // The image has the id 1234, one of the keys already posted. Adding has to deal with the waiting
  // messages before it stores the record; otherwise the old key would remove the new record at the
  // lookup.
  Mipmap* mipmap = AddMipmapToCache(*image, &cache);
  ASSERT_TRUE(mipmap);
  ReleaseMipmap(mipmap);
  MipmapCacheDesc desc;
  MakeMipmapCacheDesc(&desc, *image);
  Mipmap* found = FindCachedMipmap(desc, &cache);  // the earlier keys came before the record
  EXPECT_TRUE(found);
  // EXPECT_TRUE does not stop the test, so the pointer is checked before it is released.
  if (found) ReleaseMipmap(found);
}

// Counting the full image as level 0, mode 0 stays with it, mode 1 rounds to the nearest level and
// mode 2 blends the two levels around the computed one. Scale 0.25 gives level 1.5: mode 1 takes
// level 2, 16 wide, while mode 2 takes the levels 32 and 16 wide with weight 0.5.
TEST(MipLevelSelectorTest, LevelsChosenForScales) {
  RefPtr<ImmutableImage> image = MakeBitmapImageSharing(MakeRgbaBitmap(64, 32, 11), 0);
  const struct {
    float scale;
    int32_t mode;
    int32_t upper_width, lower_width;
    float weight;
  } cases[] = {{1, 1, 64, 0, 0},      {0.5f, 1, 32, 0, 0},  {0.25f, 1, 16, 0, 0}, {0.8f, 1, 64, 0, 0},
               {0.5f, 2, 64, 32, 0.5f}, {0.25f, 2, 32, 16, 0.5f}, {0.25f, 0, 64, 0, 0}};
  for (const auto& c : cases) {
    // The selector is built in the arena and is never released by itself, so the arena must
    // outlive the checks on it.
    ScratchArena arena;
    // The selector takes the matrix from device to image, so drawing at 0.25 is passed as a scale
    // of 4.
    const TransformMatrix inverse = MakeScaleMatrixAboutPoint(1 / c.scale, 1 / c.scale, 0, 0);
    MipLevelSelector* selector = MakeMipLevelSelector(&arena, *image, inverse, c.mode);
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->upper.width(), c.upper_width) << c.scale << " mode " << c.mode;
    // A width of 0 means there is no second level to blend with.
    EXPECT_EQ(selector->lower.width(), c.lower_width) << c.scale << " mode " << c.mode;
    EXPECT_FLOAT_EQ(selector->lower_weight, c.weight) << c.scale << " mode " << c.mode;
    // Maps full-image coordinates onto the chosen level: 16 / 64 = 0.25 for the level 16 pixels
    // wide.
    EXPECT_FLOAT_EQ(selector->upper_scale[kScaleX], c.upper_width / 64.0f);
  }
  NoPixelsImage none;
  ScratchArena arena;
  EXPECT_FALSE(MakeMipLevelSelector(&arena, none, TransformMatrix(), 0));
}

// ---- Bitmap sampling ------------------------------------------------------------------------------------

// Native 32-bit pixels whose value names their column and row.
RefPtr<ImmutableImage> MakeIndexImage(int32_t width, int32_t height) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(width, height, kBgra8888ColorType, kPremulAlphaType),
                                   uint64_t(width) * 4));
  // The column sits in the low byte and the row in the next, so tests read the column as value &
  // 0xFF. This names a pixel uniquely only for widths and heights up to 256. The index y * width
  // relies on rows without padding.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      static_cast<uint32_t*>(bitmap.pixels())[y * width + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
  SetBitmapImmutable(&bitmap);
  return MakeBitmapImageSharing(bitmap, 0);
}

// An empty result means that setup, the choice of procedures or the sampling itself refused;
// callers check the size before indexing. Passing keep leaves the state with the caller, who can
// then see what setup decided.
std::vector<uint32_t> Sample(const ImmutableImage& image, const TransformMatrix& inverse, int32_t tile_x,
                             int32_t tile_y, const SamplingChoice& sampling, int32_t x, int32_t y, int32_t count,
                             uint8_t alpha = 0xFF, BitmapSamplerState* keep = nullptr) {
  BitmapSamplerState local;
  BitmapSamplerState& state = keep ? *keep : local;
  InitBitmapSampler(&state, image, tile_x, tile_y);
  // Setup must come first because the procedures are chosen from what it stores, such as whether
  // filtering is still on.
  if (!SetupBitmapSampler(&state, inverse, alpha, sampling) || !ChooseBitmapSamplerProcs(&state)) return {};
  std::vector<uint32_t> colors(static_cast<size_t>(count));
  if (!SampleBitmapSpan(state, x, y, colors.data(), count)) return {};
  return colors;
}

int32_t Tile(int32_t mode, int64_t v, int32_t size) {
  if (mode == kSamplerClamp) return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1));
  // In C++ the remainder takes the sign of v, so size is added before the second remainder: for -3
  // and size 10, -3 + 10 gives 7.
  if (mode == kSamplerRepeat) return static_cast<int32_t>(((v % size) + size) % size);
  // A mirrored image repeats every 2 * size pixels, and its second half runs backwards. With size
  // 10, v = 10 gives 19 - 10 = 9, and v = -1 wraps to 19 and gives 0, so edge pixels appear twice
  // in a row.
  const int64_t m = ((v % (2 * size)) + 2 * size) % (2 * size);
  return static_cast<int32_t>(m < size ? m : 2 * size - 1 - m);
}

TEST(BitmapSamplerTest, NearestSamplingMatchesAReferenceSampler) {
  RefPtr<ImmutableImage> image = MakeIndexImage(10, 6);
  const TransformMatrix matrices[] = {MakeTranslateMatrix(-3, 2), MakeTranslateMatrix(0.25f, 0.5f),
                                      MakeScaleMatrixAboutPoint(0.5f, 1.5f, 0, 0),
                                      TransformMatrix::FromEntries(1, 0.5f, -4, 0.25f, 1, 1, 0, 0, 1)};
  for (const TransformMatrix& m : matrices) {
    for (int32_t mode : {kSamplerClamp, kSamplerRepeat, kSamplerMirror}) {
      for (int32_t y : {0, 3, 9}) {
        // Forty pixels from x = -12 run past both sides of the 10-pixel image, so each tile mode
        // does real work.
        const std::vector<uint32_t> got = Sample(*image, m, mode, mode, {}, -12, y, 40);
        ASSERT_EQ(got.size(), 40u) << "mode " << mode;
        for (int32_t i = 0; i < 40; ++i) {
          // Sampling is at pixel centres, and floor keeps negative positions right where a cast
          // would round towards zero. Under the translation by -3, pixel -12 has its centre at
          // -11.5 and maps to -14.5, so column -15: clamp gives 0, repeat and mirror give 5.
          const Point p = MapPointThroughMatrix(m, {-12 + i + 0.5f, y + 0.5f});
          const int32_t tx = Tile(mode, static_cast<int64_t>(std::floor(p.x)), 10);
          const int32_t ty = Tile(mode, static_cast<int64_t>(std::floor(p.y)), 6);
          ASSERT_EQ(got[i], 0xFF000000u | uint32_t(ty) << 8 | uint32_t(tx))
              << "mode " << mode << " row " << y << " pixel " << i << " at " << p.x << "," << p.y;
        }
      }
    }
  }
}

TEST(BitmapSamplerTest, SetupDecisions) {
  RefPtr<ImmutableImage> wide = MakeIndexImage(20000, 10);
  BitmapSamplerState state;
  InitBitmapSampler(&state, *wide, kSamplerClamp, kSamplerClamp);
  // The scale of 0.7 keeps this apart from the integer-translation case below, which also drops
  // filtering. Setup still succeeds and falls back to unfiltered sampling.
  ASSERT_TRUE(SetupBitmapSampler(&state, MakeScaleMatrixAboutPoint(0.7f, 0.7f, 0, 0), 0xFF, SamplingChoice::Linear()));
  EXPECT_FALSE(state.filter);  // too wide for the packed pairs

  RefPtr<ImmutableImage> image = MakeIndexImage(10, 6);
  BitmapSamplerState translated;
  const std::vector<uint32_t> linear =
      Sample(*image, MakeTranslateMatrix(2, 1), kSamplerClamp, kSamplerClamp, SamplingChoice::Linear(), 0, 0, 8, 0xFF,
             &translated);
  EXPECT_FALSE(translated.filter);  // an integer translation samples exactly
  EXPECT_EQ(linear, Sample(*image, MakeTranslateMatrix(2, 1), kSamplerClamp, kSamplerClamp, {}, 0, 0, 8));
  // Pixel (0, 0) has its centre at (0.5, 0.5), which maps to (2.5, 1.5): column 2, row 1.
  EXPECT_EQ(linear[0], 0xFF000102u);

  // Repeat under the inverse translation (-3, 0) of a 10-pixel image starts each row at column 7.
  BitmapSamplerState repeat;
  const std::vector<uint32_t> row = Sample(*image, MakeTranslateMatrix(-3, 0), kSamplerRepeat, kSamplerRepeat, {}, 0, 2,
                                           25, 0xFF, &repeat);
  EXPECT_EQ(repeat.shader_proc, &RepeatTranslateN32Proc);
  ASSERT_EQ(row.size(), 25u);
  // The 25 pixels wrap back to column 0 three times, at i = 3, 13 and 23, so whole repeats are
  // covered as well as the partial run at the start.
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(row[i] & 0xFF, uint32_t((i + 7) % 10)) << i;

  // A one-pixel-wide image under clamp: every column index is 0.
  RefPtr<ImmutableImage> column = MakeIndexImage(1, 6);
  BitmapSamplerState narrow;
  InitBitmapSampler(&narrow, *column, kSamplerClamp, kSamplerClamp);
  ASSERT_TRUE(SetupBitmapSampler(&narrow, MakeTranslateMatrix(-5, 0), 0x80, {}));
  ASSERT_TRUE(ChooseBitmapSamplerProcs(&narrow));
  EXPECT_EQ(narrow.matrix_proc, &ClampTranslateMatrixProc);
  // Under a translation one word holds the row for the whole span. The column indices follow as
  // 16-bit values, two to a word, so 16 pixels take 8 words.
  uint32_t indices[1 + 8];
  ClampTranslateMatrixProc(narrow, indices, 16, 0, 3);
  EXPECT_EQ(indices[0], 3u);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(indices[i], 0u);

  // Different tile modes for x and y: no matrix procedure, and nothing to draw with.
  BitmapSamplerState mixed;
  InitBitmapSampler(&mixed, *image, kSamplerClamp, kSamplerRepeat);
  // Setup accepts the mix; the refusal comes from the choice of procedures, whose result therefore
  // has to be checked as well.
  ASSERT_TRUE(SetupBitmapSampler(&mixed, MakeTranslateMatrix(-3, 0), 0xFF, {}));
  EXPECT_FALSE(ChooseBitmapSamplerProcs(&mixed));
  EXPECT_FALSE(mixed.matrix_proc);
}

TEST(BitmapSamplerTest, PaintAlphaScalesEveryChannel) {
  RefPtr<ImmutableImage> image = MakeIndexImage(4, 4);
  const std::vector<uint32_t> half = Sample(*image, MakeTranslateMatrix(0, 0), kSamplerClamp, kSamplerClamp, {}, 0, 3, 4, 0x7F);
  ASSERT_EQ(half.size(), 4u);
  // The paint alpha 0x7F becomes the scale 0x80, alpha plus one, so that full alpha would multiply
  // by exactly 256. Here 255 * 128 >> 8 is 127 and 3 * 128 >> 8 is 1, giving 0x7F000101.
  const uint32_t c = 0xFF000303u, s = 0x80;
  // Each multiplication handles two channels, spaced 16 bits apart so that the products cannot
  // overlap; the masks drop the low bits left over.
  const uint32_t expected = (((c & 0xFF00FF) * s >> 8) & 0xFF00FF) | ((((c >> 8) & 0xFF00FF) * s) & 0xFF00FF00);
  EXPECT_EQ(half[3], expected);
}

TEST(BitmapSamplerTest, FilteredSamplingBlendsNeighboursAndTheTwoFormsAgree) {
  RefPtr<ImmutableImage> image = MakeIndexImage(10, 6);
  // Halfway between columns 2 and 3 of row 1 (and 1 and 2 of the rows): equal weights.
  const std::vector<uint32_t> got =
      Sample(*image, MakeTranslateMatrix(2.5f, 1.0f), kSamplerClamp, kSamplerClamp, SamplingChoice::Linear(), 0, 0, 1);
  // Filtering measures from texel centres. The centre of pixel 0 maps to (3.0, 1.5), and half a
  // texel less gives (2.5, 1.0): halfway between two columns and exactly on row 1.
  ASSERT_EQ(got.size(), 1u);
  // Columns 2 and 3 at eight sixteenths each, truncated: 2; the rows' weight is 0: row 1.
  EXPECT_EQ(got[0] & 0xFF, 2u);
  EXPECT_EQ((got[0] >> 8) & 0xFF, 1u);
  EXPECT_EQ((got[0] >> 24) & 0xFF, 0xFFu);
  // The portable and SSSE3 procedures give the same colours for random texels and weights.
  Bitmap bitmap = MakeRgbaBitmap(16, 16, 5);
  RefPtr<ImmutableImage> random = MakeBitmapImageSharing(bitmap, 0);
  BitmapSamplerState state;
  InitBitmapSampler(&state, *random, kSamplerRepeat, kSamplerRepeat);
  // The skewed matrix makes the weights vary along both axes, and an alpha below 0xFF brings the
  // paint scaling into the comparison.
  ASSERT_TRUE(SetupBitmapSampler(&state, TransformMatrix::FromEntries(0.37f, 0.11f, 0.3f, -0.2f, 0.9f, 0.1f, 0, 0, 1), 0xC0,
                                 SamplingChoice::Linear()));
  ASSERT_TRUE(ChooseBitmapSamplerProcs(&state));
  // Both procedures below read the filtered index layout, so the comparison means nothing unless
  // filtering survived setup.
  ASSERT_TRUE(state.filter);
  // A filtered span takes two words per pixel, one for each axis.
  uint32_t indices[2 * 64];
  state.matrix_proc(state, indices, 64, 3, 7);
  uint32_t a[64], b[64];
  BilinearSamplePortable(state, indices, 64, a);
  // Called directly rather than through BilinearSampleProcFor, so the machine that runs this test
  // must support SSSE3.
  BilinearSampleSsse3(state, indices, 64, b);
  EXPECT_EQ(std::vector<uint32_t>(a, a + 64), std::vector<uint32_t>(b, b + 64));
  EXPECT_EQ(BilinearSampleProcFor(0), &BilinearSamplePortable);
  EXPECT_EQ(BilinearSampleProcFor(kCpuSsse3), &BilinearSampleSsse3);
}

}  // namespace
}  // namespace graphics
