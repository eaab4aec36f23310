#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <limits>
#include <vector>

#include "base/environment.h"
#include "fuzz/corpus_files.h"
#include "fuzz/graphics/flattenable_input.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/raster_device.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filter_node.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_filters.h"
#include "graphics/raster/line_clip.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// The raster backend with a count of the devices it makes: each is one resolution into pixels.
class CountingBackend final : public FilterBackend {
 public:
  explicit CountingBackend(RefPtr<FilterResultCache> cache = nullptr)
      : FilterBackend(std::move(cache), SurfaceProperties{}, kNative32ColorType) {}
  RefPtr<DrawingDevice> MakeDevice(IntSize size, const SurfaceProperties& surface) const override {
    ++devices;
    return FilterBackend::MakeDevice(size, surface);
  }
  mutable int32_t devices = 0;
};

// A node that counts its evaluations and passes its input through.
class CountingNode final : public PaintImageFilter {
 public:
  explicit CountingNode(RefPtr<PaintImageFilter> input = nullptr, std::optional<bool> uses_source = std::nullopt)
      : PaintImageFilter(&input, 1, uses_source) {}
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "CountingNode"; }
  void Flatten(EffectWriter&) const override {}
  FilteredImage Evaluate(const FilterContext& context) const override {
    ++evaluations;
    return FilterNodeInput(*this, 0, context);
  }
  mutable int32_t evaluations = 0;
};

// A native 32-bit image of w x h filled with `argb` (premultiplied).
RefPtr<LayerImage> SolidImage(int32_t w, int32_t h, uint32_t argb) {
  Bitmap bitmap;
  EXPECT_TRUE(TryAllocNative32BitmapPixels(&bitmap, w, h, false));
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint32_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < w; ++x) row[x] = argb;
  }
  RefPtr<SubsetImage> image;
  EXPECT_TRUE(MakeRasterSubsetImage(&image, {0, 0, w, h}, bitmap, SurfaceProperties{}));
  return image;
}

uint32_t PixelOf(const LayerImage& image, int32_t x, int32_t y) {
  Bitmap bitmap;
  EXPECT_TRUE(image.GetBitmap(&bitmap));
  return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
}

FilterContext MakeContext(FilterBackend* backend, const IntRect& desired) {
  FilterContext context;
  context.backend = RetainRef(backend);
  context.desired_output = desired;
  return context;
}

TEST(FilteredImageTest, PendingWorkCollapsesWithoutDrawing) {
  RefPtr<CountingBackend> backend = MakeRef<CountingBackend>();
  FilteredImage image = MakeFilteredImageAt(SolidImage(10, 10, 0xFF00FF00), 20, 30);
  EXPECT_EQ(image.layer_bounds, (IntRect{20, 30, 30, 40}));

  // A decal crop that misses the desired output is empty.
  FilterContext context = MakeContext(backend.get(), {0, 0, 15, 15});
  EXPECT_FALSE(CropFilteredImage(image, context, {20, 30, 25, 35}, kTileDecal).image);

  // A repeat crop whose desired output lies in one period: the crop moved by whole periods.
  context = MakeContext(backend.get(), {42, 30, 46, 34});
  const FilteredImage repeated = CropFilteredImage(image, context, {22, 30, 27, 35}, kTileRepeat);
  ASSERT_TRUE(repeated.image);
  int32_t t[2];
  EXPECT_TRUE(IsIntegerTranslation(repeated.transform, t));
  EXPECT_EQ(t[0], 40);  // four periods of 5 to the right
  EXPECT_EQ(t[1], 30);
  EXPECT_EQ(backend->devices, 0);

  // Two integer offsets make one translation.
  context = MakeContext(backend.get(), {-1000, -1000, 1000, 1000});
  FilteredImage moved = TransformFilteredImage(image, context, MakeTranslateMatrix(3, -4), SamplingChoice::Linear());
  moved = TransformFilteredImage(moved, context, MakeTranslateMatrix(-1, 2), SamplingChoice());
  ASSERT_TRUE(IsIntegerTranslation(moved.transform, t));
  EXPECT_EQ(t[0], 22);
  EXPECT_EQ(t[1], 28);
  EXPECT_TRUE(IsNearestSampling(moved.sampling));
  EXPECT_EQ(moved.layer_bounds, (IntRect{22, 28, 32, 38}));  // within the desired output
  EXPECT_EQ(backend->devices, 0);

  // Linear under a scale, then cubic under a scale: the first is resolved once.
  TransformMatrix scale;
  SetScaleMatrix(&scale, 2, 2);
  FilteredImage scaled = TransformFilteredImage(image, context, scale, SamplingChoice::Linear());
  EXPECT_EQ(backend->devices, 0);
  FilteredImage cubic = TransformFilteredImage(scaled, context, scale, SamplingChoice::Cubic(1 / 3.0f, 1 / 3.0f));
  EXPECT_EQ(backend->devices, 1);
  ASSERT_TRUE(cubic.image);
  EXPECT_TRUE(cubic.sampling.use_cubic);
  // A second linear over the linear one merges.
  TransformFilteredImage(scaled, context, scale, SamplingChoice::Linear());
  EXPECT_EQ(backend->devices, 1);
}

TEST(FilteredImageTest, CropModesAndResolution) {
  RefPtr<CountingBackend> backend = MakeRef<CountingBackend>();
  // Left half red, right half blue.
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 4, 2, false));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x)
      static_cast<uint32_t*>(bitmap.view().AddressOf(x, y))[0] = x < 2 ? 0xFFFF0000 : 0xFF0000FF;
  RefPtr<SubsetImage> pixels;
  ASSERT_TRUE(MakeRasterSubsetImage(&pixels, {0, 0, 4, 2}, bitmap, SurfaceProperties{}));
  const FilteredImage image = MakeFilteredImageAt(pixels, 0, 0);
  struct Case {
    int32_t mode;
    int32_t x;
    uint32_t expected;
  } cases[] = {
      {kTileClamp, 6, 0xFF0000FF},  {kTileClamp, -3, 0xFFFF0000}, {kTileRepeat, 5, 0xFFFF0000},
      {kTileRepeat, 7, 0xFF0000FF}, {kTileMirror, 4, 0xFF0000FF}, {kTileMirror, 7, 0xFFFF0000},
      {kTileDecal, 6, 0},
  };
  for (const Case& c : cases) {
    const FilterContext context = MakeContext(backend.get(), {-4, 0, 8, 2});
    const FilteredImage cropped = CropFilteredImage(image, context, {0, 0, 4, 2}, c.mode);
    const ImageAndOrigin resolved = ResolveFilteredImage(cropped, context, {-4, 0, 8, 2}, true);
    ASSERT_TRUE(resolved.image) << c.mode;
    EXPECT_EQ(PixelOf(*resolved.image, c.x + 4, 1), c.expected) << c.mode << " at " << c.x;
  }
}

// Kept whole, a resolution always draws, over the whole area even where the image is not, and
// reads the image in parameter space: the context's layer transform places it.
TEST(FilteredImageTest, KeepWholeResolutionUsesTheLayerTransform) {
  RefPtr<CountingBackend> backend = MakeRef<CountingBackend>();
  FilterContext context = MakeContext(backend.get(), {0, 0, 16, 16});
  const FilteredImage green = MakeFilteredImageAt(SolidImage(2, 2, 0xFF00FF00), 1, 1);  // layer {1, 1, 3, 3}

  // Identity layer transform: the same pixels as without, but drawn (never a shared subset).
  ImageAndOrigin plain = ResolveFilteredImage(green, context, {1, 1, 3, 3}, false);
  EXPECT_EQ(backend->devices, 0);
  ImageAndOrigin whole = ResolveFilteredImage(green, context, {0, 0, 4, 4}, true);
  EXPECT_EQ(backend->devices, 1);
  ASSERT_TRUE(plain.image && whole.image);
  EXPECT_EQ(whole.image->subset().width(), 4);
  EXPECT_EQ(PixelOf(*whole.image, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*whole.image, 0, 0), 0u);  // transparent border kept

  // An area that misses the image: empty unless kept whole, then transparent pixels of its size.
  EXPECT_FALSE(ResolveFilteredImage(green, context, {8, 8, 12, 12}, false).image);
  ImageAndOrigin away = ResolveFilteredImage(green, context, {8, 8, 12, 12}, true);
  ASSERT_TRUE(away.image);
  EXPECT_EQ(away.x, 8);
  EXPECT_EQ(PixelOf(*away.image, 1, 1), 0u);

  // Parameter-to-layer scale 3, then a move by (1, 0): the 2 x 2 image at parameter (1, 1) covers
  // layer {4, 3, 10, 9}.
  context.mapping.param_to_layer = MakeTranslateMatrix(1, 0);
  ConcatMatrixBefore(&context.mapping.param_to_layer, MakeScaleMatrixAboutPoint(3, 3, 0, 0));
  ImageAndOrigin scaled = ResolveFilteredImage(green, context, {0, 0, 12, 12}, true);
  ASSERT_TRUE(scaled.image);
  EXPECT_EQ(PixelOf(*scaled.image, 4, 3), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*scaled.image, 9, 8), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*scaled.image, 3, 3), 0u);
  EXPECT_EQ(PixelOf(*scaled.image, 10, 8), 0u);
  EXPECT_EQ(PixelOf(*scaled.image, 1, 1), 0u);  // where the image lies in layer space without it
  // Not kept whole, the layer transform does not apply.
  ImageAndOrigin unscaled = ResolveFilteredImage(green, context, {0, 0, 12, 12}, false);
  ASSERT_TRUE(unscaled.image);
  EXPECT_EQ(unscaled.x, 1);
  EXPECT_EQ(unscaled.image->subset().width(), 2);

  // A colour effect that changes transparent black still pads its own layer-space image by one
  // pixel, whatever the layer transform.
  const RefPtr<PaintColorFilter> flood = MakeBlendColorEffectFrom32(0xFF0000FF, int32_t(BlendMode::kDestinationOver));
  context.desired_output = {0, 0, 8, 8};
  const FilteredImage flooded = ApplyColorEffectToFilteredImage(green, context, flood);
  ASSERT_TRUE(flooded.image);
  EXPECT_EQ(flooded.layer_bounds, context.desired_output);
  const ImageAndOrigin flooded_pixels = GetFilteredImageAndOrigin(flooded, context);
  ASSERT_TRUE(flooded_pixels.image);
  EXPECT_EQ(PixelOf(*flooded_pixels.image, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelOf(*flooded_pixels.image, 6, 6), 0xFF0000FFu);
}

TEST(FilteredImageTest, ColorEffects) {
  RefPtr<CountingBackend> backend = MakeRef<CountingBackend>();
  const FilterContext context = MakeContext(backend.get(), {0, 0, 8, 8});
  // An effect that makes opaque colour from transparent black over nothing: one pixel, clamped.
  const RefPtr<PaintColorFilter> flood = MakeBlendColorEffectFrom32(0xFF0000FF, int32_t(BlendMode::kSource));
  const FilteredImage flooded = ApplyColorEffectToFilteredImage(FilteredImage(), context, flood);
  ASSERT_TRUE(flooded.image);
  EXPECT_EQ(flooded.image->subset().width(), 1);
  EXPECT_EQ(flooded.tile_mode, kTileClamp);
  EXPECT_EQ(flooded.layer_bounds, context.desired_output);
  const ImageAndOrigin resolved = GetFilteredImageAndOrigin(flooded, context);
  ASSERT_TRUE(resolved.image);
  EXPECT_EQ(PixelOf(*resolved.image, 7, 7), 0xFF0000FFu);
  // An effect that keeps transparent black stays pending and draws nothing.
  backend->devices = 0;
  const float swap[20] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const FilteredImage green = MakeFilteredImageAt(SolidImage(2, 2, 0xFF00FF00), 1, 1);
  const FilteredImage red = ApplyColorEffectToFilteredImage(green, context, MakeRgbaMatrixColorEffect(swap));
  EXPECT_EQ(backend->devices, 0);
  ASSERT_TRUE(red.color_effect);
  const ImageAndOrigin red_pixels = GetFilteredImageAndOrigin(red, context);
  ASSERT_TRUE(red_pixels.image);
  EXPECT_EQ(PixelOf(*red_pixels.image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(red_pixels.x, 1);
}

TEST(FilterNodeTest, IdsAreNeverZero) {
  RefPtr<PaintImageFilter> a = MakeRef<CountingNode>();
  RefPtr<PaintImageFilter> b = MakeRef<CountingNode>();
  EXPECT_NE(a->unique_id(), 0u);
  EXPECT_NE(a->unique_id(), b->unique_id());
  SetFilterNodeIdCounterForTesting(0xFFFFFFFF);
  RefPtr<PaintImageFilter> last = MakeRef<CountingNode>();
  RefPtr<PaintImageFilter> wrapped = MakeRef<CountingNode>();
  EXPECT_EQ(last->unique_id(), 0xFFFFFFFFu);
  EXPECT_EQ(wrapped->unique_id(), 1u);
  SetFilterNodeIdCounterForTesting(100000);
}

TEST(FilterNodeTest, UsesSourceAndOutsideInput) {
  // An explicit false stays false over a null input.
  EXPECT_FALSE(MakeRef<CountingNode>(nullptr, false)->uses_source());
  EXPECT_TRUE(MakeRef<CountingNode>()->uses_source());
  // A flood below a crop does not spread; above it, it does.
  const RefPtr<PaintColorFilter> flood = MakeBlendColorEffectFrom32(0xFF0000FF, int32_t(BlendMode::kSource));
  RefPtr<PaintImageFilter> spreading = MakeColorEffectNode(flood, nullptr);
  EXPECT_TRUE(GraphProducesOutsideInput(*spreading));
  RefPtr<PaintImageFilter> cropped = MakeCropNode({0, 0, 4, 4}, kTileDecal, spreading);
  EXPECT_FALSE(GraphProducesOutsideInput(*MakeBlurNode(2, 2, kTileDecal, cropped)));
  EXPECT_TRUE(GraphProducesOutsideInput(*MakeCropNode({0, 0, 4, 4}, kTileRepeat, nullptr)));
}

TEST(FilterNodeTest, EvaluationsAreCached) {
  RefPtr<FilterResultCache> cache = MakeFilterResultCache(1 << 20);
  RefPtr<CountingNode> node = MakeRef<CountingNode>();
  FilterContext context = MakeContext(MakeRef<CountingBackend>(cache).get(), {0, 0, 8, 8});
  context.source = MakeFilteredImageAt(SolidImage(8, 8, 0xFF123456), 0, 0);
  FilterNodeImage(*node, context);
  const FilteredImage again = FilterNodeImage(*node, context);
  EXPECT_EQ(node->evaluations, 1);
  EXPECT_EQ(again.image, context.source.image);
  EXPECT_EQ(cache->count(), 1);
  // An empty desired output or a matrix that is not finite never reaches the cache.
  FilterNodeImage(*node, context.WithDesiredOutput({0, 0, 0, 8}));
  FilterContext infinite = context;
  infinite.mapping.param_to_layer = TransformMatrix::FromEntries(INFINITY, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_FALSE(FilterNodeImage(*node, infinite).image);
  EXPECT_EQ(node->evaluations, 1);
  EXPECT_EQ(cache->count(), 1);
  // Another source is another key.
  context.source = MakeFilteredImageAt(SolidImage(8, 8, 0xFF123456), 0, 0);
  FilterNodeImage(*node, context);
  EXPECT_EQ(node->evaluations, 2);
  EXPECT_EQ(cache->count(), 2);
}

TEST(FilterResultCacheTest, BudgetAndPurges) {
  RefPtr<FilterResultCache> cache = MakeFilterResultCache(1000);  // the size of 250 pixels
  RefPtr<CountingNode> a = MakeRef<CountingNode>(), b = MakeRef<CountingNode>();
  auto key = [](uint32_t n) {
    FilterCacheKey k;
    k.words[0] = n;
    return k;
  };
  const FilteredImage small = MakeFilteredImageAt(SolidImage(10, 10, 0), 0, 0);  // 400 bytes
  cache->Insert(key(1), a.get(), small);
  cache->Insert(key(2), b.get(), small);
  cache->Insert(key(2), b.get(), small);  // the same key once
  EXPECT_EQ(cache->count(), 2);
  EXPECT_EQ(cache->bytes_held(), 800u);
  // A hit keeps entry 1 when entry 3 pushes the oldest out.
  FilteredImage found;
  EXPECT_TRUE(cache->Find(key(1), &found));
  cache->Insert(key(3), a.get(), small);
  EXPECT_TRUE(cache->Find(key(1), &found));
  EXPECT_FALSE(cache->Find(key(2), &found));
  EXPECT_EQ(cache->count(), 2);
  // Purging a node removes exactly its entries.
  cache->Insert(key(4), b.get(), MakeFilteredImageAt(SolidImage(1, 1, 0), 0, 0));
  cache->PurgeNode(a.get());
  EXPECT_FALSE(cache->Find(key(1), &found));
  EXPECT_FALSE(cache->Find(key(3), &found));
  EXPECT_TRUE(cache->Find(key(4), &found));
  // An entry larger than the budget stays and evicts everything older.
  cache->Insert(key(5), a.get(), MakeFilteredImageAt(SolidImage(20, 20, 0), 0, 0));
  EXPECT_EQ(cache->count(), 1);
  EXPECT_TRUE(cache->Find(key(5), &found));
  EXPECT_EQ(cache->bytes_held(), 1600u);
}

TEST(FilterResultCacheTest, ANodesDestructionRemovesItsEntries) {
  RefPtr<FilterResultCache> process = GetProcessFilterResultCache();
  EXPECT_EQ(process->budget(), kProcessFilterCacheBudget);
  const int32_t before = process->count();
  RefPtr<CountingNode> keeper = MakeRef<CountingNode>();
  FilterContext context = MakeContext(MakeRasterFilterBackend(SurfaceProperties{}, kNative32ColorType).get(), {0, 0, 4, 4});
  context.source = MakeFilteredImageAt(SolidImage(4, 4, 0xFF000000), 0, 0);
  {
    RefPtr<CountingNode> node = MakeRef<CountingNode>();
    FilterNodeImage(*node, context);
    FilterNodeImage(*node, context.WithDesiredOutput({0, 0, 2, 2}));
    FilterNodeImage(*keeper, context);
    EXPECT_EQ(process->count(), before + 3);
  }
  EXPECT_EQ(process->count(), before + 1);
  FilterNodeImage(*keeper, context);
  EXPECT_EQ(keeper->evaluations, 1);
}

TEST(ImageFilterFactoryTest, Shapes) {
  RefPtr<PaintImageFilter> source = MakeRef<CountingNode>();
  // A blur with clamp and a crop: Crop(decal, Blur(decal, Crop(clamp, input))).
  RefPtr<PaintImageFilter> blur = MakeBlurNode(2, 3, kTileClamp, source, Rect{0, 0, 10, 10});
  ASSERT_TRUE(blur);
  CropNodeParams crop;
  BlurNodeParams params;
  ASSERT_TRUE(GetCropNodeParams(*blur, &crop));
  EXPECT_EQ(crop.tile_mode, kTileDecal);
  ASSERT_TRUE(GetBlurNodeParams(*blur->input(0), &params));
  EXPECT_EQ(params.tile_mode, kTileDecal);
  EXPECT_EQ(params.sigma_y, 3);
  ASSERT_TRUE(GetCropNodeParams(*blur->input(0)->input(0), &crop));
  EXPECT_EQ(crop.tile_mode, kTileClamp);
  EXPECT_EQ(blur->input(0)->input(0)->input(0), source.get());
  // Without a crop, a non-decal blur keeps its mode.
  ASSERT_TRUE(GetBlurNodeParams(*MakeBlurNode(1, 1, kTileMirror, nullptr), &params));
  EXPECT_EQ(params.tile_mode, kTileMirror);

  // Nested colour effects fold into one node: the inner effect first.
  const float to_red[20] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const float halve[20] = {0.5f, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 1, 0};
  RefPtr<PaintImageFilter> folded =
      MakeColorEffectNode(MakeRgbaMatrixColorEffect(halve), MakeColorEffectNode(MakeRgbaMatrixColorEffect(to_red), source));
  RefPtr<PaintColorFilter> effect;
  ASSERT_TRUE(GetNodeColorEffect(*folded, &effect));
  EXPECT_EQ(folded->input(0), source.get());
  EXPECT_EQ(FilterColorThroughColorFilter(*effect, 0xFF00FF00) >> 16 & 0xFF, 0x80u);
  EXPECT_EQ(MakeColorEffectNode(nullptr, source), source);

  struct NullCase {
    const char* name;
    RefPtr<PaintImageFilter> node;
  } nulls[] = {
      {"negative sigma", MakeBlurNode(-1, 1, kTileDecal, nullptr)},
      {"NaN sigma", MakeBlurNode(NAN, 1, kTileDecal, nullptr)},
      {"infinite sigma", MakeBlurNode(1, INFINITY, kTileDecal, nullptr)},
      {"crop left > right", MakeCropNode({5, 0, 4, 4}, kTileDecal, nullptr)},
      {"crop of infinite width", MakeCropNode({-INFINITY, 0, 4, 4}, kTileDecal, nullptr)},
      {"crop mode 4", MakeCropNode({0, 0, 4, 4}, 4, nullptr)},
      {"matrix with NaN", MakeTransformNode(TransformMatrix::FromEntries(1, 0, NAN, 0, 1, 0, 0, 0, 1), {}, nullptr)},
      {"rotation over a crop", MakeLocalMatrixFilterNode(MakeRotationMatrixDegrees(30),
                                                         MakeCropNode({0, 0, 4, 4}, kTileDecal, nullptr))},
      {"local matrix without input", MakeLocalMatrixFilterNode(MakeTranslateMatrix(1, 1), nullptr)},
      {"singular local matrix", MakeLocalMatrixFilterNode(TransformMatrix::FromEntries(0, 0, 0, 0, 0, 0, 0, 0, 1),
                                                          MakeOffsetNode(1, 1, nullptr))},
  };
  for (const NullCase& c : nulls) EXPECT_FALSE(c.node) << c.name;
  EXPECT_TRUE(MakeCropNode({3, 0, 3, 4}, kTileDecal, nullptr));  // zero width
  EXPECT_EQ(MakeComposeNode(nullptr, source), source);
  EXPECT_EQ(MakeComposeNode(source, nullptr), source);
  RefPtr<PaintImageFilter> crop_node = MakeCropNode({0, 0, 4, 4}, kTileDecal, nullptr);
  EXPECT_EQ(MakeLocalMatrixFilterNode(MakeIdentityMatrix(), crop_node), crop_node);
  EXPECT_TRUE(MakeLocalMatrixFilterNode(MakeScaleMatrixAboutPoint(2, 2, 0, 0), crop_node));
  EXPECT_TRUE(MakeLocalMatrixFilterNode(MakeRotationMatrixDegrees(30), MakeOffsetNode(1, 1, nullptr)));
  EXPECT_EQ(GetGraphTransformCapability(MakeComposeNode(MakeOffsetNode(1, 1, nullptr), crop_node).get()), 1);
}

TEST(ImageFilterBoundsTest, Table) {
  const LayerMapping identity;
  const IntRect desired = {10, 10, 20, 20};
  struct Case {
    const char* name;
    RefPtr<PaintImageFilter> node;
    IntRect input;
    std::optional<IntRect> output;  // of content {0, 0, 10, 10}
  } cases[] = {
      {"blur 1 reads 3 more", MakeBlurNode(1, 1, kTileDecal, nullptr), {7, 7, 23, 23}, IntRect{-3, -3, 13, 13}},
      {"offset by whole pixels", MakeOffsetNode(2, 0, nullptr), {8, 10, 18, 20}, IntRect{2, 0, 12, 10}},
      {"scaled linear transform reads one more",
       MakeTransformNode(MakeScaleMatrixAboutPoint(2, 2, 0, 0), SamplingChoice::Linear(), nullptr),
       {4, 4, 11, 11},
       IntRect{0, 0, 20, 20}},
      {"decal crop missing the output", MakeCropNode({0, 0, 5, 5}, kTileDecal, nullptr), {}, IntRect{0, 0, 5, 5}},
      {"repeat crop", MakeCropNode({0, 0, 5, 5}, kTileRepeat, nullptr), {0, 0, 5, 5}, std::nullopt},
      {"flood", MakeColorEffectNode(MakeBlendColorEffectFrom32(0xFF0000FF, 1), nullptr), desired, std::nullopt},
      {"blur over offset", MakeComposeNode(MakeBlurNode(1, 1, kTileDecal, nullptr), MakeOffsetNode(2, 0, nullptr)),
       {5, 7, 21, 23}, IntRect{-1, -3, 15, 13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->InputBounds(identity, desired, std::nullopt), c.input) << c.name;
    EXPECT_EQ(c.node->OutputBounds(identity, IntRect{0, 0, 10, 10}), c.output) << c.name;
  }
  EXPECT_EQ(ComputeFilterNodeBounds(*cases[4].node, {0, 0, 10, 10}, MakeIdentityMatrix(), kFilterForward, std::nullopt),
            kUnboundedFilterRect);
}

TEST(ImageFilterEvaluationTest, BlurMatchesItsSigmaAndKeepsItsEdges) {
  const FilterContext base = MakeContext(MakeRasterFilterBackend(SurfaceProperties{}, kNative32ColorType).get(), {0, 0, 40, 40});
  FilterContext context = base;
  context.source = MakeFilteredImageAt(SolidImage(10, 10, 0xFFFFFFFF), 15, 15);
  // Sigma mapping to a window of 1 behaves as no blur, whatever the mode.
  RefPtr<PaintImageFilter> tiny = MakeBlurNode(0.3f, 0.3f, kTileClamp, nullptr);
  const FilteredImage same = FilterNodeImage(*tiny, context);
  EXPECT_EQ(same.image, context.source.image);
  // A blur of 2 over a 10 x 10 square: erf's values at the centre and at the first pixel inside an
  // edge, nothing 6 pixels out.
  RefPtr<PaintImageFilter> blur = MakeBlurNode(2, 2, kTileDecal, nullptr);
  const FilteredImage blurred = FilterNodeImage(*blur, context);
  EXPECT_EQ(blurred.layer_bounds, (IntRect{9, 9, 31, 31}));
  const ImageAndOrigin pixels = GetFilteredImageAndOrigin(blurred, context);
  ASSERT_TRUE(pixels.image);
  auto alpha = [&](int32_t x, int32_t y) { return int(PixelOf(*pixels.image, x - pixels.x, y - pixels.y) >> 24); };
  EXPECT_NEAR(alpha(20, 20), 247, 5);
  EXPECT_NEAR(alpha(15, 20), 150, 5);
  EXPECT_LE(alpha(9, 20), 1);
  // Output bounds that miss the desired output give nothing.
  EXPECT_FALSE(FilterNodeImage(*blur, context.WithDesiredOutput({35, 35, 40, 40})).image);
  // Scaled by the layer: sigma follows the parameter-to-layer scale.
  BlurNodeParams params{2, 2, kTileDecal};
  LayerMapping mapping;
  SetScaleMatrix(&mapping.param_to_layer, 3, 0.5f);
  EXPECT_EQ(MapBlurSigma(params, mapping, false).x, 6);
  EXPECT_EQ(MapBlurSigma(params, mapping, false).y, 1);
  mapping.param_to_layer = MakeRotationMatrixDegrees(90);
  EXPECT_NEAR(MapBlurSigma(params, mapping, true).x, 2, 1e-5);
  SetScaleMatrix(&mapping.param_to_layer, 0.1f, 1e30f);
  EXPECT_EQ(MapBlurSigma(params, mapping, false).x, 0);  // window below 2
  EXPECT_EQ(MapBlurSigma(params, mapping, false).y, float(500));
}

// Each blur makes its input cover three sigmas more on every side: under three blurs of sigma 500
// a clamped 8 x 8 source would be tiled over a 9024-pixel square (81 million pixels) and blurred,
// the next over 6024 and 3024. The backend's budget refuses the first, and the graph gives nothing,
// as a failed allocation does.
TEST(ImageFilterEvaluationTest, NestedLargeBlursStayWithinTheBackendsPixelBudget) {
  RefPtr<CountingBackend> backend = MakeRef<CountingBackend>();
  FilterContext context = MakeContext(backend.get(), {-4, -4, 20, 20});
  context.source = MakeFilteredImageAt(SolidImage(8, 8, 0xFF336699), 2, 2);
  RefPtr<PaintImageFilter> graph;
  for (int32_t i = 0; i < 3; ++i) graph = MakeBlurNode(500, 500, kTileClamp, graph);
  EXPECT_FALSE(FilterNodeImage(*graph, context).image);
  EXPECT_EQ(backend->devices, 1);
  // Within the budget a small blur still draws.
  RefPtr<PaintImageFilter> small = MakeBlurNode(2, 2, kTileClamp, MakeBlurNode(2, 2, kTileClamp, nullptr));
  EXPECT_TRUE(FilterNodeImage(*small, context).image);
  // What passes the budget is refused and takes nothing.
  RefPtr<FilterBackend> fresh = MakeRef<FilterBackend>(nullptr, SurfaceProperties{}, kNative32ColorType);
  EXPECT_TRUE(fresh->TakePixels(FilterBackend::kPixelBudget - 10));
  EXPECT_FALSE(fresh->TakePixels(11));
  EXPECT_TRUE(fresh->TakePixels(10));
  EXPECT_FALSE(fresh->TakePixels(1));
  EXPECT_FALSE(fresh->MakeDevice({1, 1}, SurfaceProperties{}));
}

TEST(ImageFilterEvaluationTest, OffsetCropAndComposeTogether) {
  FilterContext context = MakeContext(MakeRasterFilterBackend(SurfaceProperties{}, kNative32ColorType).get(), {0, 0, 20, 20});
  context.source = MakeFilteredImageAt(SolidImage(4, 4, 0xFF00FF00), 2, 2);
  RefPtr<PaintImageFilter> graph =
      MakeComposeNode(MakeCropNode({0, 0, 12, 12}, kTileDecal, nullptr), MakeOffsetNode(8, 8, nullptr));
  const FilteredImage result = FilterNodeImage(*graph, context);
  EXPECT_EQ(result.layer_bounds, (IntRect{10, 10, 12, 12}));
  const ImageAndOrigin pixels = GetFilteredImageAndOrigin(result, context);
  ASSERT_TRUE(pixels.image);
  EXPECT_EQ(pixels.x, 10);
  EXPECT_EQ(PixelOf(*pixels.image, 1, 1), 0xFF00FF00u);
}

TEST(ImageFilterSerializationTest, RoundTripsAndRefusals) {
  RegisterGraphicsFlattenables();
  RefPtr<PaintImageFilter> graph = MakeComposeNode(
      MakeBlurNode(2, 3, kTileClamp, MakeOffsetNode(1, 2, nullptr), Rect{0, 0, 30, 30}),
      MakeLocalMatrixFilterNode(MakeScaleMatrixAboutPoint(2, 2, 0, 0),
                                MakeColorEffectNode(MakeBlendColorEffectFrom32(0x80FF0000, 3), nullptr)));
  ASSERT_TRUE(graph);
  EffectWriter writer;
  writer.WriteFlattenable(graph.get());
  RefPtr<Flattenable> back = DeserializeFlattenable(kFlattenableImageFilter, writer.bytes().data(), writer.bytes().size());
  ASSERT_TRUE(back);
  EffectWriter again;
  again.WriteFlattenable(back.get());
  EXPECT_EQ(again.bytes(), writer.bytes());

  // Values a peer may send that no factory makes.
  auto node = [](const char* name, auto&& body) {
    EffectWriter inner;
    inner.WriteString("");  // no input: the source
    body(inner);
    EffectWriter outer;
    outer.WriteString(name);
    outer.WriteU32(uint32_t(inner.bytes().size()));
    for (size_t i = 0; i + 4 <= inner.bytes().size(); i += 4) {
      uint32_t word;
      std::memcpy(&word, inner.bytes().data() + i, 4);
      outer.WriteU32(word);
    }
    return outer.bytes();
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"NaN sigma", node("BlurNode", [&](EffectWriter& w) { w.WriteF32(nan); w.WriteF32(1); w.WriteI32(3); })},
      {"negative sigma", node("BlurNode", [](EffectWriter& w) { w.WriteF32(1); w.WriteF32(-2); w.WriteI32(3); })},
      {"tile mode 9", node("BlurNode", [](EffectWriter& w) { w.WriteF32(1); w.WriteF32(1); w.WriteI32(9); })},
      {"infinite crop", node("CropNode", [](EffectWriter& w) {
         w.WriteF32(0); w.WriteF32(0); w.WriteF32(INFINITY); w.WriteF32(4); w.WriteI32(3); })},
      {"inverted crop", node("CropNode", [](EffectWriter& w) {
         w.WriteF32(5); w.WriteF32(0); w.WriteF32(4); w.WriteF32(4); w.WriteI32(3); })},
      {"matrix with infinity", node("TransformNode", [](EffectWriter& w) {
         for (float v : {1.0f, 0.0f, INFINITY, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}) w.WriteF32(v);
         w.WriteI32(0); w.WriteBool(false); w.WriteF32(0); w.WriteF32(0); w.WriteI32(0); w.WriteI32(0); })},
      {"colour node without effect", node("ColorEffectNode", [](EffectWriter& w) { w.WriteString(""); })},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(DeserializeFlattenable(kFlattenableImageFilter, c.bytes.data(), c.bytes.size())) << c.name;

  // Inputs nested past the reader's limit.
  RefPtr<PaintImageFilter> deep;
  for (int i = 0; i <= EffectReader::kMaxNesting; ++i) deep = MakeOffsetNode(1, 0, deep);
  EffectWriter deep_writer;
  deep_writer.WriteFlattenable(deep.get());
  EXPECT_FALSE(DeserializeFlattenable(kFlattenableImageFilter, deep_writer.bytes().data(), deep_writer.bytes().size()));
}

TEST(IntersectLineTest, Table) {
  struct Case {
    Point a, b;
    Rect clip;
    bool kept;
    Point ca, cb;
  } cases[] = {
      {{2, 0}, {2, 10}, {2, 0, 7, 5}, true, {2, 0}, {2, 5}},           // vertical on the left edge
      {{-5, 1}, {-1, 3}, {0, 0, 10, 10}, false, {}, {}},               // left of the clip
      {{0, 10}, {8, 10}, {0, 0, 10, 10}, true, {0, 10}, {8, 10}},      // horizontal on the bottom edge
      {{-10, -10}, {20, 20}, {0, 0, 10, 10}, true, {0, 0}, {10, 10}},  // diagonal through
      {{20, 20}, {-10, -10}, {0, 0, 10, 10}, true, {10, 10}, {0, 0}},  // the same reversed
      {{1, 1}, {4, 5}, {0, 0, 10, 10}, true, {1, 1}, {4, 5}},          // inside
      {{-5, 5}, {5, -5}, {0, 0, 10, 10}, false, {}, {}},               // touches the corner only
      {{12, 0}, {12, 10}, {0, 0, 10, 10}, false, {}, {}},              // vertical right of it
  };
  for (const Case& c : cases) {
    Point line[2] = {c.a, c.b};
    Point out[2];
    ASSERT_EQ(IntersectLine(line, c.clip, out), c.kept) << c.a.x << "," << c.a.y;
    if (!c.kept) continue;
    EXPECT_NEAR(out[0].x, c.ca.x, 1e-5);
    EXPECT_NEAR(out[0].y, c.ca.y, 1e-5);
    EXPECT_NEAR(out[1].x, c.cb.x, 1e-5);
    EXPECT_NEAR(out[1].y, c.cb.y, 1e-5);
    // In place.
    EXPECT_TRUE(IntersectLine(line, c.clip, line));
    EXPECT_EQ(line[0], out[0]);
  }
}

// A layer restored through a filter, and a filter whose layer has nothing to show.
TEST(ImageFilterCanvasTest, LayersRestoreThroughTheirFilter) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 40, 40, false));
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  Paint layer;
  SetPaintImageFilter(&layer, MakeOffsetNode(10, 5, nullptr));
  SaveCanvasLayer(canvas.get(), nullptr, &layer);
  Paint black;
  DrawCanvasRect(canvas.get(), {0, 0, 10, 10}, black);
  RestoreCanvas(canvas.get());
  auto pixel = [&](int32_t x, int32_t y) { return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0]; };
  EXPECT_EQ(pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(15, 10), 0xFF000000u);
  EXPECT_EQ(pixel(21, 10), 0xFFFFFFFFu);

  // A flood over a layer clipped to nothing still fills the clip's... nothing; over a layer whose
  // content bounds are empty it fills what the device shows.
  Paint flood;
  SetPaintImageFilter(&flood, MakeCropNode({0, 0, 4, 4}, kTileDecal,
                                           MakeColorEffectNode(MakeBlendColorEffectFrom32(0xFF0000FF, 1), nullptr)));
  const Rect empty = {30, 30, 30, 30};
  SaveCanvasLayer(canvas.get(), &empty, &flood);
  DrawCanvasRect(canvas.get(), {0, 0, 40, 40}, black);  // the skipped level draws nothing
  RestoreCanvas(canvas.get());
  EXPECT_EQ(pixel(2, 2), 0xFF0000FFu);
  EXPECT_EQ(pixel(30, 30), 0xFFFFFFFFu);
}


// Backdrops through a filter, and scaled down: left half black, right half white under the layer.
TEST(ImageFilterCanvasTest, FilteredAndScaledBackdrops) {
  auto run = [](RefPtr<PaintImageFilter> backdrop, float scale, Bitmap* bitmap) {
    ASSERT_TRUE(TryAllocNative32BitmapPixels(bitmap, 40, 40, false));
    EraseBitmap(bitmap, 0xFFFFFFFF);
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(*bitmap);
    Paint black;
    DrawCanvasRect(canvas.get(), {0, 0, 20, 40}, black);
    // Over a white canvas again, so that only the backdrop shows.
    SaveLayerRequest request;
    request.backdrop = std::move(backdrop);
    request.flags = kSaveLayerInitWithPrevious;
    request.backdrop_scale = scale;
    SaveCanvasLayerWithRequest(canvas.get(), request);
    RestoreCanvas(canvas.get());
  };
  auto gray = [](const Bitmap& b, int32_t x) { return int(static_cast<const uint32_t*>(b.view().AddressOf(x, 20))[0] & 0xFF); };
  Bitmap blurred;
  run(MakeBlurNode(3, 3, kTileDecal, nullptr), 1, &blurred);
  EXPECT_LE(gray(blurred, 5), 2);
  // Half a pixel either side of the edge: 255 x the normal distribution at -+0.5 / 3.
  EXPECT_NEAR(gray(blurred, 19), 111, 4);
  EXPECT_NEAR(gray(blurred, 20), 144, 4);
  EXPECT_GE(gray(blurred, 34), 253);
  // Scaled by a half and back: the halves keep their colour away from the edge.
  Bitmap scaled;
  run(nullptr, 0.5f, &scaled);
  EXPECT_EQ(gray(scaled, 8), 0);
  EXPECT_EQ(gray(scaled, 30), 255);
  // A blur of 3 on a backdrop at half scale is a blur of 1.5 in its pixels and of 3 on the canvas.
  Bitmap both;
  run(MakeBlurNode(3, 3, kTileDecal, nullptr), 0.5f, &both);
  EXPECT_NEAR(gray(both, 19), gray(blurred, 19), 16);
  EXPECT_NEAR(gray(both, 20), gray(blurred, 20), 16);
}

// A layer under a rotation, restored with and without a filter: its pixels are resampled into place.
TEST(ImageFilterCanvasTest, RotatedLayersRestore) {
  for (bool filtered : {false, true}) {
    Bitmap bitmap;
    ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 40, 40, false));
    EraseBitmap(&bitmap, 0xFFFFFFFF);
    std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
    // A quarter turn about (20, 20): the rect (22..30, 10..18) lands on (22..30, 22..30).
    ConcatCanvasMatrix(canvas.get(), MakeSinCosMatrixAboutPoint(1, 0, 20, 20));
    Paint layer;
    SetPaintAlpha(&layer, 1);
    // A crop takes scale and translation only, so the rotation is left to the restore.
    if (filtered) SetPaintImageFilter(&layer, MakeCropNode({0, 0, 40, 40}, kTileDecal, nullptr));
    SaveCanvasLayer(canvas.get(), nullptr, filtered ? &layer : nullptr);
    Paint black;
    DrawCanvasRect(canvas.get(), {22, 10, 30, 18}, black);
    RestoreCanvas(canvas.get());
    auto pixel = [&](int32_t x, int32_t y) { return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0]; };
    EXPECT_EQ(pixel(26, 26) & 0xFFFFFF, 0u) << filtered;
    EXPECT_EQ(pixel(26, 12), 0xFFFFFFFFu) << filtered;
  }
}

// A backend with its own blur engine (here the raster passes again): blur nodes go through the
// builder, which hands the engine the resolved input over the output grown by three sigmas.
class EngineBackend final : public FilterBackend {
 public:
  class Engine final : public FilterBlurEngine {
   public:
    bool Supports(Point, int32_t tile_mode, int32_t) const override { return tile_mode == kTileDecal; }
    RefPtr<LayerImage> Blur(Point sigma, const LayerImage& image, const IntRect&, int32_t, const IntRect& output,
                            Point origin) const override {
      ++calls;
      last_sigma = sigma;
      return BlurRasterImage(image, origin, sigma, output, SurfaceProperties{});
    }
    mutable int32_t calls = 0;
    mutable Point last_sigma;
  };
  EngineBackend() : FilterBackend(nullptr, SurfaceProperties{}, kNative32ColorType) {}
  const FilterBlurEngine* GetBlurEngine() const override { return &engine; }
  Engine engine;
};

TEST(ImageFilterEvaluationTest, BlurThroughABackendsEngine) {
  RefPtr<EngineBackend> backend = MakeRef<EngineBackend>();
  FilterContext context = MakeContext(backend.get(), {0, 0, 40, 40});
  context.source = MakeFilteredImageAt(SolidImage(10, 10, 0xFFFFFFFF), 15, 15);
  FilterContext raster = MakeContext(MakeRasterFilterBackend(SurfaceProperties{}, kNative32ColorType).get(),
                                     context.desired_output);
  raster.source = context.source;
  RefPtr<PaintImageFilter> blur = MakeBlurNode(2, 0.5f, kTileDecal, nullptr);
  const ImageAndOrigin ours = GetFilteredImageAndOrigin(FilterNodeImage(*blur, context), context);
  ASSERT_TRUE(ours.image);
  EXPECT_EQ(backend->engine.calls, 1);
  // An engine blurs small sigmas the raster passes leave alone (a window of 1).
  EXPECT_EQ(backend->engine.last_sigma.y, 0.5f);
  const ImageAndOrigin theirs = GetFilteredImageAndOrigin(FilterNodeImage(*blur, raster), raster);
  ASSERT_TRUE(theirs.image);
  EXPECT_GT(PixelOf(*ours.image, 20 - ours.x, 14 - ours.y) >> 24, 0u);
  EXPECT_EQ(theirs.y, 15);  // no vertical blur: nothing above the square
  EXPECT_LT(ours.y, 15);
  EXPECT_EQ(PixelOf(*ours.image, 14 - ours.x, 20 - ours.y) >> 24, PixelOf(*theirs.image, 14 - theirs.x, 20 - theirs.y) >> 24);
  // At or below the engine's minimum a sigma is none.
  RefPtr<PaintImageFilter> faint = MakeBlurNode(0.01f, 0.01f, kTileDecal, nullptr);
  EXPECT_EQ(FilterNodeImage(*faint, context).image, context.source.image);
  EXPECT_EQ(backend->engine.calls, 1);
}

// The seeds of the flattenable harness: one graph of every node kind (the type byte, then the
// nested effect), written into BRONTILE_FLATTENABLE_SEED_DIR.
TEST(ImageFilterSerializationTest, WriteFuzzerSeeds) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_FLATTENABLE_SEED_DIR");
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_FLATTENABLE_SEED_DIR is not set";
  const std::pair<const char*, RefPtr<PaintImageFilter>> seeds[] = {
      {"blur.filter", MakeBlurNode(1.5f, 4, kTileClamp, nullptr)},
      {"blur_cropped.filter", MakeBlurNode(2, 2, kTileMirror, MakeOffsetNode(3, 1, nullptr), Rect{1, 1, 12, 12})},
      {"color_effect.filter",
       MakeColorEffectNode(MakeBlendColorEffectFrom32(0xFF2040FF, int32_t(BlendMode::kSource)), nullptr)},
      {"compose.filter", MakeComposeNode(MakeCropNode({0, 0, 6, 6}, kTileRepeat, nullptr),
                                         MakeTransformNode(MakeScaleMatrixAboutPoint(1.5f, 0.5f, 2, 2),
                                                           SamplingChoice::Linear(), nullptr))},
      {"local_matrix.filter", MakeLocalMatrixFilterNode(MakeScaleMatrixAboutPoint(2, 2, 0, 0),
                                                        MakeBlurNode(1, 1, kTileDecal, nullptr))},
  };
  for (const auto& [name, node] : seeds) {
    ASSERT_TRUE(node) << name;
    EffectWriter writer;
    writer.WriteFlattenable(node.get());
    std::ofstream file(*dir + "/" + name, std::ios::binary);
    file.put(char(kFlattenableImageFilter));
    file.write(reinterpret_cast<const char*>(writer.bytes().data()), std::streamsize(writer.bytes().size()));
  }
}

// Every file of BRONTILE_FLATTENABLE_CORPUS read as the flattenable harness reads it; the image
// filters among them round-trip.
TEST(ImageFilterSerializationTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_FLATTENABLE_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_FLATTENABLE_CORPUS is not set";
  size_t filters = 0;
  const size_t files = fuzz::ForEachCorpusFile(*corpus, [&](const uint8_t* data, size_t size) {
    RefPtr<Flattenable> effect = fuzz::ExerciseFlattenableInput(data, size);
    if (!effect || (data[0] & 7) != kFlattenableImageFilter) return;
    ++filters;
    EffectWriter writer;
    writer.WriteFlattenable(effect.get());
    EXPECT_TRUE(DeserializeFlattenable(kFlattenableImageFilter, writer.bytes().data(), writer.bytes().size()));
  });
  EXPECT_GT(files, 0u);
  EXPECT_GT(filters + files, 0u);
}

}  // namespace
}  // namespace graphics
