#include "graphics/canvas/picture.h"

#include <gtest/gtest.h>

#include "graphics/core/bitmap.h"

namespace graphics {
namespace {

Bitmap White(int32_t w, int32_t h) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&bitmap, w, h, true));
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  return bitmap;
}

uint32_t PixelAt(const Bitmap& bitmap, int32_t x, int32_t y) {
  return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
}

TEST(PictureTest, OpsAndTheirBounds) {
  PictureRecorder recorder;
  DrawingCanvas* canvas = recorder.BeginRecording({0, 0, 100, 100});
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  SaveCanvas(canvas);
  TranslateCanvas(canvas, 10, 20);
  DrawCanvasRect(canvas, {0, 0, 5, 5}, red);
  ClipCanvasRect(canvas, {0, 0, 3, 3}, kDeviceClipIntersect, kClipEdgeHard);
  DrawCanvasRect(canvas, {0, 0, 50, 50}, red);
  RestoreCanvas(canvas);
  // Levels with nothing drawn go: an empty layer and an empty save with a transform.
  SaveCanvasLayerAlpha(canvas, nullptr, 0.5f);
  RestoreCanvas(canvas);
  SaveCanvas(canvas);
  ScaleCanvas(canvas, 2, 2);
  RestoreCanvas(canvas);
  DrawCanvasPaint(canvas, red);
  RefPtr<Picture> picture = recorder.FinishRecording();
  ASSERT_TRUE(picture);
  // save, translate, rect, clip, rect, restore, paint.
  ASSERT_EQ(picture->op_count(), 7);
  EXPECT_EQ(picture->ops()[0].kind, DrawOpKind::kSave);
  EXPECT_EQ(picture->ops()[1].kind, DrawOpKind::kConcat);
  EXPECT_EQ(picture->ops()[5].kind, DrawOpKind::kRestore);
  EXPECT_EQ(picture->ops()[6].kind, DrawOpKind::kDrawPaint);
  const auto& bounds = picture->bounds_index();
  ASSERT_EQ(bounds.size(), 3u);
  EXPECT_EQ(bounds[0].first, 2);
  EXPECT_EQ(bounds[0].second, (Rect{10, 20, 15, 25}));
  EXPECT_EQ(bounds[1].first, 4);
  EXPECT_EQ(bounds[1].second, (Rect{10, 20, 13, 23}));  // met with the clip
  EXPECT_EQ(bounds[2].second, (Rect{0, 0, 100, 100}));
  EXPECT_EQ(recorder.FinishRecording(), nullptr);

  // A layer that may draw from nothing stays; an empty op list optimises to nothing.
  std::vector<DrawOp> ops(2);
  ops[0].kind = DrawOpKind::kSaveLayer;
  ops[0].layer_flags = kSaveLayerInitWithPrevious;
  ops[1].kind = DrawOpKind::kRestore;
  OptimizeDrawOps(&ops);
  EXPECT_EQ(ops.size(), 2u);
  ops[0].layer_flags = 0;
  OptimizeDrawOps(&ops);
  EXPECT_TRUE(ops.empty());
}

TEST(PictureTest, PlaybackFollowsTheTargetsTransformAndSaveCount) {
  PictureRecorder recorder;
  DrawingCanvas* canvas = recorder.BeginRecording({0, 0, 20, 20});
  Paint blue;
  SetPaintColor(&blue, 0xFF0000FF);
  SaveCanvas(canvas);
  SetCanvasMatrix(canvas, MakeTranslateMatrix(2, 2));
  DrawCanvasRect(canvas, {0, 0, 2, 2}, blue);
  RestoreCanvas(canvas);
  RefPtr<Picture> picture = recorder.FinishRecording();

  Bitmap bitmap = White(20, 20);
  std::unique_ptr<DrawingCanvas> target = MakeBitmapCanvas(bitmap);
  TranslateCanvas(target.get(), 10, 0);
  const int32_t count = target->save_count();
  DrawCanvasPicture(target.get(), picture.get(), nullptr, nullptr);
  EXPECT_EQ(target->save_count(), count);
  EXPECT_EQ(PixelAt(bitmap, 12, 2), 0xFF0000FFu);  // the recorded matrix set under the target's
  EXPECT_EQ(PixelAt(bitmap, 2, 2), 0xFFFFFFFFu);
  // Under a matrix, and through a paint's layer.
  const TransformMatrix down = MakeTranslateMatrix(0, 10);
  Paint half;
  SetPaintAlpha(&half, 0.5f);
  DrawCanvasPicture(target.get(), picture.get(), &down, &half);
  EXPECT_NEAR(int(PixelAt(bitmap, 12, 12) & 0xFF), 255, 1);
  EXPECT_NEAR(int(PixelAt(bitmap, 12, 12) >> 16 & 0xFF), 128, 2);

  // A blank picture draws nothing.
  PictureRecorder blank;
  blank.BeginRecording({0, 0, 20, 20});
  RefPtr<Picture> nothing = blank.FinishRecording();
  EXPECT_EQ(nothing->op_count(), 0);
  Bitmap untouched = White(4, 4);
  std::unique_ptr<DrawingCanvas> other = MakeBitmapCanvas(untouched);
  DrawCanvasPicture(other.get(), nothing.get(), nullptr, nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(untouched, x, y), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace graphics
