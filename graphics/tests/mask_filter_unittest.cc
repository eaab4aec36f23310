/*
 * Checks mask filtering by drawing through the filter code and reading single coverage bytes back.
 * The drawing tests wrap a MaskCanvas in a MaskWriterBlitter, so whatever the filter blits lands
 * in a plain byte buffer. Gaussian results are compared with a blur of the whole path mask, while
 * a stub filter with a canned answer steers the choice between nine-patch and ordinary filtering.
 * Other tests cover the blur mask cache and the byte form in which a filter is written and read
 * back.
 */
#include "graphics/raster/mask_filter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/core/path_builder.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/text/flattenable_registry.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// An 8-bit device-space canvas the filter draws into (the nine-patch pieces do not overlap).
struct MaskCanvas {
  // mask.image points into the pixels vector, so the vector must neither be resized nor outlived
  // by the mask, and a copied MaskCanvas would still draw into the buffer of the one it came from.
  // Rows have no padding: row_bytes equals the width.
  explicit MaskCanvas(const IntRect& bounds) : pixels(static_cast<size_t>(bounds.width()) * bounds.height(), 0) {
    mask.bounds = bounds;
    mask.row_bytes = static_cast<uint32_t>(bounds.width());
    mask.image = pixels.data();
  }
  int32_t At(int32_t x, int32_t y) const {
    if (x < mask.bounds.left || y < mask.bounds.top || x >= mask.bounds.right || y >= mask.bounds.bottom) return 0;
    return pixels[static_cast<size_t>(y - mask.bounds.top) * mask.row_bytes + (x - mask.bounds.left)];
  }
  std::vector<uint8_t> pixels;
  CoverageMask mask;
};

// Reads zero outside the mask, as MaskCanvas::At does, so a blurred mask whose bounds differ from
// the canvas can be compared at every canvas pixel.
int32_t MaskAt(const CoverageMask& m, int32_t x, int32_t y) {
  if (x < m.bounds.left || y < m.bounds.top || x >= m.bounds.right || y >= m.bounds.bottom) return 0;
  return *m.AddressOf8(x, y);
}

TEST(MaskFilterTest, NinePatchRectMatchesFullBlur) {
  const IntRect canvas_bounds = {0, 0, 120, 110};
  RasterClip clip;
  RasterClipFromRect(&clip, canvas_bounds);
  struct Case {
    Rect rect;
    float sigma;
    int32_t style;
  } cases[] = {{{10.3f, 12.6f, 70.2f, 60.9f}, 3, kBlurNormal},
               {{20, 20, 90, 95}, 1.2f, kBlurNormal},
               {{15.5f, 10.25f, 100.75f, 90.5f}, 4, kBlurSolid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    RefPtr<GaussianMaskFilter> filter = MakeGaussianMaskFilter(c.style, c.sigma, true);
    ASSERT_TRUE(filter);
    const VectorPath path = MakeRectPath(c.rect, 0, 0);
    NinePatchMask patch;
    // Asserted first because a filter that declined the nine-patch would send the drawing down the
    // ordinary blur, and the comparison would then say nothing about patches. This patch is only a
    // probe and is released at once.
    ASSERT_EQ(filter->FilterRectsToNinePatch(&c.rect, 1, TransformMatrix(), canvas_bounds, &patch), kNinePatchMade);
    ReleaseNinePatchMask(&patch);

    MaskCanvas ours(canvas_bounds);
    MaskWriterBlitter writer(&ours.mask);
    ASSERT_TRUE(FilterPathWithMaskFilter(*filter, path, TransformMatrix(), clip, &writer, kFillStyle));

    CoverageMask source, blurred;
    // The reference is rendered within bounds far beyond the canvas, so neither the path nor the
    // blur around it is cut off before the comparison.
    ASSERT_TRUE(DrawPathToMask(path, {-1000, -1000, 1000, 1000}, nullptr, nullptr, &source,
                               kMaskComputeBoundsAndRender, kFillStyle));
    ASSERT_TRUE(BlurMaskWithStyle(&blurred, source, c.sigma, c.style, nullptr));
    int32_t worst = 0;
    for (int32_t y = canvas_bounds.top; y < canvas_bounds.bottom; ++y)
      for (int32_t x = canvas_bounds.left; x < canvas_bounds.right; ++x)
        worst = std::max(worst, std::abs(ours.At(x, y) - MaskAt(blurred, x, y)));
    EXPECT_LE(worst, 1);
    FreeMaskImage(source.image);
    FreeMaskImage(blurred.image);
  }
}

// Points at the latest block made by RecordingAllocator without owning it. The cache test
// allocates once, so this is the memory behind its only record, which lets the test purge it from
// outside the cache.
DiscardableMemory* g_last_memory = nullptr;
DiscardableMemory* RecordingAllocator(size_t size) {
  g_last_memory = new HeapDiscardableMemory(size);
  return g_last_memory;
}

TEST(MaskFilterTest, CacheKeysAndDiscardedRecords) {
  GraphicsResourceCache cache(RecordingAllocator);
  const Rect rect = {10.25f, 20.5f, 40.25f, 50.5f};
  CoverageMask mask;
  mask.bounds = {0, 0, 8, 8};
  mask.row_bytes = 8;
  // The 64 bytes are the 8 rows of 8 bytes described by the mask above.
  SharedCacheBlock* block = NewCachedData(&cache, 64);
  ASSERT_TRUE(block);
  std::memset(block->data(), 7, 64);
  AddCachedBlurMask(2, kBlurNormal, &rect, 1, mask, block, &cache);
  // Gives up the test's own reference; the hits below show that the cache record keeps the data
  // alive without it.
  ReleaseSharedCacheBlock(block, false);

  // A record is found again after a move by whole pixels, but not after a change of the subpixel
  // position. Moving by (5, -7) takes the corner from (10.25, 20.5) to (15.25, 13.5), with the
  // same fractions. Moving x by 0.25 gives 10.5, and moving y by 0.5 gives 21, so both miss.
  struct Case {
    float dx, dy;
    bool hit;
  } cases[] = {{0, 0, true}, {5, -7, true}, {0.25f, 0, false}, {0, 0.5f, false}};
  for (const Case& c : cases) {
    const Rect moved = {rect.left + c.dx, rect.top + c.dy, rect.right + c.dx, rect.bottom + c.dy};
    CoverageMask found;
    SharedCacheBlock* hit = FindCachedBlurMask(2, kBlurNormal, &moved, 1, &found, &cache);
    EXPECT_EQ(hit != nullptr, c.hit) << c.dx << "," << c.dy;
    if (hit) {
      // A hit hands out the cached bytes themselves, not a copy, so they are read before the block
      // is released.
      EXPECT_EQ(found.image, hit->data());
      EXPECT_EQ(found.image[5], 7);
      ReleaseSharedCacheBlock(hit, false);
    }
  }
  // Another sigma or style misses.
  EXPECT_EQ(FindCachedBlurMask(2.5f, kBlurNormal, &rect, 1, nullptr, &cache), nullptr);
  EXPECT_EQ(FindCachedBlurMask(2, kBlurSolid, &rect, 1, nullptr, &cache), nullptr);

  // Purged memory: the lookup misses and removes the record.
  ASSERT_EQ(cache.count(), 1);
  // Every hit above was released, so the test holds no reference to the block when its memory is
  // purged.
  ASSERT_TRUE(static_cast<HeapDiscardableMemory*>(g_last_memory)->Purge());
  EXPECT_EQ(FindCachedBlurMask(2, kBlurNormal, &rect, 1, nullptr, &cache), nullptr);
  EXPECT_EQ(cache.count(), 0);
}

// Answers the nine-patch question with a fixed result and blurs nothing.
class FixedAnswerFilter final : public PaintMaskFilter {
 public:
  explicit FixedAnswerFilter(int32_t answer) : answer_(answer) {}
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "FixedAnswerFilter"; }
  void Flatten(EffectWriter&) const override {}
  bool FilterMask(CoverageMask* destination, const CoverageMask& source, const TransformMatrix&,
                  int32_t margin[2]) const override {
    ++filter_calls;
    *destination = source;  // the same image: the caller frees it once
    margin[0] = margin[1] = 0;
    return true;
  }
  // Leaves the patch untouched, so the stub suits only answers after which the caller reads no
  // patch: nothing to draw, or unsupported.
  int32_t FilterRectsToNinePatch(const Rect*, int32_t, const TransformMatrix&, const IntRect&,
                                 NinePatchMask*) const override {
    return answer_;
  }
  mutable int32_t filter_calls = 0;

 private:
  int32_t answer_;
};

// "Nothing" ends the drawing with false and without a FilterMask call. "Unsupported" falls back to
// FilterMask, whose unchanged mask leaves full coverage inside the 5 to 15 square and none at (20,
// 20).
TEST(MaskFilterTest, NinePatchAnswers) {
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 40, 40});
  const VectorPath path = MakeRectPath({5, 5, 15, 15}, 0, 0);
  {
    FixedAnswerFilter nothing(kNinePatchNothing);
    MaskCanvas canvas({0, 0, 40, 40});
    MaskWriterBlitter writer(&canvas.mask);
    EXPECT_FALSE(FilterPathWithMaskFilter(nothing, path, TransformMatrix(), clip, &writer, kFillStyle));
    EXPECT_EQ(nothing.filter_calls, 0);
    EXPECT_EQ(canvas.At(10, 10), 0);
  }
  {
    FixedAnswerFilter unsupported(kNinePatchUnsupported);
    MaskCanvas canvas({0, 0, 40, 40});
    MaskWriterBlitter writer(&canvas.mask);
    EXPECT_TRUE(FilterPathWithMaskFilter(unsupported, path, TransformMatrix(), clip, &writer, kFillStyle));
    EXPECT_GE(unsupported.filter_calls, 1);
    EXPECT_EQ(canvas.At(10, 10), 255);
    EXPECT_EQ(canvas.At(20, 20), 0);
  }
}

TEST(MaskFilterTest, NinePatchWithoutLeftCornersOrCentre) {
  // A 3 x 3 mask whose centre column is its first: no left corners; the centre is not filled.
  uint8_t pixels[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  CoverageMask mask;
  mask.image = pixels;
  mask.bounds = {0, 0, 3, 3};
  mask.row_bytes = 3;
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 20, 20});
  MaskCanvas canvas({0, 0, 20, 20});
  MaskWriterBlitter writer(&canvas.mask);
  // With centre column 0 and centre row 1, mask columns 1 and 2 form the right side at x 8 and 9,
  // and column 0 stretches over x 2 to 7. Rows 0 and 2 land at y 2 and 9, with row 1 stretched
  // between them. The centre value 40 must not appear, since filling is off.
  DrawNinePatchMask(mask, {2, 2, 10, 10}, 0, 1, false, clip, &writer);
  EXPECT_EQ(canvas.At(5, 5), 0);    // the centre
  EXPECT_EQ(canvas.At(2, 2), 10);   // the top edge repeats the centre column
  EXPECT_EQ(canvas.At(7, 2), 10);
  EXPECT_EQ(canvas.At(9, 2), 30);   // top-right corner
  EXPECT_EQ(canvas.At(9, 5), 60);   // right edge from the centre row
  EXPECT_EQ(canvas.At(9, 9), 90);   // bottom-right corner
  EXPECT_EQ(canvas.At(4, 9), 70);   // bottom edge
}

TEST(MaskFilterTest, ReaderRefusesBadSigmasAndStyles) {
  struct Case {
    float sigma;
    uint32_t style, flags;
    bool made;
  } cases[] = {{2, 1, 0, true}, {2, 3, 1, true}, {0, 0, 0, false}, {-1, 0, 0, false}, {NAN, 0, 0, false},
               {INFINITY, 0, 0, false}, {2, 4, 0, false}, {2, 0, 4, false}};
  for (const Case& c : cases) {
    EffectWriter writer;
    // The order sigma, style, flags is the serialized layout; Flatten must reproduce exactly these
    // bytes further down.
    writer.WriteF32(c.sigma);
    writer.WriteU32(c.style);
    writer.WriteU32(c.flags);
    EffectReader reader(writer.bytes().data(), writer.bytes().size());
    RefPtr<Flattenable> read(GaussianMaskFilter::Read(reader));
    EXPECT_EQ(read != nullptr, c.made) << c.sigma << " " << c.style << " " << c.flags;
    // A refused value must also mark the reader invalid, not just return null.
    EXPECT_EQ(reader.IsValid(), c.made);
    if (!read) continue;
    const auto* blur = static_cast<const GaussianMaskFilter*>(read.get());
    EXPECT_EQ(blur->style(), static_cast<int32_t>(c.style));
    // Flag bit 0 is inverted: when set, the blur ignores the transform.
    EXPECT_EQ(blur->respect_transform(), (c.flags & 1) == 0);
    EffectWriter again;
    blur->Flatten(again);
    EXPECT_EQ(again.bytes(), writer.bytes());
  }
  // Registered: a filter written as a nested effect comes back through the flattenable registry.
  RegisterGraphicsFlattenables();
  EffectWriter nested;
  // The temporary filter lives until the end of this statement, so the raw pointer stays valid
  // while it is written.
  nested.WriteFlattenable(MakeGaussianMaskFilter(kBlurOuter, 1.5f, false).get());
  RefPtr<Flattenable> back = DeserializeFlattenable(kFlattenableMaskFilter, nested.bytes().data(), nested.bytes().size());
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->GetTypeName(), "GaussianMaskFilter");
  EXPECT_EQ(static_cast<const GaussianMaskFilter*>(back.get())->style(), kBlurOuter);
  // The factory applies the same limits as the reader: style 4 is one past the last, and NaN is no
  // sigma.
  EXPECT_FALSE(MakeGaussianMaskFilter(4, 1, true));
  EXPECT_FALSE(MakeGaussianMaskFilter(0, NAN, true));
}

}  // namespace
}  // namespace graphics
