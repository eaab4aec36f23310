#include "graphics/pathops/contour_intersections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/testing/command_output.h"
#include "fuzz/corpus_files.h"
#include "graphics/pathops/path_file.h"
#include "graphics/pathops/tests/pathops_fixture.h"

namespace graphics::pathops {
namespace {

// The span points of a segment other than its ends, with their rings' members on `other`.
std::vector<std::pair<SpanPoint*, SpanPoint*>> Crossings(EdgeSegment* s, EdgeSegment* other) {
  std::vector<std::pair<SpanPoint*, SpanPoint*>> found;
  for (EdgeSpanBase* span : SpansOf(s))
    if (SpanPoint* on = FindSpanPointOnSegment(&span->ptT, other)) found.push_back({&span->ptT, on});
  return found;
}

TEST(ContourIntersections, HorizontalCrossesVertical) {
  for (bool flipped : {false, true}) {
    OperationFixture f;
    // The horizontal segment runs right to left when flipped; each t is measured from its own first point.
    EdgeContour* horizontal = f.Contour({{1, flipped ? std::vector<Point>{{40, 20}, {0, 20}}
                                                      : std::vector<Point>{{0, 20}, {40, 20}}}});
    EdgeContour* vertical = f.Contour({{1, {{10, 0}, {10, 80}}}});
    EXPECT_TRUE(AddContourIntersections(horizontal, vertical, &f.coincidence));
    const auto found = Crossings(&horizontal->head, &vertical->head);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first->t, flipped ? 0.75 : 0.25);
    EXPECT_EQ(found[0].second->t, 0.25);
    // An integral point is stored exactly on both.
    EXPECT_EQ(found[0].first->point, (Point{10, 20}));
    EXPECT_EQ(found[0].second->point, (Point{10, 20}));
    EXPECT_TRUE(PointRingContains(found[0].first, found[0].second));
    EXPECT_TRUE(PointRingContains(found[0].second, found[0].first));
  }
}

TEST(ContourIntersections, ContoursAboveAndApart) {
  OperationFixture f;
  EdgeContour* top = f.Contour({{1, {{0, 0}, {10, 5}}}});
  EdgeContour* below = f.Contour({{1, {{0, 10}, {10, 20}}}});
  EdgeContour* beside = f.Contour({{1, {{20, 0}, {30, 5}}}});
  EXPECT_FALSE(AddContourIntersections(top, below, &f.coincidence));
  EXPECT_TRUE(AddContourIntersections(top, beside, &f.coincidence));
  // Bounds that only touch are still tested pair by pair: here they share an end.
  EdgeContour* touching = f.Contour({{1, {{10, 5}, {20, 0}}}});
  EXPECT_TRUE(AddContourIntersections(top, touching, &f.coincidence));
  EXPECT_EQ(Crossings(&top->head, &touching->head).size(), 1u);
}

TEST(ContourIntersections, AContourAgainstItself) {
  OperationFixture f;
  // A bow tie: its two long edges cross; neighbours only share ends; no segment meets itself.
  EdgeContour* bow = f.Contour({{1, {{0, 0}, {10, 10}}},
                                {1, {{10, 10}, {10, 0}}},
                                {1, {{10, 0}, {0, 10}}},
                                {1, {{0, 10}, {0, 0}}}});
  EXPECT_TRUE(AddContourIntersections(bow, bow, &f.coincidence));
  EdgeSegment* first = &bow->head;
  EdgeSegment* third = first->next->next;
  const auto found = Crossings(first, third);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first->point, (Point{5, 5}));
  EXPECT_EQ(first->count, 2);  // split once, at the crossing
}

// A star polygon {n/step}: each edge joins corners `step` apart on a circle, so with step 2 every edge
// crosses the two edges beside its neighbours, and with a long step it crosses many.
std::vector<SegmentSpec> StarEdges(int n, int step, double cx, double cy, double radius, double rotation) {
  std::vector<Point> corners;
  for (int i = 0; i < n; ++i) {
    const double a = rotation + 2 * M_PI * ((step * i) % n) / n;
    corners.push_back({static_cast<float>(cx + radius * std::cos(a)), static_cast<float>(cy + radius * std::sin(a))});
  }
  std::vector<SegmentSpec> edges;
  for (int i = 0; i < n; ++i) edges.push_back({1, {corners[i], corners[(i + 1) % n]}});
  return edges;
}

int32_t AddedSpans(EdgeContour* c) {
  int32_t n = 0;
  for (EdgeSegment* s = &c->head; s; s = s->next) n += s->count - 1;
  return n;
}

// Interior crossings of two lists of line segments, counted plainly.
int32_t PlainCrossings(const std::vector<SegmentSpec>& a, const std::vector<SegmentSpec>& b, bool same) {
  int32_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = same ? i + 1 : 0; k < b.size(); ++k) {
      const DPoint p = DPoint::From(a[i].pts[0]), r = DPoint::From(a[i].pts[1]) - p;
      const DPoint q = DPoint::From(b[k].pts[0]), s = DPoint::From(b[k].pts[1]) - q;
      const double denom = r.Cross(s);
      if (denom == 0) continue;
      const double t = (q - p).Cross(s) / denom, u = (q - p).Cross(r) / denom;
      n += t > 1e-9 && t < 1 - 1e-9 && u > 1e-9 && u < 1 - 1e-9;
    }
  return n;
}

TEST(ContourIntersections, LongContoursFindEveryCrossing) {
  // Above the length where runs of segments are skipped together, alone and against each other.
  const std::vector<SegmentSpec> star = StarEdges(41, 2, 50, 50, 40, 0.1);
  const std::vector<SegmentSpec> wide = StarEdges(41, 13, 50, 50, 40, 0.1);
  const std::vector<SegmentSpec> other = StarEdges(37, 11, 60, 45, 35, 0.3);
  {
    OperationFixture f;
    EdgeContour* c = f.Contour(star);
    ASSERT_EQ(c->count, 41);
    EXPECT_TRUE(AddContourIntersections(c, c, &f.coincidence));
    // Each crossing splits both of its edges.
    EXPECT_EQ(AddedSpans(c), 2 * PlainCrossings(star, star, true));
    EXPECT_EQ(AddedSpans(c), 2 * 41);
  }
  {
    OperationFixture f;
    EdgeContour* a = f.Contour(wide);
    EdgeContour* b = f.Contour(other);
    EXPECT_TRUE(AddContourIntersections(a, b, &f.coincidence));
    const int32_t expected = PlainCrossings(wide, other, false);
    EXPECT_GT(expected, 100);
    EXPECT_EQ(AddedSpans(a), expected);
    EXPECT_EQ(AddedSpans(b), expected);
  }
}

TEST(ContourIntersections, CollinearLinesGiveOneRun) {
  OperationFixture f;
  EdgeContour* a = f.Contour({{1, {{0, 0}, {10, 10}}}});
  EdgeContour* b = f.Contour({{1, {{5, 5}, {15, 15}}}});
  EXPECT_TRUE(AddContourIntersections(a, b, &f.coincidence));
  ASSERT_EQ(CountPairs(&f.coincidence), 1);
  const CoincidentSpanPair* pair = f.coincidence.head;
  EXPECT_EQ(SegmentOfPoint(pair->coinStart), &a->head);
  EXPECT_EQ(pair->coinStart->t, 0.5);
  EXPECT_EQ(pair->coinEnd->t, 1);
  EXPECT_EQ(pair->oppStart->t, 0);
  EXPECT_EQ(pair->oppEnd->t, 0.5);
}

// Random curves against each other: every transversal crossing of their fine polylines is
// reported, and every reported point lies on both curves.
struct Polyline {
  std::vector<DPoint> pts;
};

Polyline Sample(const DCurve& c, int n) {
  Polyline p;
  for (int i = 0; i < n; ++i) p.pts.push_back(c.PointAtT(i / double(n - 1)));
  return p;
}

struct Crossing {
  DPoint point;
};

// Crossings of two polylines whose segments meet at a clear angle, away from the curve ends.
std::vector<Crossing> PolylineCrossings(const Polyline& a, const Polyline& b) {
  constexpr int kChunk = 64;
  const auto chunk_box = [](const Polyline& p, int c) {
    DRect r;
    r.Set(p.pts[c * kChunk]);
    const int end = std::min<int>(p.pts.size() - 1, (c + 1) * kChunk);
    for (int i = c * kChunk; i <= end; ++i) r.Add(p.pts[i]);
    return r;
  };
  std::vector<Crossing> found;
  const int chunks_a = (a.pts.size() - 1 + kChunk - 1) / kChunk, chunks_b = (b.pts.size() - 1 + kChunk - 1) / kChunk;
  for (int ca = 0; ca < chunks_a; ++ca) {
    const DRect ra = chunk_box(a, ca);
    for (int cb = 0; cb < chunks_b; ++cb) {
      const DRect rb = chunk_box(b, cb);
      if (ra.left > rb.right || rb.left > ra.right || ra.top > rb.bottom || rb.top > ra.bottom) continue;
      for (int i = ca * kChunk; i < std::min<int>(a.pts.size() - 1, (ca + 1) * kChunk); ++i)
        for (int k = cb * kChunk; k < std::min<int>(b.pts.size() - 1, (cb + 1) * kChunk); ++k) {
          const DPoint p = a.pts[i], r = a.pts[i + 1] - p, q = b.pts[k], s = b.pts[k + 1] - q;
          const double denom = r.Cross(s);
          if (denom == 0) continue;
          const double t = (q - p).Cross(s) / denom, u = (q - p).Cross(r) / denom;
          if (t < 0 || t >= 1 || u < 0 || u >= 1) continue;
          // Away from tangencies and from the ends, where the chords stray from the curves.
          if (std::fabs(denom) < 0.2 * r.Length() * s.Length()) continue;
          if (i < 8 || k < 8 || i + 9 > int(a.pts.size()) || k + 9 > int(b.pts.size())) continue;
          found.push_back({p + r * t});
        }
    }
  }
  return found;
}

std::string Describe(const SegmentSpec& s) {
  std::string out = " [";
  char buffer[48];
  for (const Point& p : s.pts) {
    std::snprintf(buffer, sizeof buffer, "%.9g,%.9g ", p.x, p.y);
    out += buffer;
  }
  if (s.verb == 3) out += "w " + std::to_string(s.weight);
  return out + "]";
}

TEST(ContourIntersections, RandomCurvePairsAgreeWithPolylines) {
  std::mt19937 random(202);
  std::uniform_real_distribution<float> coordinate(0, 100), weight(0.25f, 4);
  // Lines, quads, cubics, conics, and horizontal and vertical lines.
  std::uniform_int_distribution<int> kind(0, 5);
  const auto make = [&](int k) {
    static constexpr int32_t kVerbs[6] = {1, 2, 4, 3, 1, 1};
    SegmentSpec spec;
    spec.verb = kVerbs[k];
    for (int i = 0; i <= LastPointOfVerb(spec.verb); ++i) spec.pts.push_back({coordinate(random), coordinate(random)});
    if (k == 3) spec.weight = weight(random);
    if (k == 4) spec.pts[1].y = spec.pts[0].y;
    if (k == 5) spec.pts[1].x = spec.pts[0].x;
    return spec;
  };
  int crossings = 0, failed_searches = 0;
  for (int pair = 0; pair < 500; ++pair) {
    OperationFixture f;
    const SegmentSpec sa = make(kind(random)), sb = make(kind(random));
    EdgeSegment* a = f.Segment(sa.verb, sa.pts, sa.weight);
    EdgeSegment* b = f.Segment(sb.verb, sb.pts, sb.weight);
    IntersectionSet set;
    int row = 0;
    IntersectSegments(a, b, &set, &row);
    failed_searches += set.failed;
    const DCurve ca = a->Curve(), cb = b->Curve();
    for (int i = 0; i < set.used; ++i) {
      const DPoint on_a = ca.PointAtT(set.t[row][i]), on_b = cb.PointAtT(set.t[1 - row][i]);
      EXPECT_LT((on_a - set.points[i]).Length(), 1e-3) << "pair " << pair;
      EXPECT_LT((on_b - set.points[i]).Length(), 1e-3) << "pair " << pair;
    }
    for (const Crossing& c : PolylineCrossings(Sample(ca, 4096), Sample(cb, 4096))) {
      ++crossings;
      double best = INFINITY;
      for (int i = 0; i < set.used; ++i) best = std::min(best, (set.points[i] - c.point).Length());
      EXPECT_LT(best, 1e-3) << "pair " << pair << " (verbs " << sa.verb << ", " << sb.verb << ") misses ("
                            << c.point.x << ", " << c.point.y << ")" << Describe(sa) << Describe(sb);
    }
  }
  EXPECT_GT(crossings, 100);
  EXPECT_EQ(failed_searches, 0);
}

using base::testing::CommandOutput;

TEST(PathIntersectionsProgram, PrintsEachPoint) {
  const std::string program = PATH_INTERSECTIONS_PROGRAM, dir = PATH_FILES_DIR;
  int status = 0;
  EXPECT_EQ(CommandOutput(program + " " + dir + "/square.path " + dir + "/triangle.path", &status), "5 0\n10 0\n");
  EXPECT_EQ(status, 0);
  const std::string curves = CommandOutput(program + " " + dir + "/curves.path " + dir + "/square.path", &status);
  EXPECT_EQ(status, 0);
  std::vector<Point> points;
  VectorPath a, b;
  std::string error;
  ASSERT_TRUE(ParsePathFile("nonzero\nM 0 10\nQ 10 -10 20 10\nC 30 30 -10 30 0 10\nZ\n", &a, &error));
  ASSERT_TRUE(ParsePathFile("nonzero\nM 0 0\nL 20 0\nL 20 20\nL 0 20\nZ\n", &b, &error));
  ASSERT_TRUE(FindPathIntersections(a, b, &points));
  // Both ends of the quad on the square's sides, and the quad's lowest point touching its bottom.
  EXPECT_EQ(curves, "0 10\n10 0\n20 10\n");
  EXPECT_EQ(points.size(), 3u);
  const std::string bad = CommandOutput(program + " " + dir + "/bad.path " + dir + "/square.path 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(bad.find("/bad.path:4:1: error: not a path verb: X"), std::string::npos) << bad;
}

TEST(PathFile, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 1: no fill rule"},
      {"winding\nM 0 0", "line 1: not a fill rule: winding"},
      {"nonzero\nM 0", "line 2: wrong operand count for M"},
      {"nonzero\n\n# note\nL 1 x", "line 4: not a number: x"},
      {"evenodd\nM 0 0\nZ 1", "line 3: wrong operand count for Z"},
  };
  for (const Case& c : cases) {
    VectorPath path;
    std::string error;
    EXPECT_FALSE(ParsePathFile(c.text, &path, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(path.verb_count(), 0);
  }
  VectorPath path;
  std::string error;
  ASSERT_TRUE(ParsePathFile("inverse-evenodd\nM 0 0\nC 1 2 3 4 5 6\nZ", &path, &error));
  EXPECT_EQ(path.fill_type(), 3);
  EXPECT_EQ(path.verb_count(), 3);
}

TEST(PathFile, Corpus) {
  const char* dir = std::getenv("BRONTILE_PATH_FILE_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_PATH_FILE_CORPUS is not set";
  VectorPath star;
  for (int i = 0; i < 10; ++i) {
    const double a = i * M_PI / 5, r = i % 2 ? 8 : 20;
    const Point p = {static_cast<float>(10 + r * std::cos(a)), static_cast<float>(10 + r * std::sin(a))};
    if (i == 0) star.MoveTo(p);
    else star.LineTo(p);
  }
  star.Close();
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    VectorPath path;
    std::string error;
    if (!ParsePathFile({reinterpret_cast<const char*>(data), size}, &path, &error)) return;
    std::vector<Point> points;
    FindPathIntersections(path, star, &points);
    FindPathIntersections(path, path, &points);
  });
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace graphics::pathops
