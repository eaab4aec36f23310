// Region set operations and regions from paths, against pixman's regions and the aliased fill.
#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "graphics/raster/region_path.h"
#include "graphics/raster/scan_convert.h"
#include "graphics/tests/fill_fixtures.h"

namespace graphics {
namespace {

// A clip that cuts nothing here: the coordinates in these tests stay far inside plus or minus
// 2^30, so the clipped iterator hands out the whole region.
constexpr IntRect kEverything{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};

// Band rectangles: one per interval and band, top to bottom, left to right.
std::vector<IntRect> BandRects(const Region& region) {
  std::vector<IntRect> out;
  RegionClipIterator it(region, kEverything);
  IntRect r;
  while (NextClippedRegionRect(&it, &r)) out.push_back(r);
  return out;
}

// pixman's twin of a region.
struct PixmanRegion {
  // Owns pixman's storage from init to fini. The objects are passed by reference, because a
  // member-wise copy would share that storage and both destructors would release it.
  PixmanRegion() { pixman_region32_init(&region); }
  explicit PixmanRegion(const std::vector<IntRect>& rects) {
    std::vector<pixman_box32_t> boxes;
    for (const IntRect& r : rects) boxes.push_back({r.left, r.top, r.right, r.bottom});
    // The rectangles may overlap and come in any order. pixman sorts and merges them into its
    // banded form, which makes them a reference for a union built step by step.
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
  }
  ~PixmanRegion() { pixman_region32_fini(&region); }
  std::vector<IntRect> Rects() const {
    int n = 0;
    // The cast serves pixman signatures that take a non-const pointer; the call only reads. The
    // boxes belong to the region, so they are copied out before it can change.
    const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region), &n);
    std::vector<IntRect> out;
    for (int i = 0; i < n; ++i) out.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    return out;
  }
  IntRect Bounds() const {
    const pixman_box32_t* e = pixman_region32_extents(const_cast<pixman_region32_t*>(&region));
    // pixman can leave a position in the extents of an empty region, so emptiness is asked for
    // separately and mapped to the all-zero rectangle that an empty Region reports.
    return pixman_region32_not_empty(const_cast<pixman_region32_t*>(&region)) ? IntRect{e->x1, e->y1, e->x2, e->y2}
                                                                                 : IntRect{};
  }
  pixman_region32_t region;
};

// The union of rectangles, built one at a time.
Region UnionOf(const std::vector<IntRect>& rects) {
  Region out;
  for (const IntRect& r : rects) {
    Region one;
    RegionSetRect(&one, r);
    // The running result is both the destination and the first operand, so building a union
    // already relies on the operation working in place.
    RegionOpInto(&out, out, one, kRegionOpUnion);
  }
  return out;
}

std::vector<IntRect> RandomRects(std::mt19937* rng, int count, int extent, int size) {
  // Lengths start at 1, so no rectangle is empty. Positions include the extent itself: with extent
  // 60 and size 30 the far edges reach at most 90.
  std::uniform_int_distribution<int> pos(0, extent), len(1, size);
  std::vector<IntRect> rects;
  for (int i = 0; i < count; ++i) {
    const int x = pos(*rng), y = pos(*rng);
    // A braced list is evaluated left to right, so the width is drawn before the height and a seed
    // gives the same order of draws everywhere.
    rects.push_back({x, y, x + len(*rng), y + len(*rng)});
  }
  return rects;
}

// Both sides keep rectangles in bands from top to bottom and left to right, with equal
// neighbouring bands merged, so equal sets give equal lists and can be compared element by
// element.
void ExpectSameAsPixman(const Region& ours, const PixmanRegion& theirs, const char* what) {
  EXPECT_EQ(BandRects(ours), theirs.Rects()) << what;
  EXPECT_EQ(ours.bounds(), theirs.Bounds()) << what;
  int32_t top = 0, bottom = 0;
  // The returned count is two per rectangle, one for each vertical edge: three rectangles give 6.
  // For an empty region it is 0, and top and bottom must agree with the zero bounds.
  EXPECT_EQ(RegionBandInfo(ours, &top, &bottom), 2 * static_cast<int32_t>(theirs.Rects().size())) << what;
  EXPECT_EQ(top, ours.bounds().top);
  EXPECT_EQ(bottom, ours.bounds().bottom);
}

TEST(RegionOpsTest, RandomSetsAgreeWithPixman) {
  std::mt19937 rng(123);
  for (int round = 0; round < 60; ++round) {
    // Counts run from 1 to 20 and repeat three times over the 60 rounds, so a lone rectangle and
    // heavily overlapping sets both occur.
    const int count = 1 + round % 20;
    const std::vector<IntRect> ra = RandomRects(&rng, count, 60, 30), rb = RandomRects(&rng, count, 60, 30);
    const Region a = UnionOf(ra), b = UnionOf(rb);
    PixmanRegion pa(ra), pb(rb);
    ExpectSameAsPixman(a, pa, "union of rects");
    const struct {
      int32_t op;
      pixman_bool_t (*reference)(pixman_region32_t*, const pixman_region32_t*, const pixman_region32_t*);
      const char* name;
    } ops[] = {{kRegionOpUnion, pixman_region32_union, "union"},
               {kRegionOpIntersect, pixman_region32_intersect, "intersect"},
               {kRegionOpDifference, pixman_region32_subtract, "difference"}};
    for (const auto& op : ops) {
      Region ours;
      RegionOpInto(&ours, a, b, op.op);
      PixmanRegion theirs;
      op.reference(&theirs.region, &pa.region, &pb.region);
      ExpectSameAsPixman(ours, theirs, op.name);
      // In place, into either operand.
      Region in_a = a, in_b = b;
      // The destination is the first operand here and the second one in the next call. Difference
      // is not symmetric, so an operand overwritten before it is fully read would show up in one
      // of the two comparisons.
      RegionOpInto(&in_a, in_a, b, op.op);
      RegionOpInto(&in_b, a, in_b, op.op);
      EXPECT_TRUE(RegionEquals(in_a, ours)) << op.name;
      EXPECT_TRUE(RegionEquals(in_b, ours)) << op.name;
    }
  }
}

TEST(RegionOpsTest, OpRectAndBandInfo) {
  Region region;
  RegionSetRect(&region, {0, 0, 10, 10});
  int32_t top = -1, bottom = -1;
  EXPECT_EQ(RegionBandInfo(region, &top, &bottom), 2);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 10);
  // Intersect on a rectangle cuts the bounds; a miss empties the region.
  EXPECT_TRUE(RegionOpRect(&region, {5, -5, 20, 8}, kRegionOpIntersect));
  EXPECT_TRUE(region.IsRect());
  // Columns 0..10 cut by 5..20 leave 5..10, and rows 0..10 cut by -5..8 leave 0..8.
  EXPECT_EQ(region.bounds(), (IntRect{5, 0, 10, 8}));
  EXPECT_TRUE(RegionOpRect(&region, {0, 2, 7, 4}, kRegionOpDifference));
  // The subtracted rectangle starts left of the region, so only columns 5 and 6 of rows 2 and 3
  // go. The notch splits one band into three.
  EXPECT_EQ(BandRects(region), (std::vector<IntRect>{{5, 0, 10, 2}, {7, 2, 10, 4}, {5, 4, 10, 8}}));
  // Either output pointer may be null when only the count is wanted; three rectangles give 6.
  EXPECT_EQ(RegionBandInfo(region, nullptr, nullptr), 6);
  // Filling the hole back gives a rectangle again.
  EXPECT_TRUE(RegionOpRect(&region, {5, 2, 7, 4}, kRegionOpUnion));
  // All three bands now hold the single interval 5..10, so they must merge into one, and a single
  // interval in a single band must turn back into the plain rectangle form.
  EXPECT_TRUE(region.IsRect());
  // The return value tells whether anything is left, so false here means an empty result and not a
  // rejected call.
  EXPECT_FALSE(RegionOpRect(&region, {100, 100, 110, 110}, kRegionOpIntersect));
  EXPECT_TRUE(region.IsEmpty());
  EXPECT_EQ(RegionBandInfo(region, &top, &bottom), 0);
  // Subtracting everything empties; a shared run block is left alone.
  Region complex = UnionOf({{0, 0, 4, 4}, {6, 0, 9, 4}});
  const Region shared = complex;
  EXPECT_FALSE(RegionOpRect(&complex, {-1, -1, 20, 20}, kRegionOpDifference));
  EXPECT_EQ(BandRects(shared), (std::vector<IntRect>{{0, 0, 4, 4}, {6, 0, 9, 4}}));
}

// ---- Regions from paths -------------------------------------------------------------------

Region Clip(const IntRect& r) {
  Region region;
  RegionSetRect(&region, r);
  return region;
}

// Needs at least one point, since the first is read unconditionally. Closing adds the edge from
// the last point back to the first.
VectorPath Polygon(const std::vector<Point>& points) {
  VectorPath path;
  path.MoveTo(points[0]);
  for (size_t i = 1; i < points.size(); ++i) path.LineTo(points[i]);
  path.Close();
  return path;
}

TEST(RegionPathTest, IdenticalRowsMakeOneBand) {
  // Two squares side by side over rows 10..30, then one below: two bands.
  VectorPath path = Rectangle(10, 10, 20, 30);
  VectorPath second = Rectangle(30, 10, 40, 30);
  VectorPath third = Rectangle(10, 30, 40, 35);
  AddPathToPath(&path, second, TransformMatrix(), 0);
  AddPathToPath(&path, third, TransformMatrix(), 0);
  RegionRunBuilder builder;
  ASSERT_TRUE(InitRegionRunBuilder(&builder, 25, 12, false));
  FillPathInRegion(path, Clip({0, 0, 100, 100}), &builder);
  Region region;
  ASSERT_TRUE(builder.Finish(&region));
  // Rows 10 to 29 all carry the intervals 10..20 and 30..40 and collapse into one band. Rows 30 to
  // 34 carry 10..40 and form the second. Two bands therefore hold three rectangles.
  EXPECT_EQ(builder.band_count_for_testing(), 2);
  EXPECT_EQ(BandRects(region), (std::vector<IntRect>{{10, 10, 20, 30}, {30, 10, 40, 30}, {10, 30, 40, 35}}));
  Region direct;
  // The one-call route must give the same region as driving the builder by hand.
  ASSERT_TRUE(RegionSetPath(&direct, path, Clip({0, 0, 100, 100})));
  EXPECT_TRUE(RegionEquals(direct, region));
  // A single rectangle comes out as a rectangle region.
  ASSERT_TRUE(RegionSetPath(&direct, Rectangle(1, 2, 3, 4), Clip({0, 0, 100, 100})));
  EXPECT_TRUE(direct.IsRect());
  EXPECT_EQ(direct.bounds(), (IntRect{1, 2, 3, 4}));
}

TEST(RegionPathTest, BuilderRefusesBadSizes) {
  RegionRunBuilder builder;
  EXPECT_FALSE(InitRegionRunBuilder(&builder, -1, 4, false));
  EXPECT_FALSE(InitRegionRunBuilder(&builder, 4, -1, false));
  // The largest int and, in the next line, a product of 2^40 are sizes whose storage cannot be
  // counted in 32 bits, so they must be turned down before anything is built.
  EXPECT_FALSE(InitRegionRunBuilder(&builder, 0x7FFFFFFF, 4, false));
  EXPECT_FALSE(InitRegionRunBuilder(&builder, 1 << 20, 1 << 20, true));
  // Zero sizes are accepted, but finishing without any run reports false and must also clear the
  // region, which is why it is given a rectangle first.
  ASSERT_TRUE(InitRegionRunBuilder(&builder, 0, 0, false));
  Region region;
  RegionSetRect(&region, {0, 0, 1, 1});
  EXPECT_FALSE(builder.Finish(&region));
  EXPECT_TRUE(region.IsEmpty());
}

TEST(RegionPathTest, EmptyAndInversePaths) {
  Region complex = UnionOf({{0, 0, 10, 10}, {20, 5, 30, 30}});
  for (const Region* clip : {&complex}) {
    VectorPath empty;
    Region region;
    EXPECT_FALSE(RegionSetPath(&region, empty, *clip));
    EXPECT_TRUE(region.IsEmpty());
    // Fill types 2 and 3 are the inverse ones: they select what the path leaves uncovered within
    // the clip. An empty path covers nothing, so the result is the whole clip.
    empty.set_fill_type(2);
    EXPECT_TRUE(RegionSetPath(&region, empty, *clip));
    EXPECT_TRUE(RegionEquals(region, *clip));
    // A path of moves only, and one with rows outside the clip.
    VectorPath moves;
    moves.MoveTo({1, 1});
    moves.set_fill_type(3);
    EXPECT_TRUE(RegionSetPath(&region, moves, *clip));
    EXPECT_TRUE(RegionEquals(region, *clip));
    // Rows 50..60 start below the clip, which ends at row 30. The normal fill is therefore empty,
    // and the inverse one gives the clip back unchanged.
    VectorPath below = Rectangle(0, 50, 10, 60);
    EXPECT_FALSE(RegionSetPath(&region, below, *clip));
    below.set_fill_type(2);
    EXPECT_TRUE(RegionSetPath(&region, below, *clip));
    EXPECT_TRUE(RegionEquals(region, *clip));
  }
  // An inverse rectangle inside a rectangle clip leaves a frame; a complex clip cuts the result.
  VectorPath hole = Rectangle(2, 2, 8, 8);
  hole.set_fill_type(2);
  Region frame;
  ASSERT_TRUE(RegionSetPath(&frame, hole, Clip({0, 0, 10, 10})));
  // The frame is the 10 x 10 clip less the 6 x 6 hole, built here by subtraction to have a second
  // route to the same region.
  Region expected = Clip({0, 0, 10, 10});
  RegionOpRect(&expected, {2, 2, 8, 8}, kRegionOpDifference);
  EXPECT_TRUE(RegionEquals(frame, expected));
  ASSERT_TRUE(RegionSetPath(&frame, hole, complex));
  // The hole touches only the first of the two clip rectangles, so the second, 20..30 by 5..30,
  // must come through whole.
  RegionOpInto(&expected, complex, Clip({2, 2, 8, 8}), kRegionOpDifference);
  EXPECT_TRUE(RegionEquals(frame, expected));
  // Non-finite points: as an empty path.
  VectorPath bad = Rectangle(0, 0, 5, 5);
  bad.LineTo({std::numeric_limits<float>::infinity(), 1});
  EXPECT_FALSE(RegionSetPath(&frame, bad, complex));
}

// A staircase 40,000 pixels wide with integer corners: steps of 1000 x 25.
TEST(RegionPathTest, WideStaircaseIsBuiltTileByTile) {
  // The first clip holds the whole staircase. The second starts at negative coordinates and ends
  // at column 39990, which takes 10 columns off the last step only, as the step before it ends at
  // 39000.
  for (const IntRect& clip_rect : {IntRect{0, 0, 40000, 2000}, IntRect{-100, -50, 39990, 1000}}) {
    std::vector<Point> points{{0, 0}};
    std::vector<IntRect> steps;
    for (int i = 0; i < 40; ++i) {
      // Each step adds its top right and bottom right corner. For i = 0 these are (1000, 0) and
      // (1000, 25), matching the rectangle 0, 0, 1000, 25 given to pixman.
      points.push_back({float(i * 1000 + 1000), float(i * 25)});
      points.push_back({float(i * 1000 + 1000), float(i * 25 + 25)});
      steps.push_back({0, i * 25, i * 1000 + 1000, i * 25 + 25});
    }
    // The lower left corner; closing the polygon from here runs up the left side at x = 0.
    points.push_back({0, 1000});
    const VectorPath path = Polygon(points);
    Region region;
    ASSERT_TRUE(RegionSetPath(&region, path, Clip(clip_rect)));
    PixmanRegion theirs(steps);
    // This pixman call takes a position with a width and a height, not four edges.
    pixman_region32_intersect_rect(&theirs.region, &theirs.region, clip_rect.left, clip_rect.top,
                                   clip_rect.width(), clip_rect.height());
    ExpectSameAsPixman(region, theirs, "staircase");
    // Inverse: the clip less the staircase.
    VectorPath inverse = path;
    inverse.set_fill_type(2);
    ASSERT_TRUE(RegionSetPath(&region, inverse, Clip(clip_rect)));
    PixmanRegion clip_only({clip_rect}), rest;
    // The staircase was already cut by the clip above, which does not change the difference.
    pixman_region32_subtract(&rest.region, &clip_only.region, &theirs.region);
    ExpectSameAsPixman(region, rest, "inverse staircase");
  }
}

// The region of a path holds exactly the pixels of the aliased fill.
TEST(RegionPathTest, EqualsAliasedFill) {
  std::mt19937 rng(7);
  // Coordinates reach 10 pixels past the 100 x 100 image on each side, so curves are also cut by
  // the clip.
  std::uniform_real_distribution<float> coord(-10, 110);
  for (int round = 0; round < 40; ++round) {
    VectorPath path;
    path.MoveTo({coord(rng), coord(rng)});
    for (int i = 0; i < 6; ++i) {
      if (i % 3 == 2) path.QuadTo({coord(rng), coord(rng)}, {coord(rng), coord(rng)});
      else if (i % 3 == 1) path.CubicTo({coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)});
      else path.LineTo({coord(rng), coord(rng)});
    }
    path.Close();
    path.set_fill_type(round % 4);
    // Odd rounds pair the rectangle clip with fill types 1 and 3, even rounds the complex clip
    // with types 0 and 2. The two rectangles of the complex clip overlap in 30..60 by 40..50.
    const Region clip = round % 2 ? Clip({0, 0, 100, 100}) : UnionOf({{0, 0, 60, 50}, {30, 40, 100, 100}});
    CoverageImage image(100, 100);
    FillPathInRegion(path, clip, &image);
    Region region;
    // The result is not asserted because a random path may leave the region empty; the image
    // comparison covers that case too.
    RegionSetPath(&region, path, clip);
    CoverageImage from_region(100, 100);
    BlitRegionRects(&from_region, region);
    EXPECT_EQ(image.pixels, from_region.pixels) << "round " << round;
  }
}

}  // namespace
}  // namespace graphics
