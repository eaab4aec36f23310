/*
 * Checks the raster draw functions without a device, by watching which route a draw takes and
 * which pixels it covers. DrawSetup ties a clip, a draw and a RecordingChooser together: the
 * chosen blitter writes coverage into image, and choices keeps the paint and matrix it was chosen
 * with. PathRecorder receives the geometry where a draw hands it on as paths. The bitmap tests
 * build their own RasterDraw over real pixels, because a sprite writes to the destination itself.
 */
#include "graphics/raster/raster_draw.h"

#include <cmath>
#include <limits>
#include <random>

#include "graphics/core/path_builder.h"

#include "graphics/tests/raster_draw_fixtures.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// The draw points at clip and chooser, and chooser at image, all within one object, so a DrawSetup
// has to stay where it was built: a copy would still draw through the first one. The destination
// has a format but no pixels.
struct DrawSetup {
  DrawSetup(int32_t w, int32_t h) : image(w, h), chooser(&image) {
    RasterClipFromRect(&clip, {0, 0, w, h});
    draw.destination.info = MakeNative32ImageDescription(w, h, 2);
    draw.clip = &clip;
    draw.chooser = &chooser;
  }
  int64_t Covered() const {
    int64_t n = 0;
    for (uint8_t p : image.pixels) n += p != 0;
    return n;
  }
  CoverageImage image;
  RecordingChooser chooser;
  RasterClip clip;
  RasterDraw draw;
};

class PathRecorder final : public RasterPathSink {
 public:
  void DrawPath(const VectorPath& path, const Paint& paint) override { paths.push_back(path); }
  std::vector<VectorPath> paths;
};

TEST(RasterDrawTest, LinesModeDropsTheOddPoint) {
  // Lines mode pairs the points, so the third is left over; (50, 30) lies on the segment that
  // would join it to the second.
  const Point points[] = {{10, 10}, {50, 10}, {50, 50}};
  // Hairlines take the fast route: only the horizontal segment is drawn.
  DrawSetup s(64, 64);
  Paint paint;
  DrawRasterPoints(s.draw, kLinesMode, 3, points, paint, nullptr);
  EXPECT_NE(s.image.At(30, 10), 0);
  EXPECT_EQ(s.image.At(50, 30), 0);
  EXPECT_EQ(s.image.outside, 0);
  // Wide lines take the general route: one two-point path.
  PathRecorder recorder;
  SetPaintStrokeWidth(&paint, 3);
  DrawRasterPoints(s.draw, kLinesMode, 3, points, paint, &recorder);
  ASSERT_EQ(recorder.paths.size(), 1u);
  EXPECT_EQ(recorder.paths[0].point_count(), 2);
  // Polygon mode joins consecutive points.
  recorder.paths.clear();
  DrawRasterPoints(s.draw, kPolygonMode, 3, points, paint, &recorder);
  EXPECT_EQ(recorder.paths.size(), 2u);
}

TEST(RasterDrawTest, NonFinitePointEndsTheBatch) {
  // 40 points in a row: the first batch (32) is drawn, the one with NaN is not.
  std::vector<Point> points;
  // Point i has x = 2i + 1, so the dots do not touch and cover one pixel each at width 1. Index 35
  // falls in the second batch, 32 to 39, which is dropped whole, its valid points included.
  for (int i = 0; i < 40; ++i) points.push_back({float(i * 2) + 1, 5});
  points[35].y = std::numeric_limits<float>::quiet_NaN();
  DrawSetup s(100, 10);
  Paint paint;
  SetPaintStrokeWidth(&paint, 1);
  DrawRasterPoints(s.draw, kPointsMode, points.size(), points.data(), paint, nullptr);
  EXPECT_NE(s.image.At(63, 5), 0);  // point 31
  EXPECT_EQ(s.image.At(65, 5), 0);  // point 32, in the NaN batch
  EXPECT_EQ(s.Covered(), 32);
  // The general route (round caps) draws nothing at all.
  DrawSetup r(100, 10);
  SetPaintCap(&paint, 1);
  SetPaintStrokeWidth(&paint, 2);
  DrawRasterPoints(r.draw, kPointsMode, points.size(), points.data(), paint, nullptr);
  EXPECT_EQ(r.Covered(), 0);
}

// What counts is the width in device pixels. 0.5 at scale 1 and 2 at scale 0.25 both come to half
// a pixel, so the stroke becomes a hairline with its alpha halved to 127; 0.5 at scale 4 is 2
// pixels wide and stays a stroke with alpha 255.
TEST(RasterDrawTest, ThinAntiAliasedStrokeBecomesAScaledHairline) {
  struct Case {
    float width;
    float scale;
    bool hairline;
    int alpha;
  } cases[] = {
      {0.5f, 1, true, 127},   // coverage 0.5: (128 x 255) >> 8
      {1, 1, true, 255},      // coverage 1: only the conversion
      {0.5f, 4, false, 255},  // 2 device pixels
      {2, 0.25f, true, 127},
  };
  for (const Case& c : cases) {
    DrawSetup s(64, 64);
    SetScaleMatrix(&s.draw.transform, c.scale, c.scale);
    Paint paint;
    SetPaintStyle(&paint, kStrokeStyle);
    SetPaintStrokeWidth(&paint, c.width);
    SetPaintAntiAlias(&paint, true);
    VectorPath line;
    line.MoveTo({2, 2});
    line.LineTo({10, 10});
    DrawRasterPath(s.draw, line, paint, nullptr, false, false, nullptr);
    ASSERT_EQ(s.chooser.choices.size(), 1u) << c.width;
    const Paint& chosen = s.chooser.choices[0].paint;
    EXPECT_EQ(chosen.stroke_width == 0, c.hairline) << c.width << " " << c.scale;
    EXPECT_EQ(std::lround(chosen.color[3] * 255), c.alpha) << c.width << " " << c.scale;
    EXPECT_GT(s.Covered(), 0);
  }
}

// Framing needs square miter corners. A right angle takes a miter limit of about 1.414, so limit 4
// passes, while limit 1 and the round join go to the path route.
TEST(RasterDrawTest, RectTypes) {
  struct Case {
    uint32_t style;
    float width;
    uint32_t join;
    float miter;
    bool rotate;
    int32_t type;
  } cases[] = {
      {kFillStyle, 0, 0, 4, false, kRectFill},       {kStrokeStyle, 0, 0, 4, false, kRectHairline},
      {kStrokeStyle, 4, 0, 4, false, kRectStroke},   {kStrokeStyle, 4, 1, 4, false, kRectPath},
      {kStrokeStyle, 4, 0, 1, false, kRectPath},     {kStrokeAndFillStyle, 0, 0, 4, false, kRectFill},
      {kStrokeAndFillStyle, 4, 0, 4, false, kRectPath}, {kFillStyle, 0, 0, 4, true, kRectPath},
  };
  for (const Case& c : cases) {
    Paint paint;
    SetPaintStyle(&paint, c.style);
    SetPaintStrokeWidth(&paint, c.width);
    SetPaintJoin(&paint, c.join);
    SetPaintMiterLimit(&paint, c.miter);
    Point size = {0, 0};
    // The scale of 2 by 3 turns width 4 into 8 by 12, so an uneven scale still allows framing; a
    // rotation does not, as the sides leave the axes.
    const TransformMatrix m = c.rotate ? MakeRotationMatrixDegrees(30) : MakeScaleMatrixAboutPoint(2, 3, 0, 0);
    EXPECT_EQ(ComputeRectType(paint, m, &size), c.type) << c.style << " " << c.width << " " << c.join;
    if (c.type == kRectStroke) { EXPECT_EQ(size, (Point{8, 12})); }
  }
}

// Width 4 around 10 to 50 gives an outer square from 8 to 52 and a hole from 12 to 48, hence 44 x
// 44 - 36 x 36 = 640 pixels with miter joins. A round join has radius 2 about (10, 10), and the
// centre of pixel (8, 8) is about 2.12 away, so it stays empty.
TEST(RasterDrawTest, StrokedRectsFrameOrTakeThePathRoute) {
  for (uint32_t join : {0u, 1u}) {
    DrawSetup s(64, 64);
    Paint paint;
    SetPaintStyle(&paint, kStrokeStyle);
    SetPaintStrokeWidth(&paint, 4);
    SetPaintJoin(&paint, join);
    DrawRasterRect(s.draw, {10, 10, 50, 50}, paint, nullptr, nullptr);
    EXPECT_EQ(s.image.At(30, 30), 0) << join;    // the hole
    EXPECT_NE(s.image.At(30, 10), 0) << join;    // the frame
    EXPECT_EQ(s.image.At(8, 8) != 0, join == 0);  // miter corners are square, round ones are not
    EXPECT_EQ(s.image.twice, 0);
    EXPECT_EQ(s.Covered(), join == 0 ? 44 * 44 - 36 * 36 : s.Covered());
  }
}

Bitmap SolidBitmap(int32_t w, int32_t h) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&bitmap, w, h, true));
  EraseBitmap(&bitmap, 0xFF204060);
  return bitmap;
}

// A sprite needs a shift by whole pixels and a clip that holds the entire bitmap. The chooser
// gives no shader, so the other cases leave target alone and the pixel checks at the end see the
// first case.
TEST(RasterDrawTest, BitmapsTakeTheSpriteOrTheShaderRoute) {
  Bitmap target = SolidBitmap(64, 64);
  EraseBitmap(&target, 0xFFFFFFFF);
  const Bitmap source = SolidBitmap(8, 8);
  struct Case {
    TransformMatrix matrix;
    IntRect clip;
    bool anti_alias;
    bool sprite;
  } cases[] = {
      {MakeTranslateMatrix(5, 6), {0, 0, 64, 64}, false, true},
      {MakeScaleMatrixAboutPoint(2, 2, 0, 0), {0, 0, 64, 64}, false, false},
      {MakeTranslateMatrix(5.5f, 6), {0, 0, 64, 64}, true, false},
      {MakeTranslateMatrix(5, 6), {0, 0, 8, 64}, false, false},  // the clip cuts the bitmap
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    Paint paint;
    SetPaintAntiAlias(&paint, c.anti_alias);
    RecordingChooser chooser;
    RasterClip clip;
    RasterClipFromRect(&clip, c.clip);
    RasterDraw draw;
    draw.destination = target.view();
    draw.clip = &clip;
    draw.chooser = &chooser;
    DrawRasterBitmap(draw, source, c.matrix, nullptr, {}, paint);
    EXPECT_EQ(chooser.sprites, c.sprite ? 1 : 0);
    EXPECT_EQ(chooser.shaders, c.sprite ? 0 : 1);
    EXPECT_TRUE(chooser.choices.empty());  // no colour source: nothing more is drawn
  }
  // The sprite copies the pixels at the offset.
  const uint32_t* pixels = static_cast<const uint32_t*>(target.pixels());
  // The 8 x 8 bitmap at (5, 6) covers columns 5 to 12 and rows 6 to 13; the pixels just above its
  // first and diagonally beyond its last stay white.
  EXPECT_EQ(pixels[6 * 64 + 5], 0xFF204060u);
  EXPECT_EQ(pixels[5 * 64 + 5], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[13 * 64 + 12], 0xFF204060u);
  EXPECT_EQ(pixels[14 * 64 + 13], 0xFFFFFFFFu);
}

// The whole-pixel shift and roomy clip would suit a sprite, but alpha pixels have no colour of
// their own to copy.
TEST(RasterDrawTest, AlphaOnlyBitmapsAlwaysTakeTheShaderRoute) {
  Bitmap target = SolidBitmap(16, 16);
  Bitmap alpha;
  ASSERT_TRUE(TryAllocBitmapPixels(&alpha, MakeAlphaOnlyImageDescription(4, 4), 4));
  RecordingChooser chooser;
  chooser.give_shader = true;
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 16, 16});
  RasterDraw draw{target.view(), MakeIdentityMatrix(), &clip, &chooser};
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeStyle);
  DrawRasterBitmap(draw, alpha, MakeTranslateMatrix(2, 2), nullptr, {}, stroke);
  EXPECT_EQ(chooser.sprites, 0);
  ASSERT_EQ(chooser.choices.size(), 1u);
  EXPECT_EQ(chooser.choices[0].paint.style(), kFillStyle);
  EXPECT_TRUE(chooser.choices[0].paint.shader);
}

TEST(RasterDrawTest, ConservativeBoundsAndClipContainment) {
  DrawSetup s(100, 50);
  SetScaleMatrix(&s.draw.transform, 2, 2);
  Rect local;
  ASSERT_TRUE(ComputeConservativeLocalBounds(s.draw, &local));
  // The clip grows by one device pixel on each side before it is mapped back through the scale: -1
  // / 2 = -0.5, 101 / 2 = 50.5 and 51 / 2 = 25.5. A scale of 0 has no inverse, so there are no
  // bounds to give.
  EXPECT_EQ(local, (Rect{-0.5f, -0.5f, 50.5f, 25.5f}));
  SetScaleMatrix(&s.draw.transform, 0, 0);
  EXPECT_FALSE(ComputeConservativeLocalBounds(s.draw, &local));

  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 100, 100});
  EXPECT_TRUE(ClipContainsRect(clip, {10, 10, 20, 20}));
  EXPECT_FALSE(ClipContainsRect(clip, {90, 10, 120, 20}));
  EXPECT_FALSE(ClipContainsRect(clip, {10, 10, 10, 20}));
  // A region with a hole contains what misses the hole only.
  RasterClipOpRoundedRect(&clip, RoundedRect{{40, 40, 60, 60}, {}, 1}, MakeIdentityMatrix(), kClipDifference, false);
  // The bottom edge 40 is exclusive, so this rectangle touches the hole without entering it.
  EXPECT_TRUE(ClipContainsRect(clip, {0, 0, 100, 40}));
  EXPECT_FALSE(ClipContainsRect(clip, {30, 30, 50, 50}));
}

// The first rectangle and the path both reach into the image, so zero coverage shows that they are
// refused as a whole and not cut to the visible part.
TEST(RasterDrawTest, GeometryBeyondTheFixedPointRangeIsNotDrawn) {
  DrawSetup s(64, 64);
  DrawRasterRect(s.draw, {-40000, 0, 10, 10}, Paint(), nullptr, nullptr);
  VectorPath far = Rectangle(0, 0, 40000, 10);
  DrawRasterPath(s.draw, far, Paint(), nullptr, false, false, nullptr);
  EXPECT_EQ(s.Covered(), 0);
  DrawRasterRect(s.draw, {std::numeric_limits<float>::quiet_NaN(), 0, 10, 10}, Paint(), nullptr, nullptr);
  EXPECT_EQ(s.Covered(), 0);
}

// The aliased rect fill blits the covered rectangle through the clip: the same pixels as the scan
// converter's fill of the rectangle's path, edges on half pixels and 1/64ths included.
TEST(RasterDrawTest, AliasedRectFillsCoverWhatTheirPathsCover) {
  std::mt19937 rng(126);
  std::uniform_real_distribution<float> coordinate(-4, 52);
  VectorPath triangle;
  triangle.MoveTo({2, 3});
  triangle.LineTo({46, 10});
  triangle.LineTo({12, 45});
  triangle.Close();
  VectorPath circle;
  circle.AddOval({5, 5, 40, 40}, 0, 0);
  for (int kind = 0; kind < 3; ++kind) {
    for (int i = 0; i < 200; ++i) {
      // New images for each round, as earlier coverage would stay in them. Both routes get the
      // same clip: none, an aliased triangle or an anti-aliased circle.
      DrawSetup rect_route(48, 48), path_route(48, 48);
      for (DrawSetup* setup : {&rect_route, &path_route}) {
        if (kind == 1) RasterClipOpPath(&setup->clip, triangle, MakeIdentityMatrix(), kClipIntersect, false);
        if (kind == 2) RasterClipOpPath(&setup->clip, circle, MakeIdentityMatrix(), kClipIntersect, true);
      }
      float v[4];
      for (float& x : v) {
        x = coordinate(rng);
        // Even rounds keep the raw value. Odd ones snap to half pixels, and every second of those
        // adds 1/64: 7.3 becomes 7.5 at i = 1 and 7.515625 at i = 3.
        if (i % 2) x = std::round(x * 2) / 2 + (i % 4 == 1 ? 0 : 1.0f / 64);
      }
      const Rect rect = {std::min(v[0], v[1]), std::min(v[2], v[3]), std::max(v[0], v[1]), std::max(v[2], v[3])};
      DrawRasterRect(rect_route.draw, rect, Paint(), nullptr, nullptr);
      DrawRasterPath(path_route.draw, MakeRectPath(rect, 0, 0), Paint(), nullptr, true, false, nullptr);
      ASSERT_EQ(rect_route.image.pixels, path_route.image.pixels)
          << kind << ": " << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom;
      EXPECT_EQ(rect_route.image.twice, 0);
    }
  }
}

}  // namespace
}  // namespace graphics
