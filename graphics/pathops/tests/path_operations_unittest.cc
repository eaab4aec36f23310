// Winding rules, chases, the result writer, coincidence resolution, the operation driver and the
// fill-rule conversion, on small paths whose answers are known.
#include "graphics/pathops/path_operations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/command_output.h"
#include "fuzz/corpus_files.h"
#include "graphics/core/path_queries.h"
#include "graphics/pathops/coincidence_resolution.h"
#include "graphics/pathops/contour_intersections.h"
#include "graphics/pathops/edge_builder.h"
#include "graphics/pathops/edge_walk.h"
#include "graphics/pathops/path_file.h"
#include "graphics/pathops/path_services.h"
#include "graphics/pathops/result_writer.h"
#include "graphics/pathops/tests/pathops_fixture.h"
#include "graphics/pathops/winding.h"

namespace graphics::pathops {
namespace {

VectorPath Polygon(std::initializer_list<Point> pts, int32_t fill = 0) {
  VectorPath p;
  bool first = true;
  for (Point q : pts) {
    if (first) p.MoveTo(q);
    else p.LineTo(q);
    first = false;
  }
  p.Close();
  p.set_fill_type(fill);
  return p;
}

VectorPath Square(float left, float top, float size, bool clockwise = true, int32_t fill = 0) {
  const float r = left + size, b = top + size;
  return clockwise ? Polygon({{left, top}, {r, top}, {r, b}, {left, b}}, fill)
                   : Polygon({{left, top}, {left, b}, {r, b}, {r, top}}, fill);
}

VectorPath ParsePath(const std::string& text) {
  VectorPath path;
  std::string error;
  EXPECT_TRUE(ParsePathFile(text, &path, &error)) << error;
  return path;
}

// One or two paths built, sorted, intersected and with their coincidences resolved, as the entries
// do before they walk.
struct Prepared {
  explicit Prepared(const VectorPath& one, const VectorPath* two = nullptr) {
    InitOperationContext(&context, &arena, &first);
    InitCoincidenceList(&coincidence, &context);
    InitEdgeBuilder(&builder, &one, &first, &context);
    if (two) AddOperandPath(&builder, two);
    EXPECT_TRUE(FinishEdgeBuilding(&builder));
    list = &first;
    EXPECT_TRUE(SortContours(&list, builder.xorMask[0] == 1, builder.xorMask[1] == 1));
    for (EdgeContour* c = list; c; c = c->next)
      for (EdgeContour* d = c; d; d = d->next)
        if (!AddContourIntersections(c, d, &coincidence)) break;
    resolved = ResolveCoincidence(list, &coincidence);
  }
  std::vector<EdgeSegment*> Segments() {
    std::vector<EdgeSegment*> all;
    for (EdgeContour* c = list; c; c = c->next)
      for (EdgeSegment* s = &c->head; s; s = s->next) all.push_back(s);
    return all;
  }
  OperationArena arena;
  EdgeContour first = {};
  OperationContext context;
  CoincidenceList coincidence;
  EdgeBuilder builder;
  EdgeContour* list = nullptr;
  bool resolved = false;
};

TEST(Winding, KeepRulesOfDisjointSquares) {
  const VectorPath one = Square(0, 0, 10), two = Square(20, 0, 10);
  const struct {
    PathOperation op;
    int kept_of_one, kept_of_two;
  } cases[] = {{kUnion, 4, 4}, {kIntersect, 0, 0}, {kDifference, 4, 0}, {kXor, 4, 4}};
  for (const auto& c : cases) {
    Prepared p(one, &two);
    ASSERT_TRUE(p.resolved);
    int kept[2] = {0, 0};
    for (EdgeSegment* s : p.Segments()) {
      ASSERT_NE(ComputeSpanWindSum(&s->head), kUnsetWindSum);
      if (IsActiveForOperation(s, s->head.next, &s->head, -1, -1, c.op)) ++kept[s->operand()];
    }
    EXPECT_EQ(kept[0], c.kept_of_one) << "operation " << c.op;
    EXPECT_EQ(kept[1], c.kept_of_two) << "operation " << c.op;
  }
}

TEST(Winding, PreferInnerAndUpdatedWinding) {
  EXPECT_TRUE(PreferInnerWinding(-1, 1));   // equal magnitudes: the negative outer wins
  EXPECT_FALSE(PreferInnerWinding(1, -1));
  EXPECT_TRUE(PreferInnerWinding(1, 2));
  EXPECT_FALSE(PreferInnerWinding(static_cast<int32_t>(0x80000001u), 2));
  OperationFixture f;
  EdgeSegment* s = f.Segment(1, {{0, 0}, {10, 0}});
  for (int32_t sum : {0, kMaxWindSum}) {
    s->head.windSum = sum;
    EXPECT_EQ(UpdatedWinding(&s->head, &s->tail), sum);
    EXPECT_EQ(UpdatedWinding(&s->tail, &s->head), sum);
  }
  // Otherwise the side of smaller magnitude is read from the larger stored sum.
  s->head.windSum = 2;
  EXPECT_EQ(UpdatedWinding(&s->head, &s->tail), 2);
  EXPECT_EQ(UpdatedWinding(&s->tail, &s->head), 1);
}

// Segments a, b, c, d: a and b meet end to start at (10, 0); b's end, c's start and d's start
// meet at (20, 0), a junction of three edges.
struct Chain {
  Chain() {
    a = f.Segment(1, {{0, 0}, {10, 0}});
    b = f.Segment(1, {{10, 0}, {20, 0}});
    c = f.Segment(1, {{20, 0}, {30, 0}});
    d = f.Segment(1, {{20, 0}, {20, 10}});
    AddOppositeSpan(&a->tail, &b->head);
    AddOppositeSpan(&b->tail, &c->head);
    AddOppositeSpan(&b->tail, &d->head);
    for (EdgeSegment* s : {a, b, c, d}) CalcBearings(s);
    for (EdgeSegment* s : {a, b, c, d}) EXPECT_TRUE(SortBearings(s));
  }
  OperationFixture f;
  EdgeSegment *a, *b, *c, *d;
};

TEST(Chase, ContinuesAcrossTwoEdgesAndStopsAtAJunction) {
  {
    Chain ch;
    EdgeSpanBase* last = nullptr;
    EXPECT_TRUE(MarkAndChaseWinding(ch.a, &ch.a->head, &ch.a->tail, 1, &last));
    EXPECT_EQ(ch.b->head.windSum, 1);
    EXPECT_EQ(ch.c->head.windSum, kUnsetWindSum);
    EXPECT_EQ(ch.d->head.windSum, kUnsetWindSum);
    EXPECT_EQ(last, &ch.b->tail);
  }
  {
    // A span of other wind values (where a coincident run starts) ends the chase too.
    Chain ch;
    ch.b->head.windValue = 2;
    EdgeSpanBase* last = nullptr;
    EXPECT_TRUE(MarkAndChaseWinding(ch.a, &ch.a->head, &ch.a->tail, 1, &last));
    EXPECT_EQ(ch.b->head.windSum, kUnsetWindSum);
    EXPECT_EQ(last, &ch.a->tail);
  }
  {
    // An edge that is not kept is marked done with its unambiguous continuation.
    Chain ch;
    EdgeSpanBase* found = nullptr;
    EXPECT_TRUE(MarkDoneAndChase(ch.a, &ch.a->head, &ch.a->tail, &found));
    EXPECT_TRUE(ch.a->head.done);
    EXPECT_TRUE(ch.b->head.done);
    EXPECT_FALSE(ch.c->head.done);
    EXPECT_EQ(found, &ch.b->tail);
  }
  // Marking a done span changes nothing.
  Chain ch;
  MarkSpanDone(&ch.a->head);
  EXPECT_FALSE(MarkSpanWinding(&ch.a->head, 3));
  EXPECT_EQ(ch.a->head.windSum, kUnsetWindSum);
}

TEST(Chase, ACycleThatNeverSettlesRunsOutOfItsBudget) {
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{10, 0}, {0, 10}});
  EdgeSegment* c = f.Segment(1, {{0, 10}, {0, 0}});
  AddOppositeSpan(&a->tail, &b->head);
  AddOppositeSpan(&b->tail, &c->head);
  AddOppositeSpan(&c->tail, &a->head);
  // Done spans take no sum, so the chase would go round the triangle for ever.
  for (EdgeSegment* s : {a, b, c}) MarkSpanDone(&s->head);
  EXPECT_FALSE(MarkAndChaseWinding(a, &a->head, &a->tail, 1, nullptr));
  EXPECT_TRUE(f.context.budgetExhausted);
}

TEST(Chase, TwoOperandConflictFailsTheMarkingCaller) {
  Chain ch;
  ch.b->head.windSum = 5;
  ch.b->head.oppSum = 0;
  EXPECT_TRUE(MarkAndChaseWinding(ch.a, &ch.a->head, &ch.a->tail, 1, 0, nullptr));
  EXPECT_TRUE(ch.f.context.windingFailed);
  Chain again;
  again.b->head.windSum = 5;
  again.b->head.oppSum = 0;
  SpanBearing bearing{};
  SetBearingSpans(&bearing, &again.a->head, &again.a->tail);
  EXPECT_FALSE(MarkBearingWinding(again.a, 1, 1, 0, 0, &bearing, nullptr));
}

// The sums spread around the bearing ring of a self-crossing equal those ray casts give.
TEST(Winding, RingSumsMatchRayCasts) {
  const VectorPath bow_tie = Polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  const auto key = [](EdgeSegment* s, EdgeSpan* span) { return std::make_pair(s->pts[0].x * 100 + s->pts[0].y, span->t()); };
  std::map<std::pair<double, double>, int32_t> cast;
  {
    Prepared p(bow_tie);
    ASSERT_TRUE(p.resolved);
    for (EdgeSegment* s : p.Segments())
      for (EdgeSpan* span = &s->head; span; span = span->next->AsSpan()) cast[key(s, span)] = ComputeSpanWindSum(span);
  }
  Prepared p(bow_tie);
  // Seed the left edge (0, 10) to (0, 0); its chases reach the crossing on both sides.
  EdgeSegment* left = nullptr;
  for (EdgeSegment* s : p.Segments())
    if (s->pts[0].x == 0 && s->pts[1].x == 0) left = s;
  ASSERT_NE(left, nullptr);
  ASSERT_NE(ComputeSpanWindSum(&left->head), kUnsetWindSum);
  int unset = 0;
  EdgeSegment* into = nullptr;
  EdgeSpanBase* crossing = nullptr;
  for (EdgeSegment* s : p.Segments())
    for (EdgeSpan* span = &s->head; span; span = span->next->AsSpan()) {
      unset += span->windSum == kUnsetWindSum;
      if (span->windSum != kUnsetWindSum && span->next->fromBearing) into = s, crossing = span->next;
    }
  ASSERT_GT(unset, 0);
  ASSERT_NE(into, nullptr);
  ASSERT_NE(ComputeBearingRingSum(into, crossing->prev, crossing, kWindingSum), kFailedRingSum);
  for (EdgeSegment* s : p.Segments())
    for (EdgeSpan* span = &s->head; span; span = span->next->AsSpan())
      EXPECT_EQ(span->windSum, cast[key(s, span)]) << "segment from " << s->pts[0].x << "," << s->pts[0].y;
}

TEST(Coincidence, SharedEdgeBecomesOneRun) {
  const struct {
    const char* name;
    bool clockwise;
    int32_t kept_value;
  } cases[] = {{"opposite directions", true, 0}, {"same direction", false, 2}};
  for (const auto& c : cases) {
    // Both squares in one path: the run's wind values add up.
    VectorPath both = Square(0, 0, 10);
    AppendPathWithMatrix(&both, Square(10, 0, 10, c.clockwise), TransformMatrix(), 0);
    Prepared p(both);
    ASSERT_TRUE(p.resolved) << c.name;
    EXPECT_EQ(CountPairs(&p.coincidence), 1) << c.name;
    // The spans on x = 10 of both squares: one side keeps the sum of both, the other is done.
    std::vector<int32_t> values;
    for (EdgeSegment* s : p.Segments()) {
      if (s->pts[0].x != 10 || s->pts[1].x != 10) continue;
      for (EdgeSpan* span = &s->head; span; span = span->next->AsSpan()) {
        values.push_back(span->windValue);
        if (span->windValue == 0) {
          EXPECT_TRUE(span->done) << c.name;
        }
      }
    }
    ASSERT_EQ(values.size(), 2u) << c.name;
    EXPECT_EQ(std::max(values[0], values[1]), c.kept_value) << c.name;
    EXPECT_EQ(std::min(values[0], values[1]), 0) << c.name;
  }
}

// Line segments through the given points, each end joined to the next one's start.
struct LineChain {
  LineChain(std::initializer_list<Point> pts, bool closed) {
    std::vector<Point> v(pts);
    for (size_t i = 0; i + 1 < v.size(); ++i) segments.push_back(f.Segment(1, {v[i], v[i + 1]}));
    for (size_t i = 0; i + 1 < segments.size(); ++i) AddOppositeSpan(&segments[i]->tail, &segments[i + 1]->head);
    if (closed) AddOppositeSpan(&segments.back()->tail, &segments.front()->head);
  }
  void WriteAll(ResultPathWriter* w) {
    for (EdgeSegment* s : segments) EXPECT_TRUE(AddCurveToWriter(s, &s->head, &s->tail, w));
  }
  OperationFixture f;
  std::vector<EdgeSegment*> segments;
};

TEST(ResultWriter, MergesCollinearLinesAndClosesOnTheFirstPoint) {
  LineChain square({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true);
  VectorPath out;
  ResultPathWriter w;
  InitResultPathWriter(&w, &out);
  square.WriteAll(&w);
  EXPECT_TRUE(IsWriterClosed(&w));
  FinishWriterContour(&w);
  AssembleWriter(&w);
  EXPECT_EQ(FormatPathFile(out), "nonzero\nM 0 0\nL 10 0\nL 10 10\nL 0 10\nL 0 0\nZ\n");
  // An edge is written once.
  EXPECT_FALSE(AddCurveToWriter(square.segments[0], &square.segments[0]->head, &square.segments[0]->tail, &w));
}

TEST(ResultWriter, JoinsOpenPiecesByTheirNearestEnds) {
  // Two pieces from (0, 0) to (10, 10), one over (10, 0), one over (0, 10): both start at (0, 0),
  // so the second joins reversed.
  LineChain over_right({{0, 0}, {10, 0}, {10, 10}}, false);
  LineChain over_left({{0, 0}, {0, 10}, {10, 10}}, false);
  VectorPath out;
  ResultPathWriter w;
  InitResultPathWriter(&w, &out);
  over_right.WriteAll(&w);
  FinishWriterContour(&w);
  over_left.WriteAll(&w);
  FinishWriterContour(&w);
  ASSERT_EQ(w.partials.size(), 2u);
  AssembleWriter(&w);
  EXPECT_EQ(FormatPathFile(out), "nonzero\nM 0 0\nL 10 0\nL 10 10\nL 0 10\nL 0 0\nZ\n");
}

// Whether a point is inside by the path's fill rule (inverse rules included).
bool Inside(const VectorPath& path, float x, float y) { return PathContainsPoint(path, x, y); }

TEST(CombinePaths, InverseInputsFollowTheSetAlgebra) {
  // Sample points: in the first square only, in the second only, in both, in neither.
  const Point samples[4] = {{2, 2}, {13, 13}, {7, 7}, {30, 30}};
  for (int op = kDifference; op <= kReverseDifference; ++op)
    for (int inverse = 0; inverse < 4; ++inverse) {
      const bool i1 = inverse & 2, i2 = inverse & 1;
      // Boxes take the shortcut of intersections; the triangles take the walk.
      for (bool boxes : {true, false}) {
        VectorPath one = boxes ? Square(0, 0, 10) : Polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-1, 5}});
        VectorPath two = Square(5, 5, 10);
        one.set_fill_type(i1 ? 2 : 0);
        two.set_fill_type(i2 ? 2 : 0);
        VectorPath result;
        ASSERT_TRUE(CombinePaths(one, two, static_cast<PathOperation>(op), &result));
        EXPECT_EQ(result.fill_type() & 1, 1);
        for (const Point& s : samples) {
          const bool a = Inside(one, s.x, s.y), b = Inside(two, s.x, s.y);
          const bool expected = op == kDifference ? a && !b : op == kIntersect ? a && b : op == kUnion ? a || b
                                : op == kXor ? a != b : b && !a;
          EXPECT_EQ(Inside(result, s.x, s.y), expected)
              << "operation " << op << " inverse " << i1 << i2 << (boxes ? " boxes" : "") << " at " << s.x << ","
              << s.y << "\n" << FormatPathFile(result);
        }
      }
    }
}

TEST(CombinePaths, Shortcuts) {
  VectorPath result;
  // Intersect of boxes: their overlap as one box, or nothing.
  ASSERT_TRUE(CombinePaths(Square(0, 0, 10), Square(5, 5, 10), kIntersect, &result));
  EXPECT_EQ(FormatPathFile(result), "evenodd\nM 5 5\nL 10 5\nL 10 10\nL 5 10\nZ\n");
  ASSERT_TRUE(CombinePaths(Square(0, 0, 10), Square(20, 0, 10), kIntersect, &result));
  EXPECT_EQ(FormatPathFile(result), "evenodd\n");
  // Empty inputs.
  const VectorPath empty, star = Polygon({{0, 0}, {10, 0}, {2, 8}, {5, -3}, {8, 8}});
  VectorPath simplified;
  ASSERT_TRUE(SimplifyPath(star, &simplified));
  ASSERT_TRUE(CombinePaths(empty, star, kUnion, &result));
  EXPECT_TRUE(VectorPathEquals(result, simplified));
  ASSERT_TRUE(CombinePaths(empty, star, kDifference, &result));
  EXPECT_EQ(result.verb_count(), 0);
  ASSERT_TRUE(CombinePaths(star, empty, kIntersect, &result));
  EXPECT_EQ(result.verb_count(), 0);
  // Only moves: nothing to walk.
  VectorPath moves;
  moves.MoveTo({1, 1});
  moves.MoveTo({5, 5});
  ASSERT_TRUE(CombinePaths(moves, star, kIntersect, &result));
  EXPECT_EQ(result.verb_count(), 0);
  ASSERT_TRUE(SimplifyPath(moves, &result));
  EXPECT_EQ(result.verb_count(), 0);
  EXPECT_EQ(result.fill_type(), 1);
}

TEST(CombinePaths, ReverseDifferenceIsTheSwappedDifference) {
  const VectorPath a = Polygon({{0, 0}, {10, 0}, {2, 8}, {5, -3}, {8, 8}}), b = Square(3, 1, 5);
  VectorPath reverse, swapped;
  ASSERT_TRUE(CombinePaths(a, b, kReverseDifference, &reverse));
  ASSERT_TRUE(CombinePaths(b, a, kDifference, &swapped));
  EXPECT_TRUE(VectorPathEquals(reverse, swapped)) << FormatPathFile(reverse) << FormatPathFile(swapped);
  EXPECT_GT(reverse.verb_count(), 0);
}

TEST(CombinePaths, BadInputLeavesTheResultAlone) {
  const VectorPath before = Square(1, 1, 1);
  VectorPath result = before;
  VectorPath nan = Polygon({{0, 0}, {std::nanf(""), 0}, {0, 10}});
  EXPECT_FALSE(CombinePaths(nan, Square(0, 0, 5), kUnion, &result));
  EXPECT_FALSE(CombinePaths(Square(0, 0, 5), nan, kUnion, &result));
  EXPECT_FALSE(CombinePaths(Square(0, 0, 5), Square(2, 2, 5), static_cast<PathOperation>(7), &result));
  EXPECT_FALSE(SimplifyPath(nan, &result));
  EXPECT_TRUE(VectorPathEquals(result, before));
}

TEST(SimplifyPath, ConvexPaths) {
  VectorPath result;
  // All points on one line: nothing is filled.
  ASSERT_TRUE(SimplifyPath(Polygon({{0, 0}, {5, 5}, {10, 10}}), &result));
  EXPECT_EQ(result.verb_count(), 0);
  EXPECT_EQ(result.fill_type(), 1);
  // Any other convex path comes back as it was, with even-odd fill (inverse kept).
  const VectorPath triangle = Polygon({{0, 0}, {10, 0}, {0, 10}}, 2);
  ASSERT_TRUE(SimplifyPath(triangle, &result));
  EXPECT_EQ(FormatPathFile(result), "inverse-evenodd\nM 0 0\nL 10 0\nL 0 10\nZ\n");
  // Into the input itself.
  VectorPath in_place = Polygon({{0, 0}, {10, 0}, {0, 10}});
  ASSERT_TRUE(SimplifyPath(in_place, &in_place));
  EXPECT_EQ(FormatPathFile(in_place), "evenodd\nM 0 0\nL 10 0\nL 0 10\nZ\n");
}

TEST(SimplifyPath, CrossingContoursAndInPlace) {
  // A bow tie over a square, by the winding rule: the outline of their union.
  VectorPath path = Polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  const VectorPath square = Square(2, 2, 6);
  AppendPathWithMatrix(&path, square, TransformMatrix(), 0);
  const VectorPath original = path;
  ASSERT_TRUE(SimplifyPath(path, &path));
  EXPECT_EQ(path.fill_type(), 1);
  for (const Point& s : std::vector<Point>{{1, 5}, {5, 5}, {9, 5}, {5, 1}, {5, 9}, {5, -1}})
    EXPECT_EQ(Inside(path, s.x, s.y), Inside(original, s.x, s.y)) << s.x << "," << s.y << "\n" << FormatPathFile(path);
}

// One edge passes a tenth of a unit from a vertex of two others, crossing both: the sliver between
// the crossings is a coincident run, and the triangle beyond it stays in the result.
TEST(SimplifyPath, CrossingJustPastAVertex) {
  const VectorPath path = Polygon({{2060, 1446}, {1365, 1606}, {403, 1459}, {1470, 820}, {943, 1155}, {1040, 364}});
  VectorPath result;
  ASSERT_TRUE(SimplifyPath(path, &result));
  for (const Point& s : std::vector<Point>{{1152, 773}, {1500, 1300}, {1800, 700}, {700, 1400}})
    EXPECT_EQ(Inside(result, s.x, s.y), Inside(path, s.x, s.y)) << s.x << "," << s.y << "\n" << FormatPathFile(result);
}

// A cubic turning sharply crosses a near-vertical quad twice, 10 units apart. At each crossing the
// two pieces of the cubic leave in opposite directions whose rounded control points make them
// seem a hair apart; ordered by that, the rings came out wrong and the whole upper lobe was lost.
TEST(SimplifyPath, OppositeTangentsAtACrossingAreNotOrderedByRounding) {
  const VectorPath path = ParsePath(
      "nonzero\nM 2873.84521 -1128.00146\nC 2130.03906 -671.949646 2736.25928 -471.378235 2001.31335 -236.44664\n"
      "C 2008.94958 -2298.68579 3000 -1919.68848 897.400391 -713.071289\n"
      "C 903.041321 -1381.48193 1340.8031 -841.504517 1409.12061 -2306.90552\n"
      "C 1266.7041 -2278.84937 796.86969 -2492.63989 2261.97607 -2281.427\n"
      "Q 2118.38623 85.2607651 2873.84521 -1128.00146\nZ\n");
  VectorPath result;
  ASSERT_TRUE(SimplifyPath(path, &result));
  for (const Point& s : std::vector<Point>{{1700, -2100}, {1300, -1500}, {1000, -900}, {2300, -1000}, {2600, -900}})
    EXPECT_EQ(Inside(result, s.x, s.y), Inside(path, s.x, s.y)) << s.x << "," << s.y << "\n" << FormatPathFile(result);
}

// Found by the fuzzer: paths whose walk (winding, then even-odd) fails after the writer has put
// contours into the result.
constexpr const char* kFailingWalks[] = {
    "nonzero\nM 0 0\nL 2.81700015e+34 2.82710001e+34\nQ 2.92849992e+34 2.68849999e+34 1.00000002e+30 2.85620002e+34\n"
    "Q 8.26899999e+33 2.84650001e+34 2.77580002e+34 1.00000002e+30\n",
    "evenodd\nM -1718.4375 336\nC 32 -1712 -1702.8125 743.375 1766.75 -1702.8125\n"
    "C 1766.125 1670.75 -1704.4375 -1702.8125 1766.8125 -1702.8125\n"
    "K -1702.8125 -1702.8125 1721.1875 -1705.25 2.296875\nK -281.1875 -273.25 -273.25 -273.25 3.6875\n"
    "C -273.25 -280.375 -273.25 -273.25 -273.25 -305.375\n",
};

// The entry gives back the result as it was.
TEST(SimplifyPath, AFailedWalkRestoresTheResult) {
  for (const char* text : kFailingWalks) {
    const VectorPath path = ParsePath(text);
    {
      // The walk itself fails, with contours already written.
      Prepared p(path);
      ASSERT_TRUE(p.resolved) << text;
      VectorPath out;
      ResultPathWriter w;
      InitResultPathWriter(&w, &out);
      EXPECT_FALSE(p.builder.xorMask[0] == -1 ? WindingWalk(p.list, &w) : EvenOddWalk(p.list, &w)) << text;
      EXPECT_GT(out.verb_count(), 0) << text;
    }
    const VectorPath before = Square(1, 1, 1);
    VectorPath result = before;
    EXPECT_FALSE(SimplifyPath(path, &result)) << text;
    EXPECT_TRUE(VectorPathEquals(result, before)) << text;
    VectorPath in_place = path;
    EXPECT_FALSE(SimplifyPath(in_place, &in_place)) << text;
    EXPECT_TRUE(VectorPathEquals(in_place, path)) << text;
  }
}

TEST(OperationWalk, SpansThatNoRayCanSeedFailTheWalk) {
  OperationFixture f;
  // A quad without length: every cast from it finds a zero slope.
  EdgeContour* c = f.Contour({{2, {{3, 3}, {3, 3}, {3, 3}}}});
  f.context.firstContour = c;
  EXPECT_EQ(FindSeedSpan(c), nullptr);
  VectorPath out;
  ResultPathWriter w;
  InitResultPathWriter(&w, &out);
  EXPECT_FALSE(OperationWalk(c, kUnion, -1, -1, &w));
  EXPECT_FALSE(WindingWalk(c, &w));
}

TEST(ConvertFillToWinding, Conversions) {
  // One contour: only the fill type changes.
  VectorPath triangle = Polygon({{0, 0}, {10, 0}, {0, 10}}, 1);
  ASSERT_TRUE(ConvertFillToWinding(&triangle));
  EXPECT_EQ(FormatPathFile(triangle), "nonzero\nM 0 0\nL 10 0\nL 0 10\nZ\n");
  // Nested squares drawn the same way: the inner one comes back reversed.
  for (int32_t fill : {1, 3}) {
    VectorPath nested = Square(0, 0, 30, true, fill);
    AppendPathWithMatrix(&nested, Square(10, 10, 10), TransformMatrix(), 0);
    nested.set_fill_type(fill);
    const VectorPath original = nested;
    ASSERT_TRUE(ConvertFillToWinding(&nested));
    EXPECT_EQ(nested.fill_type(), fill == 1 ? 0 : 2);
    for (const Point& s : std::vector<Point>{{5, 5}, {15, 15}, {40, 40}})
      EXPECT_EQ(Inside(nested, s.x, s.y), Inside(original, s.x, s.y)) << s.x << "\n" << FormatPathFile(nested);
    // The outer square keeps its direction, the inner one turns the other way.
    const std::string text = FormatPathFile(nested);
    EXPECT_NE(text.find("M 0 0\nL 30 0\nL 30 30\nL 0 30\n"), std::string::npos) << text;
    EXPECT_NE(text.find("L 10 20\nL 20 20\nL 20 10\n"), std::string::npos) << text;
  }
  // Contours side by side need no reversal.
  VectorPath apart = Square(0, 0, 5, true, 1);
  AppendPathWithMatrix(&apart, Square(10, 0, 5, false), TransformMatrix(), 0);
  apart.set_fill_type(1);
  ASSERT_TRUE(ConvertFillToWinding(&apart));
  EXPECT_TRUE(Inside(apart, 2, 2) && Inside(apart, 12, 2));
  // Non-finite paths are refused and kept, with one contour or several.
  for (bool several : {false, true}) {
    VectorPath bad = Polygon({{0, 0}, {several ? std::nanf("") : INFINITY, 0}, {0, 10}}, 1);
    if (several) AppendPathWithMatrix(&bad, Square(10, 0, 5), TransformMatrix(), 0);
    const VectorPath bad_before = bad;
    EXPECT_FALSE(ConvertFillToWinding(&bad));
    EXPECT_EQ(FormatPathFile(bad), FormatPathFile(bad_before));
  }
}

TEST(OperationFile, ParsesAndRejects) {
  int op;
  VectorPath a, b;
  std::string error;
  ASSERT_TRUE(ParseOperationFile("union\nnonzero\nM 0 0\nL 1 0\nL 0 1\nZ\n--\nevenodd\nM 0 0\nL 2 0\nL 0 2\nZ\n", &op, &a,
                                 &b, &error))
      << error;
  EXPECT_EQ(op, kUnion);
  EXPECT_EQ(b.fill_type(), 1);
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"merge\nnonzero\n", "line 1: not an operation: merge"},
      {"union\nnonzero\nM 0 0\n", "a second path after a line \"--\" is missing"},
      {"simplify\nnonzero\n--\nnonzero\n", "simplify takes one path"},
      {"xor\nnonzero\n--\nsideways\n", "second path: line 1: not a fill rule: sideways"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(ParseOperationFile(c.text, &op, &a, &b, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

std::string RunPathOp(const std::string& arguments, int* status) {
  const std::string command = std::string(PATH_OP_PROGRAM) + " " + arguments + " 2>/dev/null";
  int wait_status = -1;
  std::string out = base::testing::CommandOutput(command, &wait_status);
  *status = WEXITSTATUS(wait_status);
  return out;
}

TEST(PathOpProgram, PrintsTheResultOrFailsQuietly) {
  const std::string dir = ::testing::TempDir();
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir + name) << text;
    return dir + name;
  };
  const std::string a = write("a.path", FormatPathFile(Square(0, 0, 10)));
  const std::string b = write("b.path", FormatPathFile(Square(5, 5, 10)));
  int status;
  EXPECT_EQ(RunPathOp("intersect " + a + " " + b, &status), "evenodd\nM 5 5\nL 10 5\nL 10 10\nL 5 10\nZ\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunPathOp("simplify " + a, &status), "evenodd\nM 0 0\nL 10 0\nL 10 10\nL 0 10\nZ\n");
  EXPECT_EQ(status, 0);
  const std::string failing = write("failing.path", kFailingWalks[0]);
  EXPECT_EQ(RunPathOp("simplify " + failing, &status), "");
  EXPECT_EQ(status, 1);
  RunPathOp("merge " + a + " " + b, &status);
  EXPECT_EQ(status, 2);
}

// Every file of the directory named by BRONTILE_PATH_OPERATIONS_CORPUS (operation files; others
// are skipped): each operation either succeeds with a finite result or fails without touching
// its output.
TEST(PathOperations, Corpus) {
  const char* dir = std::getenv("BRONTILE_PATH_OPERATIONS_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_PATH_OPERATIONS_CORPUS is not set";
  int parsed = 0;
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    int op;
    VectorPath a, b;
    std::string error;
    if (!ParseOperationFile({reinterpret_cast<const char*>(data), size}, &op, &a, &b, &error)) return;
    ++parsed;
    const VectorPath before = Square(1, 1, 1);
    VectorPath result = before;
    const bool ok = op == 5 ? SimplifyPath(a, &result) : CombinePaths(a, b, static_cast<PathOperation>(op), &result);
    if (!ok) {
      EXPECT_TRUE(VectorPathEquals(result, before));
      return;
    }
    for (int32_t i = 0; i < result.point_count(); ++i)
      EXPECT_TRUE(std::isfinite(result.points()[i].x) && std::isfinite(result.points()[i].y));
  });
  EXPECT_GT(files, 0u);
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace graphics::pathops
