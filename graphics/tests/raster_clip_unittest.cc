// Anti-aliased clip masks and raster clips: the run storage, trimming and combining, drawing
// through a clip, the switches between the two forms, and clips made of paths against cairo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "graphics/core/path_builder.h"
#include "graphics/raster/alpha_run_clip.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/raster/region_path.h"
#include "graphics/raster/scan_convert.h"
#include "graphics/tests/fill_fixtures.h"

namespace graphics {
namespace {

// Every (count, alpha) pair of every row of a clip.
std::vector<std::vector<std::pair<int, int>>> RowRuns(const AlphaRunClip& clip) {
  std::vector<std::vector<std::pair<int, int>>> rows;
  if (!clip.data) return rows;
  for (int32_t i = 0; i < clip.data->row_count; ++i) {
    std::vector<std::pair<int, int>> row;
    const uint8_t* runs = clip.data->runs() + clip.data->rows()[i].offset;
    for (int32_t width = clip.width(); width > 0; runs += 2) {
      row.push_back({runs[0], runs[1]});
      width -= runs[0];
    }
    rows.push_back(row);
  }
  return rows;
}

// The clip's coverage over an image of the given size.
std::vector<uint8_t> Coverage(const AlphaRunClip& clip, int32_t width, int32_t height) {
  std::vector<uint8_t> out(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) out[size_t(y) * width + x] = AlphaRunClipAlphaAt(clip, x, y);
  return out;
}

// A clip from per-pixel alphas (rows top to bottom) at (left, top).
AlphaRunClip FromAlphas(int32_t left, int32_t top, const std::vector<std::vector<uint8_t>>& rows) {
  AlphaRunBuilder builder;
  const int32_t width = static_cast<int32_t>(rows[0].size());
  InitAlphaRunBuilder(&builder, {left, top, left + width, top + static_cast<int32_t>(rows.size())});
  for (size_t y = 0; y < rows.size(); ++y)
    for (int32_t x = 0; x < width; ++x)
      AlphaRunBuilderAddRun(&builder, left + x, top + static_cast<int32_t>(y), rows[y][x], 1);
  AlphaRunClip clip;
  FinishAlphaRunBuilder(&builder, &clip);
  return clip;
}

TEST(AlphaRunClipTest, RectsAndTheirRuns) {
  AlphaRunClip clip;
  ASSERT_TRUE(SetAlphaRunClipRect(&clip, {0, 10, 600, 30}));
  EXPECT_EQ(RowRuns(clip), (std::vector<std::vector<std::pair<int, int>>>{{{255, 255}, {255, 255}, {90, 255}}}));
  EXPECT_EQ(clip.data->run_size, 6u);
  EXPECT_EQ(clip.data->rows()[0].last_y, 19);
  EXPECT_TRUE(IsAlphaRunClipRect(clip));
  EXPECT_TRUE(AlphaRunClipOpaqueOver(clip, 0, 10, 600, 30));
  EXPECT_FALSE(AlphaRunClipOpaqueOver(clip, 0, 9, 600, 30));
  // Empty and oversized rects.
  for (const IntRect& bad : {IntRect{5, 0, 5, 10}, IntRect{6, 0, 5, 10}, IntRect{0, 3, 10, 3},
                             IntRect{-0x7FFFFFFF, 0, 0x7FFFFFFF, 1}}) {
    EXPECT_FALSE(SetAlphaRunClipRect(&clip, bad));
    EXPECT_TRUE(clip.IsEmpty());
    EXPECT_EQ(clip.bounds, IntRect{});
    EXPECT_FALSE(IsAlphaRunClipRect(clip));
  }
  // Copies share the data; self-assignment keeps it.
  SetAlphaRunClipRect(&clip, {0, 0, 4, 4});
  AlphaRunClip copy;
  CopyAssignAlphaRunClip(&copy, clip);
  EXPECT_EQ(copy.data, clip.data);
  EXPECT_EQ(clip.data->ref_count.load(), 2);
  CopyAssignAlphaRunClip(&copy, copy);
  EXPECT_EQ(clip.data->ref_count.load(), 2);
}

TEST(AlphaRunClipTest, FromRegion) {
  Region region;
  // Two bands with a gap between them: rows 0-1 {0-2, 4-6}, rows 4-6 {1-5}.
  ASSERT_TRUE(RegionSetBands(&region, {{0, 2, 4, 6}, {}, {1, 5}}, 0, {2, 4, 7}));
  AlphaRunClip clip;
  ASSERT_TRUE(SetAlphaRunClipRegion(&clip, region));
  EXPECT_EQ(clip.bounds, (IntRect{0, 0, 6, 7}));
  ASSERT_EQ(clip.data->row_count, 3);
  EXPECT_EQ(clip.data->rows()[0].last_y, 1);
  EXPECT_EQ(clip.data->rows()[1].last_y, 3);
  EXPECT_EQ(clip.data->rows()[2].last_y, 6);
  EXPECT_EQ(RowRuns(clip), (std::vector<std::vector<std::pair<int, int>>>{
                               {{2, 255}, {2, 0}, {2, 255}}, {{6, 0}}, {{1, 0}, {4, 255}, {1, 0}}}));
  EXPECT_FALSE(IsAlphaRunClipRect(clip));
  EXPECT_TRUE(AlphaRunClipOpaqueOver(clip, 1, 4, 5, 7));
  EXPECT_FALSE(AlphaRunClipOpaqueOver(clip, 1, 3, 5, 7));  // reaches into the gap
  EXPECT_FALSE(AlphaRunClipOpaqueOver(clip, 0, 4, 5, 7));
  // A rectangle region is a rect clip; the empty region an empty clip.
  RegionSetRect(&region, {3, 3, 9, 9});
  ASSERT_TRUE(SetAlphaRunClipRegion(&clip, region));
  EXPECT_TRUE(IsAlphaRunClipRect(clip));
  RegionSetEmpty(&region);
  EXPECT_FALSE(SetAlphaRunClipRegion(&clip, region));
  EXPECT_TRUE(clip.IsEmpty());
}

TEST(AlphaRunClipTest, TrimKeepsTheMiddleRows) {
  // Three leading and two trailing transparent rows around two distinct rows.
  const std::vector<uint8_t> zero(5, 0), a{0, 10, 20, 255, 0}, b{255, 255, 1, 2, 3}, c{9, 0, 0, 0, 0};
  AlphaRunClip clip = FromAlphas(2, 4, {zero, c, zero, a, b, b, zero, c});
  // The builder merges equal rows; build the entries by hand to see the trim itself.
  AlphaRunData* data = static_cast<AlphaRunData*>(std::malloc(16 + 8 * 7 + 2 * 7 * 5));
  new (data) AlphaRunData;
  data->ref_count = 1;
  data->row_count = 7;
  std::vector<uint8_t> runs;
  auto row_of = [&](const std::vector<uint8_t>& alphas) {
    const uint32_t offset = static_cast<uint32_t>(runs.size());
    for (uint8_t v : alphas) runs.insert(runs.end(), {1, v});
    return offset;
  };
  const std::vector<std::vector<uint8_t>> content{zero, zero, zero, a, b, zero, zero};
  const int32_t last_y[] = {0, 2, 3, 5, 6, 7, 9};  // rows 0, 1-2, 3 empty; 4-5 a; 6 b; 7, 8-9 empty
  for (int i = 0; i < 7; ++i) data->rows()[i] = {last_y[i], row_of(content[i])};
  data->run_size = runs.size();
  std::memcpy(data->runs(), runs.data(), runs.size());
  AlphaRunClip trimmed;
  trimmed.bounds = {2, 4, 7, 14};
  trimmed.data = data;
  ASSERT_TRUE(TrimAlphaRunClip(&trimmed));
  EXPECT_EQ(trimmed.bounds, (IntRect{2, 8, 7, 11}));
  ASSERT_EQ(trimmed.data->row_count, 2);
  EXPECT_EQ(trimmed.data->rows()[0].last_y, 1);
  EXPECT_EQ(trimmed.data->rows()[1].last_y, 2);
  for (int32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(AlphaRunClipAlphaAt(trimmed, 2 + x, 8), a[x]);
    EXPECT_EQ(AlphaRunClipAlphaAt(trimmed, 2 + x, 9), a[x]);
    EXPECT_EQ(AlphaRunClipAlphaAt(trimmed, 2 + x, 10), b[x]);
  }
  // The builder's clip holds the same rows under its own trimming.
  EXPECT_EQ(clip.bounds, (IntRect{2, 5, 7, 12}));
  EXPECT_EQ(AlphaRunClipAlphaAt(clip, 2, 5), 9);
  EXPECT_EQ(AlphaRunClipAlphaAt(clip, 4, 7), 20);
  EXPECT_EQ(clip.data->row_count, 6);  // c, 0, a, b (two rows, one entry), 0, c
  // All rows transparent: empty.
  AlphaRunClip blank = FromAlphas(0, 0, {zero, zero});
  EXPECT_TRUE(blank.IsEmpty());
}

TEST(AlphaRunClipTest, CombiningWithRects) {
  AlphaRunClip clip = FromAlphas(0, 0, {{255, 255, 128, 0}, {255, 255, 255, 255}, {10, 255, 255, 255}});
  const AlphaRunData* original = clip.data;
  // A containing rect leaves the data shared.
  EXPECT_TRUE(CombineAlphaRunClipWithRect(&clip, {-5, -5, 50, 50}, kAlphaClipIntersect));
  EXPECT_EQ(clip.data, original);
  // A disjoint rect takes nothing away.
  EXPECT_TRUE(CombineAlphaRunClipWithRect(&clip, {10, 10, 20, 20}, kAlphaClipDifference));
  EXPECT_EQ(clip.data, original);
  // An opaque part becomes a rect.
  AlphaRunClip part = clip;
  EXPECT_TRUE(CombineAlphaRunClipWithRect(&part, {1, 1, 4, 3}, kAlphaClipIntersect));
  EXPECT_TRUE(IsAlphaRunClipRect(part));
  EXPECT_EQ(part.bounds, (IntRect{1, 1, 4, 3}));
  // A partly covered part keeps its alphas; a difference cuts a hole.
  part = clip;
  EXPECT_TRUE(CombineAlphaRunClipWithRect(&part, {0, 0, 3, 2}, kAlphaClipIntersect));
  EXPECT_EQ(Coverage(part, 4, 3), (std::vector<uint8_t>{255, 255, 128, 0, 255, 255, 255, 0, 0, 0, 0, 0}));
  part = clip;
  EXPECT_TRUE(CombineAlphaRunClipWithRect(&part, {1, 0, 3, 3}, kAlphaClipDifference));
  EXPECT_EQ(Coverage(part, 4, 3), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 255, 10, 0, 0, 255}));
  // Intersect with a disjoint rect, difference with a containing one: empty.
  part = clip;
  EXPECT_FALSE(CombineAlphaRunClipWithRect(&part, {10, 10, 20, 20}, kAlphaClipIntersect));
  EXPECT_TRUE(part.IsEmpty());
  part = clip;
  EXPECT_FALSE(CombineAlphaRunClipWithRect(&part, {0, 0, 4, 3}, kAlphaClipDifference));
  // Float rects: aliased rounds to the nearest pixel; anti-aliased edges carry partial coverage.
  part = clip;
  EXPECT_TRUE(CombineAlphaRunClipWithFloatRect(&part, {0.6f, 0.4f, 3.4f, 3.6f}, kAlphaClipIntersect, false));
  EXPECT_EQ(part.bounds, (IntRect{1, 0, 3, 3}));
  AlphaRunClip full;
  SetAlphaRunClipRect(&full, {0, 0, 4, 4});
  EXPECT_TRUE(CombineAlphaRunClipWithFloatRect(&full, {0.5f, 0, 4, 4}, kAlphaClipIntersect, true));
  EXPECT_NEAR(AlphaRunClipAlphaAt(full, 0, 1), 128, 8);
  EXPECT_EQ(AlphaRunClipAlphaAt(full, 1, 1), 255);
  SetAlphaRunClipRect(&full, {0, 0, 4, 4});
  EXPECT_TRUE(CombineAlphaRunClipWithFloatRect(&full, {0.5f, 0, 4, 4}, kAlphaClipDifference, true));
  EXPECT_NEAR(AlphaRunClipAlphaAt(full, 0, 1), 127, 8);
  EXPECT_EQ(AlphaRunClipAlphaAt(full, 1, 1), 0);
}

TEST(AlphaRunClipTest, MergingTwoClips) {
  EXPECT_EQ(MulDiv255Round(255, 255), 255u);
  EXPECT_EQ(MulDiv255Round(128, 255), 128u);
  EXPECT_EQ(MulDiv255Round(1, 1), 0u);
  for (uint32_t a = 0; a < 256; a += 5)
    for (uint32_t b = 0; b < 256; b += 3) EXPECT_EQ(MulDiv255Round(a, b), (a * b + 127) / 255) << a << " " << b;
  // Overlapping clips at different offsets; a pixel outside a clip counts as 0.
  const AlphaRunClip a = FromAlphas(0, 0, {{255, 200, 100}, {50, 255, 0}});
  const AlphaRunClip b = FromAlphas(1, 1, {{255, 128}, {255, 255}});
  AlphaRunClip both = a;
  EXPECT_TRUE(CombineAlphaRunClips(&both, b, kAlphaClipIntersect));
  // Columns and rows left transparent are cut off.
  EXPECT_EQ(both.bounds, (IntRect{1, 1, 2, 2}));
  EXPECT_EQ(AlphaRunClipAlphaAt(both, 1, 1), 255);
  EXPECT_EQ(AlphaRunClipAlphaAt(both, 2, 1), 0);
  AlphaRunClip rest = a;
  EXPECT_TRUE(CombineAlphaRunClips(&rest, b, kAlphaClipDifference));
  EXPECT_EQ(rest.bounds, a.bounds);
  EXPECT_EQ(Coverage(rest, 3, 2), (std::vector<uint8_t>{255, 200, 100, 50, 0, 0}));
  // Against itself: intersect squares the alphas, difference empties the opaque parts.
  AlphaRunClip self = a;
  EXPECT_TRUE(CombineAlphaRunClips(&self, self, kAlphaClipIntersect));
  EXPECT_EQ(AlphaRunClipAlphaAt(self, 1, 0), MulDiv255Round(200, 200));
  // An empty clip stays empty; intersect with an empty one is empty, difference keeps the clip.
  AlphaRunClip empty;
  EXPECT_FALSE(CombineAlphaRunClips(&empty, a, kAlphaClipIntersect));
  AlphaRunClip kept = a;
  EXPECT_TRUE(CombineAlphaRunClips(&kept, empty, kAlphaClipDifference));
  EXPECT_EQ(kept.data, a.data);
  EXPECT_FALSE(CombineAlphaRunClips(&kept, empty, kAlphaClipIntersect));
}

TEST(AlphaRunClipTest, ByteStorage) {
  ByteArrayStorage bytes;
  SetByteArrayStorageCount(&bytes, 1);
  EXPECT_EQ(bytes.capacity, 16);  // 1 + 1 + 4 = 6, to a multiple of 16
  SetByteArrayStorageCount(&bytes, 17);
  EXPECT_EQ(bytes.capacity, 32);  // 17 + 5 + 4 = 26
  const uint8_t data[3] = {1, 2, 3};
  AppendToByteArrayStorage(&bytes, 3, data);
  EXPECT_EQ(bytes.count, 20);
  EXPECT_EQ(bytes.elements[19], 3);
  ByteArrayStorage words;
  words.element_size = 4;
  SetByteArrayStorageCount(&words, 10);
  EXPECT_EQ(words.capacity, 17);  // 10 + 3 + 4
  for (int32_t i = 0; i < 10; ++i) reinterpret_cast<int32_t*>(words.elements)[i] = i;
  RemoveByteArrayStorageItem(&words, 2);
  EXPECT_EQ(words.count, 9);
  EXPECT_EQ(reinterpret_cast<int32_t*>(words.elements)[2], 9);
  ByteArrayStorage moved;
  MoveConstructByteArrayStorage(&moved, &words);
  EXPECT_EQ(moved.count, 9);
  EXPECT_EQ(moved.element_size, 4);
  EXPECT_EQ(words.elements, nullptr);
  EXPECT_EQ(words.count, 0);
  ResetByteArrayStorage(&moved);
  ResetByteArrayStorage(&bytes);
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
  EnsureScratchBuffer(&buffer, &capacity, 8);
  uint8_t* first = buffer.get();
  EnsureScratchBuffer(&buffer, &capacity, 4);
  EXPECT_EQ(buffer.get(), first);
  EnsureScratchBuffer(&buffer, &capacity, 64);
  EXPECT_EQ(capacity, 64u);
}

// Records the coverage of every pixel drawn (the last write wins) and the masks it got.
class Canvas final : public Blitter {
 public:
  Canvas(int32_t w, int32_t h) : image(w, h) {}
  void BlitH(int32_t x, int32_t y, int32_t w) override { image.BlitH(x, y, w); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    image.BlitAntiH(x, y, aa, runs);
  }
  void BlitV(int32_t x, int32_t y, int32_t h, uint8_t alpha) override { image.BlitV(x, y, h, alpha); }
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override {
    ++masks;
    for (int32_t y = clip.top; y < clip.bottom; ++y)
      for (int32_t x = clip.left; x < clip.right; ++x) {
        int16_t runs[2] = {1, 0};
        image.BlitAntiH(x, y, mask.AddressOf8(x, y), runs);
      }
  }
  CoverageImage image;
  int masks = 0;
};

TEST(AlphaRunClipTest, DrawingThroughTheClip) {
  const AlphaRunClip clip = FromAlphas(0, 0, {{255, 0, 128, 255}, {255, 255, 255, 255}, {64, 64, 0, 255}});
  // Spans, runs, vertical runs and rects each come out multiplied by the clip.
  const std::vector<uint8_t> expected{255, 0, 128, 255, 255, 255, 255, 255, 64, 64, 0, 255};
  for (int kind = 0; kind < 3; ++kind) {
    Canvas canvas(4, 3);
    AlphaRunClipBlitter through(&canvas, &clip);
    if (kind == 0) {
      for (int32_t y = 0; y < 3; ++y) through.BlitH(0, y, 4);
    } else if (kind == 1) {
      for (int32_t x = 0; x < 4; ++x) through.BlitV(x, 0, 3, 255);
    } else {
      through.BlitRect(0, 0, 4, 3);
    }
    // Pixels never written read 0, like the clip's alpha-0 runs.
    EXPECT_EQ(canvas.image.pixels, expected) << kind;
  }
  Canvas canvas(4, 3);
  AlphaRunClipBlitter through(&canvas, &clip);
  const uint8_t aa[4] = {128, 0, 0, 0};
  const int16_t runs[5] = {4, 0, 0, 0, 0};
  through.BlitAntiH(0, 0, aa, runs);
  EXPECT_EQ(std::vector<uint8_t>(canvas.image.pixels.begin(), canvas.image.pixels.begin() + 4),
            (std::vector<uint8_t>{128, 0, 64, 128}));
  // Masks: a byte mask is merged row by row; over the alpha-0 run it adds nothing. A 1-bit mask is
  // expanded first; an opaque part of the clip takes the mask as it is.
  Canvas masked(4, 3);
  AlphaRunClipBlitter mask_through(&masked, &clip);
  uint8_t bytes[12];
  std::fill(std::begin(bytes), std::end(bytes), 200);
  CoverageMask mask{bytes, {0, 0, 4, 3}, 4, kMaskA8};
  mask_through.BlitMask(mask, {0, 0, 4, 3});
  EXPECT_EQ(masked.masks, 3);
  EXPECT_EQ(masked.image.At(1, 0), 0);
  EXPECT_EQ(masked.image.At(2, 0), MulDiv255Round(200, 128));
  EXPECT_EQ(masked.image.At(0, 2), MulDiv255Round(200, 64));
  uint8_t bits[3] = {0xA0, 0xF0, 0x10};  // 1010, 1111, 0001
  CoverageMask one_bit{bits, {0, 0, 4, 3}, 1, kMaskOneBit};
  Canvas bit_canvas(4, 3);
  AlphaRunClipBlitter bit_through(&bit_canvas, &clip);
  bit_through.BlitMask(one_bit, {0, 0, 4, 3});
  EXPECT_EQ(bit_canvas.image.pixels, (std::vector<uint8_t>{255, 0, 128, 0, 255, 255, 255, 255, 0, 0, 0, 255}));
  Canvas opaque(4, 3);
  AlphaRunClipBlitter opaque_through(&opaque, &clip);
  opaque_through.BlitMask(mask, {0, 1, 4, 2});
  EXPECT_EQ(opaque.masks, 1);
  EXPECT_EQ(opaque.image.At(3, 1), 200);
}

// ---- Raster clips -------------------------------------------------------------------------

VectorPath Circle(float cx, float cy, float r) {
  VectorPath path;
  AddCircleToPath(&path, cx, cy, r, 0);
  return path;
}

// A rectangle's clip, with its whole-pixel cut, against the clip of the rectangle's path: the same
// form, flags and pixels from rectangle, region and alpha clips, for whole, fractional, inverted,
// empty, huge and not-a-number rectangles under whole, fractional, mirroring and turning matrices.
TEST(RasterClipTest, RectClipEqualsItsPathsClip) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Rect rects[] = {{10, 20, 30, 40}, {10.5f, 20, 30, 40.25f}, {-50, -50, 500, 500}, {30, 40, 10, 20},
                        {5, 5, 5, 9},     {nan, 0, 10, 10},        {0, 0, 1e30f, 1e30f}, {99, 79, 140, 90}};
  TransformMatrix mirror = MakeScaleMatrixAboutPoint(-1, 1, 0, 0);
  ConcatMatrixAfter(&mirror, MakeTranslateMatrix(100, 0));
  const TransformMatrix matrices[] = {MakeIdentityMatrix(), MakeTranslateMatrix(3, 4), MakeTranslateMatrix(0.5f, 0),
                                      MakeScaleMatrixAboutPoint(2, 2, 0, 0), mirror, MakeRotationMatrixDegrees(90)};
  auto starts = [](int kind) {
    RasterClip clip;
    RasterClipFromRect(&clip, {0, 0, 100, 80});
    if (kind == 1) RasterClipOpPath(&clip, Rectangle(10, 10, 20, 20), TransformMatrix(), kClipDifference, false);
    if (kind == 2) RasterClipOpPath(&clip, Circle(50, 40, 30.3f), TransformMatrix(), kClipIntersect, true);
    return clip;
  };
  for (int kind = 0; kind < 3; ++kind) {
    for (const Rect& rect : rects) {
      for (size_t m = 0; m < std::size(matrices); ++m) {
        for (int32_t op : {kClipIntersect, kClipDifference}) {
          for (bool anti_alias : {false, true}) {
            SCOPED_TRACE(testing::Message() << "start " << kind << " rect " << rect.left << "," << rect.top << ","
                                            << rect.right << "," << rect.bottom << " matrix " << m << " op " << op
                                            << " aa " << anti_alias);
            RasterClip cut = starts(kind), path = starts(kind);
            const bool cut_left = RasterClipOpRect(&cut, rect, matrices[m], op, anti_alias);
            const bool path_left = RasterClipOpPath(&path, MakeRectPath(rect, 0, 0), matrices[m], op, anti_alias);
            EXPECT_EQ(cut_left, path_left);
            EXPECT_EQ(cut.aliased, path.aliased);
            EXPECT_EQ(cut.empty, path.empty);
            EXPECT_EQ(cut.rect, path.rect);
            EXPECT_EQ(cut.bounds(), path.bounds());
            if (cut.aliased && path.aliased) { EXPECT_TRUE(RegionEquals(cut.region, path.region)); }
          }
        }
      }
    }
  }
}

TEST(RasterClipTest, SwitchesBetweenForms) {
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 100, 100});
  EXPECT_TRUE(clip.aliased && clip.rect && !clip.empty);
  // An anti-aliased circle makes it an alpha clip.
  ASSERT_TRUE(RasterClipOpPath(&clip, Circle(50, 50, 30.3f), TransformMatrix(), kClipIntersect, true));
  EXPECT_FALSE(clip.aliased);
  EXPECT_FALSE(clip.rect);
  EXPECT_EQ(clip.bounds(), (IntRect{19, 19, 81, 81}));
  // An anti-aliased path with integer sides leaves a full rectangle: back to a region.
  RasterClipFromRect(&clip, {0, 0, 100, 100});
  ASSERT_TRUE(RasterClipOpPath(&clip, Rectangle(10, 20, 30, 40), TransformMatrix(), kClipIntersect, true));
  EXPECT_TRUE(clip.aliased);
  EXPECT_TRUE(clip.rect);
  EXPECT_EQ(clip.region.bounds(), (IntRect{10, 20, 30, 40}));
  EXPECT_TRUE(clip.alpha.IsEmpty());
  // Aliased operations stay regions; the matrix maps the path.
  TransformMatrix shift;
  shift.Set(2, 5);
  shift.Set(5, 5);
  RasterClipFromRect(&clip, {0, 0, 100, 100});
  ASSERT_TRUE(RasterClipOpPath(&clip, Rectangle(0, 0, 10, 10), shift, kClipDifference, false));
  EXPECT_TRUE(clip.aliased);
  EXPECT_FALSE(clip.rect);
  EXPECT_EQ(RegionBandInfo(clip.region, nullptr, nullptr), 8);
  // Intersect with a disjoint path empties; the empty clip stays empty.
  EXPECT_FALSE(RasterClipOpPath(&clip, Rectangle(200, 200, 210, 210), TransformMatrix(), kClipIntersect, true));
  EXPECT_TRUE(clip.empty);
  EXPECT_FALSE(RasterClipOpPath(&clip, Rectangle(0, 0, 10, 10), TransformMatrix(), kClipDifference, true));
  // Rounded rects go through their path.
  RasterClipSetRect(&clip, {0, 0, 100, 100});
  RoundedRect rounded;
  const Point radii[4] = {{20, 20}, {20, 20}, {20, 20}, {20, 20}};
  SetRoundedRectRectAndRadii(&rounded, {10, 10, 90, 90}, radii);
  ASSERT_TRUE(RasterClipOpRoundedRect(&clip, rounded, TransformMatrix(), kClipIntersect, true));
  EXPECT_FALSE(clip.aliased);
  EXPECT_EQ(AlphaRunClipAlphaAt(clip.alpha, 50, 50), 255);
  EXPECT_EQ(AlphaRunClipAlphaAt(clip.alpha, 11, 11), 0);
}

TEST(RasterClipTest, WrapperAndFills) {
  RasterClip clip;
  RasterClipFromRect(&clip, {0, 0, 40, 40});
  CoverageImage image(40, 40);
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapper(&wrapper);
  InitClipBlitterWrapperFor(&wrapper, clip, &image);
  EXPECT_EQ(wrapper.clip, &clip.region);
  EXPECT_EQ(wrapper.blitter, &image);
  RasterClipOpPath(&clip, Circle(20, 20, 10.5f), TransformMatrix(), kClipIntersect, true);
  ASSERT_FALSE(clip.aliased);
  InitClipBlitterWrapperFor(&wrapper, clip, &image);
  EXPECT_EQ(wrapper.blitter, &wrapper.alpha_blitter);
  EXPECT_EQ(wrapper.alpha_blitter.wrapped(), &image);
  EXPECT_EQ(wrapper.clip->bounds(), clip.alpha.bounds);
  // An opaque fill through the alpha clip gives the clip's coverage; an aliased fill too.
  const VectorPath everything = Rectangle(0, 0, 40, 40);
  for (bool anti_alias : {false, true}) {
    CoverageImage filled(40, 40);
    if (anti_alias) FillPathAntiAliasedInRasterClip(everything, clip, &filled);
    else FillPathInRasterClip(everything, clip, &filled);
    EXPECT_EQ(filled.pixels, Coverage(clip.alpha, 40, 40)) << anti_alias;
    EXPECT_EQ(filled.twice + filled.outside, 0);
  }
  // Half of the clip: the left half keeps its alphas, the right half is empty.
  CoverageImage half(40, 40);
  FillPathAntiAliasedInRasterClip(Rectangle(0, 0, 20, 40), clip, &half);
  EXPECT_EQ(half.At(15, 20), 255);
  EXPECT_EQ(half.At(25, 20), 0);
  EXPECT_EQ(half.At(10, 20), AlphaRunClipAlphaAt(clip.alpha, 10, 20));
  // An empty clip or a non-finite path draws nothing.
  RasterClip empty;
  CoverageImage none(40, 40);
  FillPathInRasterClip(everything, empty, &none);
  VectorPath bad = Rectangle(0, 0, 5, 5);
  bad.LineTo({std::numeric_limits<float>::quiet_NaN(), 0});
  FillPathAntiAliasedInRasterClip(bad, clip, &none);
  EXPECT_EQ(none.pixels, std::vector<uint8_t>(40 * 40, 0));
}

// ---- Clip files ---------------------------------------------------------------------------

// Line 1 "width height", then per operation "intersect|difference aa|aliased nonzero|evenodd" and
// a path in verb lines closed by "Z". False for a malformed file.
bool ApplyClipFile(const std::string& text, int32_t* width, int32_t* height, RasterClip* clip) {
  std::istringstream in(text);
  if (!(in >> *width >> *height) || *width <= 0 || *height <= 0 || *width > 4096 || *height > 4096) return false;
  RasterClipFromRect(clip, {0, 0, *width, *height});
  std::string op, mode, rule;
  while (in >> op) {
    if (!(in >> mode >> rule)) return false;
    if ((op != "intersect" && op != "difference") || (mode != "aa" && mode != "aliased") ||
        (rule != "nonzero" && rule != "evenodd"))
      return false;
    VectorPath path;
    if (!ParseVerbLines(in, &path, true)) return false;
    path.set_fill_type(rule == "evenodd" ? 1 : 0);
    RasterClipOpPath(clip, path, TransformMatrix(), op == "intersect" ? kClipIntersect : kClipDifference,
                     mode == "aa");
  }
  return true;
}

// The coverage of a full opaque paint through the clip.
std::vector<uint8_t> PaintThrough(const RasterClip& clip, int32_t width, int32_t height) {
  CoverageImage image(width, height);
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapper(&wrapper);
  InitClipBlitterWrapperFor(&wrapper, clip, &image);
  if (!clip.empty) BlitRegionRects(wrapper.blitter, *wrapper.clip);
  return image.pixels;
}

// Paths combined by intersect and difference, aliased and anti-aliased, against cairo's fills
// combined in numpy: pixels far from every outline are equal; near an anti-aliased outline they
// differ by under 10/255 on average, 99% of them by at most 48/255; pixels whose centre lies on an
// aliased outline are not compared.
TEST(RasterClipTest, AgreesWithCairo) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string command = "cd " + std::string(GRAPHICS_TEST_SCRIPTS) + " && " + GRAPHICS_PYTHON +
                              " clip_reference.py " + dir.GetPath().value();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int cases = 0;
  for (int index = 0;; ++index) {
    const std::string base = dir.GetPath().value() + "/" + std::to_string(index);
    const std::string text = ReadFile(base + ".clip");
    if (text.empty()) break;
    ++cases;
    int32_t width = 0, height = 0;
    RasterClip clip;
    ASSERT_TRUE(ApplyClipFile(text, &width, &height, &clip)) << base;
    const std::vector<uint8_t> ours = PaintThrough(clip, width, height);
    const std::string expected = ReadFile(base + ".expected.a8"), near = ReadFile(base + ".near");
    ASSERT_EQ(expected.size(), ours.size());
    ASSERT_EQ(near.size(), ours.size());
    int far_faults = 0, near_count = 0, within = 0;
    double near_sum = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const int difference = std::abs(int(ours[i]) - int(static_cast<uint8_t>(expected[i])));
      if (near[i] == 0) {
        if (difference != 0 && ++far_faults <= 3)
          ADD_FAILURE() << base << " far from the outlines at " << i % width << "," << i / width << ": "
                        << int(ours[i]) << " vs " << int(static_cast<uint8_t>(expected[i]));
      } else if (near[i] == 1) {
        ++near_count;
        near_sum += difference;
        within += difference <= 48;
      }
    }
    if (near_count > 0) {
      EXPECT_LT(near_sum / near_count, 10.0) << base;
      EXPECT_GE(within, 0.99 * near_count) << base;
    }
  }
  EXPECT_EQ(cases, 12);
}

// Aliased clips from 200 seeded self-crossing star polygons of about 40 edges at 256 x 256, under
// both rules: a full paint through each equals the exact centre-sampled fill unless the pixel
// centre lies on the outline (within 1/64 px). The seed is printed with every failure.
TEST(RasterClipTest, RandomStarPolygonClipsAreCentreSampled) {
  constexpr int kSeed = 161, kCount = 200;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string error;
  const std::vector<StarPolygonReference> stars =
      StarPolygonReferences(GRAPHICS_PYTHON, GRAPHICS_TEST_SCRIPTS, dir.GetPath().value(), kSeed, kCount, &error);
  ASSERT_EQ(stars.size(), size_t{kCount}) << error;
  int faulty_cases = 0;
  for (size_t index = 0; index < stars.size(); ++index) {
    const StarPolygonReference& star = stars[index];
    RasterClip clip;
    RasterClipFromRect(&clip, {0, 0, star.file.width, star.file.height});
    RasterClipOpPath(&clip, star.file.path, TransformMatrix(), kClipIntersect, false);
    const std::vector<uint8_t> ours = PaintThrough(clip, star.file.width, star.file.height);
    ASSERT_EQ(ours.size(), star.centre.size());
    int faults = 0;
    size_t first = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (star.near[i] != 2 && ours[i] != static_cast<uint8_t>(star.centre[i]) && faults++ == 0) first = i;
    }
    if (faults > 0 && ++faulty_cases <= 5) {
      ADD_FAILURE() << "case " << index << " (" << star.header << "): " << faults
                    << " pixels off the centre fill; first at " << first % star.file.width << ","
                    << first / star.file.width;
    }
  }
  EXPECT_EQ(faulty_cases, 0);
}

// Every "*.clip" file of BRONTILE_CLIP_CORPUS gets "<file>.a8": width x height coverage bytes of a
// full opaque paint through the clip, top row first.
TEST(RasterClipTest, Corpus) {
  const std::optional<std::vector<std::string>> names = CorpusFiles("BRONTILE_CLIP_CORPUS", ".clip");
  if (!names) GTEST_SKIP() << "BRONTILE_CLIP_CORPUS is not set";
  for (const std::string& name : *names) {
    int32_t width = 0, height = 0;
    RasterClip clip;
    if (!ApplyClipFile(ReadFile(name), &width, &height, &clip)) {
      ADD_FAILURE() << name << " is malformed";
      continue;
    }
    WriteBytes(name + ".a8", PaintThrough(clip, width, height));
  }
  EXPECT_FALSE(names->empty());
}

}  // namespace
}  // namespace graphics
