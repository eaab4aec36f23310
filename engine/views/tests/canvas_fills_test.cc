// The canvas's pixel fills drawn into a bitmap: radial, conic and repeating gradients worked out
// per pixel (centre and edge colours, the turn, the repeat), shadows blurred by a real Gaussian
// (a smooth fall-off, the same on every side, none under the box itself; an inset one inside it
// alone) and dashed and dotted rings whose marks follow the corners.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/views/canvas.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/cpu_features.h"

namespace views {
namespace {

struct Drawn {
  graphics::Bitmap bitmap;
  std::unique_ptr<graphics::DrawingCanvas> raster;
  std::unique_ptr<Canvas> canvas;
  uint32_t at(int32_t x, int32_t y) const {
    return static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + size_t(x)];
  }
  int red(int32_t x, int32_t y) const { return int((at(x, y) >> 16) & 0xFF); }
  int green(int32_t x, int32_t y) const { return int((at(x, y) >> 8) & 0xFF); }
  int blue(int32_t x, int32_t y) const { return int(at(x, y) & 0xFF); }
};

// A white `width` x `height` bitmap with a canvas over it.
std::unique_ptr<Drawn> Blank(int32_t width, int32_t height) {
  graphics::InitGraphicsLibraryGlobals();
  auto drawn = std::make_unique<Drawn>();
  EXPECT_TRUE(graphics::TryAllocNative32BitmapPixels(&drawn->bitmap, width, height, true));
  drawn->raster = graphics::MakeBitmapCanvas(drawn->bitmap);
  drawn->canvas = std::make_unique<Canvas>(1.0f, drawn->raster.get());
  drawn->canvas->FillRect(Rect(0, 0, width, height), 0xFFFFFFFF);
  return drawn;
}

using Shape = CanvasCall::GradientShape;

TEST(CanvasFillsTest, RadialAndConicGradientsColourEachPixel) {
  // Red at the centre of a 100x100 square to blue on a circle of 40 and past it.
  std::unique_ptr<Drawn> radial = Blank(100, 100);
  Shape shape{Shape::Kind::kRadial, 40, 40};
  radial->canvas->FillGradient({0, 0, 100, 100}, shape, {50, 50}, {}, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}});
  EXPECT_GT(radial->red(50, 50), 245);
  EXPECT_LT(radial->blue(50, 50), 10);
  EXPECT_GT(radial->blue(90, 50), 245);
  EXPECT_GT(radial->blue(2, 2), 245);
  // Half way out, half mixed; the same along every direction.
  EXPECT_NEAR(radial->red(70, 50), 127, 8);
  EXPECT_NEAR(radial->red(50, 30), radial->red(69, 50), 2);
  EXPECT_NEAR(radial->red(36, 64), radial->red(69, 50), 8);

  // A conic one from 90 degrees (pointing right): red there, through blue straight down, back.
  std::unique_ptr<Drawn> conic = Blank(100, 100);
  Shape turn{Shape::Kind::kConic};
  turn.angle = 90;
  conic->canvas->FillGradient({0, 0, 100, 100}, turn, {50, 50}, {},
                              {{0, 0xFFFF0000u}, {0.25f, 0xFF0000FFu}, {0.5f, 0xFF00FF00u}, {1, 0xFFFF0000u}});
  EXPECT_GT(conic->red(95, 51), 230);
  EXPECT_GT(conic->blue(50, 95), 230);
  EXPECT_GT(conic->green(5, 50), 230);
  // Only its area is filled.
  std::unique_ptr<Drawn> part = Blank(100, 100);
  part->canvas->FillGradient({10, 10, 20, 20}, shape, {50, 50}, {}, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}});
  EXPECT_EQ(part->at(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(part->at(35, 20), 0xFFFFFFFFu);
  EXPECT_NE(part->at(20, 20), 0xFFFFFFFFu);
}

TEST(CanvasFillsTest, RepeatingGradientsRepeatTheirSpan) {
  // Red to blue over 10px from x 0, again and again; stops that start past 0 repeat backwards too.
  std::unique_ptr<Drawn> drawn = Blank(100, 10);
  Shape line{Shape::Kind::kLinear};
  line.repeating = true;
  drawn->canvas->FillGradient({0, 0, 100, 10}, line, {0, 0}, {100, 0}, {{0.3f, 0xFFFF0000u}, {0.4f, 0xFF0000FFu}});
  for (int32_t x : {0, 30, 50, 90}) {
    SCOPED_TRACE(x);
    EXPECT_GT(drawn->red(x, 5), 230);
  }
  for (int32_t x : {9, 29, 69}) {
    SCOPED_TRACE(x);
    EXPECT_GT(drawn->blue(x, 5), 200);
  }
  // A repeating gradient of no span is the mean of its colours.
  std::unique_ptr<Drawn> flat = Blank(10, 10);
  flat->canvas->FillGradient({0, 0, 10, 10}, line, {0, 0}, {10, 0}, {{0.5f, 0xFFFF0000u}, {0.5f, 0xFF0000FFu}});
  EXPECT_NEAR(flat->red(5, 5), 128, 2);
  EXPECT_NEAR(flat->blue(5, 5), 128, 2);
}

// The darkness of a pixel over white (0 white, 255 black).
int Dark(const Drawn& d, int32_t x, int32_t y) { return 255 - d.green(x, y); }

TEST(CanvasFillsTest, ShadowsFallOffSmoothlyAndAlike) {
  // A black shadow of a 40x40 box at (60, 60) blurred by 20 (a deviation of 10), around the box.
  std::unique_ptr<Drawn> drawn = Blank(160, 160);
  drawn->canvas->FillShadow({60, 60, 40, 40}, {}, {60, 60, 40, 40}, {}, 20, false, 0xFF000000u);
  // Nothing under the box itself.
  EXPECT_EQ(drawn->at(80, 80), 0xFFFFFFFFu);
  // At the edge about half dark, fading to nothing 30px out, falling all the way.
  EXPECT_NEAR(Dark(*drawn, 101, 80), 128, 25);
  EXPECT_LT(Dark(*drawn, 131, 80), 6);
  std::vector<int> fall;
  for (int32_t x = 100; x < 135; ++x) fall.push_back(Dark(*drawn, x, 80));
  for (size_t i = 1; i < fall.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(fall[i], fall[i - 1]);
    // Smooth: no step as big as a layered edge's.
    EXPECT_LE(fall[i - 1] - fall[i], 16);
  }
  // The same on the four sides.
  for (int32_t d = 0; d < 30; d += 3) {
    SCOPED_TRACE(d);
    const int right = Dark(*drawn, 100 + d, 80);
    EXPECT_NEAR(Dark(*drawn, 59 - d, 80), right, 2);
    EXPECT_NEAR(Dark(*drawn, 80, 100 + d), right, 2);
    EXPECT_NEAR(Dark(*drawn, 80, 59 - d), right, 2);
  }
  // A sharp one ends at its edge.
  std::unique_ptr<Drawn> sharp = Blank(100, 100);
  sharp->canvas->FillShadow({30, 30, 40, 40}, {}, {20, 20, 40, 40}, {}, 0, false, 0xFF000000u);
  EXPECT_EQ(Dark(*sharp, 65, 65), 255);
  EXPECT_EQ(sharp->at(72, 50), 0xFFFFFFFFu);
  EXPECT_EQ(sharp->at(40, 40), 0xFFFFFFFFu);  // under the box

  // Inset: dark at the box's edge, light at its middle, nothing outside it.
  std::unique_ptr<Drawn> inset = Blank(100, 100);
  inset->canvas->FillShadow({20, 20, 60, 60}, {}, {20, 20, 60, 60}, {}, 10, true, 0xFF000000u);
  EXPECT_GT(Dark(*inset, 21, 50), 80);
  EXPECT_LT(Dark(*inset, 50, 50), 5);
  EXPECT_EQ(inset->at(10, 50), 0xFFFFFFFFu);
  EXPECT_NEAR(Dark(*inset, 78, 50), Dark(*inset, 21, 50), 3);
}

TEST(CanvasFillsTest, DashedAndDottedRingsFollowTheirCorners) {
  // A 4px ring with corners of 20 around a 100x60 box: dotted marks lie on the corner's curve
  // (where a straight mark clipped to it would leave gaps at the diagonal) and gaps between.
  const std::array<double, 8> outer{20, 20, 20, 20, 20, 20, 20, 20}, inner{16, 16, 16, 16, 16, 16, 16, 16};
  for (uint32_t dash : {1u, 2u}) {
    SCOPED_TRACE(dash);
    std::unique_ptr<Drawn> drawn = Blank(120, 80);
    drawn->canvas->FillRing({10, 10, 100, 60}, outer, {14, 14, 92, 52}, inner, 15, 0xFF000000u, dash);
    // Along the top edge's middle line some pixels are marks and some are gaps.
    int marks = 0, gaps = 0;
    for (int32_t x = 30; x < 90; ++x) (Dark(*drawn, x, 12) > 128 ? marks : gaps)++;
    EXPECT_GT(marks, 5);
    EXPECT_GT(gaps, 5);
    // Nothing inside the ring or outside it.
    EXPECT_EQ(drawn->at(60, 40), 0xFFFFFFFFu);
    EXPECT_EQ(drawn->at(11, 11), 0xFFFFFFFFu);
    // The corner's curve carries marks: dark pixels on the middle arc of the top-left corner.
    int on_arc = 0;
    for (int step = 0; step <= 18; ++step) {
      const double a = M_PI + step * (M_PI / 2) / 18;
      const int32_t x = int32_t(std::lround(30 + 18 * std::cos(a))), y = int32_t(std::lround(30 + 18 * std::sin(a)));
      if (Dark(*drawn, x, y) > 100) ++on_arc;
    }
    EXPECT_GT(on_arc, 2);
  }
}

}  // namespace
}  // namespace views
