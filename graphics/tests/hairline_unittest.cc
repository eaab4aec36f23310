#include "graphics/raster/hairline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/raster_device.h"
#include "graphics/raster/coverage_accumulator.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// Sums every coverage it is given per pixel (so that a pixel drawn twice shows), and counts the calls.
class CoverageGrid final : public Blitter {
 public:
  CoverageGrid(int32_t w, int32_t h) : w_(w), h_(h), cells_(static_cast<size_t>(w) * h, 0) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override {
    for (int32_t i = 0; i < width; ++i) Add(x + i, y, 255);
  }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    ++anti_h_calls;
    while (*runs > 0) {
      for (int32_t i = 0; i < *runs; ++i) Add(x + i, y, *aa);
      x += *runs;
      aa += *runs;
      runs += *runs;
    }
  }
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override {
    for (int32_t i = 0; i < height; ++i) Add(x, y + i, alpha);
  }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    ++rect_calls;
    for (int32_t j = 0; j < height; ++j) BlitH(x, y + j, width);
  }
  void BlitAntiH2(int32_t x, int32_t y, uint8_t a0, uint8_t a1) override {
    Add(x, y, a0);
    Add(x + 1, y, a1);
  }
  int32_t At(int32_t x, int32_t y) const { return cells_[static_cast<size_t>(y) * w_ + x]; }
  int32_t Total() const {
    int32_t total = 0;
    for (int32_t v : cells_) total += v;
    return total;
  }
  int32_t outside = 0;
  int32_t anti_h_calls = 0;
  int32_t rect_calls = 0;

 private:
  void Add(int32_t x, int32_t y, int32_t v) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) {
      outside += v;
      return;
    }
    cells_[static_cast<size_t>(y) * w_ + x] += v;
  }
  int32_t w_, h_;
  std::vector<int32_t> cells_;
};

TEST(HairlineTest, SegmentsAndRects) {
  {
    SCOPED_TRACE("vertical hairline through pixel centres");
    CoverageGrid grid(40, 40);
    const Point pts[2] = {{20.5f, 10.5f}, {20.5f, 30.5f}};
    DrawAntiAliasedHairLines(pts, 2, nullptr, &grid);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const int32_t expected = x != 20 || y < 10 || y > 30 ? 0 : (y == 10 || y == 30) ? 127 : 255;
        ASSERT_EQ(grid.At(x, y), expected) << x << "," << y;
      }
  }
  {
    SCOPED_TRACE("a 600-pixel segment in two halves that meet without a gap or overlap");
    CoverageGrid grid(700, 20);
    const Point pts[2] = {{2, 10.5f}, {602, 10.5f}};
    DrawAntiAliasedHairLines(pts, 2, nullptr, &grid);
    for (int32_t x = 0; x < 700; ++x) ASSERT_EQ(grid.At(x, 10), x >= 2 && x < 602 ? 255 : 0) << x;
    EXPECT_EQ(grid.Total(), 600 * 255);
    // Each half draws its run in chunks of at most 100 pixels: 3 chunks each.
    EXPECT_EQ(grid.anti_h_calls, 6);
  }
  {
    SCOPED_TRACE("an infinite coordinate draws nothing");
    CoverageGrid grid(40, 40);
    const Point pts[2] = {{5, 5}, {INFINITY, 20}};
    DrawAntiAliasedHairLines(pts, 2, nullptr, &grid);
    DrawAntiAliasedHairSegment(kFixedNaN, 0, 640, 640, nullptr, &grid);
    EXPECT_EQ(grid.Total(), 0);
    EXPECT_EQ(grid.outside, 0);
  }
  {
    SCOPED_TRACE("a sloped hairline puts 255 in each column, split over two rows");
    CoverageGrid grid(40, 40);
    const Point pts[2] = {{4, 4}, {24, 14}};
    DrawAntiAliasedHairLines(pts, 2, nullptr, &grid);
    for (int32_t x = 5; x < 23; ++x) {
      int32_t column = 0;
      for (int32_t y = 0; y < 40; ++y) column += grid.At(x, y);
      EXPECT_NEAR(column, 255, 1) << x;
    }
  }
  {
    SCOPED_TRACE("a rect clip keeps the line inside it");
    CoverageGrid grid(40, 40);
    Region region;
    RegionSetRect(&region, {10, 0, 20, 40});
    const Point pts[2] = {{0, 20.5f}, {40, 20.5f}};
    DrawAntiAliasedHairLines(pts, 2, &region, &grid);
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(grid.At(x, 20), x >= 10 && x < 20 ? 255 : 0) << x;
  }
  {
    SCOPED_TRACE("(10.25, 10, 10.75, 20) is one column of 127");
    CoverageGrid grid(30, 30);
    FillFixedRectAntiAliased(FloatToFixed24(10.25f), FloatToFixed24(10), FloatToFixed24(10.75f), FloatToFixed24(20),
                             &grid, true);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 30; ++x)
        ASSERT_EQ(grid.At(x, y), x == 10 && y >= 10 && y < 20 ? 127 : 0) << x << "," << y;
  }
  {
    SCOPED_TRACE("without the inner fill only the partial borders are drawn");
    CoverageGrid grid(30, 30);
    FillFixedRectAntiAliased(FloatToFixed24(2.5f), FloatToFixed24(2.5f), FloatToFixed24(10.5f), FloatToFixed24(10.5f),
                             &grid, false);
    EXPECT_EQ(grid.At(5, 5), 0);
    EXPECT_EQ(grid.At(2, 5), 128);
    EXPECT_EQ(grid.At(10, 5), 128);
    EXPECT_EQ(grid.At(5, 2), 128);
    EXPECT_EQ(grid.rect_calls, 0);
  }
  {
    SCOPED_TRACE("frames: a thick stroke is one rect, a thin one four bands");
    RasterClip clip;
    RasterClipFromRect(&clip, {0, 0, 100, 100});
    CoverageGrid thick(100, 100), thin(100, 100);
    FrameRectInRasterClip({20, 20, 30, 30}, {20, 20}, clip, &thick);
    EXPECT_EQ(thick.rect_calls, 1);
    EXPECT_EQ(thick.Total(), 30 * 30 * 255);
    FrameRectInRasterClip({20, 20, 30, 30}, {2, 2}, clip, &thin);
    EXPECT_EQ(thin.rect_calls, 4);
    EXPECT_EQ(thin.Total(), (12 * 12 - 8 * 8) * 255);
    EXPECT_EQ(thin.At(25, 25), 0);
  }
}

// A clip rect that is wider than tall or taller than wide cuts mostly horizontal and mostly
// vertical hairlines alike: inside it every pixel is what the unclipped line gives, outside it
// nothing is touched.
TEST(HairlineTest, ClipRectCutsEveryDirection) {
  const IntRect clips[] = {{2, 3, 30, 12}, {3, 2, 12, 30}};
  const struct {
    const char* name;
    Point from, to;
  } lines[] = {
      {"mostly horizontal", {-4.3f, 5.2f}, {36.6f, 9.7f}},
      {"mostly vertical", {5.2f, -4.3f}, {9.7f, 36.6f}},
      {"vertical", {7.3f, -4.3f}, {7.3f, 36.6f}},
      {"diagonal", {-2.5f, -2.5f}, {34.5f, 34.5f}},
      {"steep, from inside", {8.4f, 4.6f}, {10.9f, 40.2f}},
  };
  for (const IntRect& c : clips) {
    for (const auto& line : lines) {
      SCOPED_TRACE(testing::Message() << line.name << " in " << c.left << "," << c.top << "," << c.right << ","
                                      << c.bottom);
      Region region;
      RegionSetRect(&region, c);
      const Point pts[2] = {line.from, line.to};
      CoverageGrid clipped(40, 40), whole(40, 40);
      DrawAntiAliasedHairLines(pts, 2, &region, &clipped);
      DrawAntiAliasedHairLines(pts, 2, nullptr, &whole);
      int32_t inside = 0, wrong = 0;
      testing::Message first_wrong;
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
          // The clipped segment starts where it was cut a pixel outside the clip, to a 64th of a
          // pixel: its coverage may be off by that much (4 of 255).
          const bool right = in ? std::abs(clipped.At(x, y) - whole.At(x, y)) <= 4 : clipped.At(x, y) == 0;
          if (!right && wrong++ == 0)
            first_wrong << x << "," << y << ": " << clipped.At(x, y) << " where unclipped " << whole.At(x, y);
          if (in) inside += clipped.At(x, y);
        }
      EXPECT_EQ(wrong, 0) << first_wrong;
      EXPECT_EQ(clipped.outside, 0);
      EXPECT_GT(inside, 0);
    }
  }
}

// A rotated anti-aliased hairline cubic that leaves a bitmap wider than tall through its bottom
// edge, steeply: its rows stop at the bitmap's last one (the address sanitizer sees any write past).
TEST(HairlineTest, CubicLeavingTheBitmapBottom) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 21, 15, false));
  EraseBitmap(&bitmap, 0);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  TranslateCanvas(canvas.get(), 0, -15);
  RotateCanvas(canvas.get(), 52);
  Paint paint;
  SetPaintAntiAlias(&paint, true);
  SetPaintColor(&paint, 0xB40AC81E);
  SetPaintStyle(&paint, kStrokeStyle);
  SetPaintStrokeWidth(&paint, 0);
  SetPaintCap(&paint, 2);
  VectorPath path;
  path.MoveTo({0, 0});
  path.CubicTo({30, 0}, {36, 4}, {60, 40});
  DrawCanvasPath(canvas.get(), path, paint);
  // The curve crosses the last row near x = 14.8.
  uint32_t ink = 0;
  for (int32_t x = 12; x < 18; ++x) ink += static_cast<const uint32_t*>(bitmap.view().AddressOf(x, 14))[0] >> 24;
  EXPECT_GT(ink, 150u);
}

TEST(HairlineTest, SquareCapsExtendOnlyOpenEnds) {
  struct Case {
    uint8_t previous, next;
    Point in[2];
    Point out[2];
  } cases[] = {
      {kPathMove, 6, {{10, 10}, {20, 10}}, {{9, 10}, {21, 10}}},
      {kPathMove, kPathClose, {{10, 10}, {10, 20}}, {{10, 9}, {10, 21}}},
      {kPathLine, kPathLine, {{10, 10}, {20, 10}}, {{10, 10}, {20, 10}}},
      {kPathMove, kPathLine, {{10, 10}, {20, 10}}, {{9, 10}, {20, 10}}},
      // A zero-length segment becomes a horizontal one of length 2d about the point.
      {kPathMove, 6, {{5, 5}, {5, 5}}, {{6, 5}, {4, 5}}},
  };
  for (const Case& c : cases) {
    Point pts[2] = {c.in[0], c.in[1]};
    ExtendHairlineEnds(c.previous, c.next, pts, 2, 1);
    EXPECT_EQ(pts[0], c.out[0]);
    EXPECT_EQ(pts[1], c.out[1]);
  }
}

TEST(HairlineTest, HairPaths) {
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 50, 50});
  {
    SCOPED_TRACE("a non-finite point draws nothing");
    VectorPath path;
    path.MoveTo({5, 5});
    path.LineTo({NAN, 30});
    path.LineTo({30, 30});
    CoverageGrid grid(50, 50);
    DrawAntiAliasedHairPath(path, clip, &grid);
    EXPECT_EQ(grid.Total() + grid.outside, 0);
  }
  {
    SCOPED_TRACE("outside the clip nothing is drawn");
    VectorPath path;
    path.MoveTo({100, 100});
    path.LineTo({140, 120});
    CoverageGrid grid(50, 50);
    DrawAntiAliasedHairPath(path, clip, &grid);
    EXPECT_EQ(grid.Total() + grid.outside, 0);
  }
  {
    SCOPED_TRACE("a closed square outline and a curve stay one pixel wide");
    VectorPath path;
    path.MoveTo({10.5f, 10.5f});
    path.LineTo({30.5f, 10.5f});
    path.LineTo({30.5f, 30.5f});
    path.LineTo({10.5f, 30.5f});
    path.Close();
    CoverageGrid grid(50, 50);
    DrawAntiAliasedHairPath(path, clip, &grid);
    EXPECT_EQ(grid.At(20, 10), 255);
    EXPECT_EQ(grid.At(10, 20), 255);
    EXPECT_EQ(grid.At(20, 20), 0);
    VectorPath curve;
    curve.MoveTo({5, 40});
    curve.QuadTo({25, 0}, {45, 40});
    CoverageGrid arc(50, 50);
    DrawAntiAliasedHairPath(curve, clip, &arc);
    int32_t column = 0;
    for (int32_t y = 0; y < 50; ++y) column += arc.At(25, y);
    EXPECT_NEAR(column, 255, 40);
  }
  {
    SCOPED_TRACE("square caps lengthen a lone segment");
    VectorPath path;
    path.MoveTo({10, 20.5f});
    path.LineTo({20, 20.5f});
    CoverageGrid butt(50, 50), square(50, 50);
    DrawAntiAliasedHairPath(path, clip, &butt);
    DrawAntiAliasedCappedHairPath(path, clip, &square, 1);
    EXPECT_EQ(butt.Total(), 10 * 255);
    EXPECT_EQ(square.Total(), 12 * 255);
  }
}

// The exact area of pixel (x, y) inside r, in 0..255.
double AreaCoverage(const Rect& r, int32_t x, int32_t y) {
  const double w = std::max(0.0, std::min<double>(r.right, x + 1) - std::max<double>(r.left, x));
  const double h = std::max(0.0, std::min<double>(r.bottom, y + 1) - std::max<double>(r.top, y));
  return w * h * 255;
}

TEST(HairlineTest, CanvasAntiAliasedRectsMatchAreaCoverage) {
  const Rect rects[] = {{3.3f, 4.6f, 17.8f, 9.1f}, {20.1f, 2.2f, 20.9f, 30.7f}, {5.25f, 12.75f, 30.5f, 13.5f},
                        {0.4f, 20.3f, 1.2f, 20.9f}, {-4.5f, 25.25f, 40.3f, 31.6f}};
  for (const Rect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << " " << r.top << " " << r.right << " " << r.bottom);
    Bitmap bitmap;
    ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 36, 36, false));
    EraseBitmap(&bitmap, 0);
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
    Paint paint;
    SetPaintAntiAlias(&paint, true);
    SetPaintColor(&paint, 0xFF000000);
    DrawCanvasRect(canvas.get(), r, paint);
    for (int32_t y = 0; y < 36; ++y)
      for (int32_t x = 0; x < 36; ++x) {
        const uint32_t pixel = static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
        ASSERT_NEAR(static_cast<double>(pixel >> 24), AreaCoverage(r, x, y), 2.0) << x << "," << y;
      }
  }
}

// A complex region cuts nothing out of the rect's coverage: inside the region every pixel is what
// the unclipped fill gives, however the region is banded.
TEST(HairlineTest, AntiAliasedRectInBandedRegion) {
  Region region;
  RegionSetRect(&region, {0, 0, 40, 30});
  RegionOpRect(&region, {0, 30, 20, 60}, 2);
  ASSERT_TRUE(region.IsComplex());
  const Rect rect = {5.5f, 29.3f, 35.25f, 40.6f};
  CoverageGrid clipped(40, 60), whole(40, 60);
  FillRectAntiAliasedInRegion(rect, &region, &clipped);
  FillRectAntiAliasedInRegion(rect, nullptr, &whole);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const bool inside = y < 30 || x < 20;
      ASSERT_EQ(clipped.At(x, y), inside ? whole.At(x, y) : 0) << x << "," << y;
    }
  EXPECT_EQ(clipped.At(10, 29), 179);
}

TEST(CoverageAccumulatorTest, RunRows) {
  CoverageGrid grid(40, 10);
  {
    RunCoverageAccumulator acc(&grid, {0, 0, 40, 10}, {0, 0, 40, 10}, false);
    const uint8_t a[1] = {200}, b[1] = {56}, c[2] = {100, 100};
    acc.AddCoverageArray(3, 1, a, 1);
    acc.AddCoverageArray(3, 1, b, 1);
    acc.AddCoverageArray(6, 1, c, 2);
    acc.AddCoverageArray(6, 1, c, 1);
    // Row 2: 250 everywhere is handed on as 255; row 3: 5 is nothing, and nothing is blitted.
    acc.AddSpan(0, 2, 40, 250);
    acc.AddSpan(0, 3, 40, 5);
    // x left of the bounds clips the coverage from the front.
    const uint8_t d[4] = {10, 20, 30, 40};
    acc.AddCoverageArray(-2, 4, d, 4);
    acc.AddPixel(39, 5, 200);
    acc.AddPixel(39, 5, 200);
  }
  EXPECT_EQ(grid.At(3, 1), 255);
  EXPECT_EQ(grid.At(6, 1), 200);
  EXPECT_EQ(grid.At(7, 1), 100);
  EXPECT_EQ(grid.At(5, 1), 0);
  for (int32_t x = 0; x < 40; ++x) {
    ASSERT_EQ(grid.At(x, 2), 255);
    ASSERT_EQ(grid.At(x, 3), 0);
  }
  EXPECT_EQ(grid.At(0, 4), 30);
  EXPECT_EQ(grid.At(1, 4), 40);
  EXPECT_EQ(grid.At(39, 5), 255);
  // Rows 1, 2, 4 and 5 reach the blitter; row 3 does not.
  EXPECT_EQ(grid.anti_h_calls, 4);
  EXPECT_EQ(grid.outside, 0);
}

TEST(CoverageAccumulatorTest, MaskWritesAndAdds) {
  CoverageGrid grid(20, 10);
  MaskCoverageAccumulator acc(&grid, {0, 0, 20, 10}, {0, 0, 20, 10});
  acc.BlitV(1, 1, 3, 0);
  acc.BlitAntiRect(2, 5, 2, 1, 90, 40);
  const uint8_t a[1] = {200}, b[1] = {56};
  acc.AddCoverageArray(10, 2, a, 1);
  acc.AddCoverageArray(10, 2, b, 1);
  acc.AddSpan(12, 2, 2, 100);
  acc.AddSpan(12, 2, 1, 100);
  EXPECT_EQ(acc.Row(1)[1], 0);
  EXPECT_EQ(acc.Row(5)[2], 90);
  EXPECT_EQ(acc.Row(5)[3], 255);
  EXPECT_EQ(acc.Row(5)[4], 255);
  EXPECT_EQ(acc.Row(5)[5], 40);
  EXPECT_EQ(acc.Row(2)[10], 255);
  EXPECT_EQ(acc.Row(2)[12], 200);
  EXPECT_EQ(acc.Row(2)[13], 100);
  // One pixel through the mask: partial = 200 x 128 >> 8 = 100 added.
  BlitSinglePixelCoverage(&acc, 2, 13, 200, 128, acc.Row(2), true, false, true);
  EXPECT_EQ(acc.Row(2)[13], 200);
  // Full coverage with a real blitter writes.
  BlitSinglePixelCoverage(&acc, 2, 13, 77, 255, acc.Row(2), true, false, true);
  EXPECT_EQ(acc.Row(2)[13], 77);
  EXPECT_EQ(SavedRowFullCoverage(2 << 16 | 0x8000, 3 << 16), 127);
}

// A saved trapezoid row: its pixels get the row's full coverage times the exact share of their width
// between the edges, whichever accumulator collects them; neighbours closer than a pixel make a
// full row accumulate.
TEST(CoverageAccumulatorTest, SavedTrapezoidRow) {
  FractionalEdge left{}, right{};
  const auto save = [&](int32_t y, int32_t left_x, int32_t right_x) {
    left.partner = &right;
    left.saved_y = y;
    left.saved_x = left_x;
    right.saved_x = right_x;
  };
  {
    // Rows 2.5 to 3.0 between x 10 and 14: full coverage 127 on columns 10 to 13 only.
    CoverageGrid grid(20, 10);
    MaskCoverageAccumulator acc(&grid, {0, 0, 20, 10}, {0, 0, 20, 10});
    save(2 << 16 | 0x8000, 10 << 16, 14 << 16);
    BlitSavedTrapezoidRow(&left, 3 << 16, 10 << 16, 14 << 16, &acc, acc.Row(2), true, false, 0, 20 << 16);
    EXPECT_EQ(left.partner, nullptr);
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(acc.Row(2)[x], x >= 10 && x < 14 ? 127 : 0) << x;
  }
  {
    // A whole row whose left edge runs from 10 to 11 and right edge from 14 to 15.5, clipped on the
    // right at 15 (the right edge then runs from 14 to 15): columns 10 and 14 have half their width.
    CoverageGrid grid(20, 10);
    RunCoverageAccumulator acc(&grid, {0, 0, 20, 10}, {0, 0, 20, 10}, false);
    save(4 << 16, 10 << 16, 14 << 16);
    BlitSavedTrapezoidRow(&left, 5 << 16, 11 << 16, 15 << 16 | 0x8000, &acc, nullptr, false, true, 0, 15 << 16);
    acc.Flush(9);
    EXPECT_EQ(grid.At(10, 4), 127);
    for (int32_t x = 11; x < 14; ++x) EXPECT_EQ(grid.At(x, 4), 255) << x;
    EXPECT_EQ(grid.At(14, 4), 127);
    EXPECT_EQ(grid.At(15, 4), 0);
    EXPECT_EQ(grid.At(9, 4), 0);
  }
  // A full row with a real blitter writes its inner columns at once, unless a neighbour edge that
  // starts within the row lies within a pixel: then they wait in the accumulator for the row's end.
  for (const bool neighbour_close : {false, true}) {
    FractionalEdge neighbour{};
    neighbour.upper_y = 6 << 16;
    neighbour.x = neighbour_close ? (9 << 16 | 0x8000) : (5 << 16);
    left.previous = &neighbour;
    left.x = 10 << 16;
    CoverageGrid grid(20, 10);
    RunCoverageAccumulator acc(&grid, {0, 0, 20, 10}, {0, 0, 20, 10}, false);
    save(6 << 16, 10 << 16, 12 << 16);
    BlitSavedTrapezoidRow(&left, 7 << 16, 10 << 16, 12 << 16, &acc, nullptr, false, false, 0, 20 << 16);
    EXPECT_EQ(grid.At(10, 6), neighbour_close ? 0 : 255);
    acc.Flush(9);
    EXPECT_EQ(grid.At(10, 6), 255);
    EXPECT_EQ(grid.At(11, 6), 255);
    EXPECT_EQ(grid.At(12, 6), 0);
    left.previous = nullptr;
  }
}

}  // namespace
}  // namespace graphics
