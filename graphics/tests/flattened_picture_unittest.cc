/*
 * Checks that a recorded picture turned into flat bytes reads back as an equal picture, and that
 * malformed bytes are refused with the expected reason. One recording rich in op kinds supplies
 * the round-trip test, the prefix test and the seed writer. The refusal table instead builds its
 * byte forms word by word through small writer helpers, which put down a header, then the ops,
 * then the bounds index, in the order the reader takes them. Two further tests run only when an
 * environment variable names a directory, one to read a corpus and one to write seeds.
 */
#include "graphics/canvas/flattened_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "fuzz/corpus_files.h"
#include "fuzz/graphics/flattened_picture_input.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_space.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/effects/image_filters.h"

namespace graphics {
namespace {

Bitmap Played(const Picture& picture) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 64, 64, true));
  // An opaque white ground gives every played bitmap the same start, so pixels the picture leaves
  // alone compare equal and anything it draws in another colour stands out.
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  DrawCanvasPicture(canvas.get(), &picture, nullptr, nullptr);
  return bitmap;
}

// Takes the size from `a` alone, so `b` must be at least as large, and both must hold 4 bytes per
// pixel. Bitmaps from Played meet this.
bool SamePixels(const Bitmap& a, const Bitmap& b) {
  // Goes row by row because each row's address comes from the view; bytes between the end of one
  // row and the start of the next are not compared.
  for (int32_t y = 0; y < a.height(); ++y)
    if (std::memcmp(a.view().AddressOf(0, y), b.view().AddressOf(0, y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

// One call of every op kind, with effects, a layer, an image in a colour space and a conic.
RefPtr<Picture> EveryKind() {
  ScopedDrawingRecorder recorder;
  DrawingCanvas* canvas = recorder.BeginRecording({0, 0, 64, 64});
  Paint red, blue_stroke, filtered;
  SetPaintColor(&red, 0xFFE02010);
  SetPaintAntiAlias(&red, true);
  SetPaintColor(&blue_stroke, 0xC01040F0);
  SetPaintStyle(&blue_stroke, kStrokeStyle);
  SetPaintStrokeWidth(&blue_stroke, 3);
  SetPaintColor(&filtered, 0xFF30A050);
  SetPaintColorFilter(&filtered, MakeBlendColorEffectFrom32(0x80FFFF00, 3));
  DrawCanvasPaint(canvas, filtered);
  SaveCanvas(canvas);
  TranslateCanvas(canvas, 4, 6);
  ScaleCanvas(canvas, 1.0f, 1.05f);
  ClipCanvasRect(canvas, {0, 0, 50, 50}, kDeviceClipIntersect, kClipEdgeSoft);
  DrawCanvasRect(canvas, {2, 2, 30, 20}, red);
  RoundedRect outer, inner;
  // Four different corners, one of them square, so swapped or merged radii would change the shape.
  // The largest two add up to 16, well within the rectangle's 34 by 24.
  const Point radii[4] = {{6, 4}, {2, 2}, {8, 8}, {0, 0}};
  SetRoundedRectRectAndRadii(&outer, {10, 24, 44, 48}, radii);
  // The inner shape must lie inside the outer one for the ring drawn below: 18 to 34 within 10 to
  // 44 across, and 30 to 42 within 24 to 48 down.
  SetRoundedRectEllipse(&inner, {18, 30, 34, 42});
  DrawCanvasRRect(canvas, outer, blue_stroke);
  DrawCanvasDRRect(canvas, outer, inner, red);
  // Nothing draws between this clip and the restore, so it adds its op to the recording without
  // touching a pixel. Only the comparisons of ops and bytes can notice a change in it.
  ClipCanvasRRect(canvas, outer, kDeviceClipDifference, kClipEdgeHard);
  RestoreCanvas(canvas);
  VectorPath path;
  path.MoveTo({5, 60});
  path.ConicTo({30, 30}, {60, 60}, 0.7f);
  path.QuadTo({40, 62}, {20, 50});
  path.CubicTo({10, 40}, {50, 40}, {40, 20});
  path.Close();
  path.set_fill_type(1);
  Paint layer_paint;
  SetPaintAlpha(&layer_paint, 0.6f);
  SetPaintImageFilter(&layer_paint, MakeBlurNode(1.5f, 1.5f, 0, nullptr));
  const Rect layer_bounds = {0, 0, 64, 64};
  // The ops up to the matching restore go into this layer, and the restore then composites it with
  // the paint's 0.6 alpha and blur. Like a plain save, it must be balanced by a restore.
  SaveCanvasLayer(canvas, &layer_bounds, &layer_paint);
  ClipCanvasPath(canvas, path, kDeviceClipIntersect, kClipEdgeSoft);
  DrawCanvasPath(canvas, path, blue_stroke);
  DrawCanvasPaint(canvas, red);
  RestoreCanvas(canvas);
  Bitmap pixels;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&pixels, 5, 3, false));
  // Gives all 15 pixels different opaque values, so swapped rows or columns would show. Pixel (4,
  // 2) becomes 0xFF000000 | 200 << 8 | 200 = 0xFF00C8C8; 200 is the largest value in either
  // channel, so neither spills into the next.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      static_cast<uint32_t*>(pixels.view().AddressOf(x, y))[0] = 0xFF000000u | uint32_t(x * 50) << 8 | uint32_t(y * 100);
  RefPtr<ImmutableImage> image = MakeImageWithColorSpace(*MakeImageFromBitmap(pixels), GetSharedLinearSrgbColorSpace());
  EXPECT_TRUE(image);
  // Replaces the matrix rather than adding to it, and stays in force for the image and both quads.
  // The image's x range 2 to 22 lands on 3 to 33, while the first quad's rectangle runs from 42 to
  // 93 and is cut off by the 64-pixel bitmap.
  SetCanvasMatrix(canvas, MakeScaleMatrixAboutPoint(1.5f, 1, 0, 0));
  DrawCanvasImageRect(canvas, image.get(), {0, 0, 5, 3}, {2, 40, 22, 52}, SamplingChoice::Linear(), nullptr, 1);
  const float color[4] = {0.2f, 0.4f, 0.9f, 0.8f};
  const Point quad[4] = {{30, 2}, {60, 4}, {58, 20}, {34, 16}};
  // The corners are optional, so one quad has four of its own and the next passes null. The edge
  // masks differ too: all four bits, then only two.
  DrawCanvasEdgeAAQuad(canvas, {28, 0, 62, 22}, quad, 0xF, color, 3);
  DrawCanvasEdgeAAQuad(canvas, {0, 0, 8, 8}, nullptr, 0x5, color, 3);
  return recorder.FinishRecording();
}

TEST(FlattenedPictureTest, EveryKindReadsBackAndPlaysTheSame) {
  RefPtr<Picture> picture = EveryKind();
  ASSERT_TRUE(picture);
  std::vector<uint8_t> flat;
  std::string reason;
  ASSERT_TRUE(FlattenPicture(*picture, &flat, &reason)) << reason;
  RefPtr<Picture> back = ReadFlattenedPicture(flat.data(), flat.size(), &reason);
  ASSERT_TRUE(back) << reason;
  EXPECT_EQ(back->cull_rect(), picture->cull_rect());
  // Must stop the test when the counts differ, since the loop below indexes both op lists by the
  // first picture's count.
  ASSERT_EQ(back->op_count(), picture->op_count());
  // Indexed by op kind; the extra element makes room for the last kind itself.
  bool kinds[kLastDrawOpKind + 1] = {};
  for (int32_t i = 0; i < picture->op_count(); ++i) {
    EXPECT_EQ(back->ops()[size_t(i)].kind, picture->ops()[size_t(i)].kind) << i;
    kinds[int(picture->ops()[size_t(i)].kind)] = true;
  }
  // Every kind a recording makes (a picture drawn into a recording is played into it).
  for (DrawOpKind kind :
       {DrawOpKind::kSave, DrawOpKind::kRestore, DrawOpKind::kSaveLayer, DrawOpKind::kConcat, DrawOpKind::kSetMatrix,
        DrawOpKind::kTranslate, DrawOpKind::kClipRect, DrawOpKind::kClipRRect, DrawOpKind::kClipPath,
        DrawOpKind::kDrawPaint, DrawOpKind::kDrawRect, DrawOpKind::kDrawRRect, DrawOpKind::kDrawDRRect,
        DrawOpKind::kDrawPath, DrawOpKind::kDrawImageRect, DrawOpKind::kDrawEdgeAAQuad})
    EXPECT_TRUE(kinds[int(kind)]) << int(kind);
  EXPECT_EQ(back->bounds_index(), picture->bounds_index());
  // Reading makes a new picture with an id of its own, even though the content is equal.
  EXPECT_NE(back->unique_id(), picture->unique_id());
  EXPECT_TRUE(SamePixels(Played(*picture), Played(*back)));
  // Flattening what was read gives the same bytes.
  std::vector<uint8_t> again;
  // Byte equality also covers op fields that neither the kinds nor the pixels reveal, such as the
  // rounded clip under which nothing is drawn.
  ASSERT_TRUE(FlattenPicture(*back, &again, &reason));
  EXPECT_EQ(again, flat);
  // A blank picture flattens to a form that reads back blank.
  ScopedDrawingRecorder recorder;
  recorder.BeginRecording({0, 0, 10, 10});
  RefPtr<Picture> blank = recorder.FinishRecording();
  std::vector<uint8_t> empty;
  ASSERT_TRUE(FlattenPicture(*blank, &empty, &reason));
  RefPtr<Picture> blank_back = ReadFlattenedPicture(empty.data(), empty.size(), &reason);
  // Null means refusal, so a picture without ops must still come back as an object.
  ASSERT_TRUE(blank_back) << reason;
  EXPECT_EQ(blank_back->op_count(), 0);
}

// Every prefix of a real form is refused as truncated, never read in part.
TEST(FlattenedPictureTest, EveryPrefixIsRefused) {
  std::vector<uint8_t> flat;
  ASSERT_TRUE(FlattenPicture(*EveryKind(), &flat, nullptr));
  // Starts at 0, so an empty input is covered as well. Each size is read from the beginning, so
  // the test's time grows with the square of the form's length; keep EveryKind small.
  for (size_t size = 0; size < flat.size(); ++size) {
    // Declared inside the loop so that a reason left by a shorter prefix cannot satisfy the check
    // for this one.
    std::string reason;
    EXPECT_FALSE(ReadFlattenedPicture(flat.data(), size, &reason)) << size;
    EXPECT_FALSE(reason.empty()) << size;
  }
  // Added only after the loop, which needs the unaltered form. Here the form itself is complete,
  // so the reader has to notice what is left over after it.
  flat.insert(flat.end(), {0, 0, 0, 0});
  std::string reason;
  EXPECT_FALSE(ReadFlattenedPicture(flat.data(), flat.size(), &reason));
  EXPECT_EQ(reason, "bytes follow the flattened picture");
}

// `ops` is only the count the form claims. The caller has to write that many ops and then the
// bounds index, unless the mismatch is what its case tests.
void Header(EffectWriter& w, uint32_t ops) {
  w.WriteU32(kFlattenedPictureTag);
  w.WriteU32(kFlattenedPictureVersion);
  for (float v : {0.f, 0.f, 16.f, 16.f}) w.WriteF32(v);
  w.WriteU32(ops);
}

// Fields go out in the reader's order: six effects, colour, stroke width, miter limit, flags. The
// colour is opaque black, which the accepted case later looks for in the pixels.
void DefaultPaint(EffectWriter& w, uint32_t flags = 0, float width = 0) {
  for (int i = 0; i < 6; ++i) w.WriteFlattenable(nullptr);
  const float color[4] = {0, 0, 0, 1};
  w.WriteColor4f(color);
  w.WriteF32(width);
  w.WriteF32(4);
  w.WriteU32(flags);
}

// The op kinds as the flattened form numbers them.
constexpr uint32_t kWireSave = 0, kWireRestore = 1, kWireClipRect = 5, kWireDrawPaint = 8, kWireDrawRect = 9,
                   kWireDrawPath = 12, kWireDrawImageRect = 13, kWireKindCount = 16;

// `right` is a parameter so that a case can spoil one coordinate and leave the rest of the op
// valid.
void RectOp(EffectWriter& w, float right = 8) {
  w.WriteU32(kWireDrawRect);
  for (float v : {0.f, 0.f, right, 8.f}) w.WriteF32(v);
  DefaultPaint(w);
}

// Writes what it is given without checking that `xy` fits `verbs`, so cases can make them
// disagree. `xy` holds two floats per point.
void PathOp(EffectWriter& w, std::vector<uint8_t> verbs, std::vector<float> xy) {
  w.WriteU32(kWireDrawPath);
  w.WriteI32(0);
  w.WriteU32(uint32_t(verbs.size()));
  w.WriteByteArray(verbs.data(), uint32_t(verbs.size()));
  w.WriteScalarArray(xy.data(), uint32_t(xy.size()));
  w.WriteScalarArray(nullptr, 0);
  DefaultPaint(w);
}

// A bounds index is a count followed by entries of an op index and four floats, so a single zero
// word is a complete, empty one.
void NoBounds(EffectWriter& w) { w.WriteU32(0); }

TEST(FlattenedPictureTest, InconsistentFormsAreRefusedWithTheirReason) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(EffectWriter&)> write;
    const char* reason;  // null: accepted
  };
  const Case cases[] = {
      {"one rect with its bounds",
       [](EffectWriter& w) {
         // The one accepted case shows that the helpers write a valid form, so a refusal elsewhere
         // comes from the fault its case plants.
         Header(w, 1);
         RectOp(w);
         // One entry, giving op 0 the same bounds as the rectangle it draws.
         w.WriteU32(1);
         w.WriteI32(0);
         for (float v : {0.f, 0.f, 8.f, 8.f}) w.WriteF32(v);
       },
       nullptr},
      {"another tag", [](EffectWriter& w) { w.WriteU32(0x12345678); }, "the bytes are not a flattened picture"},
      {"a later version",
       [](EffectWriter& w) {
         w.WriteU32(kFlattenedPictureTag);
         // Nothing follows the version, yet the reason must name the version and not truncation,
         // so the reader has to judge it before reading on.
         w.WriteU32(kFlattenedPictureVersion + 1);
       },
       "the flattened picture's version is not supported"},
      {"more ops than allowed", [](EffectWriter& w) { Header(w, kMaxFlattenedPictureOps + 1); },
       "the picture has too many ops"},
      {"a count beyond the bytes", [](EffectWriter& w) { Header(w, 1000); }, "the flattened picture is truncated"},
      {"an unknown kind",
       [](EffectWriter& w) {
         Header(w, 1);
         // Kinds are numbered from 0, so the count itself is the first number that names none.
         w.WriteU32(kWireKindCount);
         NoBounds(w);
       },
       "an op kind is unknown"},
      {"a restore without save",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireRestore);
         NoBounds(w);
       },
       "a restore has no save"},
      {"a save without restore",
       [](EffectWriter& w) {
         Header(w, 1);
         // The imbalance can be known only once the last op has been read, unlike a stray restore,
         // which is wrong on the spot.
         w.WriteU32(kWireSave);
         NoBounds(w);
       },
       "a save has no restore"},
      {"saves nested too deep",
       [](EffectWriter& w) {
         // Both loops include their upper bound, so there is one save more than the limit and an
         // equal number of restores. With the saves balanced, depth is the only fault.
         Header(w, 2 * (kMaxFlattenedPictureNesting + 1));
         for (int i = 0; i <= kMaxFlattenedPictureNesting; ++i) w.WriteU32(kWireSave);
         for (int i = 0; i <= kMaxFlattenedPictureNesting; ++i) w.WriteU32(kWireRestore);
         NoBounds(w);
       },
       "the picture's saves nest too deep"},
      {"a rect that is not finite",
       [inf](EffectWriter& w) {
         Header(w, 1);
         RectOp(w, inf);
         NoBounds(w);
       },
       "a rectangle of the picture is not finite"},
      {"paint flags out of range",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireDrawPaint);
         DefaultPaint(w, 3u << kPaintStyleShift);
         NoBounds(w);
       },
       "a paint's flags are out of range"},
      {"a negative stroke width",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireDrawPaint);
         DefaultPaint(w, 0, -1);
         NoBounds(w);
       },
       "a paint's stroke width or miter limit is out of range"},
      {"an effect with an unknown factory",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireDrawPaint);
         // Stands where the paint's first effect belongs: a factory name and then an empty
         // payload. The rest of the paint is left out because reading ends at this effect.
         w.WriteString("NoSuchEffect");
         w.WriteU32(0);
         NoBounds(w);
       },
       "an effect of a paint could not be read"},
      {"a clip operation out of range",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireClipRect);
         for (float v : {0.f, 0.f, 8.f, 8.f}) w.WriteF32(v);
         w.WriteI32(2);
         w.WriteI32(0);
         NoBounds(w);
       },
       "a clip's operation or edge style is out of range"},
      {"an unknown path verb",
       [](EffectWriter& w) {
         Header(w, 1);
         // The move comes first and has its point, so only the verb 9 is at fault.
         PathOp(w, {kPathMove, 9}, {0, 0});
         NoBounds(w);
       },
       "a path verb is unknown"},
      {"a path not starting with a move",
       [](EffectWriter& w) {
         Header(w, 1);
         PathOp(w, {kPathLine}, {1, 1});
         NoBounds(w);
       },
       "a path does not start with a move"},
      {"path points short of the verbs",
       [](EffectWriter& w) {
         Header(w, 1);
         // A move takes one point and a cubic three, which makes eight floats; only four are
         // given.
         PathOp(w, {kPathMove, kPathCubic}, {0, 0, 1, 1});
         NoBounds(w);
       },
       "a path's points do not match its verbs"},
      {"a path point that is not finite",
       [inf](EffectWriter& w) {
         Header(w, 1);
         // The point count is right for a move and a line; only the x of the line's end is
         // infinite.
         PathOp(w, {kPathMove, kPathLine}, {0, 0, inf, 1});
         NoBounds(w);
       },
       "a path point is not finite"},
      {"an image larger than its pixels",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireDrawImageRect);
         w.WriteI32(1000);
         w.WriteI32(1000);
         w.WriteI32(kNative32ColorType);
         w.WriteI32(kPremulAlphaType);
         w.WriteU32(0);
         w.WriteByteArray(nullptr, 0);
         // Announces 1000 x 1000 x 4 = 4000000 bytes of pixels, but only the four bytes of the
         // empty bounds index follow.
         w.WriteU32(4000000);
         NoBounds(w);
       },
       "the flattened picture is truncated"},
      {"an image side out of range",
       [](EffectWriter& w) {
         Header(w, 1);
         w.WriteU32(kWireDrawImageRect);
         w.WriteI32(kMaxFlattenedImageSide + 1);
         w.WriteI32(1);
         w.WriteI32(kNative32ColorType);
         w.WriteI32(kPremulAlphaType);
         NoBounds(w);
       },
       "an image's size is out of range"},
      {"bounds of an op that does not draw",
       [](EffectWriter& w) {
         // The ops are save 0, rect 1 and restore 2. The entry below names op 0, the save, where
         // only op 1 draws.
         Header(w, 3);
         w.WriteU32(kWireSave);
         RectOp(w);
         w.WriteU32(kWireRestore);
         w.WriteU32(1);
         w.WriteI32(0);
         for (float v : {0.f, 0.f, 8.f, 8.f}) w.WriteF32(v);
       },
       "the bounds index does not follow the draws"},
      {"bounds past the ops",
       [](EffectWriter& w) {
         Header(w, 1);
         RectOp(w);
         w.WriteU32(1);
         // The only op has index 0, so index 1 is the first one past the end.
         w.WriteI32(1);
         for (float v : {0.f, 0.f, 8.f, 8.f}) w.WriteF32(v);
       },
       "the bounds index does not follow the draws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectWriter writer;
    c.write(writer);
    std::string reason;
    RefPtr<Picture> picture = ReadFlattenedPicture(writer.bytes().data(), writer.bytes().size(), &reason);
    if (!c.reason) {
      ASSERT_TRUE(picture) << reason;
      // Pixel (2, 2) lies inside the 8 by 8 rectangle, so black over Played's white proves that
      // the op was drawn and not merely read.
      EXPECT_EQ(static_cast<const uint32_t*>(Played(*picture).view().AddressOf(2, 2))[0], 0xFF000000u);
    } else {
      EXPECT_FALSE(picture);
      EXPECT_EQ(reason, c.reason);
    }
  }
  std::string reason;
  // Five bytes cannot hold the two 32-bit words, tag and version, that open every form.
  const uint8_t odd[5] = {'B', 'P', 'I', 'C', 1};
  EXPECT_FALSE(ReadFlattenedPicture(odd, sizeof(odd), &reason));
  EXPECT_EQ(reason, "the flattened picture is truncated");
}

// Every file of BRONTILE_FLATTENED_PICTURE_CORPUS read as the harness reads it.
TEST(FlattenedPictureTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_FLATTENED_PICTURE_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_FLATTENED_PICTURE_CORPUS is not set";
  size_t accepted = 0;
  const size_t files = fuzz::ForEachCorpusFile(*corpus, [&](const uint8_t* data, size_t size) {
    std::string reason;
    // Adds one for each file that yields a picture. A refused file is no failure here, since a
    // corpus may hold malformed inputs.
    accepted += fuzz::ExerciseFlattenedPictureInput(data, size, &reason) != nullptr;
  });
  // Fails when the variable is set but names a place without files, which would otherwise pass
  // without testing anything.
  EXPECT_GT(files, 0u);
  EXPECT_LE(accepted, files);
}

// Writes the harness's seeds into BRONTILE_WRITE_FLATTENED_PICTURE_SEEDS when it is set.
TEST(FlattenedPictureTest, WriteSeeds) {
  std::optional<std::string> directory = base::GetEnv("BRONTILE_WRITE_FLATTENED_PICTURE_SEEDS");
  if (!directory || directory->empty()) GTEST_SKIP() << "BRONTILE_WRITE_FLATTENED_PICTURE_SEEDS is not set";
  ScopedDrawingRecorder recorder;
  DrawCanvasRect(recorder.BeginRecording({0, 0, 8, 8}), {1, 1, 7, 7}, Paint());
  const std::pair<const char*, RefPtr<Picture>> seeds[] = {{"every_kind.picture", EveryKind()},
                                                           {"one_rect.picture", recorder.FinishRecording()}};
  for (const auto& [name, picture] : seeds) {
    std::vector<uint8_t> flat;
    ASSERT_TRUE(FlattenPicture(*picture, &flat, nullptr));
    // The directory must already exist, as fopen creates only the file. An earlier seed of the
    // same name is overwritten, and binary mode keeps the bytes unchanged on every platform.
    FILE* file = std::fopen((*directory + "/" + name).c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(flat.data(), 1, flat.size(), file);
    std::fclose(file);
  }
}

}  // namespace
}  // namespace graphics
