/*
 * Tests how paths become contours of edge segments, and the records that later steps hang on those
 * segments. The builder tests parse or assemble a path, run the builder and inspect the segments
 * that remain after cleaning. The record tests start from single segments made by a fixture, add
 * spans at chosen t values, and check that span lists, rings of matching points and coincident
 * pairs stay consistent. Pairs go through several passes that normalise, expand, complete and
 * finally apply them to the winding, and each pass is tested on its own.
 */
#include "graphics/pathops/edge_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/pathops/coincidence_list.h"
#include "graphics/pathops/path_file.h"
#include "graphics/pathops/tests/pathops_fixture.h"

namespace graphics::pathops {
namespace {

// Holds everything a build needs and yields. The segment pointers lead to records owned by the
// arena or by the contour stored here, so they are valid only as long as this object lives.
struct Built {
  OperationArena arena;
  OperationContext context;
  EdgeContour first = {};
  bool ok = false;
  std::vector<EdgeSegment*> segments;
  int contours = 0;
};

// The context has to be set up before the builder that uses it, and the second path must be added
// before building is finished, since one pass over the result collects the contours of both
// operands.
void Build(const VectorPath& path, Built* out, const VectorPath* second = nullptr) {
  InitOperationContext(&out->context, &out->arena, &out->first);
  EdgeBuilder builder;
  InitEdgeBuilder(&builder, &path, &out->first, &out->context);
  if (second) AddOperandPath(&builder, second);
  out->ok = FinishEdgeBuilding(&builder);
  ForEachContour(&out->first, [&](EdgeContour* c) {
    ++out->contours;
    // The first segment is stored inside the contour itself, and the others follow through next,
    // so the collected order is the order along the path.
    for (EdgeSegment* s = &c->head; s; s = s->next) out->segments.push_back(s);
  });
}

// The text names the fill rule on its first line, then gives one verb per line. A parse error is
// reported with its message but does not stop the test.
VectorPath Parse(const std::string& text) {
  VectorPath path;
  std::string error;
  EXPECT_TRUE(ParsePathFile(text, &path, &error)) << error;
  return path;
}

// Compares the whole sequence of verbs, so an extra, missing or reordered segment fails. The final
// 1 in the quad and cubic cases is the line that closes the contour: the doubling-back quad ends
// at (0, 1), not at (0, 0), and thus gives two quads and a line. A line and its reverse cancel,
// leaving no segment.
TEST(EdgeBuilder, CleansWhatItReads) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<int32_t> verbs;
  };
  const Case cases[] = {
      {"a near-zero line is dropped", "nonzero\nM 0 0\nL 10 0\nL 10 1e-7\nL 10 10\nL 0 10\nZ", {1, 1, 1, 1}},
      {"no closing line when the end is near the start", "nonzero\nM 10 10\nL 20 10\nL 20 20\nL 10.000001 10",
       {1, 1, 1}},
      {"a closing line otherwise", "nonzero\nM 0 0\nL 10 0\nL 10 10", {1, 1, 1}},
      {"a line followed by its reverse", "nonzero\nM 0 0\nL 10 0\nL 0 0\nZ", {}},
      {"a doubling-back quad is split", "nonzero\nM 0 0\nQ 10 10 0 1\nZ", {2, 2, 1}},
      {"a flat quad becomes a line", "nonzero\nM 0 0\nQ 5 5 10 10\nL 0 10\nZ", {1, 1, 1}},
      {"a looping cubic is cut at its crossing", "nonzero\nM 0 0\nC 30 30 -10 30 20 0\nZ", {4, 4, 4, 4, 1}},
  };
  for (const Case& c : cases) {
    Built built;
    Build(Parse(c.path), &built);
    ASSERT_TRUE(built.ok) << c.name;
    std::vector<int32_t> verbs;
    for (EdgeSegment* s : built.segments) verbs.push_back(s->verb);
    EXPECT_EQ(verbs, c.verbs) << c.name;
  }
}

TEST(EdgeBuilder, EndsMoveOntoTheirNeighbours) {
  {
    // No closing line: the last point becomes the start exactly.
    Built built;
    Build(Parse("nonzero\nM 10 10\nL 20 10\nL 20 20\nL 10.000001 10"), &built);
    ASSERT_EQ(built.segments.size(), 3u);
    // As a float, 10.000001 is one step above 10, so the end really differs until it is moved. The
    // comparison is exact because neighbouring segments must share the same point.
    EXPECT_EQ(built.segments[2]->LastPoint(), (Point{10, 10}));
  }
  {
    // After a curve a near-zero line moves the curve's end.
    Built built;
    Build(Parse("nonzero\nM 0 0\nQ 10 10 20 0\nL 20 1e-7\nL 0 0"), &built);
    ASSERT_GE(built.segments.size(), 1u);
    EXPECT_EQ(built.segments[0]->verb, 2);
    // The next line starts at (20, 1e-7). If the tiny line were dropped without moving the curve's
    // end, a gap would remain between the two.
    EXPECT_EQ(built.segments[0]->LastPoint(), (Point{20, 1e-7f}));
  }
}

TEST(EdgeBuilder, ConicsByWeight) {
  for (float weight : {1.0f, 0.5f}) {
    VectorPath path;
    path.MoveTo({0, 0});
    path.ConicTo({10, 10}, {20, 0}, weight);
    path.Close();
    Built built;
    Build(path, &built);
    // The conic and its closing line.
    ASSERT_EQ(built.segments.size(), 2u);
    // A conic of weight 1 is a plain quad and is stored as verb 2; any other weight here keeps
    // verb 3.
    EXPECT_EQ(built.segments[0]->verb, weight == 1 ? 2 : 3);
    EXPECT_EQ(built.segments[0]->weight, weight);
  }
}

TEST(EdgeBuilder, NonFiniteCoordinatesBuildNothing) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    VectorPath path;
    path.MoveTo({0, 0});
    path.LineTo({10, 0});
    path.LineTo({bad, 5});
    Built built;
    Build(path, &built);
    // One bad x is enough to refuse the whole path, including the sound line before it.
    EXPECT_FALSE(built.ok);
    EXPECT_EQ(built.contours, 0);
  }
}

TEST(EdgeBuilder, OperandsAndFillRules) {
  Built built;
  const VectorPath second = Parse("nonzero\nM 0 0\nL 5 0\nL 5 5\nZ");
  Build(Parse("evenodd\nM 0 0\nL 10 0\nL 10 10\nZ\nM 20 0\nL 30 0\nL 30 10\nZ"), &built, &second);
  ASSERT_TRUE(built.ok);
  std::vector<std::pair<bool, bool>> flags;
  ForEachContour(&built.first, [&](EdgeContour* c) { flags.push_back({c->operand, c->evenOdd}); });
  // Contours come in path order with the second operand last. Each pair is the operand flag and
  // the even-odd flag, and the fill rule belongs to the path a contour came from, so the two rules
  // can meet in one build.
  const std::vector<std::pair<bool, bool>> expected = {{false, true}, {false, true}, {true, false}};
  EXPECT_EQ(flags, expected);
  EXPECT_EQ(built.first.bounds.left, 0);
  // The right edge is 10 and not 30, because the bounds cover this contour alone and the second
  // one lies at 20 to 30.
  EXPECT_EQ(built.first.bounds.right, 10);
  EXPECT_EQ(built.first.bounds.bottom, 10);
}

TEST(EdgeBuilder, TinyCoordinatesBecomeZero) {
  Built built;
  Build(Parse("nonzero\nM 1e-9 -1e-9\nL 10 0\nL 10 10\nZ"), &built);
  ASSERT_FALSE(built.segments.empty());
  EXPECT_EQ(built.segments[0]->pts[0], (Point{0, 0}));
}

TEST(EdgeRecords, AddingSpans) {
  OperationFixture f;
  EdgeSegment* line = f.Segment(1, {{0, 0}, {10, 0}});
  // count covers the head and the inner spans but not the tail, so a fresh segment has 1.
  EXPECT_EQ(line->count, 1);
  EXPECT_EQ(line->doneCount, 0);
  EXPECT_EQ(AddSpanAtT(line, 0), &line->head.ptT);
  EXPECT_EQ(AddSpanAtT(line, 1), &line->tail.ptT);
  // Adding at t = 0 or 1 creates nothing: the existing end is returned and its counter records the
  // request.
  EXPECT_EQ(line->head.spanAdds, 1);
  EXPECT_EQ(line->tail.spanAdds, 1);
  SpanPoint* b = AddSpanAtT(line, 0.7);
  // Added after 0.7 on purpose, to show that the list is kept in order of t and not of insertion.
  SpanPoint* a = AddSpanAtT(line, 0.3);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(line->count, 3);
  const std::vector<EdgeSpanBase*> spans = SpansOf(line);
  // One more than count, as the walk includes the tail.
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[1], a->span);
  EXPECT_EQ(spans[2], b->span);
  EXPECT_EQ(a->point, (Point{3, 0}));
  // A t within the snap of an existing span is that span.
  EXPECT_EQ(AddSpanAtT(line, 0.3 + 1e-7), a);
  EXPECT_EQ(line->count, 3);
  EXPECT_TRUE(f.context.allocatedOppositeSpan);
}

TEST(EdgeRecords, ASpanListWithoutItsTailFailsTheOperation) {
  OperationFixture f;
  EdgeSegment* line = f.Segment(1, {{0, 0}, {10, 0}});
  SpanPoint* middle = AddSpanAtT(line, 0.5);
  ASSERT_TRUE(middle);
  // A broken list that loops on its middle span: the walk ends on its budget, not in a hang.
  middle->span->AsSpan()->next = middle->span;
  // 0.75 lies beyond the middle span, so the walk has to follow the looping link and cannot reach
  // the tail.
  EXPECT_EQ(AddSpanAtT(line, 0.75), nullptr);
  EXPECT_TRUE(f.context.budgetExhausted);
}

TEST(EdgeRecords, EqualPointsOnALoopAreDisjoint) {
  OperationFixture f;
  // A tight loop: the points near t = 0.1 and t = 0.9 are close, but the curve leaves between them.
  EdgeSegment* quad = f.Segment(2, {{0, 0}, {1000, 0}, {0, 1e-3f}});
  SpanPoint* early = AddSpanAtT(quad, 0.001);
  const Point early_point = early->point;
  // At t = 0.001 and 0.999 x is 1.998 both times and y differs by about 0.001, but halfway the
  // curve is out at x = 500. Closeness alone must not merge the two.
  EXPECT_TRUE(PointsDisjoint(quad, 0.001, early_point, 0.999, SegmentPointAtT(quad, 0.999)));
  // Passes the very same point as the earlier span and still has to get a span of its own.
  SpanPoint* late = AddSpanAtT(quad, 0.999, early_point);
  EXPECT_NE(late, early);
  EXPECT_EQ(quad->count, 3);
  // On a line equal points are always one span.
  EdgeSegment* line = f.Segment(1, {{0, 0}, {1, 0}});
  SpanPoint* p = AddSpanAtT(line, 0.5);
  // The t values differ by 1e-5, but the point passed in is the same, and a line cannot leave a
  // point and come back to it.
  EXPECT_EQ(AddSpanAtT(line, 0.5 + 1e-5, p->point), p);
}

TEST(CoincidenceList, PairsAreNormalised) {
  OperationFixture f;
  EdgeSegment* low = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* high = f.Segment(1, {{10, 0}, {0, 0}});
  // The same run given with the segments in both roles.
  AddCoincidentPair(&f.coincidence, &high->head.ptT, &high->tail.ptT, &low->tail.ptT, &low->head.ptT);
  AddCoincidentPair(&f.coincidence, &low->head.ptT, &low->tail.ptT, &high->tail.ptT, &high->head.ptT);
  // Normalising does not remove duplicates: equal pairs are both kept.
  ASSERT_EQ(CountPairs(&f.coincidence), 2);
  for (CoincidentSpanPair* p = f.coincidence.head; p; p = p->next) {
    EXPECT_EQ(p->coinStart, &low->head.ptT);
    EXPECT_EQ(p->coinEnd, &low->tail.ptT);
    EXPECT_EQ(p->oppStart, &high->tail.ptT);
    EXPECT_EQ(p->oppEnd, &high->head.ptT);
    // The opposite side runs from its tail to its head, that is, with falling t.
    EXPECT_TRUE(p->Flipped());
    EXPECT_TRUE(p->coinStart->coincident);
  }
  // A line against a quad: the line is the coincident side.
  EdgeSegment* quad = f.Segment(2, {{0, 0}, {5, 0}, {10, 0}});
  AddCoincidentPair(&f.coincidence, &quad->head.ptT, &quad->tail.ptT, &low->head.ptT, &low->tail.ptT);
  // New pairs go to the front of the list, so head is the one just added.
  EXPECT_EQ(SegmentOfPoint(f.coincidence.head->coinStart), low);
  // A run over both whole segments cannot grow.
  EXPECT_FALSE(ExpandCoincidentPair(f.coincidence.head));
}

// Both lines run the same way with a winding of 1 each. Under the nonzero rule the kept span gets
// 1 + 1 = 2. Under even-odd the two cancel to 0, and a span without winding is done, so neither
// edge is left to draw.
TEST(CoincidenceList, ApplyMovesTheWinding) {
  for (bool even_odd : {false, true}) {
    OperationFixture f;
    EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
    EdgeSegment* b = f.Segment(1, {{0, 0}, {10, 0}});
    a->contour->evenOdd = b->contour->evenOdd = even_odd;
    AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, &b->head.ptT, &b->tail.ptT);
    ASSERT_TRUE(ApplyCoincidence(&f.coincidence));
    // Read from the pair rather than from a and b, since normalising decides which segment takes
    // which role.
    EdgeSpan* keeper = &SegmentOfPoint(f.coincidence.head->coinStart)->head;
    EdgeSpan* other = &SegmentOfPoint(f.coincidence.head->oppStart)->head;
    EXPECT_EQ(keeper->windValue, even_odd ? 0 : 2);
    EXPECT_EQ(keeper->done, even_odd);
    EXPECT_EQ(other->windValue, 0);
    EXPECT_TRUE(other->done);
  }
}

TEST(CoincidenceList, DeletedStartsAreReleasedAndSkipped) {
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{0, 0}, {10, 0}});
  AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, &b->head.ptT, &b->tail.ptT);
  f.coincidence.head->coinStart->deleted = true;
  // A pair with a deleted start is skipped without being an error, so both windings stay at 1
  // until the pair is released.
  EXPECT_TRUE(ApplyCoincidence(&f.coincidence));
  EXPECT_EQ(a->head.windValue, 1);
  EXPECT_EQ(b->head.windValue, 1);
  ReleaseDeletedCoincidence(&f.coincidence);
  EXPECT_EQ(CountPairs(&f.coincidence), 0);
}

TEST(CoincidenceList, ExpandedRunsGiveEachSideTheOthersPoints) {
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{10, 0}, {0, 0}});
  // Joins the points that share a place: b runs the other way, so a's head belongs with b's tail.
  // The expansion depends on these links.
  AddOppositeSpan(&a->head, &b->tail);
  AddOppositeSpan(&a->tail, &b->head);
  SpanPoint* inner = AddSpanAtT(a, 0.25);
  AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, &b->tail.ptT, &b->head.ptT);
  // Walks the run and gives each side the spans it lacks; b receives one for a's inner point.
  ASSERT_TRUE(AddExpandedCoincidence(&f.coincidence));
  // The run is flipped: a's 0.25 is b's 0.75, now a span of b in the same ring.
  SpanPoint* on_b = FindSpanPointOnSegment(inner, b);
  ASSERT_NE(on_b, nullptr);
  EXPECT_DOUBLE_EQ(on_b->t, 0.75);
  EXPECT_EQ(b->count, 2);
  // Nothing more to add the second time.
  ASSERT_TRUE(AddExpandedCoincidence(&f.coincidence));
  EXPECT_EQ(b->count, 2);
  // A pair whose starts are not one place is refused.
  OperationFixture g;
  EdgeSegment* c = g.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* d = g.Segment(1, {{0, 0}, {10, 0}});
  AddCoincidentPair(&g.coincidence, &c->head.ptT, &c->tail.ptT, &d->head.ptT, &d->tail.ptT);
  // c and d have equal coordinates, but their ends were never linked with AddOppositeSpan, and the
  // link is what counts.
  EXPECT_FALSE(AddExpandedCoincidence(&g.coincidence));
}

TEST(CoincidenceList, MissingRunsBetweenThirdSegments) {
  // If a coincides with b and a with c, then b and c coincide as well. Only the first two pairs
  // are given; the third has to be found through the ends that both share with a.
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* c = f.Segment(1, {{0, 0}, {10, 0}});
  for (EdgeSegment* s : {b, c}) {
    AddOppositeSpan(&a->head, &s->head);
    AddOppositeSpan(&a->tail, &s->tail);
  }
  AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, &b->head.ptT, &b->tail.ptT);
  AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, &c->head.ptT, &c->tail.ptT);
  bool added = false;
  ASSERT_TRUE(AddMissingCoincidence(&f.coincidence, &added));
  EXPECT_TRUE(added);
  ASSERT_EQ(CountPairs(&f.coincidence), 3);
  bool between = false;
  for (CoincidentSpanPair* p = f.coincidence.head; p; p = p->next) {
    const EdgeSegment* x = SegmentOfPoint(p->coinStart);
    const EdgeSegment* y = SegmentOfPoint(p->oppStart);
    // Either segment may take either role in the new pair.
    between |= (x == b && y == c) || (x == c && y == b);
  }
  EXPECT_TRUE(between);
  // Cleared by hand, so that a true afterwards can only come from the second call, which must find
  // nothing more to add.
  added = false;
  ASSERT_TRUE(AddMissingCoincidence(&f.coincidence, &added));
  EXPECT_FALSE(added);
  EXPECT_EQ(CountPairs(&f.coincidence), 3);
}

TEST(CoincidenceList, AMovedEndGetsItsPartner) {
  OperationFixture f;
  EdgeSegment* a = f.Segment(1, {{0, 0}, {10, 0}});
  EdgeSegment* b = f.Segment(1, {{-10, 0}, {10, 0}});
  // 0.25 of the way from -10 to 10 is -5.
  SpanPoint* moved = AddSpanAtT(b, 0.25);  // (-5, 0): not where a starts
  AddCoincidentPair(&f.coincidence, &a->head.ptT, &a->tail.ptT, moved, &b->tail.ptT);
  ASSERT_TRUE(AddEndMovedCoincidence(&f.coincidence));
  SpanPoint* partner = FindSpanPointOnSegment(&a->head.ptT, b);
  ASSERT_NE(partner, nullptr);
  // a starts at (0, 0), halfway along b, so its start gains a partner on b at t = 0.5. The pair
  // count does not change.
  EXPECT_DOUBLE_EQ(partner->t, 0.5);
  EXPECT_EQ(CountPairs(&f.coincidence), 1);
}

TEST(EdgeRecords, SubdividingBetweenSpans) {
  OperationFixture f;
  EdgeSegment* quad = f.Segment(2, {{0, 0}, {10, 20}, {20, 0}});
  SpanPoint* a = AddSpanAtT(quad, 0.25);
  SpanPoint* b = AddSpanAtT(quad, 0.75);
  DCurve part;
  // True means that a new piece was computed. Its middle is t = 0.5 of the whole, as the cuts at
  // 0.25 and 0.75 lie evenly about it.
  EXPECT_TRUE(SubdivideEdge(quad, a->span, b->span, &part));
  const DPoint mid = part.PointAtT(0.5), whole = quad->Curve().PointAtT(0.5);
  EXPECT_NEAR(mid.x, whole.x, 1e-5);
  EXPECT_NEAR(mid.y, whole.y, 1e-5);
  // The whole segment, reversed: the control points are copied.
  EXPECT_FALSE(SubdivideEdge(quad, &quad->tail, &quad->head, &part));
  EXPECT_EQ(part.p[0], (DPoint{20, 0}));
  EXPECT_EQ(part.p[1], (DPoint{10, 20}));
}

}  // namespace
}  // namespace graphics::pathops
