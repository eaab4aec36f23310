// Colour glyphs drawn into bitmaps: the bitmaps of a colour font (Noto Color Emoji's), resampled to
// the text size and drawn as images, through masks at ordinary sizes and as scaled images past the
// mask size or under perspective; and glyphs of colour layers (a font made with fontTools), drawn
// through masks and, when large, as drawables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/text/freetype_typeface.h"
#include "graphics/text/glyph_run.h"
#include "graphics/text/glyph_strike.h"
#include "graphics/text/typeface.h"

namespace graphics {
namespace {

const char kEmojiFont[] = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

struct Drawn {
  Bitmap bitmap;
  std::unique_ptr<DrawingCanvas> canvas;
  uint32_t At(int32_t x, int32_t y) const { return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0]; }
};

Drawn WhiteCanvas(int32_t w, int32_t h) {
  Drawn drawn;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&drawn.bitmap, w, h, true));
  EraseBitmap(&drawn.bitmap, 0xFFFFFFFF);
  drawn.canvas = MakeBitmapCanvas(drawn.bitmap);
  return drawn;
}

// Ink of premultiplied b, g, r, a words over white: per channel a - c (what the colour takes away
// from white), summed, and the centre of all three channels' ink.
struct Ink {
  double channel[3] = {0, 0, 0};  // b, g, r
  double x = 0, y = 0;
  double total() const { return channel[0] + channel[1] + channel[2]; }
};
void AddInk(Ink* ink, uint32_t word, double x, double y, double weight) {
  const double a = word >> 24;
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    const double taken = (a - ((word >> (8 * c)) & 0xFF)) * weight;
    ink->channel[c] += taken;
    sum += taken;
  }
  ink->x += sum * x;
  ink->y += sum * y;
}
void FinishInk(Ink* ink) {
  if (ink->total() > 0) {
    ink->x /= ink->total();
    ink->y /= ink->total();
  }
}
// What the drawing took away from white: 255 - channel, as ink of an opaque word.
Ink DrawnInk(const Drawn& drawn) {
  Ink ink;
  for (int32_t y = 0; y < drawn.bitmap.height(); ++y)
    for (int32_t x = 0; x < drawn.bitmap.width(); ++x) AddInk(&ink, drawn.At(x, y) | 0xFF000000u, x + 0.5, y + 0.5, 1);
  FinishInk(&ink);
  return ink;
}
// The ink the face's bitmap has when drawn at `size` with its origin at `origin`.
Ink ExpectedInk(const ColorGlyphImage& bits, float size, Point origin) {
  Ink ink;
  const double s = size / bits.pixels_per_em;
  for (int32_t y = 0; y < bits.height; ++y)
    for (int32_t x = 0; x < bits.width; ++x)
      AddInk(&ink, bits.pixels[size_t(y) * bits.width + x], origin.x + (bits.left + x + 0.5) * s,
             origin.y + (bits.top + y + 0.5) * s, s * s);
  FinishInk(&ink);
  return ink;
}
bool Yellowish(uint32_t word) {
  const uint32_t r = (word >> 16) & 0xFF, g = (word >> 8) & 0xFF, b = word & 0xFF;
  return r > 200 && g > 140 && b < 120;
}
int32_t CountYellow(const Drawn& drawn) {
  int32_t n = 0;
  for (int32_t y = 0; y < drawn.bitmap.height(); ++y)
    for (int32_t x = 0; x < drawn.bitmap.width(); ++x) n += Yellowish(drawn.At(x, y));
  return n;
}

GlyphRunList OneGlyph(Typeface* face, float size, uint16_t glyph, Point at) {
  GlyphRun run;
  run.font.typeface = RetainRef(face);
  run.font.size = size;
  run.font.edging = 1;
  run.glyphs = {glyph};
  run.positions = {at};
  GlyphRunList list;
  list.runs.push_back(run);
  return list;
}

class EmojiTest : public testing::Test {
 protected:
  void SetUp() override {
    face_ = FreeTypeTypeface::OpenFile(kEmojiFont, 0);
    ASSERT_TRUE(face_) << kEmojiFont << " (Debian's fonts-noto-color-emoji) does not open";
    ASSERT_TRUE(face_->has_color_bitmaps());
    const int32_t grinning = 0x1F600;
    face_->CharsToGlyphs(&grinning, 1, &glyph_);
    ASSERT_NE(glyph_, 0);
    ASSERT_TRUE(face_->GetColorGlyphImage(glyph_, &bits_));
    ASSERT_GT(bits_.pixels_per_em, 0);
  }
  RefPtr<FreeTypeTypeface> face_;
  uint16_t glyph_ = 0;
  ColorGlyphImage bits_;
};

TEST_F(EmojiTest, TheFaceGivesColourBitmapsAndAdvances) {
  EXPECT_GT(bits_.width, 64);
  EXPECT_LT(bits_.top, 0);  // above the baseline
  EXPECT_GT(face_->GetUnitAdvance(glyph_), 0.5f);
  VectorPath outline;
  EXPECT_FALSE(face_->GetUnitOutline(glyph_, &outline));  // bitmaps only
  ColorGlyphImage none;
  EXPECT_FALSE(face_->GetColorGlyphImage(static_cast<uint16_t>(face_->GlyphCount()), &none));
  // A face without colour gives no colour images.
  RefPtr<FreeTypeTypeface> plain = FreeTypeTypeface::OpenFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_color_bitmaps());
  EXPECT_FALSE(plain->GetColorGlyphImage(36, &none));
}

// At an ordinary size the emoji comes through the masks as a 32-bit colour glyph, drawn as an
// image: its colours where its bitmap is, its ink that of the bitmap scaled, at the same place.
TEST_F(EmojiTest, MaskSizedEmojiDrawsItsColours) {
  struct Case {
    float size;
    float alpha;
  } cases[] = {{40, 1}, {64, 1}, {109, 1}, {64, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", alpha " << c.alpha);
    Drawn drawn = WhiteCanvas(160, 160);
    Paint paint;
    SetPaintColor(&paint, 0xFF000000);  // the text colour does not tint colour glyphs
    SetPaintAlpha(&paint, c.alpha);
    const Point origin{20, 130};
    DrawCanvasGlyphRunList(drawn.canvas.get(), OneGlyph(face_.get(), c.size, glyph_, origin), paint);
    const Ink ink = DrawnInk(drawn);
    const Ink expected = ExpectedInk(bits_, c.size, origin);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(ink.channel[k], expected.channel[k] * c.alpha, 0.03 * expected.total() / 3 + 255) << "channel " << k;
    EXPECT_NEAR(ink.x, expected.x, 1.0);
    EXPECT_NEAR(ink.y, expected.y, 1.0);
    if (c.alpha == 1) {
      EXPECT_GT(CountYellow(drawn), c.size * c.size / 8);
      const Point centre{float(expected.x), float(expected.y)};
      EXPECT_TRUE(Yellowish(drawn.At(int32_t(centre.x), int32_t(centre.y - c.size / 4))));  // the forehead
    }
    // Nothing beyond the glyph's box.
    EXPECT_EQ(drawn.At(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.At(155, 155), 0xFFFFFFFFu);
  }
}

// Too large for masks (300 pixels: outlines are asked first, the emoji has none and no drawable),
// the emoji is drawn as an image from a strike scaled down to the mask size and back up.
TEST_F(EmojiTest, LargeEmojiDrawsAsAScaledImage) {
  Drawn drawn = WhiteCanvas(420, 420);
  Paint paint;
  const Point origin{40, 360};
  GlyphRunList list = OneGlyph(face_.get(), 300, glyph_, origin);
  // A second glyph at a non-finite position is skipped in every stage.
  list.runs[0].glyphs.push_back(glyph_);
  list.runs[0].positions.push_back({std::nanf(""), 100});
  DrawCanvasGlyphRunList(drawn.canvas.get(), list, paint);
  const Ink ink = DrawnInk(drawn);
  const Ink expected = ExpectedInk(bits_, 300, origin);
  EXPECT_NEAR(ink.total(), expected.total(), 0.04 * expected.total());
  EXPECT_NEAR(ink.x, expected.x, 2.0);
  EXPECT_NEAR(ink.y, expected.y, 2.0);
  EXPECT_GT(CountYellow(drawn), 300 * 300 / 8);
}

// Under perspective only the image stage draws it: colour still reaches the bitmap, inside the
// mapped box of the glyph.
TEST_F(EmojiTest, EmojiUnderPerspectiveDrawsAsAnImage) {
  Drawn drawn = WhiteCanvas(200, 200);
  ConcatCanvasMatrix(drawn.canvas.get(), TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.001f, 0, 1));
  Paint paint;
  DrawCanvasGlyphRunList(drawn.canvas.get(), OneGlyph(face_.get(), 64, glyph_, {40, 120}), paint);
  EXPECT_GT(CountYellow(drawn), 64 * 64 / 10);
  const Ink ink = DrawnInk(drawn);
  EXPECT_GT(ink.x, 40);
  EXPECT_LT(ink.x, 120);
  EXPECT_LT(ink.y, 120);
  EXPECT_EQ(drawn.At(190, 190), 0xFFFFFFFFu);
}

// A mask filter does not apply to colour glyphs: the emoji draws as it would without one.
TEST_F(EmojiTest, MaskFiltersLeaveColourGlyphsAlone) {
  Drawn plain = WhiteCanvas(120, 120), filtered = WhiteCanvas(120, 120);
  Paint paint;
  DrawCanvasGlyphRunList(plain.canvas.get(), OneGlyph(face_.get(), 48, glyph_, {20, 90}), paint);
  SetPaintMaskFilter(&paint, MakeGaussianMaskFilter(0, 3, true));
  DrawCanvasGlyphRunList(filtered.canvas.get(), OneGlyph(face_.get(), 48, glyph_, {20, 90}), paint);
  EXPECT_NEAR(DrawnInk(filtered).total(), DrawnInk(plain).total(), 0.01 * DrawnInk(plain).total());
}

class ColorLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    const std::string path = dir_.GetPath().value() + "/layers.ttf";
    const std::string command =
        std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/color_layer_font.py " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    face_ = FreeTypeTypeface::OpenFile(path, 0);
    ASSERT_TRUE(face_);
    const int32_t a = 'A';
    face_->CharsToGlyphs(&a, 1, &glyph_);
    ASSERT_EQ(glyph_, 1);
  }
  base::ScopedTempDir dir_;
  RefPtr<FreeTypeTypeface> face_;
  uint16_t glyph_ = 0;
};

TEST_F(ColorLayerTest, TheFaceGivesItsLayersWithThePaletteColours) {
  std::vector<ColorGlyphLayer> layers;
  ASSERT_TRUE(face_->GetColorGlyphLayers(glyph_, &layers));
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].glyph, 2);
  EXPECT_EQ(layers[0].argb, 0xFFFF0000u);
  EXPECT_EQ(layers[1].argb, 0xFF0000FFu);
  EXPECT_TRUE(layers[2].foreground);
  EXPECT_FALSE(face_->GetColorGlyphLayers(2, &layers));  // a layer is a plain glyph
  EXPECT_FALSE(face_->has_color_bitmaps());
  EXPECT_TRUE(face_->GlyphMaskNeedsForegroundColor());
}

// Red at the bottom left, blue at the top right, the text's green at the top left, and nothing at
// the bottom right, where only the glyph's own plain outline lies: through masks (50 pixels) and
// as a drawable (400 pixels, past the mask size).
TEST_F(ColorLayerTest, LayersDrawInTheirColoursAtEverySize) {
  for (float size : {50.0f, 400.0f}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const int32_t side = int32_t(size) + 20;
    Drawn drawn = WhiteCanvas(side, side);
    Paint paint;
    SetPaintColor(&paint, 0xFF00FF00);
    const Point origin{10, 10 + size};
    DrawCanvasGlyphRunList(drawn.canvas.get(), OneGlyph(face_.get(), size, glyph_, origin), paint);
    const int32_t q1 = int32_t(10 + size / 4), q3 = int32_t(10 + 3 * size / 4);
    EXPECT_EQ(drawn.At(q1, q3), 0xFFFF0000u);  // red
    EXPECT_EQ(drawn.At(q3, q1), 0xFF0000FFu);  // blue
    EXPECT_EQ(drawn.At(q1, q1), 0xFF00FF00u);  // the text's colour
    EXPECT_EQ(drawn.At(q3, q3), 0xFFFFFFFFu);  // no fallback outline
    EXPECT_EQ(drawn.At(side - 3, 3), 0xFFFFFFFFu);
  }
  // The large glyph came through its drawable: the strike of outlines at the font's size has one.
  StrikeRequest request;
  MakeStrikeRequestWithoutDevice(&request, OneGlyph(face_.get(), 400, glyph_, {}).runs[0].font, nullptr);
  RefPtr<GlyphStrike> strike = GetGlyphStrikeCache()->FindOrCreateStrike(request);
  strike->Lock();
  GlyphRecord* glyph = strike->FindOrMakeGlyph(PackGlyphId(glyph_));
  EXPECT_TRUE(strike->PrepareGlyphDrawable(glyph));
  EXPECT_FALSE(GetGlyphOutlinePath(*glyph));
  EXPECT_EQ(glyph->mask_format, kMaskArgb32);
  EXPECT_FALSE(strike->PrepareGlyphDrawable(strike->FindOrMakeGlyph(PackGlyphId(2))));  // a plain glyph
  strike->Unlock();
}

}  // namespace
}  // namespace graphics
