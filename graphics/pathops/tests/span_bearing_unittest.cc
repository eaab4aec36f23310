/*
 * Checks how a piece of a segment is given a bearing around its start point, and how bearings are
 * sorted into a ring. A direction falls into one of 16 classes, and a line in class c gets sector
 * 2c + 1 of 32, so a set of sectors fits one 32-bit mask. Curves cover a run of sectors and also
 * have a side to which they bend. The later tests link bearings through `next`, at first by hand
 * and then with InsertBearing, and expect counter-clockwise order on a y-down screen.
 */
#include "graphics/pathops/span_bearing.h"

#include <gtest/gtest.h>

#include "graphics/pathops/tests/pathops_fixture.h"

namespace graphics::pathops {
namespace {

// A bearing of the whole segment, leaving its first point.
SpanBearing BearingOf(OperationFixture& f, int32_t verb, std::vector<Point> pts, float weight = 1) {
  // The bearing refers to spans inside `f`, so it is usable only while that fixture lives.
  EdgeSegment* s = f.Segment(verb, std::move(pts), weight);
  SpanBearing b{};
  SetBearingSpans(&b, &s->head, &s->tail);
  return b;
}

// Both ends are included: Bits(5, 9) is 0x3E0. A run that wraps past sector 31 needs two calls
// joined with |, because lo > hi gives 0.
uint32_t Bits(int lo, int hi) {
  uint32_t m = 0;
  for (int i = lo; i <= hi; ++i) m |= 1u << i;
  return m;
}

TEST(SpanBearing, DirectionClassesGoOnceAroundTheCircle) {
  // Counter-clockwise on a y-down screen from just below +x; odd classes are the axis and diagonal
  // directions.
  const DPoint around[16] = {{10, 1}, {1, 0},  {10, -1},   {1, -1},   {1, -10},   {0, -1},  {-1, -10}, {-1, -1},
                             {-10, -1}, {-1, 0}, {-10, 1}, {-1, 1}, {-1, 10}, {0, 1}, {1, 10}, {1, 1}};
  for (int h = 0; h < 16; ++h) {
    const DPoint v = around[h];
    // The sign of |x| - |y| separates shallow from steep, and zero means a diagonal. For (10, -1)
    // the arguments are 9, -1, 10, which give class 2. Note that y is passed before x.
    EXPECT_EQ(DirectionClass(std::fabs(v.x) - std::fabs(v.y), v.y, v.x), h) << "(" << v.x << ", " << v.y << ")";
  }
  // kNoDirection is tested as a bit, not compared as a whole value.
  EXPECT_TRUE(DirectionClass(0, 0, 0) & kNoDirection);
  EXPECT_TRUE(DirectionClass(-1, 0, 2) & kNoDirection);  // |dx| < |dy| with dy = 0
}

TEST(SpanBearing, LineSectors) {
  const struct {
    const char* name;
    Point to;
    // Twice the direction class plus one: (2, -10) is in class 4 with (1, -10), so its sector is
    // 9.
    int8_t sector;
  } cases[] = {
      {"towards +x", {10, 0}, 3},
      {"towards -x", {-10, 0}, 19},
      {"towards -y (up the screen)", {0, -10}, 11},
      {"diagonal", {10, -10}, 7},
      {"steep", {2, -10}, 9},
  };
  for (const auto& c : cases) {
    OperationFixture f;
    const SpanBearing b = BearingOf(f, 1, {{0, 0}, c.to});
    // A line's tangent and chord agree, so it starts and ends in one sector and its mask has a
    // single bit.
    EXPECT_EQ(b.sectorStart, c.sector) << c.name;
    EXPECT_EQ(b.sectorEnd, c.sector) << c.name;
    EXPECT_EQ(b.sectorMask, 1u << c.sector) << c.name;
    EXPECT_EQ(b.side, 0) << c.name;
    EXPECT_FALSE(b.unorderable) << c.name;
    // The tangent line holds both ends.
    EXPECT_EQ(b.tangentLine[0] * c.to.x + b.tangentLine[1] * c.to.y + b.tangentLine[2], 0) << c.name;
  }
  // From the far end the line leaves the opposite way.
  OperationFixture f;
  EdgeSegment* s = f.Segment(1, {{0, 0}, {10, 0}});
  SpanBearing back{};
  SetBearingSpans(&back, &s->tail, &s->head);
  // Swapping the spans turns the bearing by half a circle, 16 sectors: 3 becomes 19.
  EXPECT_EQ(back.sectorStart, 19);
}

TEST(SpanBearing, CurveSectors) {
  const struct {
    const char* name;
    std::vector<Point> pts;
    // The start comes from the tangent at the first point, the end from the chord to the last. In
    // the diagonal case the tangent (10, -10) is class 3, sector 7, and the chord (20, -10) is
    // class 2, sector 5, so the start moves from 7 to 6.
    int8_t start, end;
    // The sweep goes the short way round: from 29 to 5 it covers 29 to 31 and 0 to 5, nine
    // sectors, rather than the 25 from 5 up to 29.
    uint32_t mask;
  } cases[] = {
      // Tangent in class 2 (sector 5), chord in class 4 (sector 9).
      {"quad turning left on the screen", {{0, 0}, {10, -5}, {10, -20}}, 5, 9, Bits(5, 9)},
      // An exact diagonal start moves one step towards the end sector.
      {"diagonal start", {{0, 0}, {10, -10}, {20, -10}}, 6, 5, Bits(5, 6)},
      // Tangent in class 14 (sector 29), chord in class 2 (sector 5): the sweep wraps past 0.
      {"across sector 0", {{0, 0}, {1, 3}, {10, -2}}, 29, 5, Bits(0, 5) | Bits(29, 31)},
  };
  for (const auto& c : cases) {
    OperationFixture f;
    const SpanBearing b = BearingOf(f, 2, c.pts);
    EXPECT_TRUE(b.part.curved) << c.name;
    EXPECT_EQ(b.sectorStart, c.start) << c.name;
    EXPECT_EQ(b.sectorEnd, c.end) << c.name;
    EXPECT_EQ(b.sectorMask, c.mask) << c.name;
    EXPECT_FALSE(b.computeSector) << c.name;
  }
}

TEST(SpanBearing, NoSectorAndNoStart) {
  OperationFixture f;
  // With all points equal there is neither tangent nor chord, so the sectors stay at -1, the mask
  // is empty and computeSector is set.
  const SpanBearing zero = BearingOf(f, 2, {{5, 5}, {5, 5}, {5, 5}});
  EXPECT_EQ(zero.sectorStart, -1);
  EXPECT_EQ(zero.sectorEnd, -1);
  EXPECT_EQ(zero.sectorMask, 0u);
  EXPECT_TRUE(zero.computeSector);
  // Missing spans are reported through `unorderable` instead.
  SpanBearing none{};
  SetBearingSpans(&none, nullptr, nullptr);
  EXPECT_TRUE(none.unorderable);
}

TEST(SpanBearing, SideTellsWhichWayThePieceBends) {
  OperationFixture f;
  // Only signs relative to this bearing are compared, so the test does not fix which sign means
  // which side. The conic has the same points and must agree with it whatever its weight adds to
  // the bulge.
  const SpanBearing left = BearingOf(f, 2, {{0, 0}, {10, 0}, {10, 10}});
  const SpanBearing right = BearingOf(f, 2, {{0, 0}, {10, 0}, {10, -10}});
  const SpanBearing conic = BearingOf(f, 3, {{0, 0}, {10, 0}, {10, 10}}, 2);
  EXPECT_NE(left.side, 0);
  EXPECT_LT(left.side * right.side, 0);
  EXPECT_GT(left.side * conic.side, 0);
  // A cubic ending on its start tangent still bends to one side: its farthest point says which.
  const SpanBearing back_down = BearingOf(f, 4, {{0, 0}, {10, 0}, {10, 10}, {20, 0}});
  // The end point lies on the tangent y = 0 and cannot decide the side. In between, y = 30(1 -
  // t)t² is positive, reaching about 4.4 at t = 2/3, so the piece bends towards +y as `left` does.
  EXPECT_GT(back_down.side * left.side, 0) << back_down.side;
  const SpanBearing cubic_left = BearingOf(f, 4, {{0, 0}, {10, 0}, {20, 10}, {20, 20}});
  EXPECT_GT(cubic_left.side * left.side, 0);
}

TEST(SpanBearing, Rings) {
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{0, 0}, {0, 10}});
  EdgeSegment* c = f.Segment(1, {{0, 0}, {-10, 0}});
  SpanBearing ba{}, bb{}, bc{}, reverse{};
  SetBearingSpans(&ba, &a->head, &a->tail);
  SetBearingSpans(&bb, &b->head, &b->tail);
  SetBearingSpans(&bc, &c->head, &c->tail);
  SetBearingSpans(&reverse, &a->tail, &a->head);
  EXPECT_EQ(BearingRingCount(&ba), 1);
  EXPECT_EQ(BearingPrevious(&ba), nullptr);
  // A lone bearing has a null `next` and so no ring to search; even its own reverse is not found.
  EXPECT_FALSE(RingHasReverseBearing(&ba, &reverse));
  // Linked by hand, so the queries below do not depend on InsertBearing.
  ba.next = &bb, bb.next = &bc, bc.next = &ba;
  EXPECT_EQ(BearingRingCount(&ba), 3);
  EXPECT_EQ(BearingRingCount(&bc), 3);
  EXPECT_EQ(BearingPrevious(&ba), &bc);
  // The match is `ba`, which has the same two spans in the opposite order. A bearing is not its
  // own reverse, as the next check shows.
  EXPECT_TRUE(RingHasReverseBearing(&bb, &reverse));
  EXPECT_FALSE(RingHasReverseBearing(&bb, &bb));
  // The smaller t is at the head, although this bearing starts from the tail.
  EXPECT_EQ(BearingMinTSpan(&reverse), &a->head);
  EXPECT_EQ(BearingSegment(&reverse), a);
  // The marked span is handed out once.
  EXPECT_EQ(TakeLastMarked(&ba), nullptr);
  ba.lastMarked = &a->head;
  EXPECT_EQ(TakeLastMarked(&ba), &a->head);
  EXPECT_EQ(TakeLastMarked(&ba), nullptr);
}

}  // namespace
}  // namespace graphics::pathops

namespace graphics::pathops {
namespace {

struct RingFixture {
  SpanBearing* Add(int32_t verb, std::vector<Point> pts) {
    EdgeSegment* s = f.Segment(verb, std::move(pts));
    // Ring members point at each other through `next`, so they need fixed addresses; the arena
    // gives them that, where BearingOf returns a value.
    auto* b = f.arena.Make<SpanBearing>();
    SetBearingSpans(b, &s->head, &s->tail);
    return b;
  }
  OperationFixture f;
};

// The ring from `from`, as indices into `all`.
std::vector<int> RingOrder(SpanBearing* from, const std::vector<SpanBearing*>& all) {
  std::vector<int> order;
  SpanBearing* b = from;
  do {
    // A bearing that is not in `all` shows up as all.size().
    order.push_back(static_cast<int>(std::find(all.begin(), all.end(), b) - all.begin()));
    b = b->next;
  } while (b && b != from && order.size() <= all.size());
  return order;
}

// North is up the y-down screen (towards -y).
TEST(BearingRing, SeparateSectorsOrderCounterClockwiseOnScreen) {
  RingFixture r;
  SpanBearing* east = r.Add(1, {{0, 0}, {10, 0}});
  SpanBearing* north = r.Add(1, {{0, 0}, {0, -10}});
  SpanBearing* west = r.Add(1, {{0, 0}, {-10, 0}});
  SpanBearing* south = r.Add(1, {{0, 0}, {0, 10}});
  const std::vector<SpanBearing*> all = {east, north, west, south};
  // The sectors are 3 for east, 11 for north, 19 for west and 27 for south. North must go into the
  // gap between east and west, and south after west, before the ring wraps to east.
  ASSERT_TRUE(InsertBearing(east, west));
  EXPECT_EQ(BearingRingCount(east), 2);
  ASSERT_TRUE(InsertBearing(east, north));
  EXPECT_EQ(RingOrder(east, all), (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(InsertBearing(west, south));
  EXPECT_EQ(RingOrder(east, all), (std::vector<int>{0, 1, 2, 3}));
  // Already there: nothing moves.
  ASSERT_TRUE(InsertBearing(north, east));
  EXPECT_EQ(RingOrder(east, all), (std::vector<int>{0, 1, 2, 3}));
}

// Pieces leaving along one tangent are told apart by how sharply they bend.
TEST(BearingRing, OverlappingSectorsOrderByGeometry) {
  RingFixture r;
  SpanBearing* east = r.Add(1, {{0, 0}, {10, 0}});
  SpanBearing* gentle = r.Add(2, {{0, 0}, {10, 0}, {20, -10}});
  SpanBearing* sharp = r.Add(2, {{0, 0}, {10, 0}, {10, -10}});
  SpanBearing* down = r.Add(2, {{0, 0}, {10, 0}, {10, 10}});
  SpanBearing* north = r.Add(1, {{0, 0}, {0, -10}});
  // The order must come from geometry, so the sectors have to overlap: the chords end in sectors 5
  // and 7, and both sweeps contain 5.
  ASSERT_NE(gentle->sectorMask & sharp->sectorMask, 0u);
  // 1 means the first bearing comes before the second counter-clockwise; swapping the arguments
  // must give 0.
  EXPECT_EQ(BearingOrder(gentle, sharp), 1);
  EXPECT_EQ(BearingOrder(sharp, gentle), 0);
  const std::vector<SpanBearing*> all = {down, east, gentle, sharp, north};
  ASSERT_TRUE(InsertBearing(north, sharp));
  // Added out of ring order, so the expected sequence cannot come from the order of the calls.
  for (SpanBearing* b : {east, down, gentle}) ASSERT_TRUE(InsertBearing(north, b));
  EXPECT_EQ(RingOrder(down, all), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(BearingRing, TwoRingsOfTwoMerge) {
  RingFixture r;
  SpanBearing* east = r.Add(1, {{0, 0}, {10, 0}});
  SpanBearing* north = r.Add(1, {{0, 0}, {0, -10}});
  SpanBearing* west = r.Add(1, {{0, 0}, {-10, 0}});
  SpanBearing* south = r.Add(1, {{0, 0}, {0, 10}});
  ASSERT_TRUE(InsertBearing(east, west));
  ASSERT_TRUE(InsertBearing(north, south));
  // The two rings interleave, with sectors 3 and 19 against 11 and 27, so one cannot be spliced
  // whole into a single gap of the other. Only north is named, yet south must come across too.
  ASSERT_TRUE(InsertBearing(east, north));
  EXPECT_EQ(BearingRingCount(east), 4);
  EXPECT_EQ(RingOrder(east, {east, north, west, south}), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace graphics::pathops
