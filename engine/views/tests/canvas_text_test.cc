// The views' text on the desktop's sans-serif face: shaped widths (kerning included), and glyph runs
// painted inside their rectangle in the text's colour through the raster canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <memory>

#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "engine/views/text_shaper.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/cpu_features.h"

namespace views {
namespace {

struct Drawn {
  graphics::Bitmap bitmap;
  uint32_t at(int32_t x, int32_t y) const {
    return static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + size_t(x)];
  }
};

// `text` drawn in `rect` of a white 200x40 bitmap at `scale`, with a clip of `clip` when given.
Drawn Draw(const std::u16string& text, Color color, const Rect& rect, float scale = 1) {
  graphics::InitGraphicsLibraryGlobals();
  Drawn drawn;
  EXPECT_TRUE(graphics::TryAllocNative32BitmapPixels(&drawn.bitmap, 200, 40, true));
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(drawn.bitmap);
  Canvas canvas(scale, raster.get(), /*record=*/true);
  canvas.FillRect(Rect(0, 0, int32_t(200 / scale), int32_t(40 / scale)), 0xFFFFFFFF);
  canvas.DrawStringRect(text, color, rect, 12);
  EXPECT_EQ(canvas.unpainted_text_calls(), 0);
  EXPECT_EQ(canvas.calls().back().text_size, 12);
  return drawn;
}

TEST(CanvasTextTest, TextIsShapedAndDrawnInsideItsRectangle) {
  ShapedText probe;
  if (!ShapeText(u"x", "sans-serif", 12, &probe)) GTEST_SKIP() << "no sans-serif face";
  const Font font;
  // Widths are the face's advances, not a fixed advance a code unit; a kerned pair is narrower
  // than its letters apart.
  EXPECT_NE(GetStringWidth(u"iiii", font), GetStringWidth(u"WWWW", font));
  ShapedText av, a, v;
  ASSERT_TRUE(ShapeText(u"AV", "sans-serif", 12, &av));
  ASSERT_TRUE(ShapeText(u"A", "sans-serif", 12, &a));
  ASSERT_TRUE(ShapeText(u"V", "sans-serif", 12, &v));
  EXPECT_LT(av.width, a.width + v.width);
  EXPECT_EQ(ShapedOffsetOf(av, 1, 2), av.x[1]);
  EXPECT_EQ(ShapedOffsetOf(av, 2, 2), av.width);

  // The ink is the text's colour blended over white (the stems close to it), inside the rectangle:
  // none left of it, above it, below it or past its right edge (a clipped long text).
  const Rect rect(20, 10, 40, 20);
  const Drawn drawn = Draw(u"Hello, world of text", 0xFF0000C0, rect);
  int32_t darkest = 255, off_colour = 0, outside = 0, inside = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const uint32_t pixel = drawn.at(x, y);
      if (pixel == 0xFFFFFFFF) continue;
      if (rect.Contains(Point(x, y))) ++inside;
      else ++outside;
      const int32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      darkest = std::min(darkest, r);
      off_colour += r != g || b < r;
    }
  EXPECT_GT(inside, 40);
  EXPECT_LT(darkest, 100);
  EXPECT_EQ(off_colour, 0);
  EXPECT_EQ(outside, 0);

  // At twice the scale the same text takes about twice the width in pixels.
  const Drawn wide = Draw(u"Hello", 0xFF000000, Rect(0, 0, 100, 20), 2);
  const Drawn narrow = Draw(u"Hello", 0xFF000000, Rect(0, 0, 100, 20), 1);
  auto right_edge = [](const Drawn& d) {
    int32_t right = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 200; ++x)
        if (d.at(x, y) != 0xFFFFFFFF) right = std::max(right, x);
    return right;
  };
  EXPECT_NEAR(right_edge(wide), 2 * right_edge(narrow), 3);
}

}  // namespace
}  // namespace views
