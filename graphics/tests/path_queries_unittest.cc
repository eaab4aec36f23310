/*
 * Checks path iteration, point containment, direction and rectangle queries, SVG arcs, tight
 * bounds and path measuring. Expected values are worked out by hand for small shapes, while a
 * larger set of containment answers comes from a file written by a Python script. The iterator
 * test walks the stored arrays alongside the iterator, with its own verb, point and weight
 * indices. A path measure is set up before its use and destroyed after it.
 */
#include "graphics/core/path_queries.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "graphics/core/curve_geometry.h"
#include "graphics/core/path_builder.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// The raw iterator hands back the path's own verbs, points and weights in order, each segment
// starting where the one before it ended, and every close returning to its contour's move point.
TEST(RawPathIteratorTest, WalksEveryVerbKindAsStored) {
  VectorPath path;
  path.MoveTo({1, 2});
  path.LineTo({5, 2});
  path.QuadTo({7, 4}, {5, 6});
  path.ConicTo({3, 8}, {1, 6}, 0.5f);
  path.CubicTo({0, 5}, {-1, 4}, {0, 3});
  path.Close();
  path.MoveTo({20, 20});
  path.ConicTo({25, 15}, {30, 20}, 2.0f);
  path.LineTo({30, 30});  // left open: no closing line is made up
  ASSERT_EQ(path.weight_count(), 2);

  RawPathIterator it;
  InitRawPathIterator(&it, path);
  EXPECT_EQ(it.verb, path.verbs());
  EXPECT_EQ(it.verb_end, path.verbs() + path.verb_count());
  EXPECT_EQ(it.first_point, path.points());
  EXPECT_EQ(it.point, path.points());
  // The weight cursor starts one before the first weight, since a conic verb steps it forward
  // before the weight is read.
  EXPECT_EQ(it.conic_weight + 1, path.weights());
  EXPECT_EQ(it.state, kRawPathOutside);

  int32_t verb_index = 0, point_index = 0, weight_index = 0;
  Point contour_start{}, previous{};
  // The state expected after each verb: a move leads to kRawPathAfterMove, a line or curve to
  // kRawPathInSegments, and a close back to kRawPathOutside. The check for nine verbs keeps the
  // indexing in range.
  const uint32_t states[] = {kRawPathAfterMove, kRawPathInSegments, kRawPathInSegments, kRawPathInSegments,
                             kRawPathInSegments, kRawPathOutside,   kRawPathAfterMove,  kRawPathInSegments,
                             kRawPathInSegments};
  ASSERT_EQ(path.verb_count(), 9);
  // Room for the largest case, a cubic: the previous end point and three points of its own.
  Point pts[4];
  for (uint8_t verb; (verb = NextRawPathVerb(&it, pts)) != kRawPathDone; ++verb_index) {
    SCOPED_TRACE(verb_index);
    ASSERT_LT(verb_index, path.verb_count());
    EXPECT_EQ(verb, path.verbs()[verb_index]);
    EXPECT_EQ(it.state, states[verb_index]);
    const Point* stored = path.points() + point_index;
    if (verb == kPathMove) {
      EXPECT_EQ(pts[0], stored[0]);
      contour_start = previous = stored[0];
      ++point_index;
    } else if (verb == kPathClose) {
      // A close stores no points of its own, so point_index stays put; the iterator supplies the
      // line from the last point back to the contour's start.
      EXPECT_EQ(pts[0], previous);
      EXPECT_EQ(pts[1], contour_start);
    } else {
      const int32_t n = PointsForVerb(verb);
      EXPECT_EQ(pts[0], previous);
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(pts[i + 1], stored[i]) << "point " << i;
      if (verb == kPathConic) {
        EXPECT_EQ(RawPathConicWeight(it), path.weights()[weight_index++]);
      }
      previous = stored[n - 1];
      point_index += n;
    }
  }
  EXPECT_EQ(verb_index, path.verb_count());
  EXPECT_EQ(point_index, path.point_count());
  EXPECT_EQ(weight_index, path.weight_count());
  EXPECT_EQ(NextRawPathVerb(&it, pts), kRawPathDone);  // stays done

  // A path without weights has no weight cursor; an empty path is done at once.
  VectorPath lines;
  lines.MoveTo({0, 0});
  lines.LineTo({1, 1});
  InitRawPathIterator(&it, lines);
  EXPECT_EQ(it.conic_weight, nullptr);
  VectorPath empty;
  InitRawPathIterator(&it, empty);
  EXPECT_EQ(NextRawPathVerb(&it, pts), kRawPathDone);
}

// With y pointing down, right then down then left is the clockwise order.
VectorPath Square(bool clockwise) {
  VectorPath path;
  path.MoveTo({0, 0});
  if (clockwise) {
    path.LineTo({10, 0});
    path.LineTo({10, 10});
    path.LineTo({0, 10});
  } else {
    path.LineTo({0, 10});
    path.LineTo({10, 10});
    path.LineTo({10, 0});
  }
  path.Close();
  return path;
}

TEST(PathQueriesTest, ContainsAgreesWithCairoOffTheOutline) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string out = dir.GetPath().value() + "/contains.txt";
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/contains_reference.py '" + out + "' 11";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  std::string line;
  int32_t points = 0, paths = 0;
  VectorPath path;
  // Tells a sample line, which starts with a number, from a path verb; the path, points and end
  // lines switch it.
  bool reading_points = false;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string op;
    words >> op;
    if (op == "path") {
      std::string rule;
      words >> rule;
      path = VectorPath();
      path.set_fill_type(rule == "evenodd" ? 1 : 0);
      reading_points = false;
      ++paths;
    } else if (op == "points") {
      reading_points = true;
    } else if (op == "end") {
      reading_points = false;
    } else if (reading_points) {
      // The first word has already been taken from the line as op, and on a sample line it is x.
      const float x = std::stof(op);
      float y;
      int inside;
      words >> y >> inside;
      ASSERT_EQ(PathContainsPoint(path, x, y), inside != 0) << "path " << paths << " at " << x << "," << y;
      ++points;
    } else {
      // Shorter lines leave the rest at 0; M and L use two of the values, Q four and C all six.
      float v[6] = {};
      for (float& f : v) words >> f;
      if (op == "M") path.MoveTo({v[0], v[1]});
      else if (op == "L") path.LineTo({v[0], v[1]});
      else if (op == "Q") path.QuadTo({v[0], v[1]}, {v[2], v[3]});
      else if (op == "C") path.CubicTo({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]});
      else if (op == "Z") path.Close();
    }
  }
  // An empty or cut-off file would otherwise pass without enough comparisons.
  EXPECT_GE(points, 2000);
}

TEST(PathQueriesTest, ContainsOnTheOutline) {
  VectorPath square = Square(true);
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {{5, 5, true}, {5, 0, true}, {0, 5, true}, {10, 10, true}, {11, 5, false}, {5, -0.5f, false}};
  // Points on an edge or corner count as inside. Fill type 2 inverts type 0, so the answers flip,
  // edge points included: (5, 0) is inside under 0 and outside under 2.
  for (const Case& c : cases) {
    square.set_fill_type(0);
    EXPECT_EQ(PathContainsPoint(square, c.x, c.y), c.inside) << c.x << "," << c.y;
    square.set_fill_type(2);
    EXPECT_EQ(PathContainsPoint(square, c.x, c.y), !c.inside) << c.x << "," << c.y;
  }
  // Two squares sharing the edge x = 10 in opposite directions: the shared edge cancels under the
  // non-zero rule when nothing else covers it... and here both sides cover it.
  VectorPath pair;
  pair.MoveTo({0, 0});
  pair.LineTo({10, 0});
  pair.LineTo({10, 10});
  pair.LineTo({0, 10});
  pair.Close();
  pair.MoveTo({10, 20});
  pair.LineTo({10, 30});
  pair.LineTo({20, 30});
  pair.LineTo({20, 20});
  pair.Close();
  EXPECT_TRUE(PathContainsPoint(pair, 10, 5));
  // A degenerate contour going out and back along one line covers nothing.
  VectorPath spike;
  spike.MoveTo({0, 0});
  spike.LineTo({0, 10});
  spike.Close();
  EXPECT_FALSE(PathContainsPoint(spike, 0, 5));
  EXPECT_FALSE(PathContainsPoint(VectorPath(), 0, 0));
}

TEST(PathQueriesTest, DirectionsAndRects) {
  EXPECT_EQ(ComputeFirstDirection(Square(true)), kDirectionClockwise);
  EXPECT_EQ(ComputeFirstDirection(Square(false)), kDirectionCounterClockwise);
  VectorPath two;
  two.MoveTo({0, 0});
  two.LineTo({5, 5});
  // An open line with two points encloses no area, so it has no direction.
  EXPECT_EQ(ComputeFirstDirection(two), kDirectionUnknown);

  EXPECT_TRUE(ConservativelyContainsRect(Square(true), {2, 2, 8, 8}));
  EXPECT_TRUE(ConservativelyContainsRect(Square(false), {2, 2, 8, 8}));
  EXPECT_FALSE(ConservativelyContainsRect(Square(true), {2, 2, 12, 8}));
  // The rect queried here lies well inside the first contour, yet the second contour makes the
  // query decline: false means not proven, not that the rect sticks out.
  VectorPath contours = Square(true);
  contours.MoveTo({20, 20});
  contours.LineTo({30, 20});
  contours.LineTo({30, 30});
  contours.Close();
  EXPECT_FALSE(ConservativelyContainsRect(contours, {2, 2, 3, 3}));

  VectorPath nested = MakeRectPath({0, 0, 50, 40}, 0, 0);
  nested.MoveTo({10, 10});
  nested.LineTo({10, 30});
  nested.LineTo({40, 30});
  nested.LineTo({40, 10});
  nested.Close();
  // The outer rect comes first, with right edge 50, and the inner one second, with left edge 10.
  // The inner contour goes down before right, against the outer one, hence the unequal directions.
  Rect rects[2];
  uint8_t directions[2];
  ASSERT_TRUE(IsNestedFillRects(nested, rects, directions));
  EXPECT_EQ(rects[0].right, 50);
  EXPECT_EQ(rects[1].left, 10);
  EXPECT_NE(directions[0], directions[1]);
  EXPECT_FALSE(IsNestedFillRects(Square(true), rects, directions));
}

TEST(PathQueriesTest, SvgArcs) {
  VectorPath line;
  line.MoveTo({0, 0});
  // An x radius of 0 leaves no ellipse, so the arc becomes a straight line to the end point.
  ArcToSvg(&line, 0, 5, 0, false, true, 10, 0);
  ASSERT_EQ(line.verb_count(), 2);
  EXPECT_EQ(line.verbs()[1], kPathLine);

  VectorPath half;
  half.MoveTo({0, 0});
  // The end points are 20 apart, twice the radius, so the arc is a half circle about (10, 0) with
  // length 10 * pi, about 31.4.
  ArcToSvg(&half, 10, 10, 0, false, true, 20, 0);
  ASSERT_GE(half.verb_count(), 2);
  for (int32_t i = 1; i < half.verb_count(); ++i) EXPECT_EQ(half.verbs()[i], kPathConic);
  EXPECT_EQ(half.LastPoint(), (Point{20, 0}));
  // Every conic's middle lies on the circle about (10, 0).
  Point from = {0, 0};
  // A conic adds a control point and an end point, so p moves by two; it starts at 1 to pass over
  // the move point.
  for (int32_t i = 0, p = 1; i < half.weight_count(); ++i, p += 2) {
    const Point mid = EvaluateConicAt(Conic{{from, half.points()[p], half.points()[p + 1]}, half.weights()[i]}, 0.5f);
    EXPECT_NEAR(std::hypot(mid.x - 10, mid.y), 10, 1e-3);
    from = half.points()[p + 1];
  }
  PathMeasure measure;
  InitPathMeasure(&measure, half, false, 1);
  EXPECT_NEAR(GetPathMeasureLength(measure), 10 * M_PI, 0.5);
  DestroyPathMeasure(&measure);

  VectorPath relative;
  relative.MoveTo({5, 5});
  RelativeArcToSvg(&relative, 10, 10, 0, false, false, 20, 0);
  EXPECT_EQ(relative.LastPoint(), (Point{25, 5}));
}

// Curves whose extrema lie between their end points: bounds and band extents reach the extrema,
// which the control points overshoot; the closing line counts.
TEST(PathQueriesTest, TightBoundsAndBandExtents) {
  VectorPath arch;  // y = 40 t (1 - t), x = 20 t: the top at (10, 10)
  arch.MoveTo({0, 0});
  arch.QuadTo({10, 20}, {20, 0});
  VectorPath hook;  // x = 90 t (1 - t), y = 20 t^2 (3 - 2 t): the right turn at (22.5, 10)
  hook.MoveTo({0, 0});
  hook.CubicTo({30, 0}, {30, 20}, {0, 20});
  VectorPath arc;  // a quarter conic from (10, 0) to (0, 10) about (0, 0), radius 10
  arc.MoveTo({10, 0});
  arc.ConicTo({10, 10}, {0, 10}, std::sqrt(0.5f));
  arc.LineTo({0, 0});
  arc.Close();
  const float root = std::sqrt(0.1f);
  struct Case {
    const char* name;
    const VectorPath* path;
    Rect bounds;
    float top, bottom;
    bool meets;
    float left, right;
  };
  // The arch reaches y = 9 where 40 t (1 - t) = 9, at t = (1 - root) / 2 and (1 + root) / 2, so x
  // = 20 t runs from 6.84 to 13.16. Its second band starts at 10.5, past the extreme of 10, and
  // misses. The hook's left value of 0 comes from the closing line on x = 0. A band that merely
  // touches the path, as 20 to 25 does, still meets it. The arc at y = 5 reaches sqrt(100 - 25) =
  // 8.66.
  const Case cases[] = {
      {"arch", &arch, {0, 0, 20, 10}, 9, 11, true, 10 * (1 - root), 10 * (1 + root)},
      {"arch misses", &arch, {0, 0, 20, 10}, 10.5f, 12, false, 0, 0},
      {"hook", &hook, {0, 0, 22.5f, 20}, 9, 11, true, 0, 22.5f},
      {"hook's top line", &hook, {0, 0, 22.5f, 20}, 20, 25, true, 0, 0},
      {"arc", &arc, {0, 0, 10, 10}, 5, 5, true, 0, 10 * std::sqrt(0.75f)},
  };
  for (const Case& c : cases) {
    Rect bounds;
    ASSERT_TRUE(ComputeTightPathBounds(*c.path, &bounds)) << c.name;
    EXPECT_NEAR(bounds.left, c.bounds.left, 1e-4) << c.name;
    EXPECT_NEAR(bounds.top, c.bounds.top, 1e-4) << c.name;
    EXPECT_NEAR(bounds.right, c.bounds.right, 1e-4) << c.name;
    EXPECT_NEAR(bounds.bottom, c.bounds.bottom, 1e-4) << c.name;
    float left = -1, right = -1;
    EXPECT_EQ(FindPathBandExtent(*c.path, c.top, c.bottom, &left, &right), c.meets) << c.name;
    if (!c.meets) continue;
    EXPECT_NEAR(left, c.left, 1e-3) << c.name;
    EXPECT_NEAR(right, c.right, 1e-3) << c.name;
  }
  VectorPath empty;
  // Starts non-empty so that the check below shows the failed call clearing it.
  Rect bounds{1, 1, 2, 2};
  EXPECT_FALSE(ComputeTightPathBounds(empty, &bounds));
  EXPECT_TRUE(bounds.IsEmpty());
  VectorPath infinite;
  infinite.MoveTo({0, 0});
  infinite.LineTo({INFINITY, 5});
  EXPECT_FALSE(ComputeTightPathBounds(infinite, &bounds));
  float left, right;
  // A band whose top is greater than its bottom is refused.
  EXPECT_FALSE(FindPathBandExtent(arch, 5, 4, &left, &right));
}

TEST(PathQueriesTest, PathMeasure) {
  // Two equal points give a contour of length 0, which the measure passes over, leaving nothing to
  // cut a segment from.
  VectorPath empty;
  empty.MoveTo({3, 3});
  empty.LineTo({3, 3});
  PathMeasure none;
  InitPathMeasure(&none, empty, false, 1);
  EXPECT_EQ(GetPathMeasureLength(none), 0);
  EXPECT_FALSE(IsPathMeasureClosed(none));
  EXPECT_FALSE(NextPathMeasureContour(&none));
  VectorPath piece;
  EXPECT_FALSE(GetPathMeasureSegment(none, 0, 1, &piece, true));
  DestroyPathMeasure(&none);

  // The first contour is the closed square, 4 * 10 = 40 long; the second is an open line of length
  // sqrt(3 * 3 + 4 * 4) = 5.
  VectorPath path = Square(true);
  path.MoveTo({20, 0});
  path.LineTo({23, 4});
  PathMeasure measure;
  InitPathMeasure(&measure, path, false, 1);
  EXPECT_FLOAT_EQ(GetPathMeasureLength(measure), 40);
  EXPECT_TRUE(IsPathMeasureClosed(measure));
  // From 5 to 15 the piece turns the corner at (10, 0).
  EXPECT_TRUE(GetPathMeasureSegment(measure, 5, 15, &piece, true));
  ASSERT_TRUE(NextPathMeasureContour(&measure));
  EXPECT_FLOAT_EQ(GetPathMeasureLength(measure), 5);
  EXPECT_FALSE(IsPathMeasureClosed(measure));
  EXPECT_FALSE(NextPathMeasureContour(&measure));
  DestroyPathMeasure(&measure);
}

}  // namespace
}  // namespace graphics
