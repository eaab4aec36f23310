/*
 * Checks that a list of paint layers draws the same pixels as applying each layer by hand, that
 * insertion order and paint merging follow fixed rules, and that a serialised list reads back
 * whole or not at all. ThreeLayers builds the list used by the drawing and serialisation tests: an
 * offset blue layer, a green stroked outline, and a plain layer that keeps the caller's paint.
 * Lists are gathered in a builder and detached from it before use.
 */
#include "graphics/canvas/paint_layers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

const float kRed[4] = {1, 0, 0, 1}, kBlue[4] = {0, 0, 1, 0.5f}, kGreen[4] = {0, 1, 0, 1};

RefPtr<PaintLayerList> ThreeLayers() {
  PaintLayerListBuilder builder;
  PaintLayerInfo shadow;
  shadow.color_mode = kLayerTakeLayerColor;
  shadow.offset_x = 3;
  shadow.offset_y = 4;
  // Adding a layer returns that layer's own paint, which is then filled in place.
  InitPaintWithColor(AddPaintLayer(&builder, shadow), kBlue, nullptr);
  PaintLayerInfo outline;
  // Has the layer supply the style, so the stroke settings below replace the caller's fill.
  outline.paint_bits = kLayerStyle;
  outline.color_mode = kLayerTakeLayerColor;
  Paint* stroke = AddPaintLayerOnTop(&builder, outline);
  InitPaintWithColor(stroke, kGreen, nullptr);
  SetPaintStyle(stroke, kStrokeStyle);
  SetPaintStrokeWidth(stroke, 2);
  PaintLayerInfo plain;
  // Applies the offset after the canvas matrix, so -1 is one device pixel whatever the canvas
  // scale.
  plain.post_translate = true;
  plain.offset_x = -1;
  AddPaintLayerOnTop(&builder, plain);
  return DetachPaintLayerList(&builder);
}

Bitmap Canvas(int32_t w, int32_t h) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(w, h, kRgba8888ColorType, kPremulAlphaType), uint64_t(w) * 4));
  std::memset(bitmap.pixels(), 0, size_t(w) * h * 4);
  return bitmap;
}

TEST(PaintLayersTest, AListDrawsWhatItsLayersDrawOneByOne) {
  RefPtr<PaintLayerList> list = ThreeLayers();
  ASSERT_EQ(list->count(), 3);
  Paint paint;
  InitPaintWithColor(&paint, kRed, nullptr);
  SetPaintAntiAlias(&paint, true);
  const Rect rect{5, 6, 21, 17};
  Bitmap layered = Canvas(40, 30), manual = Canvas(40, 30);
  {
    auto canvas = MakeBitmapCanvas(layered);
    ScaleCanvas(canvas.get(), 1.25f, 1.25f);
    DrawWithPaintLayers(*list, canvas.get(), paint,
                        [&](DrawingCanvas* c, const Paint& p) { DrawCanvasRect(c, rect, p); });
  }
  {
    auto canvas = MakeBitmapCanvas(manual);
    ScaleCanvas(canvas.get(), 1.25f, 1.25f);
    for (const PaintLayerRecord* r = list->head(); r; r = r->next) {
      // Each layer starts from a fresh copy because ApplyPaintLayerInfo changes its target;
      // reusing one paint would let a layer's colour and stroke leak into the next.
      Paint p = paint;
      ApplyPaintLayerInfo(&p, r->paint, r->info);
      SaveCanvas(canvas.get());
      if (r->info.post_translate) {
        TransformMatrix total = GetCanvasMatrix(*canvas);
        ConcatMatrixAfter(&total, MakeTranslateMatrix(r->info.offset_x, r->info.offset_y));
        SetCanvasMatrix(canvas.get(), total);
      } else {
        // An ordinary offset is in local units: under the scale of 1.25, (3, 4) moves the first
        // layer by (3.75, 5) device pixels.
        TranslateCanvas(canvas.get(), r->info.offset_x, r->info.offset_y);
      }
      DrawCanvasRect(canvas.get(), rect, p);
      // Undoes this layer's offset so that the offsets do not add up.
      RestoreCanvas(canvas.get());
    }
  }
  EXPECT_EQ(std::memcmp(layered.pixels(), manual.pixels(), 40 * 30 * 4), 0);
  // Something of each layer was drawn.
  const uint8_t* px = static_cast<const uint8_t*>(layered.pixels());
  // Two blank canvases would also compare equal. The caller's red has no blue or green, so a
  // nonzero value in those channels can only come from the first and second layers.
  bool blue = false, green = false;
  for (int i = 0; i < 40 * 30; ++i) {
    blue = blue || px[4 * i + 2] > 0;
    green = green || px[4 * i + 1] > 0;
  }
  EXPECT_TRUE(blue && green);
}

TEST(PaintLayersTest, InsertionOrderAndMerging) {
  PaintLayerListBuilder builder;
  // AddPaintLayerAt inserts at the head and AddPaintLayerOnTop at the tail, hence the order 2, 1,
  // 3. Detaching leaves the builder empty.
  AddPaintLayerAt(&builder, 1, 0);
  AddPaintLayerAt(&builder, 2, 0);  // newest first
  PaintLayerInfo top;
  top.offset_x = 3;
  AddPaintLayerOnTop(&builder, top);  // last
  RefPtr<PaintLayerList> list = DetachPaintLayerList(&builder);
  std::vector<float> order;
  for (const PaintLayerRecord* r = list->head(); r; r = r->next) order.push_back(r->info.offset_x);
  EXPECT_EQ(order, (std::vector<float>{2, 1, 3}));
  EXPECT_EQ(builder.count, 0);

  Paint caller, layer;
  InitPaintWithColor(&caller, kRed, nullptr);
  SetPaintAntiAlias(&caller, true);
  SetPaintDither(&caller, true);
  InitPaintWithColor(&layer, kGreen, nullptr);
  SetPaintStrokeWidth(&layer, 7);
  PaintLayerInfo all;
  // Takes the layer's whole paint, as the stroke width of 7 shows, while the caller's
  // anti-aliasing and dithering stay on although the layer sets neither.
  all.paint_bits = kLayerEntirePaint;
  all.color_mode = kLayerKeepCallerColor;
  ApplyPaintLayerInfo(&caller, layer, all);
  EXPECT_TRUE(caller.anti_alias());
  EXPECT_TRUE(caller.dither());
  EXPECT_EQ(caller.stroke_width, 7);
  EXPECT_EQ(caller.color[0], 1);  // the caller's colour kept
  PaintLayerInfo over;
  // Besides the two special values, color_mode holds a blend mode, with the layer's colour as
  // source and the target's as destination.
  over.color_mode = static_cast<int32_t>(BlendMode::kSourceOver);
  Paint target;
  InitPaintWithColor(&target, kBlue, nullptr);
  ApplyPaintLayerInfo(&target, layer, over);
  EXPECT_FLOAT_EQ(target.color[1], 1);  // an opaque layer colour over anything is the layer colour
  EXPECT_FLOAT_EQ(target.color[3], 1);
  EXPECT_FLOAT_EQ(target.color[2], 0);
}

TEST(PaintLayersTest, SerialisedListsAndStreamsThatEndEarly) {
  // Must run before reading, since the stored type name is looked up in the registry.
  RegisterGraphicsFlattenables();
  RefPtr<PaintLayerList> list = ThreeLayers();
  EffectWriter writer;
  writer.WriteFlattenable(list.get());
  const std::vector<uint8_t>& bytes = writer.bytes();
  RefPtr<Flattenable> read = DeserializeFlattenable(kFlattenableDrawLooper, bytes.data(), bytes.size());
  ASSERT_TRUE(read);
  const auto* again = static_cast<const PaintLayerList*>(read.get());
  ASSERT_EQ(again->count(), 3);
  EXPECT_EQ(again->head()->info.offset_y, 4);
  EXPECT_EQ(again->head()->next->paint.stroke_width, 2);
  // The body read as the registry would, cut inside the third record: nothing.
  const size_t header = 4 + ((std::strlen("PaintLayerList") + 1 + 3) & ~size_t{3}) + 4;
  // The header is 4 bytes, the name with its zero padded from 15 to 16, and 4 more: 24 in all.
  // Dropping the last 12 bytes leaves the third record incomplete, and the two complete ones must
  // not come back as a shorter list.
  EffectReader body(bytes.data() + header, bytes.size() - header - 12);
  EXPECT_EQ(PaintLayerList::Read(body), nullptr);
  EffectReader whole(bytes.data() + header, bytes.size() - header);
  Flattenable* complete = PaintLayerList::Read(whole);
  ASSERT_TRUE(complete);
  // Read returns a raw pointer whose reference belongs to the caller.
  complete->Unref();
}

}  // namespace
}  // namespace graphics
