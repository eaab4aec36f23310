// Vector paths and the path builder: the shape tables of a committed script, conics on their
// corner ellipses, the contour rules, appending, reversing, equality and copy-on-write.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "graphics/core/curve_geometry.h"
#include "graphics/core/path_builder.h"
#include "graphics/core/vector_path.h"

namespace graphics {
namespace {

constexpr Rect kRect = {0, 0, 10, 20};

// Four different pairs of radii, unequal in x and y, so that a mixed-up corner or axis fails the
// comparison. The largest x radii sum to 3 + 2 = 5 and the largest y radii to 4 + 3 = 7, within
// the rect's 10 by 20, so they fit without scaling.
RoundedRect General() {
  RoundedRect rounded;
  const Point radii[4] = {{1, 2}, {3, 1}, {2, 4}, {1.5f, 3}};
  SetRoundedRectRectAndRadii(&rounded, kRect, radii);
  return rounded;
}

// A letter's position is the verb's number: M 0, L 1, Q 2, C 3, B 4, Z 5. C means a conic here and
// B a cubic, so a circle reads MCCCCZ.
std::string Describe(const VectorPath& path) {
  static const char kLetters[] = "MLQCBZ";
  std::string verbs;
  for (int32_t i = 0; i < path.verb_count(); ++i) verbs += kLetters[path.verbs()[i]];
  return verbs;
}

TEST(PathBuilderTest, ShapesFollowTheScriptsTable) {
  std::string table;
  int exit_code = -1;
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/python3", GRAPHICS_TEST_DATA "/path_shapes.py"}, &table, &exit_code));
  ASSERT_EQ(exit_code, 0);
  std::istringstream lines(table);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    // A row holds the shape name, direction, start index, a separator character, the verb letters,
    // another separator and then the points as x,y pairs.
    std::string name, verbs, bar;
    int direction = 0, start = 0;
    char colon;
    in >> name >> direction >> start >> colon >> verbs >> bar;
    std::vector<Point> expected;
    for (std::string pair; in >> pair;) {
      const size_t comma = pair.find(',');
      expected.push_back({static_cast<float>(std::stod(pair.substr(0, comma))),
                          static_cast<float>(std::stod(pair.substr(comma + 1)))});
    }
    PathBuilder builder;
    if (name == "rect") {
      builder.AddRect(kRect, direction, start);
    } else if (name == "oval") {
      builder.AddOval(kRect, direction, start);
    } else {
      // rrect1 gets zero radii, rrect2 becomes the full ellipse in the rect, and other names keep
      // the four different radii.
      RoundedRect rounded = General();
      if (name == "rrect1") {
        const Point square[4] = {};
        SetRoundedRectRectAndRadii(&rounded, kRect, square);
      }
      if (name == "rrect2") SetRoundedRectEllipse(&rounded, kRect);
      builder.AddRoundRect(rounded, direction, start);
    }
    const VectorPath path = builder.Detach();
    SCOPED_TRACE(line);
    EXPECT_EQ(Describe(path), verbs);
    ASSERT_EQ(path.point_count(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(path.points()[i], expected[i]) << i;
    // sqrt(0.5), the cosine of 45 degrees, is the weight with which a conic draws a quarter of an
    // ellipse.
    for (int32_t i = 0; i < path.weight_count(); ++i) EXPECT_FLOAT_EQ(path.weights()[i], std::sqrt(0.5f));
    ++checked;
  }
  // Without the count an empty or shortened table would pass.
  EXPECT_EQ(checked, 80);
}

TEST(PathBuilderTest, ConicsLieOnTheirCornerEllipses) {
  std::vector<std::pair<VectorPath, RoundedRect>> shapes;
  RoundedRect ellipse;
  SetRoundedRectEllipse(&ellipse, kRect);
  for (int direction : {0, 1})
    for (int start = 0; start < 8; ++start) {
      PathBuilder oval, rrect;
      oval.AddOval(kRect, direction, start);
      shapes.push_back({oval.Detach(), ellipse});
      rrect.AddRoundRect(General(), direction, start);
      shapes.push_back({rrect.Detach(), General()});
    }
  for (const auto& [path, rounded] : shapes) {
    // Verbs take different numbers of points, and conics alone take a weight, so both cursors must
    // advance in step with the verbs.
    int32_t point = 0, weight = 0;
    for (int32_t v = 0; v < path.verb_count(); ++v) {
      const uint8_t verb = path.verbs()[v];
      if (verb == kPathConic) {
        // A conic starts at the end point of the verb before it, hence point - 1; the leading move
        // keeps that index from falling below 0.
        const Conic conic = {{path.points()[point - 1], path.points()[point], path.points()[point + 1]},
                             path.weights()[weight++]};
        // The control point is the rect's corner; the ellipse is that corner's.
        const Point corner = conic.points[1];
        const int index = corner.x == kRect.left ? (corner.y == kRect.top ? kUpperLeft : kLowerLeft)
                                                 : (corner.y == kRect.top ? kUpperRight : kLowerRight);
        const Point radius = rounded.radii[index];
        // The ellipse's centre lies one radius in from the corner on both axes: a corner at (0, 0)
        // with radii (1, 2) has its centre at (1, 2).
        const float cx = corner.x == kRect.left ? kRect.left + radius.x : kRect.right - radius.x;
        const float cy = corner.y == kRect.top ? kRect.top + radius.y : kRect.bottom - radius.y;
        // Divided by the radii, the ellipse becomes a unit circle, so the squares must add up to 1
        // at 17 places along the conic, both ends included.
        for (int k = 0; k <= 16; ++k) {
          const Point p = EvaluateConicAt(conic, k / 16.0f);
          const float dx = (p.x - cx) / radius.x, dy = (p.y - cy) / radius.y;
          EXPECT_NEAR(dx * dx + dy * dy, 1.0f, 1e-5) << k;
        }
      }
      point += PointsForVerb(verb);
    }
  }
}

TEST(PathBuilderTest, DetachMarksShapes) {
  // One builder serves the whole test, so the later parts depend on Detach leaving it empty.
  PathBuilder builder;
  builder.AddOval(kRect, 1, 2);
  const VectorPath oval = builder.Detach();
  EXPECT_TRUE(oval.storage().is_oval);
  EXPECT_EQ(oval.convexity(), 0);
  EXPECT_EQ(oval.first_direction(), 1);
  EXPECT_EQ(oval.storage().shape_start, 2);
  EXPECT_EQ(oval.last_move_to_index(), ~0);
  // The builder is empty again.
  EXPECT_EQ(builder.points().count(), 0);
  EXPECT_TRUE(builder.needs_move());
  EXPECT_EQ(builder.last_move_index(), 0);

  builder.AddRoundRect(General(), 0, 6);
  const VectorPath rrect = builder.Detach();
  EXPECT_TRUE(rrect.storage().is_round_rect);
  EXPECT_EQ(rrect.convexity(), 0);
  RoundedRect back;
  ASSERT_TRUE(GetStorageRoundRect(rrect.storage(), &back));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.radii[i], General().radii[i]) << i;

  builder.MoveTo({1, 1});
  builder.LineTo({2, 2});
  const VectorPath open = builder.Detach();
  EXPECT_FALSE(open.storage().is_oval || open.storage().is_round_rect);
  EXPECT_EQ(open.convexity(), 2);
  EXPECT_EQ(open.last_move_to_index(), 0);
  EXPECT_EQ(GetPathSegmentMask(open), kSegmentLine);

  // A shape after other segments is not marked.
  builder.LineTo({5, 5});
  builder.AddOval(kRect, 0, 0);
  EXPECT_FALSE(builder.Detach().storage().is_oval);
  // A move, four lines, four conics and a close make ten verbs.
  EXPECT_EQ(MakeRoundRectPath(General(), 1).verb_count(), 10);
  EXPECT_EQ(Describe(MakeRectPath(kRect, 0, 0)), "MLLLZ");
}

TEST(VectorPathTest, ContourRulesAndEdits) {
  VectorPath path;
  EXPECT_EQ(GetPathPointAt(path, -1), (Point{0, 0}));
  // A line on an empty path first puts in a move to (0, 0), and the relative offset counts from
  // there.
  RelativeLineTo(&path, 3, 4);
  EXPECT_EQ(Describe(path), "ML");
  EXPECT_EQ(path.points()[0], (Point{0, 0}));
  EXPECT_EQ(path.points()[1], (Point{3, 4}));
  EXPECT_EQ(GetPathPointAt(path, path.point_count()), (Point{0, 0}));
  path.LineTo({10, 0});
  path.Close();
  // The contour's move was at index 0, and closing leaves the complement, ~0. The next segment
  // then opens a new contour by itself, with a move to the closed contour's first point.
  EXPECT_EQ(path.last_move_to_index(), ~0);
  RelativeLineTo(&path, 1, 1);
  EXPECT_EQ(Describe(path), "MLLZML");
  EXPECT_EQ(path.points()[3], (Point{0, 0}));  // the closed contour's first point
  EXPECT_EQ(path.points()[4], (Point{1, 1}));
  // Measured from the last point, (1, 1) + (5, 5) = (6, 6), and the cubic then ends 3 further on
  // both axes.
  RelativeMoveTo(&path, 5, 5);
  EXPECT_EQ(path.LastPoint(), (Point{6, 6}));
  RelativeCubicTo(&path, 1, 0, 2, 0, 3, 3);
  EXPECT_EQ(path.LastPoint(), (Point{9, 9}));
  EXPECT_EQ(GetPathSegmentMask(path), kSegmentLine | kSegmentCubic);
  EXPECT_FALSE(IsZeroLengthSincePoint(path, 0));
  EXPECT_TRUE(IsZeroLengthSincePoint(path, path.point_count() - 1));

  VectorPath circle;
  // A radius of 0 and a NaN radius are both refused and leave the path empty.
  AddCircleToPath(&circle, 5, 5, 0, 0);
  AddCircleToPath(&circle, 5, 5, NAN, 0);
  EXPECT_EQ(circle.verb_count(), 0);
  AddCircleToPath(&circle, 5, 5, 2, 0);
  EXPECT_EQ(Describe(circle), "MCCCCZ");
  EXPECT_TRUE(circle.storage().is_oval);
  EXPECT_EQ(circle.points()[0], (Point{7, 5}));  // start index 1: the right point
  EXPECT_EQ(circle.bounds(), (Rect{3, 3, 7, 7}));

  VectorPath rounded;
  AddRoundRectToPath(&rounded, {0, 0, 20, 20}, 4, 4, 1);
  EXPECT_TRUE(rounded.storage().is_round_rect);
  EXPECT_EQ(rounded.storage().shape_start, 7);

  VectorPath moved;
  OffsetPath(circle, 10, -1, &moved);
  EXPECT_EQ(moved.bounds(), (Rect{13, 2, 17, 6}));
  EXPECT_EQ(circle.bounds(), (Rect{3, 3, 7, 7}));
  // Source and target may be the same path: the left edge goes from 13 to 14.
  OffsetPath(moved, 1, 1, &moved);
  EXPECT_EQ(moved.bounds(), (Rect{14, 3, 18, 7}));
}

TEST(VectorPathTest, AppendingAndReversing) {
  VectorPath a;
  a.MoveTo({0, 0});
  a.LineTo({5, 0});
  VectorPath b;
  b.MoveTo({5, 0});
  b.LineTo({5, 5});
  VectorPath extended = a;
  // Mode 1 continues the last contour: b starts where a ends, at (5, 0), so its move is dropped.
  // Mode 0 keeps b's move as a new contour, after the matrix has taken (5, 0) to (6, 1).
  AddPathToPath(&extended, b, MakeIdentityMatrix(), 1);
  EXPECT_EQ(Describe(extended), "MLL");  // the joint adds no line
  VectorPath appended = a;
  AddPathToPath(&appended, b, MakeTranslateMatrix(1, 1), 0);
  EXPECT_EQ(Describe(appended), "MLML");
  EXPECT_EQ(appended.points()[2], (Point{6, 1}));
  EXPECT_EQ(appended.last_move_to_index(), 2);
  VectorPath doubled = b;
  // The source is also the target, so the append must not go on to read the points that it is
  // adding; exactly one extra copy is expected.
  AddPathToPath(&doubled, doubled, MakeIdentityMatrix(), 0);
  EXPECT_EQ(Describe(doubled), "MLML");

  VectorPath triangle;
  triangle.MoveTo({1, 1});  // A
  triangle.LineTo({2, 2});  // B
  triangle.LineTo({3, 3});  // C
  triangle.Close();
  VectorPath reversed;
  AppendReversedPath(&reversed, triangle);
  EXPECT_EQ(Describe(reversed), "MLLZ");
  EXPECT_EQ(reversed.points()[0], (Point{3, 3}));
  EXPECT_EQ(reversed.points()[1], (Point{2, 2}));
  EXPECT_EQ(reversed.points()[2], (Point{1, 1}));

  // Two contours with conics: contours in reverse order, weights reversed too.
  VectorPath two;
  two.MoveTo({0, 0});
  two.ConicTo({1, 0}, {1, 1}, 0.5f);
  two.ConicTo({2, 1}, {2, 2}, 2.0f);
  two.Close();
  two.MoveTo({10, 10});
  two.ConicTo({11, 10}, {11, 11}, 3.0f);
  VectorPath back;
  AppendReversedPath(&back, two);
  // The open second contour comes first with one conic, then the closed one. The point list runs
  // backwards as a whole, which puts the old start (10, 10) at index 2 and (2, 2) at 3.
  EXPECT_EQ(Describe(back), "MCMCCZ");
  EXPECT_EQ(back.points()[0], (Point{11, 11}));
  EXPECT_EQ(back.points()[2], (Point{10, 10}));
  EXPECT_EQ(back.points()[3], (Point{2, 2}));
  EXPECT_EQ(back.points()[4], (Point{2, 1}));
  EXPECT_EQ(back.points()[5], (Point{1, 1}));
  ASSERT_EQ(back.weight_count(), 3);
  EXPECT_EQ(back.weights()[0], 3.0f);
  EXPECT_EQ(back.weights()[1], 2.0f);
  EXPECT_EQ(back.weights()[2], 0.5f);
}

TEST(VectorPathTest, EqualityAndSizes) {
  VectorPath a;
  a.MoveTo({0, 0});
  a.LineTo({NAN, 1});
  VectorPath b = a;
  // Equal storages with the same id are equal without a point comparison (NaN never matches).
  a.storage().GenerationId();
  EXPECT_TRUE(VectorPathEquals(a, b));
  VectorPath c;
  c.MoveTo({0, 0});
  c.LineTo({NAN, 1});
  // c has storage of its own, so the points are compared, and NaN differs from itself.
  EXPECT_FALSE(VectorPathEquals(a, c));
  VectorPath d = MakeRectPath(kRect, 0, 0), e = MakeRectPath(kRect, 0, 0);
  EXPECT_TRUE(VectorPathEquals(d, e));
  // The fill type takes part in equality, even over equal points.
  e.set_fill_type(1);
  EXPECT_FALSE(VectorPathEquals(d, e));

  // A copy shares the id; an edit resets it.
  const uint32_t id = d.storage().GenerationId();
  VectorPath f = d;
  EXPECT_EQ(f.storage().GenerationId(), id);
  f.LineTo({1, 1});
  EXPECT_NE(f.storage().GenerationId(), id);
  EXPECT_EQ(d.storage().GenerationId(), id);

  EXPECT_EQ(StorageApproximateBytesUsed(*SharedEmptyPathStorage()), sizeof(VectorPathStorage));
  EXPECT_EQ(PathApproximateBytesUsed(VectorPath()), sizeof(VectorPath) + sizeof(VectorPathStorage));
  EXPECT_GT(PathApproximateBytesUsed(d), sizeof(VectorPath) + sizeof(VectorPathStorage));
}

TEST(VectorPathTest, CopiesEditedOnAnotherThreadLeaveTheOriginal) {
  VectorPath original = MakeRectPath(kRect, 0, 0);
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so no two threads write to the same
  // element and the vector does not grow.
  std::vector<int32_t> counts(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&counts, i, copy = original]() mutable {
      // The captured copy shares its storage with the original until the first edit, which must
      // split it off; otherwise the threads would write to common points. Thread i adds one move
      // and i + 1 lines to 5 verbs, so thread 3 ends with 10.
      for (int k = 0; k <= i; ++k) copy.LineTo({static_cast<float>(k), 1});
      counts[i] = copy.verb_count();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(original.verb_count(), 5);
  EXPECT_EQ(Describe(original), "MLLLZ");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(counts[i], 5 + 1 + i + 1) << i;  // a move after the close
}

class CountingListener final : public GenerationIdListener {
 public:
  explicit CountingListener(int* told) : told_(told) {}
  void OnGenerationIdGone() override { ++*told_; }

 private:
  int* told_;
};

TEST(VectorPathTest, StorageResetAndListeners) {
  int told = 0;
  AddPathStorageListener(SharedEmptyPathStorage(), new CountingListener(&told));
  EXPECT_EQ(told, 0);
  VectorPath path = MakeRectPath(kRect, 0, 0);
  VectorPathStorage* storage = path.EditPathStorage();
  AddPathStorageListener(storage, new CountingListener(&told));
  ResetPathStorage(storage);
  // Both listeners add to this count, so the reset has led to exactly one call between them.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(storage->points.count(), 0);
  EXPECT_EQ(storage->segment_mask, 0);
  // The reset empties the point array but keeps its memory for the next use.
  EXPECT_GT(storage->points.capacity(), 0);
}

}  // namespace
}  // namespace graphics
