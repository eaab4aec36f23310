/*
 * Drives a drawing canvas and checks what comes out: the save records it keeps, the calls that
 * reach its device, and the pixels of small bitmaps. Stub devices, canvases, images and filters
 * record calls or stand for one property each, while the pixel tests use a real bitmap canvas and
 * read the bitmap after drawing. The layer tests follow a save that redirects drawing to another
 * device and a restore that brings the result back through a paint. The last group checks the
 * rounding and matrix splitting that decide a layer's size and place.
 */
#include "graphics/canvas/drawing_canvas.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/canvas/raster_device.h"
#include "graphics/core/path_builder.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/layer_mapping.h"
#include "gtest/gtest.h"
#include "tracing/testing/trace_session.h"

namespace graphics {
namespace {

// Records the clip kinds and image-rect paints that reach it.
class RecordingDevice final : public DrawingDevice {
 public:
  RecordingDevice() : DrawingDevice(MakeNative32ImageDescription(100, 100, kPremulAlphaType), {}) {
    // Identity matrices and a zero origin make canvas and device coordinates coincide until a test
    // changes the matrix.
    SetDeviceCoordinateSystem(this, Matrix44(), Matrix44(), Matrix44(), 0, 0);
  }
  // The overrides take notes and don't call the base class, so a test sees which kind of clip the
  // canvas chose to send.
  void ClipRect(const Rect&, int32_t, bool) override { clips.push_back("rect"); }
  void ClipRRect(const RoundedRect&, int32_t, bool) override { clips.push_back("rrect"); }
  void ClipPath(const VectorPath&, int32_t, bool) override { clips.push_back("path"); }
  void DrawImageRect(const ImmutableImage&, const Rect*, const Rect&, const SamplingChoice& sampling,
                     const Paint& paint, int32_t) override {
    image_paints.push_back(paint);
    image_samplings.push_back(sampling);
  }
  void DrawPath(const VectorPath&, const Paint&, bool) override { ++paths; }
  std::vector<std::string> clips;
  std::vector<Paint> image_paints;
  std::vector<SamplingChoice> image_samplings;
  int paths = 0;
};

// Counts the calls that get as far as the virtual hooks and passes the draws on, so a count of 0
// shows that a draw was turned away before its hook.
class TestCanvas final : public DrawingCanvas {
 public:
  explicit TestCanvas(RefPtr<DrawingDevice> device) { InitCanvas(this, std::move(device)); }
  void WillSave() override { ++will_saves; }
  void OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                       const SamplingChoice& sampling, const Paint* paint, int32_t constraint) override {
    ++image_draws;
    DrawingCanvas::OnDrawImageRect(image, source, destination, sampling, paint, constraint);
  }
  void OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) override {
    ++drrect_draws;
    DrawingCanvas::OnDrawDRRect(outer, inner, paint);
  }
  int will_saves = 0, image_draws = 0, drrect_draws = 0;
};

// An image of any size without pixels.
class SizedImage final : public ImmutableImage {
 public:
  SizedImage(int32_t w, int32_t h) : ImmutableImage(MakeNative32ImageDescription(w, h, kPremulAlphaType), 0) {}
  int32_t Kind() const override { return kBitmapImageKind; }
  bool GetReadOnlyBitmap(Bitmap*) const override { return false; }
  RefPtr<ImmutableImage> Recolor(int32_t, RefPtr<ColorSpace>) const override { return nullptr; }
};

// Does nothing by itself; its presence on a paint lets a test see whether the mask filter was
// dropped.
class MarkerMaskFilter final : public PaintMaskFilter {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "MarkerMaskFilter"; }
  void Flatten(EffectWriter&) const override {}
};
// Serves to be found or missed on a paint in the same way; its FilterPath returns false.
class MarkerPathEffect final : public PaintPathEffect {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "MarkerPathEffect"; }
  void Flatten(EffectWriter&) const override {}
  bool FilterPath(VectorPath*, const VectorPath&, StrokeParams*, const Rect*, const TransformMatrix&) const override {
    return false;
  }
};
// An image filter node: a colour filter over its input when given one, else an opaque node.
class StubImageFilter final : public PaintImageFilter {
 public:
  explicit StubImageFilter(RefPtr<PaintColorFilter> color = nullptr) : color_(std::move(color)) {}
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "StubImageFilter"; }
  void Flatten(EffectWriter&) const override {}
  // Returning true with a colour filter declares the node to be a plain colour filter. Otherwise
  // the output is left alone and the node is opaque to folding.
  bool QueryNodeColorEffect(RefPtr<PaintColorFilter>* out) const override {
    if (!color_) return false;
    *out = color_;
    return true;
  }

 private:
  RefPtr<PaintColorFilter> color_;
};

// The tests hand this bitmap to a canvas and later read their own copy, which relies on both
// referring to the same pixels. The filler is opaque white, so a pixel not drawn on reads
// 0xFFFFFFFF.
Bitmap WhiteBitmap(int32_t w, int32_t h) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&bitmap, w, h, true));
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  return bitmap;
}

// Reads the pixel as one 32-bit word with alpha in the top byte, then red, green and blue; opaque
// red is 0xFFFF0000. The coordinates are not checked here.
uint32_t PixelAt(const Bitmap& bitmap, int32_t x, int32_t y) {
  return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
}

TEST(DrawingCanvasTest, SavesAreDeferredUntilAChange) {
  TestCanvas canvas(MakeRef<RecordingDevice>());
  // A save returns the count from before it, the value to give RestoreCanvasToCount to undo it. It
  // adds no record yet.
  EXPECT_EQ(SaveCanvas(&canvas), 1);
  EXPECT_EQ(canvas.record_count(), 1);
  TranslateCanvas(&canvas, 5, 5);
  EXPECT_EQ(canvas.record_count(), 2);
  // The hook runs when the record is really made, at the first change, and not at the save.
  EXPECT_EQ(canvas.will_saves, 1);
  RestoreCanvas(&canvas);
  EXPECT_EQ(canvas.record_count(), 1);
  EXPECT_TRUE(IsIdentity(GetCanvasMatrix(canvas)));
  // The device holds a matrix of its own, which has to go back together with the canvas's.
  EXPECT_TRUE(IsIdentity(canvas.top()->device->local_to_device()));

  for (int i = 0; i < 3; ++i) SaveCanvas(&canvas);
  // An identity matrix changes nothing, so the three saves stay pending on the first record.
  ConcatCanvasMatrix(&canvas, MakeIdentityMatrix());
  EXPECT_EQ(canvas.record_count(), 1);
  ClipCanvasRect(&canvas, {0, 0, 10, 10}, kDeviceClipIntersect, kClipEdgeHard);
  ASSERT_EQ(canvas.record_count(), 2);
  // The clip turns one of the three pending saves into a record and leaves 2. The save count is
  // still 4: the base level, one record and two pending.
  EXPECT_EQ(canvas.record(0).deferred_saves, 2);
  EXPECT_EQ(canvas.save_count(), 4);
  RestoreCanvasToCount(&canvas, 1);
  EXPECT_EQ(canvas.record_count(), 1);
  EXPECT_EQ(canvas.record(0).deferred_saves, 0);
  RestoreCanvas(&canvas);  // below the first level: nothing
  EXPECT_EQ(canvas.save_count(), 1);
}

TEST(DrawingCanvasTest, RecordsPastTheInlineOnesAndTransformsComeBack) {
  Bitmap bitmap = WhiteBitmap(20, 20);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  for (int i = 0; i < 40; ++i) {
    SaveCanvas(canvas.get());
    TranslateCanvas(canvas.get(), 1, 0);
  }
  EXPECT_EQ(canvas->record_count(), 41);
  EXPECT_EQ(GetCanvasMatrix(*canvas)[kTranslateX], 40);
  // Count 3 means two levels above the base, so two of the forty unit steps remain and a rect at 0
  // lands on pixel 2.
  RestoreCanvasToCount(canvas.get(), 3);
  EXPECT_EQ(GetCanvasMatrix(*canvas)[kTranslateX], 2);
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  DrawCanvasRect(canvas.get(), {0, 0, 1, 1}, red);
  EXPECT_EQ(PixelAt(bitmap, 2, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), 0xFFFFFFFFu);
}

TEST(DrawingCanvasTest, QuickRejectAndLocalClipBounds) {
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(WhiteBitmap(100, 100));
  // The device's 100 x 100 area is grown by one on each side, so that anti-aliased edges just
  // outside it aren't rejected.
  EXPECT_EQ(canvas->quick_reject_bounds(), (Rect{-1, -1, 101, 101}));
  // Touching the grown bounds isn't enough to be kept: a left edge at 101 is rejected and one at
  // 100 is not. Rects with NaN or infinity count as rejected.
  struct Case {
    Rect rect;
    bool rejected;
  } cases[] = {
      {{101, 0, 110, 10}, true},
      {{100, 0, 110, 10}, false},
      {{NAN, 0, 10, 10}, true},
      {{0, 0, std::numeric_limits<float>::infinity(), 10}, true},
      {{-20, -20, -1, -1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(QuickRejectCanvasRect(*canvas, c.rect), c.rejected) << c.rect.left;
  // A stroke reaches past the rect it outlines.
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeStyle);
  SetPaintStrokeWidth(&stroke, 6);
  // Half of the width 6 reaches out to 102 - 3 = 99, inside the bound of 101. The same rect filled
  // starts at 102 and is rejected.
  EXPECT_FALSE(QuickRejectCanvasRectWithPaint(*canvas, {102, 0, 110, 10}, stroke));
  EXPECT_TRUE(QuickRejectCanvasRectWithPaint(*canvas, {102, 0, 110, 10}, Paint()));

  ScaleCanvas(canvas.get(), 2, 2);
  // The grown bounds are taken back through the scale: -1 / 2 = -0.5 and 101 / 2 = 50.5.
  EXPECT_EQ(GetCanvasLocalClipBounds(*canvas), (Rect{-0.5f, -0.5f, 50.5f, 50.5f}));
  ScaleCanvas(canvas.get(), 0, 1);
  // A zero scale has no inverse, so no local rect can be given and the answer is empty.
  EXPECT_EQ(GetCanvasLocalClipBounds(*canvas), Rect{});
}

TEST(DrawingCanvasTest, ClipsThatCannotBePlaced) {
  Bitmap bitmap = WhiteBitmap(10, 10);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  SaveCanvas(canvas.get());
  // A shape that can't be placed counts as covering nothing. Taking it away leaves the clip as it
  // was, while intersecting with it leaves an empty clip.
  ClipCanvasRect(canvas.get(), {0, 0, NAN, 5}, kDeviceClipDifference, kClipEdgeHard);
  EXPECT_FALSE(IsCanvasClipEmpty(*canvas));
  ClipCanvasRect(canvas.get(), {0, 0, NAN, 5}, kDeviceClipIntersect, kClipEdgeHard);
  EXPECT_TRUE(IsCanvasClipEmpty(*canvas));
  RestoreCanvas(canvas.get());
  SaveCanvas(canvas.get());
  // This time the path is ordinary and the matrix makes it unplaceable; the outcome must be the
  // same. The restore above brings back the full clip first.
  TranslateCanvas(canvas.get(), NAN, 0);
  ClipCanvasPath(canvas.get(), MakeRectPath({0, 0, 5, 5}, 0, 0), kDeviceClipDifference, kClipEdgeSoft);
  EXPECT_EQ(GetCanvasDeviceClipBounds(*canvas), (IntRect{0, 0, 10, 10}));
  ClipCanvasPath(canvas.get(), MakeRectPath({0, 0, 5, 5}, 0, 0), kDeviceClipIntersect, kClipEdgeSoft);
  EXPECT_TRUE(IsCanvasClipEmpty(*canvas));
  RestoreCanvas(canvas.get());
  EXPECT_FALSE(IsCanvasClipEmpty(*canvas));
}

// A width that doesn't fit a signed 32-bit number, or an empty side, makes the whole size 0 x 0
// and not just the side at fault.
TEST(DrawingCanvasTest, BoundsCanvasesTakeOnlyUsableRects) {
  struct Case {
    IntRect bounds;
    IntSize size;
  } cases[] = {
      {{0, 0, 300, 200}, {300, 200}},
      {{std::numeric_limits<int32_t>::min(), 0, 0, 10}, {0, 0}},  // 2^31 wide
      {{0, 0, 10, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DrawingCanvas> canvas = MakeBoundsCanvas(c.bounds);
    EXPECT_EQ(GetCanvasBaseLayerSize(*canvas), c.size) << c.bounds.left;
  }
}

TEST(DrawingCanvasTest, PathClipsReachTheDeviceAsTheirShapes) {
  VectorPath oval;
  oval.AddOval({10, 10, 60, 40}, 0, 0);
  // An oval stays a rounded rect under scaling but not under a rotation of 30 degrees, where it
  // has to go down as a path. A path that is just a rect goes down as a rect.
  struct Case {
    TransformMatrix matrix;
    VectorPath path;
    const char* kind;
  } cases[] = {
      {MakeScaleMatrixAboutPoint(2, 3, 0, 0), oval, "rrect"},
      {MakeRotationMatrixDegrees(30), oval, "path"},
      {MakeIdentityMatrix(), MakeRectPath({1, 2, 30, 40}, 0, 0), "rect"},
  };
  for (const Case& c : cases) {
    RefPtr<RecordingDevice> device = MakeRef<RecordingDevice>();
    // The canvas gets a reference of its own, so the test can still read the device's notes
    // through the first one.
    TestCanvas canvas(RetainRef<DrawingDevice>(device.get()));
    // The matrix comes before the clip because a clip is placed with the matrix in force when it
    // is made.
    ConcatCanvasMatrix(&canvas, c.matrix);
    ClipCanvasPath(&canvas, c.path, kDeviceClipIntersect, kClipEdgeSoft);
    EXPECT_EQ(device->clips, std::vector<std::string>{c.kind});
  }
}

TEST(CanvasDrawTest, UnusableArgumentsDrawNothing) {
  TestCanvas canvas(MakeRef<RecordingDevice>());
  RoundedRect outer, inner, sticking_out;
  const Point radii[4] = {{4, 4}, {4, 4}, {4, 4}, {4, 4}};
  SetRoundedRectRectAndRadii(&outer, {10, 10, 50, 50}, radii);
  SetRoundedRectRectAndRadii(&inner, {20, 20, 40, 40}, radii);
  // Its right edge at 60 lies beyond the outer rect's 50, so there is no ring between the two and
  // the draw is dropped before the hook.
  SetRoundedRectRectAndRadii(&sticking_out, {20, 20, 60, 40}, radii);
  DrawCanvasDRRect(&canvas, outer, sticking_out, Paint());
  EXPECT_EQ(canvas.drrect_draws, 0);
  DrawCanvasDRRect(&canvas, outer, inner, Paint());
  EXPECT_EQ(canvas.drrect_draws, 1);

  // Four ways to have nothing to draw follow: an image without width, no image, an empty
  // destination and a NaN source. None may reach the hook, which the valid draw after them then
  // reaches once.
  SizedImage empty(0, 10), image(8, 8);
  DrawCanvasImage(&canvas, &empty, {0, 0, 10, 10}, {}, nullptr);
  DrawCanvasImage(&canvas, nullptr, {0, 0, 10, 10}, {}, nullptr);
  DrawCanvasImage(&canvas, &image, {0, 0, 0, 10}, {}, nullptr);
  DrawCanvasImageRect(&canvas, &image, {0, 0, NAN, 8}, {0, 0, 8, 8}, {}, nullptr, 0);
  EXPECT_EQ(canvas.image_draws, 0);
  DrawCanvasImage(&canvas, &image, {0, 0, 10, 10}, {}, nullptr);
  EXPECT_EQ(canvas.image_draws, 1);
}

TEST(CanvasDrawTest, ImageRectPaintsFillAndSamplingFollowsTheConstraint) {
  RefPtr<RecordingDevice> device = MakeRef<RecordingDevice>();
  TestCanvas canvas(RetainRef<DrawingDevice>(device.get()));
  SizedImage image(8, 8);
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeStyle);
  SetPaintStrokeWidth(&stroke, 3);
  SetPaintPathEffect(&stroke, MakeRef<MarkerPathEffect>());
  // Linear filtering and mipmapping are set together so that the test can tell which of them a
  // constraint removes.
  SamplingChoice mipmapped = SamplingChoice::Linear();
  mipmapped.mipmap = MipmapMode::kLinear;
  DrawCanvasImageRect(&canvas, &image, {0, 0, 8, 8}, {0, 0, 16, 16}, mipmapped, &stroke, 0);
  DrawCanvasImageRect(&canvas, &image, {0, 0, 8, 8}, {0, 0, 16, 16}, mipmapped, &stroke, 1);
  ASSERT_EQ(device->image_paints.size(), 2u);
  // An image rect is drawn as an area, so the stroke style and the path effect of the caller's
  // paint must not reach the device.
  EXPECT_EQ(device->image_paints[0].style(), kFillStyle);
  EXPECT_FALSE(device->image_paints[0].path_effect);
  EXPECT_EQ(device->image_samplings[0].filter, FilterMode::kLinear);
  // Constraint 0 loses the mipmaps but keeps linear filtering; constraint 1 leaves the sampling as
  // given.
  EXPECT_EQ(device->image_samplings[0].mipmap, MipmapMode::kNone);
  EXPECT_EQ(device->image_samplings[1].mipmap, MipmapMode::kLinear);
}

TEST(CanvasDrawTest, DrawsReachThePixels) {
  Bitmap bitmap = WhiteBitmap(16, 16);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  DrawCanvasRect(canvas.get(), {8, 8, 2, 2}, red);  // edges exchanged: the same rect
  EXPECT_EQ(PixelAt(bitmap, 3, 3), 0xFFFF0000u);
  // Right and bottom edges are exclusive, so pixel 8 is outside a rect that ends at 8.
  EXPECT_EQ(PixelAt(bitmap, 8, 8), 0xFFFFFFFFu);
  const float blue[4] = {0, 0, 1, 1};
  DrawCanvasEdgeAAQuad(canvas.get(), {12, 0, 10, 4}, nullptr, 0, blue, 3);
  EXPECT_EQ(PixelAt(bitmap, 11, 1), 0xFF0000FFu);
  // With a quad given, the quad decides the covered area: it ends at x = 6, so pixel 7 stays white
  // although the rect reaches 8.
  const Point quad[4] = {{0, 10}, {6, 10}, {6, 16}, {0, 16}};
  DrawCanvasEdgeAAQuad(canvas.get(), {0, 10, 8, 16}, quad, 0, blue, 3);
  EXPECT_EQ(PixelAt(bitmap, 5, 12), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(bitmap, 7, 12), 0xFFFFFFFFu);
  {
    // The area between two round rects, under a scope that scales.
    const TransformMatrix half = MakeScaleMatrixAboutPoint(0.5f, 0.5f, 0, 0);
    // The scope saves the canvas and applies the matrix, and its destructor restores. That is why
    // the count is 2 inside the block and 1 after it.
    AutoCanvasMatrixPaint scope(canvas.get(), &half, nullptr, {});
    RoundedRect outer, inner;
    const Point none[4] = {};
    // Halved, the outer rect is 16 x 4 and the inner one runs from (2, 1) to (14, 3). Pixel (14,
    // 0) is therefore in the ring and (8, 2) in the hole.
    SetRoundedRectRectAndRadii(&outer, {0, 0, 32, 8}, none);
    SetRoundedRectRectAndRadii(&inner, {4, 2, 28, 6}, none);
    DrawCanvasDRRect(canvas.get(), outer, inner, red);
    EXPECT_EQ(canvas->save_count(), 2);
  }
  EXPECT_EQ(canvas->save_count(), 1);
  EXPECT_EQ(PixelAt(bitmap, 14, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(bitmap, 8, 2), 0xFFFFFFFFu);  // the hole
  const float clear[4] = {0, 0, 0, 0};
  // Source mode replaces the pixels. Blending a transparent colour over them would have left the
  // red in place.
  DrawCanvasColor(canvas.get(), clear, 1);
  EXPECT_EQ(PixelAt(bitmap, 3, 3), 0u);
}

// Hands out heap pixels and remembers what it was last told about its handle.
class RecordingHandleAllocator final : public RasterHandleAllocator {
 public:
  explicit RecordingHandleAllocator(bool give = true) : give_(give) {}
  uintptr_t AllocateBitmap(const ImageDescription& description, Bitmap* bitmap) override {
    // Zero means failure, so a handle must be non-zero; the address of the pixels serves here.
    if (!give_ || !TryAllocBitmapPixels(bitmap, description, 0)) return 0;
    return reinterpret_cast<uintptr_t>(bitmap->pixels());
  }
  // Keeps the last values passed in, so the test can compare them with the canvas's state when the
  // handle was asked for.
  void UpdateHandle(uintptr_t handle, const TransformMatrix& matrix, const IntRect& clip) override {
    updated = handle;
    translate_x = matrix[kTranslateX];
    last_clip = clip;
  }
  uintptr_t updated = 0;
  float translate_x = 0;
  IntRect last_clip;

 private:
  bool give_;
};

TEST(DrawingCanvasTest, RasterHandlesComeFromTheAllocator) {
  const ImageDescription description = MakeNative32ImageDescription(20, 10, kPremulAlphaType);
  // Creation fails without an allocator, with one that hands out nothing, and for an empty size.
  EXPECT_FALSE(MakeRasterCanvasWithHandleAllocator(nullptr, description, nullptr, nullptr));
  EXPECT_FALSE(MakeRasterCanvasWithHandleAllocator(std::make_unique<RecordingHandleAllocator>(false), description,
                                                   nullptr, nullptr));
  EXPECT_FALSE(MakeRasterCanvasWithHandleAllocator(std::make_unique<RecordingHandleAllocator>(),
                                                   MakeNative32ImageDescription(0, 10, kPremulAlphaType), nullptr,
                                                   nullptr));
  auto owned = std::make_unique<RecordingHandleAllocator>();
  // Ownership moves to the canvas on the next line, so this plain pointer is good only while that
  // canvas lives.
  RecordingHandleAllocator* allocator = owned.get();
  std::unique_ptr<DrawingCanvas> canvas =
      MakeRasterCanvasWithHandleAllocator(std::move(owned), description, nullptr, nullptr);
  ASSERT_TRUE(canvas);
  TranslateCanvas(canvas.get(), 4, 0);
  ClipCanvasRect(canvas.get(), {-10, 2, 8, 40}, kDeviceClipIntersect, kClipEdgeHard);
  // Asking for the handle is what brings it up to date with the current matrix and clip. The clip
  // {-10, 2, 8, 40} moves right by 4 and meets the 20 x 10 device in {0, 2, 12, 10}.
  const uintptr_t handle = AccessCanvasTopRasterHandle(canvas.get());
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(allocator->updated, handle);
  EXPECT_EQ(allocator->translate_x, 4);
  EXPECT_EQ(allocator->last_clip, (IntRect{0, 2, 12, 10}));

  // Caller pixels with a stride too small: refused before they are taken.
  std::vector<uint32_t> pixels(20 * 10);
  // A row of 20 pixels needs 80 bytes, so 40 is refused and 80 accepted. The last value is the
  // caller's own handle, which the canvas gives back as it is.
  CanvasPixelRecord record{nullptr, nullptr, pixels.data(), 40, 7};
  EXPECT_FALSE(MakeRasterCanvasWithHandleAllocator(std::make_unique<RecordingHandleAllocator>(), description, &record,
                                                   nullptr));
  record.row_bytes = 80;
  canvas = MakeRasterCanvasWithHandleAllocator(std::make_unique<RecordingHandleAllocator>(), description, &record,
                                               nullptr);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(AccessCanvasTopRasterHandle(canvas.get()), 7u);
  // A canvas made without an allocator has no handle and answers 0.
  EXPECT_EQ(AccessCanvasTopRasterHandle(MakeBitmapCanvas(WhiteBitmap(2, 2)).get()), 0u);
}

TEST(DrawingCanvasTest, TopDevicePixelQueryAnswersTheLevelBeingDrawn) {
  Bitmap bitmap = WhiteBitmap(20, 10);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  ImageDescription description;
  uint64_t row_bytes = 0;
  // Starting at -1 shows that the query really writes the zeros expected below.
  IntPoint origin{-1, -1};
  EXPECT_EQ(ForwardCanvasTopDeviceQuery(canvas.get(), &description, &row_bytes, &origin), bitmap.pixels());
  EXPECT_EQ(description.width, 20);
  EXPECT_EQ(description.color_type(), bitmap.color_type());
  EXPECT_EQ(row_bytes, bitmap.row_bytes());
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  // Any of the outputs may be left out; a transform changes nothing.
  TranslateCanvas(canvas.get(), 3, 3);
  EXPECT_EQ(ForwardCanvasTopDeviceQuery(canvas.get(), nullptr, nullptr, nullptr), bitmap.pixels());

  // An open layer answers with its own pixels, placed where the layer lies.
  const Rect bounds{5, 2, 12, 8};
  // The bounds move by 3 to {8, 5, 15, 11}, and the 10 rows of the bitmap cut the bottom to 10,
  // which gives 7 x 5 pixels.
  SaveCanvasLayer(canvas.get(), &bounds, nullptr);
  void* layer = ForwardCanvasTopDeviceQuery(canvas.get(), &description, &row_bytes, &origin);
  ASSERT_TRUE(layer);
  EXPECT_NE(layer, bitmap.pixels());
  EXPECT_EQ(origin.x, 8);  // the layer bounds moved by the translation
  EXPECT_EQ(origin.y, 5);
  EXPECT_EQ(description.width, 7);
  EXPECT_EQ(description.height, 5);  // held to the device: rows 5 to 9
  RestoreCanvas(canvas.get());
  EXPECT_EQ(ForwardCanvasTopDeviceQuery(canvas.get(), nullptr, nullptr, &origin), bitmap.pixels());
  EXPECT_EQ(origin.x, 0);

  // Without writable pixels: null, the outputs untouched.
  std::unique_ptr<DrawingCanvas> bounds_only = MakeBoundsCanvas({0, 0, 50, 40});
  // A marker value: it must still be there after both failed queries.
  row_bytes = 77;
  EXPECT_EQ(ForwardCanvasTopDeviceQuery(bounds_only.get(), &description, &row_bytes, &origin), nullptr);
  EXPECT_EQ(row_bytes, 77u);
  Bitmap frozen = WhiteBitmap(4, 4);
  // Immutable pixels may not be written, so the canvas has to refuse a pointer to them just as if
  // it had none.
  SetBitmapImmutable(&frozen);
  EXPECT_EQ(ForwardCanvasTopDeviceQuery(MakeBitmapCanvas(frozen).get(), nullptr, &row_bytes, nullptr), nullptr);
  EXPECT_EQ(row_bytes, 77u);
}

TEST(DrawingCanvasTest, ResetForNextPictureStartsOver) {
  std::unique_ptr<DrawingCanvas> canvas = MakeBoundsCanvas({0, 0, 50, 40});
  SaveCanvas(canvas.get());
  // The pending state, a scale and a narrow clip, is there to be thrown away by the reset.
  ScaleCanvas(canvas.get(), 2, 2);
  ClipCanvasRect(canvas.get(), {0, 0, 5, 5}, kDeviceClipIntersect, kClipEdgeHard);
  DrawingDevice* first = canvas->base_device();
  ResetCanvasForNextPicture(canvas.get(), {10, 10, 60, 50});
  EXPECT_EQ(canvas->save_count(), 1);
  EXPECT_EQ(canvas->base_device(), first);  // same size: reset in place
  // The new bounds, grown by one on each side and no longer halved or cut to 5, show that the old
  // matrix and clip are gone and the new origin is in use.
  EXPECT_EQ(GetCanvasLocalClipBounds(*canvas), (Rect{9, 9, 61, 51}));
  ResetCanvasForNextPicture(canvas.get(), {0, 0, 10, 10});
  EXPECT_EQ(GetCanvasBaseLayerSize(*canvas), (IntSize{10, 10}));
  // The top record must point at the current base device, not at one left from before the size
  // changed.
  EXPECT_EQ(canvas->top()->device, canvas->base_device());
}

TEST(CanvasDrawTest, DrawCallsAreTraced) {
  tracing::testing::StartInProcessTracing();
  // The session has to be open before the draw, or the event would not be recorded.
  tracing::testing::RecordingTraceSession session({"graphics"});
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(WhiteBitmap(10, 10));
  DrawCanvasRect(canvas.get(), {0, 0, 5, 5}, Paint());
  bool found = false;
  for (const tracing::testing::RecordedEvent& event : session.StopAndRead())
    found |= event.name == "DrawCanvasRect" && event.type == 1;
  EXPECT_TRUE(found);
}

TEST(SaveLayerTest, AnAlphaZeroLayerClipsOutItsLevel) {
  Bitmap bitmap = WhiteBitmap(10, 10);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  // The layer would be invisible, so none is made. The level still counts, which keeps the
  // caller's save and restore paired, and the empty clip swallows what is drawn in between.
  EXPECT_EQ(SaveCanvasLayerAlpha(canvas.get(), nullptr, 0), 1);
  EXPECT_EQ(canvas->save_count(), 2);
  EXPECT_TRUE(IsCanvasClipEmpty(*canvas));
  EXPECT_FALSE(canvas->top()->layer);
  DrawCanvasRect(canvas.get(), {0, 0, 10, 10}, red);
  EXPECT_EQ(PixelAt(bitmap, 5, 5), 0xFFFFFFFFu);
  RestoreCanvas(canvas.get());
  DrawCanvasRect(canvas.get(), {0, 0, 10, 10}, red);
  EXPECT_EQ(PixelAt(bitmap, 5, 5), 0xFFFF0000u);
}

TEST(SaveLayerTest, HalfAlphaLayerBlendsAtItsRestore) {
  Bitmap bitmap = WhiteBitmap(20, 20);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  TranslateCanvas(canvas.get(), 3, 2);
  // Moved by (3, 2) the bounds become {5, 4, 15, 14}, so the layer is 10 pixels wide and the
  // pixels checked at the end lie just outside it.
  const Rect bounds = {2, 2, 12, 12};
  SaveCanvasLayerAlpha(canvas.get(), &bounds, 0.5f);
  ASSERT_TRUE(canvas->top()->layer);
  EXPECT_EQ(canvas->top()->device->width(), 10);
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  // Larger than the layer on purpose, so that only the layer's edges can limit the result.
  DrawCanvasRect(canvas.get(), {0, 0, 20, 20}, red);
  EXPECT_EQ(PixelAt(bitmap, 8, 8), 0xFFFFFFFFu);  // nothing shows before the restore
  RestoreCanvas(canvas.get());
  const uint32_t inside = PixelAt(bitmap, 8, 8);
  // Half red over white keeps red at 255 and brings green down to about 255 * 0.5 = 128.
  EXPECT_EQ(inside >> 16 & 0xFF, 0xFFu);
  EXPECT_NEAR(int(inside >> 8 & 0xFF), 128, 1);
  EXPECT_EQ(PixelAt(bitmap, 4, 3), 0xFFFFFFFFu);   // left of the layer (5, 4 onwards)
  EXPECT_EQ(PixelAt(bitmap, 15, 14), 0xFFFFFFFFu);  // past its right and bottom
}

// Asks for bounds-only layers.
class BoundsLayerCanvas final : public DrawingCanvas {
 public:
  // The base device has real pixels, so a layer without any can only come from the strategy
  // returned below.
  explicit BoundsLayerCanvas(const Bitmap& bitmap) { InitCanvas(this, MakeRef<RasterDevice>(bitmap, SurfaceProperties{}, 0)); }
  int32_t SaveLayerStrategy(const SaveLayerRequest&) override { return 1; }
};

TEST(SaveLayerTest, DevicesWithoutPixelsTakeBoundsOnlyLayers) {
  std::unique_ptr<DrawingCanvas> bounds = MakeBoundsCanvas({0, 0, 40, 30});
  const Rect area = {5, 5, 25, 20};
  SaveCanvasLayer(bounds.get(), &area, nullptr);
  ASSERT_TRUE(bounds->top()->layer);
  EXPECT_NE(dynamic_cast<BoundsOnlyDevice*>(bounds->top()->device), nullptr);
  // The clip is reported in the coordinates of the base device, not counted from the layer's own
  // corner.
  EXPECT_EQ(GetCanvasDeviceClipBounds(*bounds), (IntRect{5, 5, 25, 20}));
  RestoreCanvas(bounds.get());
  EXPECT_EQ(bounds->top()->device, bounds->base_device());

  Bitmap bitmap = WhiteBitmap(10, 10);
  BoundsLayerCanvas canvas(bitmap);
  SaveCanvasLayer(&canvas, nullptr, nullptr);
  EXPECT_NE(dynamic_cast<BoundsOnlyDevice*>(canvas.top()->device), nullptr);
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  DrawCanvasRect(&canvas, {0, 0, 10, 10}, red);
  RestoreCanvas(&canvas);
  EXPECT_EQ(PixelAt(bitmap, 5, 5), 0xFFFFFFFFu);  // a layer without pixels brings nothing back
}

// A layer keeps to its bounds only when what lies outside them would come back unchanged.
TEST(SaveLayerTest, BoundsHoldOnlyForRestoresThatKeepTheOutside) {
  struct Case {
    int32_t blend_mode;
    uint32_t filter_color;  // a source-mode colour filter's colour; 0: none
    bool backdrop;
    // Either 10, the width of the bounds, or 40, the width of the canvas. Source mode would erase
    // what lies outside the bounds, and the filter would paint it, so those layers have to cover
    // the whole canvas.
    int32_t layer_width;
  } cases[] = {
      {3, 0, false, 10},           // source-over
      {1, 0, false, 40},           // source: the destination coefficient is 0
      {24, 0, false, 10},          // multiply: no coefficient form
      {3, 0xFF00FF00, false, 40},  // the colour filter turns transparent black opaque
      {3, 0, true, 40},            // a backdrop filter
  };
  for (const Case& c : cases) {
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(WhiteBitmap(40, 30));
    Paint paint;
    SetPaintBlender(&paint, GetBlendModeBlender(c.blend_mode));
    if (c.filter_color) SetPaintColorFilter(&paint, MakeBlendColorEffectFrom32(c.filter_color, 1));
    const Rect bounds = {5, 5, 15, 15};
    SaveLayerRequest request;
    // The request holds pointers, so the rect and the paint must outlive the call that uses it.
    request.bounds = &bounds;
    request.paint = &paint;
    if (c.backdrop) request.backdrop = MakeRef<StubImageFilter>();
    SaveCanvasLayerWithRequest(canvas.get(), request);
    ASSERT_TRUE(canvas->top()->layer) << c.blend_mode;
    EXPECT_EQ(canvas->top()->device->width(), c.layer_width) << c.blend_mode << " " << c.filter_color;
  }
}

TEST(SaveLayerTest, InitWithPreviousCopiesTheBackdrop) {
  Bitmap bitmap = WhiteBitmap(10, 10);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  Paint blue;
  SetPaintColor(&blue, 0xFF0000FF);
  // Two different halves show that the backdrop was copied with its content and in the right
  // place, and not just filled with one colour.
  DrawCanvasRect(canvas.get(), {0, 0, 5, 10}, blue);
  SaveLayerRequest request;
  request.flags = kSaveLayerInitWithPrevious;
  SaveCanvasLayerWithRequest(canvas.get(), request);
  RefPtr<SubsetImage> snapshot;
  // Reads the open layer's device, not the bitmap below it, which would look the same whether or
  // not a copy was made.
  ASSERT_TRUE(canvas->top()->device->SnapSubset(&snapshot, {0, 0, 10, 10}, false));
  Bitmap layer;
  ASSERT_TRUE(snapshot->GetBitmap(&layer));
  EXPECT_EQ(PixelAt(layer, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(layer, 8, 1), 0xFFFFFFFFu);
}

TEST(SaveLayerTest, LayerMappingCapsTheLayerSize) {
  EXPECT_EQ(ComputeLayerSizeCap({0, 0, 100, 100}), 2048);
  // The cap is twice the longer side, 2 * 3000 = 6000, but not below 2048. A width too large for
  // 32 bits ends at the largest value and doesn't wrap.
  EXPECT_EQ(ComputeLayerSizeCap({0, 0, 3000, 500}), 6000);
  EXPECT_EQ(ComputeLayerSizeCap({std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 1}),
            std::numeric_limits<int32_t>::max());
  // A filter that takes no transform filters in device pixels scaled up 50 times: 5000 x 10.
  StubImageFilter filter;
  TransformMatrix matrix;
  SetScaleMatrix(&matrix, 0.02f, 10);
  LayerMappingResult result;
  ComputeLayerMapping(&result, &filter, matrix, {0, 0, 100, 100}, nullptr, false, 1);
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.bounds, (IntRect{0, 0, 2048, 10}));
  // Holding 5000 columns to 2048 shrinks the scale from 50 to 50 * 2048 / 5000 = 20.48, and the
  // layer's far corner must still map back to the device's (100, 100).
  EXPECT_NEAR(result.mapping.device_to_layer[kScaleX], 50 * 2048.0f / 5000, 1e-3);
  const Point corner = MapPointThroughMatrix(result.mapping.layer_to_device, {2048, 10});
  EXPECT_NEAR(corner.x, 100, 1e-3);
  EXPECT_NEAR(corner.y, 100, 1e-3);

  // Without a filter the layer is the target met by the request's bounds.
  const Rect bounds = {10.0f, 20.0f, 30.5f, 40.0f};
  ComputeLayerMapping(&result, nullptr, MakeTranslateMatrix(5, 0), {0, 0, 100, 100}, &bounds, false, 1);
  ASSERT_TRUE(result.valid);
  // Moved by 5, the right edge is 35.5 and rounds outward to 36.
  EXPECT_EQ(result.bounds, (IntRect{15, 20, 36, 40}));
  // Moved by 500, the bounds miss the target altogether, so there is no layer to make; a NaN
  // matrix gives the same answer.
  ComputeLayerMapping(&result, nullptr, MakeTranslateMatrix(500, 0), {0, 0, 100, 100}, &bounds, false, 1);
  EXPECT_FALSE(result.valid);
  ComputeLayerMapping(&result, nullptr, TransformMatrix::FromEntries(NAN, 0, 0, 0, 1, 0, 0, 0, 1),
                      {0, 0, 100, 100}, nullptr, false, 1);
  EXPECT_FALSE(result.valid);
}

TEST(SaveLayerTest, NonFiniteTransformsClipTheLayerOut) {
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(WhiteBitmap(10, 10));
  ConcatCanvasMatrix(canvas.get(), TransformMatrix::FromEntries(1, 0, INFINITY, 0, 1, 0, 0, 0, 1));
  SaveCanvasLayer(canvas.get(), nullptr, nullptr);
  EXPECT_FALSE(canvas->top()->layer);
  // Empty reject bounds let later draws on this level be dropped early.
  EXPECT_EQ(canvas->quick_reject_bounds(), Rect{});
}

TEST(SaveLayerTest, LayerColorTypesAndRestorePaints) {
  // A coverage layer is alpha-only whatever the device. Otherwise the 8888 and half-float devices
  // keep their type, while 565, which has no alpha, and alpha-only, which has no colour, get 8888.
  // The flag asks for half floats over any of that.
  struct Case {
    int32_t device;
    bool coverage;
    uint32_t flags;
    int32_t layer;
  } cases[] = {
      {kBgra8888ColorType, true, 0, kAlpha8ColorType},   {kRgbaF16ColorType, true, 0, kAlpha8ColorType},
      {kRgba8888ColorType, false, 0, kRgba8888ColorType}, {kRgb565ColorType, false, 0, kBgra8888ColorType},
      {kAlpha8ColorType, false, 0, kBgra8888ColorType},  {kRgbaF16ColorType, false, 0, kRgbaF16ColorType},
      {kBgra8888ColorType, false, kSaveLayerF16ColorType, kRgbaF16ColorType},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLayerColorType(c.device, c.coverage, c.flags), c.layer) << c.device;

  Paint paint;
  SetPaintMaskFilter(&paint, MakeRef<MarkerMaskFilter>());
  SetPaintImageFilter(&paint, MakeRef<StubImageFilter>());
  // The mask and image filters must not be on the paint that draws the finished layer.
  // Anti-aliasing is on, even when there was no paint to start from.
  const Paint restore = MakeLayerRestorePaint(&paint);
  EXPECT_FALSE(restore.mask_filter);
  EXPECT_FALSE(restore.image_filter);
  EXPECT_TRUE(restore.anti_alias());
  EXPECT_TRUE(MakeLayerRestorePaint(nullptr).anti_alias());
}

TEST(SaveLayerTest, ColorFilterNodesFoldIntoTheRestorePaint) {
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(WhiteBitmap(10, 10));
  Paint paint;
  SetPaintAlpha(&paint, 0.5f);
  SetPaintImageFilter(&paint, MakeRef<StubImageFilter>(MakeBlendColorEffectFrom32(0xFF00FF00, 1)));
  SaveCanvasLayer(canvas.get(), nullptr, &paint);
  ASSERT_TRUE(canvas->top()->layer);
  const LayerRecord& layer = *canvas->top()->layer;
  EXPECT_FALSE(layer.image_filter);
  // The half alpha has moved into the colour filter, so the paint's own alpha must be 1, or it
  // would be applied twice.
  EXPECT_EQ(layer.restore_paint.color[3], 1);
  ASSERT_TRUE(layer.restore_paint.color_filter);
  // Green from the node, then half alpha from the paint.
  const uint32_t filtered = FilterColorThroughColorFilter(*layer.restore_paint.color_filter, 0xFFFF0000);
  EXPECT_NEAR(int(filtered >> 24), 128, 1);
  EXPECT_EQ(filtered & 0x00FFFFFF, 0x0000FF00u);
  // A node that is not a colour filter stays the layer's filter.
  RefPtr<PaintImageFilter> other = MakeRef<StubImageFilter>();
  Paint plain;
  EXPECT_EQ(FoldColorFilterIntoPaint(other, &plain), other);
}

TEST(LayerMappingTest, RoundingTable) {
  // Rounding goes outward but forgives about a thousandth: 0.9995 counts as 1 and 9.0005 as 9,
  // while 0.99 goes down to 0 and 9.01 up to 10. Values beyond the 32-bit range stop at its limit.
  struct Case {
    Rect rect;
    IntRect rounded;
  } cases[] = {
      {{1.0f - 0.0005f, 1.0f - 0.0005f, 9.0f + 0.0005f, 9.0f + 0.0005f}, {1, 1, 9, 9}},
      {{0.99f, 1.5f, 8.5f, 9.01f}, {0, 1, 9, 10}},
      {{-2.0005f, -0.5f, -1.0f, 3e10f}, {-2, -1, -1, std::numeric_limits<int32_t>::max()}},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundOutWithTolerance(c.rect), c.rounded) << c.rect.left;
  EXPECT_EQ(RoundUpVector(2.0005f, 2.1f), (IntSize{2, 3}));
  EXPECT_EQ(MapIntRect(MakeTranslateMatrix(1, 1), {std::numeric_limits<int32_t>::min(), 0, 0, 10}), IntRect{});
  // The bottom edge is 7 * 0.5 = 3.5, which rounds outward to 4.
  EXPECT_EQ(MapIntRect(MakeScaleMatrixAboutPoint(2, 0.5f, 0, 0), {1, 2, 5, 7}), (IntRect{2, 1, 10, 4}));
  IntRect out;
  TransformMatrix flat;
  SetScaleMatrix(&flat, 0, 1);
  // A matrix that flattens x to 0 can't be inverted, and the call reports that instead of giving a
  // rect.
  EXPECT_FALSE(InverseMapIntRect(flat, {0, 0, 10, 10}, &out));
  ASSERT_TRUE(InverseMapIntRect(MakeScaleMatrixAboutPoint(2, 2, 0, 0), {2, 2, 9, 9}, &out));
  // 9 / 2 = 4.5 rounds outward to 5, so the result covers the whole area that maps into the given
  // rect.
  EXPECT_EQ(out, (IntRect{1, 1, 5, 5}));
  int32_t offset[2];
  // The same tolerance applies here: 3.0004 counts as the whole step 3, but 3.5 does not. The
  // output may be null when only the answer matters.
  EXPECT_TRUE(IsIntegerTranslation(MakeTranslateMatrix(3.0004f, -2), offset));
  EXPECT_EQ(offset[0], 3);
  EXPECT_FALSE(IsIntegerTranslation(MakeTranslateMatrix(3.5f, 0), nullptr));
  const Point v = MapVector(MakeRotationMatrixDegrees(90), {3, 4});
  // Sizes are expected, not a turned vector: a quarter turn would make (3, 4) point along (-4, 3)
  // or (4, -3), yet the answer stays 3 and 4.
  EXPECT_NEAR(v.x, 3, 1e-5);
  EXPECT_NEAR(v.y, 4, 1e-5);
}

TEST(LayerMappingTest, DecompositionFollowsTheGraphsCapability) {
  const TransformMatrix rotation = MakeRotationMatrixDegrees(30);
  LayerMapping mapping;
  // No graph takes everything into its parameters.
  ASSERT_TRUE(DecomposeLayerMapping(&mapping, rotation, nullptr, {0, 0}));
  EXPECT_TRUE(IsIdentity(mapping.layer_to_device));
  // A graph that takes no transform leaves it all after the filtering.
  StubImageFilter filter;
  ASSERT_TRUE(DecomposeLayerMapping(&mapping, rotation, &filter, {0, 0}));
  EXPECT_TRUE(IsIdentity(mapping.param_to_layer));
  // The inverse of a rotation has the opposite skew, so the whole rotation was left for the step
  // after filtering.
  EXPECT_NEAR(mapping.device_to_layer[kSkewX], -rotation[kSkewX], 1e-6);
  TransformMatrix singular;
  SetScaleMatrix(&singular, 0, 0);
  // Leaving the matrix for later needs its inverse, which a zero scale doesn't have.
  EXPECT_FALSE(DecomposeLayerMapping(&mapping, singular, &filter, {0, 0}));
  // Moving the layer keeps parameter-to-device.
  ASSERT_TRUE(DecomposeLayerMapping(&mapping, rotation, nullptr, {0, 0}));
  ASSERT_TRUE(ConcatLayerMatrix(&mapping, MakeScaleMatrixAboutPoint(0.5f, 0.25f, 0, 0)));
  TransformMatrix total = mapping.layer_to_device;
  // Parameter-to-layer is applied first and layer-to-device second; their product must still be
  // the original rotation after the layer was scaled.
  ConcatMatrixBefore(&total, mapping.param_to_layer);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(total[i], rotation[i], 1e-5) << i;
}

// An opaque image moved off the pixel grid by a fraction, as a laid-out page's images often are:
// aliased, it lands on whole pixels (once, not on the row or column past its rounded corner, where
// the rows before and after its pixels would be read); anti-aliased, its edges blend with what is
// under it. Either way nothing but its own colour and the white under it shows.
TEST(CanvasDrawTest, ImageAtAFractionalPlaceDrawsOnlyItsOwnPixels) {
  Bitmap source;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&source, 8, 6, true));
  EraseBitmap(&source, 0xFFFFFF00);
  RefPtr<ImmutableImage> image = MakeBitmapImageFromBitmap(source, 1);
  ASSERT_TRUE(image);
  // The places cover a quarter, a half and three quarters of a pixel down, half a pixel across,
  // and half in both directions.
  for (const bool anti_alias : {false, true})
    for (const Point at : {Point{2, 2.5f}, Point{2, 2.25f}, Point{2, 2.75f}, Point{2.5f, 2}, Point{2.5f, 2.5f}}) {
      Bitmap bitmap = WhiteBitmap(12, 12);
      std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
      Paint paint;
      SetPaintAntiAlias(&paint, anti_alias);
      // Both constraints draw to the same place on one bitmap, so if they rounded differently the
      // aliased count below would exceed 48.
      for (const int32_t constraint : {0, 1})
        DrawCanvasImageRect(canvas.get(), image.get(), {0, 0, 8, 6}, {at.x, at.y, at.x + 8, at.y + 6},
                            SamplingChoice::Linear(), &paint, constraint);
      int32_t covered = 0;
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
          const uint32_t pixel = PixelAt(bitmap, x, y);
          // Red, green and alpha stay full; blue (the white's) goes down only under the image.
          EXPECT_EQ(pixel & 0xFFFFFF00u, 0xFFFFFF00u)
              << x << "," << y << " at " << at.x << "," << at.y << " aa " << anti_alias << ": " << std::hex << pixel;
          // Counts fully covered pixels. Anti-aliased edges hold a mix of both colours, so the
          // total is checked only for aliased draws.
          if (pixel == 0xFFFFFF00u) ++covered;
        }
      // Aliased, whole pixels: 8 x 6 of them.
      if (!anti_alias) {
        EXPECT_EQ(covered, 48) << at.x << "," << at.y;
      }
    }
}

}  // namespace
}  // namespace graphics
