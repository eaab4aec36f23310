/*
 * Checks the analytic coverage of a rectangle against the supersampled path fill. A shared helper
 * draws one rectangle both ways under the same clip, allows the two images a small difference, and
 * holds the clipped blit to the exact values of the unclipped coverage. Random rectangles and a
 * table of edge cases go through that helper. The last test covers rectangles that are refused or
 * that come out empty.
 */
#include "graphics/raster/rect_coverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "graphics/raster/region.h"
#include "graphics/raster/scan_convert.h"
#include "graphics/tests/fill_fixtures.h"

namespace graphics {
namespace {

constexpr int32_t kSide = 48;

Region RectRegion(const IntRect& rect) {
  Region region;
  RegionSetRect(&region, rect);
  return region;
}

// The rect filled through the supersampled path fill and through its analytic coverage, both cut
// by `clip`: every pixel within 1/255, no pixel written twice or outside the image.
void ExpectSameCoverage(const Rect& r, const IntRect& clip) {
  SCOPED_TRACE(testing::Message() << r.left << " " << r.top << " " << r.right << " " << r.bottom << " in "
                                  << clip.left << " " << clip.top << " " << clip.right << " " << clip.bottom);
  CoverageImage supersampled(kSide, kSide), analytic(kSide, kSide);
  FillPathAntiAliasedInRegion(Rectangle(r.left, r.top, r.right, r.bottom), RectRegion(clip), &supersampled, false);
  RectCoverage coverage;
  ASSERT_TRUE(ComputeRectCoverage(r, &coverage));
  BlitRectCoverage(coverage, clip, &analytic);
  EXPECT_EQ(analytic.twice, 0);
  EXPECT_EQ(analytic.outside, 0);
  int differing = 0;
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      if (std::abs(int{supersampled.At(x, y)} - int{analytic.At(x, y)}) > 1) ++differing;
      // The clip is half-open: its right column and bottom row are already outside. Inside it the
      // blit must copy the coverage value exactly, outside it the pixel must stay 0, so cutting by
      // a clip can never change an edge value.
      const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
      EXPECT_EQ(analytic.At(x, y), inside ? coverage.At(x, y) : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(RectCoverageTest, EqualsTheSupersampledFillOnRandomFractionalRects) {
  std::mt19937 random(163);
  std::uniform_real_distribution<float> position(-4.0f, kSide + 4.0f), size(0.0f, 20.0f);
  const IntRect whole{0, 0, kSide, kSide};
  const IntRect cut{5, 7, 29, 31};
  for (int i = 0; i < 2000; ++i) {
    const float l = position(random), t = position(random);
    // Every tenth width and every seventh height is divided by 16 and so stays below 1.25 pixels,
    // which puts both opposite edges in the same or neighbouring pixels. When i is a multiple of
    // 70 both sides are that thin.
    const float w = i % 10 == 0 ? size(random) / 16 : size(random), h = i % 7 == 0 ? size(random) / 16 : size(random);
    ExpectSameCoverage({l, t, l + w, t + h}, i % 3 == 0 ? cut : whole);
  }
}

TEST(RectCoverageTest, EdgesOnAndBetweenSubPixelBoundaries) {
  // Sub-pixel boundaries, the halves between them (rounding ties), whole pixels, a reversed rect,
  // empty and one-column or one-row rects.
  const Rect cases[] = {
      {10, 10, 20, 20},          {10.25f, 10.5f, 20.75f, 21},    {10.125f, 10.375f, 12.625f, 12.875f},
      {3.0625f, 4.1875f, 3.3125f, 9.4375f}, {20, 20, 10, 10},   {5.5f, 5.5f, 5.5f, 9},
      {5.1f, 6.2f, 5.4f, 6.3f},  {7.9f, 8.05f, 8.1f, 30.7f},     {0.3f, 0.3f, 47.7f, 1.1f},
      {-2.6f, -3.1f, 50.2f, 51}, {12.001f, 12.999f, 13.001f, 13.999f},
  };
  for (const Rect& r : cases) {
    ExpectSameCoverage(r, {0, 0, kSide, kSide});
    // A 2 x 2 clip lies wholly inside some cases, such as 10..20, and misses others, such as the
    // one ending at 3.3125, so full coverage and an empty cut are both tried.
    ExpectSameCoverage(r, {11, 11, 13, 13});
  }
}

TEST(RectCoverageTest, RefusesWhatTheSupersampledFillDoesNotDraw) {
  RectCoverage coverage;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float limit = static_cast<float>(kSupersampleLimit);
  // The limit itself is already refused, on the positive and the negative side.
  for (const Rect& r : {Rect{nan, 0, 1, 1}, Rect{0, 0, inf, 1}, Rect{0, -inf, 1, 1}, Rect{0, 0, limit, 1},
                        Rect{-limit, 0, 1, 1}}) {
    EXPECT_FALSE(ComputeRectCoverage(r, &coverage));
  }
  // Zero width is not a refusal: the call succeeds with an empty coverage, and blitting that
  // leaves all 64 pixels at 0.
  ASSERT_TRUE(ComputeRectCoverage({2, 2, 2, 8}, &coverage));
  EXPECT_TRUE(coverage.IsEmpty());
  CoverageImage image(8, 8);
  BlitRectCoverage(coverage, {0, 0, 8, 8}, &image);
  EXPECT_EQ(image.pixels, std::vector<uint8_t>(64, 0));
}

}  // namespace
}  // namespace graphics
