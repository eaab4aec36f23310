#include "graphics/canvas/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "graphics/core/bitmap.h"
#include "graphics/core/purge_message_bus.h"
#include "graphics/raster/blitter.h"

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
  ScopedDrawingRecorder recorder;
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
  EXPECT_EQ(picture->ops()[1].kind, DrawOpKind::kTranslate);
  EXPECT_EQ(picture->ops()[1].offset, (Point{10, 20}));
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

  // A layer that may draw from nothing stays; an empty layer optimises to nothing.
  DrawOpList list;
  list.Append(DrawOpKind::kSaveLayer).layer_flags = kSaveLayerInitWithPrevious;
  list.Append(DrawOpKind::kRestore);
  OptimizeDrawOpList(&list);
  EXPECT_EQ(list.op_count(), 2);
  list.mutable_ops()[0].layer_flags = 0;
  OptimizeDrawOpList(&list);
  EXPECT_EQ(list.op_count(), 0);
}

std::vector<DrawOpKind> KindsOf(const DrawOpList& list) {
  std::vector<DrawOpKind> kinds;
  for (const DrawOp& op : list.ops()) kinds.push_back(op.kind);
  return kinds;
}

std::unique_ptr<DrawOpList> ListOf(std::initializer_list<int> kinds) {
  auto list = std::make_unique<DrawOpList>();
  for (int kind : kinds) list->Append(DrawOpKind(kind));
  return list;
}

TEST(DrawingRecorderTest, BeginAndFinish) {
  DrawingRecorder recorder;
  CreateDrawingRecorder(&recorder);
  EXPECT_FALSE(recorder.recording);
  ASSERT_TRUE(recorder.canvas);
  EXPECT_EQ(recorder.op_list, nullptr);
  // Inverted and NaN bounds record with an all-zero cull rectangle.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Rect& bounds : {Rect{10, 0, 5, 10}, Rect{0, 10, 10, 5}, Rect{nan, 0, 10, 10}, Rect{0, 0, 10, nan}}) {
    OpRecordingCanvas* canvas = BeginRecording(&recorder, bounds, nullptr);
    EXPECT_EQ(canvas, recorder.canvas.get());
    EXPECT_TRUE(recorder.recording);
    EXPECT_EQ(recorder.cull, (Rect{0, 0, 0, 0}));
    RefPtr<Picture> picture;
    FinishRecordingAsPicture(&recorder, &picture);
    EXPECT_EQ(picture->cull_rect(), (Rect{0, 0, 0, 0}));
  }
  // Nothing drawn: a blank picture, each with a fresh non-zero id; finishing leaves the recorder
  // without list and index, and the next begin makes a new list.
  RefPtr<Picture> first, second;
  BeginRecording(&recorder, {0, 0, 10, 10}, MakeRef<OpBoundsIndex>());
  DrawOpList* list = recorder.op_list.get();
  ASSERT_NE(list, nullptr);
  FinishRecordingAsPicture(&recorder, &first);
  EXPECT_FALSE(recorder.recording);
  EXPECT_EQ(recorder.op_list, nullptr);
  EXPECT_EQ(recorder.bounds_index, nullptr);
  EXPECT_NE(dynamic_cast<BlankPicture*>(first.get()), nullptr);
  BeginRecording(&recorder, {0, 0, 10, 10}, nullptr);
  FinishRecordingAsPicture(&recorder, &second);
  EXPECT_NE(first->unique_id(), 0u);
  EXPECT_NE(second->unique_id(), 0u);
  EXPECT_NE(first->unique_id(), second->unique_id());
  EXPECT_EQ(second->op_count(), 0);

  // With a bounds index the cull rectangle becomes the union of the ops' bounds; without one it
  // stays as begun.
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  for (bool indexed : {true, false}) {
    OpRecordingCanvas* canvas = BeginRecording(&recorder, {0, 0, 100, 100}, indexed ? MakeRef<OpBoundsIndex>() : nullptr);
    RecordSave(canvas);
    RecordTranslate(canvas, 10, 5);
    RecordDrawRect(canvas, {0, 0, 10, 10}, red);
    RecordClipRect(canvas, {0, 0, 100, 100}, kDeviceClipIntersect, 1);
    RecordDrawRect(canvas, {30, 40, 35, 50}, red);
    RecordRestore(canvas);
    RefPtr<Picture> picture;
    FinishRecordingAsPicture(&recorder, &picture);
    auto* ops = dynamic_cast<OpListPicture*>(picture.get());
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(KindsOf(ops->op_list()),
              (std::vector<DrawOpKind>{DrawOpKind::kSave, DrawOpKind::kTranslate, DrawOpKind::kDrawRect,
                                       DrawOpKind::kClipRect, DrawOpKind::kDrawRect, DrawOpKind::kRestore}));
    EXPECT_EQ(ops->ops()[3].edge_style, 1);  // the anti-alias bit
    EXPECT_EQ(picture->cull_rect(), indexed ? (Rect{10, 5, 45, 55}) : (Rect{0, 0, 100, 100}));
    EXPECT_EQ(picture->op_bounds_index() != nullptr, indexed);
    EXPECT_GT(picture->ApproximateBytesUsed(), 0u);
  }
  DestroyDrawingRecorder(&recorder);
  EXPECT_FALSE(recorder.canvas);

  // A factory makes the index when there is one.
  CreateDrawingRecorder(&recorder);
  int made = 0;
  const OpBoundsIndexFactory factory = [&] {
    ++made;
    return MakeRef<OpBoundsIndex>();
  };
  BeginRecordingWithIndexFactory(&recorder, {0, 0, 4, 4}, &factory);
  EXPECT_EQ(made, 1);
  EXPECT_NE(recorder.bounds_index, nullptr);
  BeginRecordingWithIndexFactory(&recorder, {0, 0, 4, 4}, nullptr);
  EXPECT_EQ(recorder.bounds_index, nullptr);
  DestroyDrawingRecorder(&recorder);
}

TEST(DrawingRecorderTest, OptimisingPasses) {
  // Compaction removes the no-ops and keeps the order.
  auto compacted = ListOf({2, 0, 0, 1});
  CompactDrawOps(compacted.get());
  EXPECT_EQ(KindsOf(*compacted), (std::vector<DrawOpKind>{DrawOpKind::kSave, DrawOpKind::kRestore}));

  // The nested-layer pattern 3, 2, 13, 3, 1, 1, 1 is taken only where it starts at the scan
  // position: after a match the scan goes on behind its seventh op. A plain outer layer goes.
  auto two = ListOf({3, 2, 13, 3, 1, 1, 1, 3, 2, 13, 3, 1, 1, 1});
  NoopNestedLayerClipRestores(two.get());
  EXPECT_EQ(int(two->ops()[0].kind), 0);
  EXPECT_EQ(int(two->ops()[6].kind), 0);
  EXPECT_EQ(int(two->ops()[7].kind), 0);
  EXPECT_EQ(int(two->ops()[13].kind), 0);
  // Where the ops do not match, the scan moves on by one: a pattern behind a first layer that is
  // not one (its fourth op is not a layer) is found at its own start.
  auto shifted = ListOf({3, 2, 13, 3, 2, 13, 3, 1, 1, 1});
  NoopNestedLayerClipRestores(shifted.get());
  EXPECT_EQ(KindsOf(*shifted), (std::vector<DrawOpKind>{DrawOpKind::kSaveLayer, DrawOpKind::kSave,
                                                       DrawOpKind::kClipRect, DrawOpKind::kNoop, DrawOpKind::kSave,
                                                       DrawOpKind::kClipRect, DrawOpKind::kSaveLayer,
                                                       DrawOpKind::kRestore, DrawOpKind::kRestore,
                                                       DrawOpKind::kNoop}));
  // A layer whose paint matters stays.
  auto painted = ListOf({3, 2, 13, 3, 1, 1, 1});
  painted->mutable_ops()[0].has_paint = true;
  SetPaintAlpha(&painted->mutable_ops()[0].paint, 0.5f);
  NoopNestedLayerClipRestores(painted.get());
  EXPECT_EQ(int(painted->ops()[0].kind), 3);

  // A plain layer around one aliased opaque source-over draw goes; one around a draw that blends
  // otherwise stays.
  auto layered = ListOf({3, 31, 1, 3, 31, 1});
  layered->mutable_ops()[1].has_paint = true;
  layered->mutable_ops()[4].has_paint = true;
  SetPaintBlender(&layered->mutable_ops()[4].paint, GetBlendModeBlender(1));
  NoopLayerDrawRestore(layered.get());
  EXPECT_EQ(KindsOf(*layered), (std::vector<DrawOpKind>{DrawOpKind::kNoop, DrawOpKind::kDrawRect, DrawOpKind::kNoop,
                                                      DrawOpKind::kSaveLayer, DrawOpKind::kDrawRect,
                                                      DrawOpKind::kRestore}));
}

// A picture that plays another counts it as one op, or as the other's ops when nested ops count.
TEST(DrawingRecorderTest, OpCountsAndIds) {
  auto five = MakeRef<DrawOpList>();
  for (int i = 0; i < 5; ++i) five->Append(DrawOpKind::kDrawPaint);
  RefPtr<Picture> inner = MakeRef<OpListPicture>(Rect{0, 0, 1, 1}, five, nullptr, nullptr, 0);
  auto three = MakeRef<DrawOpList>();
  three->Append(DrawOpKind::kSave);
  three->Append(DrawOpKind::kDrawPicture).picture = inner;
  three->Append(DrawOpKind::kRestore);
  RefPtr<Picture> outer = MakeRef<OpListPicture>(Rect{0, 0, 1, 1}, three, nullptr, nullptr, 0);
  EXPECT_EQ(outer->ApproximateOpCount(false), 3);
  EXPECT_EQ(outer->ApproximateOpCount(true), 7);
  EXPECT_EQ(MakeRef<BlankPicture>(Rect{})->ApproximateOpCount(true), 0);
  // The op array doubles from 4.
  DrawOpList list;
  EXPECT_EQ(list.capacity(), 0);
  list.Append(DrawOpKind::kSave);
  EXPECT_EQ(list.capacity(), 4);
  for (int i = 0; i < 4; ++i) list.Append(DrawOpKind::kSave);
  EXPECT_EQ(list.capacity(), 8);
  EXPECT_NE(inner->unique_id(), outer->unique_id());
}

// Only a picture whose derived data was cached posts its purge key when it dies.
TEST(DrawingRecorderTest, PurgeKeyOnlyForCachedPictures) {
  PurgeMessageInbox inbox;
  inbox.TakeMessages();
  uint32_t cached_id = 0;
  {
    RefPtr<Picture> plain = MakeRef<BlankPicture>(Rect{});
    RefPtr<Picture> cached = MakeRef<BlankPicture>(Rect{});
    cached->set_added_to_cache();
    cached_id = cached->unique_id();
  }
  EXPECT_EQ(inbox.TakeMessages(), (std::vector<uint64_t>{MakePurgeKey(kPicturePurgeTag, cached_id)}));
}

// Played through the bounds index into a clip that holds part of the picture, only the draws that
// touch it run, with the state ops around them; the pixels are those of playing everything.
TEST(DrawingRecorderTest, IndexedPlaybackDrawsWhatFullPlaybackDraws) {
  ScopedDrawingRecorder recorder;
  DrawingCanvas* canvas = recorder.BeginRecording({0, 0, 40, 40});
  Paint red, blue;
  SetPaintColor(&red, 0xFFFF0000);
  SetPaintColor(&blue, 0xFF0000FF);
  SaveCanvas(canvas);
  TranslateCanvas(canvas, 2, 2);
  DrawCanvasRect(canvas, {0, 0, 10, 10}, red);
  DrawCanvasRect(canvas, {20, 20, 30, 30}, blue);
  RestoreCanvas(canvas);
  RefPtr<Picture> picture = recorder.FinishRecording();
  ASSERT_TRUE(picture->op_bounds_index());
  std::vector<int32_t> found;
  picture->op_bounds_index()->Search({0, 0, 10, 10}, &found);
  EXPECT_EQ(found, (std::vector<int32_t>{0, 1, 2, 4}));  // the save, translate, first rect, restore
  picture->op_bounds_index()->Search({35, 0, 40, 5}, &found);
  EXPECT_TRUE(found.empty());

  for (const Rect& clip : {Rect{0, 0, 8, 8}, Rect{20, 20, 40, 40}, Rect{0, 0, 40, 40}}) {
    Bitmap indexed = White(40, 40), direct = White(40, 40);
    std::unique_ptr<DrawingCanvas> a = MakeBitmapCanvas(indexed), b = MakeBitmapCanvas(direct);
    ClipCanvasRect(a.get(), clip, kDeviceClipIntersect, kClipEdgeHard);
    ClipCanvasRect(b.get(), clip, kDeviceClipIntersect, kClipEdgeHard);
    DrawCanvasPicture(a.get(), picture.get(), nullptr, nullptr);
    PlayDrawOpList(dynamic_cast<const OpListPicture&>(*picture).op_list(), b.get(), nullptr, 0, nullptr, nullptr);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(PixelAt(indexed, x, y), PixelAt(direct, x, y)) << x << "," << y;
  }
  // An abort callback that says stop at once plays nothing.
  Bitmap untouched = White(40, 40);
  std::unique_ptr<DrawingCanvas> target = MakeBitmapCanvas(untouched);
  const PlaybackAbort stop = [] { return true; };
  picture->Playback(target.get(), &stop);
  EXPECT_EQ(PixelAt(untouched, 5, 5), 0xFFFFFFFFu);
}

TEST(PictureTest, PlaybackFollowsTheTargetsTransformAndSaveCount) {
  ScopedDrawingRecorder recorder;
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
  ScopedDrawingRecorder blank;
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
