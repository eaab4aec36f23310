#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/raster/edge.h"

namespace graphics {
namespace {

struct LineCase {
  const char* name;
  // The previous edge (none when p0 == p1) and the new one.
  Point previous[2];
  Point line[2];
  int want;
  int32_t want_first, want_last;  // the previous edge's rows afterwards (merged cases)
  int8_t want_winding;
};

TEST(EdgeTest, LineEdgesAndVerticalMerging) {
  const LineCase cases[] = {
      {"horizontal line", {{0, 0}, {0, 0}}, {{0, 5}, {30, 5}}, kMergedEdge, 0, 0, 0},
      {"line within one scanline", {{0, 0}, {0, 0}}, {{0, 5.2f}, {30, 5.4f}}, kMergedEdge, 0, 0, 0},
      {"opposite verticals cancel", {{5, 0}, {5, 10}}, {{5, 10}, {5, 0}}, kCancelledEdges, 0, 9, 1},
      {"continuing down extends", {{5, 0}, {5, 10}}, {{5, 10}, {5, 20}}, kMergedEdge, 0, 19, 1},
      {"continuing from above extends", {{5, 10}, {5, 20}}, {{5, 0}, {5, 10}}, kMergedEdge, 0, 19, 1},
      {"apart verticals stay", {{5, 0}, {5, 10}}, {{5, 12}, {5, 20}}, kKeepEdge, 0, 9, 1},
      {"other x stays", {{5, 0}, {5, 10}}, {{6, 10}, {6, 20}}, kKeepEdge, 0, 9, 1},
      {"opposite, same top, shorter", {{5, 0}, {5, 10}}, {{5, 4}, {5, 0}}, kMergedEdge, 4, 9, 1},
      {"opposite, same top, longer", {{5, 0}, {5, 4}}, {{5, 10}, {5, 0}}, kMergedEdge, 4, 9, -1},
      {"opposite, same bottom, starts later", {{5, 0}, {5, 10}}, {{5, 10}, {5, 6}}, kMergedEdge, 0, 5, 1},
      {"opposite, same bottom, starts earlier", {{5, 6}, {5, 10}}, {{5, 10}, {5, 0}}, kMergedEdge, 0, 5, -1},
      {"sloped line keeps", {{5, 0}, {5, 10}}, {{5, 10}, {9, 20}}, kKeepEdge, 0, 9, 1},
  };
  for (const LineCase& c : cases) {
    EdgeBuilder builder;
    LineEdge edges[2];
    void* list[2];
    int count = 0;
    if (!(c.previous[0] == c.previous[1])) {
      ASSERT_EQ(SetLineEdge(&builder, c.previous[0], c.previous[1], &edges[0], list, list), kKeepEdge) << c.name;
      list[count++] = &edges[0];
    }
    EXPECT_EQ(SetLineEdge(&builder, c.line[0], c.line[1], &edges[1], list, list + count), c.want) << c.name;
    if (count == 1 && c.want != kCancelledEdges) {
      EXPECT_EQ(edges[0].first_y, c.want_first) << c.name;
      EXPECT_EQ(edges[0].last_y, c.want_last) << c.name;
      EXPECT_EQ(edges[0].winding, c.want_winding) << c.name;
    }
  }
}

TEST(EdgeTest, LineEdgeFixedPoint) {
  EdgeBuilder builder;
  LineEdge edge;
  // (0, 0) to (10, 20): rows 0..19, x at row centre 0.5 is 0.25, slope 0.5 per row.
  ASSERT_EQ(SetLineEdge(&builder, {10, 20}, {0, 0}, &edge, nullptr, nullptr), kKeepEdge);
  EXPECT_EQ(edge.first_y, 0);
  EXPECT_EQ(edge.last_y, 19);
  EXPECT_EQ(edge.slope, 0x8000);
  EXPECT_EQ(edge.x, 0x4000);
  EXPECT_EQ(edge.winding, -1);
  // Shift 2 scales the coordinates by four.
  builder.set_clip_shift(2);
  ASSERT_EQ(SetLineEdge(&builder, {0, 0}, {10, 20}, &edge, nullptr, nullptr), kKeepEdge);
  EXPECT_EQ(edge.last_y, 79);
  EXPECT_EQ(edge.winding, 1);
}

VectorPath Rectangle(float l, float t, float r, float b) {
  VectorPath path;
  path.MoveTo({l, t});
  path.LineTo({r, t});
  path.LineTo({r, b});
  path.LineTo({l, b});
  path.Close();
  return path;
}

TEST(EdgeTest, ClippedPolygonEdges) {
  // A diamond sticking out of the clip on every side: each side clipped gives at most three edges.
  VectorPath diamond;
  diamond.MoveTo({50, -40});
  diamond.LineTo({140, 50});
  diamond.LineTo({50, 140});
  diamond.LineTo({-40, 50});
  diamond.Close();
  const IntRect clip{0, 0, 100, 100};
  for (bool cull : {false, true}) {
    EdgeBuilder builder;
    const int32_t count = BuildPolygonEdges(&builder, diamond, &clip, cull);
    EXPECT_LE(count, 12);
    EXPECT_GE(count, cull ? 3 : 4);
    int32_t winding_at_row[100] = {};
    for (int32_t i = 0; i < count; ++i) {
      const auto* e = static_cast<LineEdge*>(builder.edges()[i]);
      EXPECT_GE(e->first_y, 0);
      EXPECT_LE(e->last_y, 99);
      const int32_t x = (e->x + 0x8000) >> 16;
      EXPECT_GE(x, 0);
      EXPECT_LE(x, 100);
      for (int32_t y = e->first_y; y <= e->last_y; ++y) winding_at_row[y] += e->winding;
    }
    // Without culling every row crosses the outline once down and once up.
    if (!cull) {
      for (int32_t w : winding_at_row) EXPECT_EQ(w, 0);
    }
  }
  // A rectangle around a smaller clip: its vertical sides become at most three edges each (here
  // one, on the clip's sides), its horizontal sides none.
  {
    EdgeBuilder builder;
    const int32_t count = BuildPolygonEdges(&builder, Rectangle(-10, -10, 150, 120), &clip, false);
    EXPECT_EQ(count, 2);
    for (int32_t i = 0; i < count; ++i) {
      const auto* e = static_cast<LineEdge*>(builder.edges()[i]);
      EXPECT_EQ(e->first_y, 0);
      EXPECT_EQ(e->last_y, 99);
      EXPECT_TRUE(e->x == 0 || e->x == 100 << 16);
    }
  }
  // A rectangle left of the clip becomes two vertical lines on its left side that cancel.
  EdgeBuilder builder;
  EXPECT_EQ(BuildPolygonEdges(&builder, Rectangle(-50, 10, -20, 40), &clip, true), 0);
  // Unclipped, a rectangle has its two vertical sides.
  EXPECT_EQ(BuildPolygonEdges(&builder, Rectangle(10, 10, 20, 40), nullptr, true), 2);
}

TEST(EdgeTest, CubicEdges) {
  // A straight cubic has distance 0: S = 0 and two chords.
  const int32_t x[4] = {0, 64, 128, 192}, y[4] = {0, 64, 128, 192};
  EXPECT_EQ(CubicEdgeShift(x, y, nullptr), 0);
  CubicEdge edge;
  const Point straight[4] = {{0, 0}, {10, 10}, {20, 20}, {30, 30}};
  ASSERT_TRUE(SetCubicEdge(&edge, straight, 0, true));
  EXPECT_EQ(edge.cubic_shift, 1);
  EXPECT_EQ(edge.curve_count, -1);  // one of two chords taken
  // A flat cubic crosses no scanline.
  const Point flat[4] = {{0, 5}, {10, 5.1f}, {20, 5.2f}, {30, 5.1f}};
  EXPECT_FALSE(SetCubicEdge(&edge, flat, 0, true));
  // A curved cubic: the chords end exactly on the end point and cover every row once.
  const Point curved[4] = {{0, 100}, {300, 80}, {-200, 20}, {40, 0}};
  ASSERT_TRUE(SetCubicEdge(&edge, curved, 0, true));
  EXPECT_EQ(edge.winding, -1);
  EXPECT_GT(edge.cubic_shift, 2);
  int32_t next_row = 0;
  int chords = 0;
  do {
    EXPECT_EQ(edge.first_y, next_row);
    next_row = edge.last_y + 1;
    ++chords;
  } while (UpdateCubicEdge(&edge));
  EXPECT_EQ(next_row, 100);
  EXPECT_EQ(edge.x6, 0);  // reversed: it ends at the first point
  EXPECT_LE(chords, 64);
  // Going up without sorting is not an edge.
  EXPECT_FALSE(SetCubicEdge(&edge, curved, 0, false));
}

TEST(EdgeTest, QuadEdgesStepToTheirEnd) {
  QuadEdge edge;
  const Point quad[3] = {{0, 0}, {200, 50}, {10, 100}};
  ASSERT_TRUE(SetQuadEdge(&edge, quad, 0));
  int32_t next_row = 0;
  do {
    EXPECT_EQ(edge.first_y, next_row);
    next_row = edge.last_y + 1;
  } while (UpdateQuadEdge(&edge));
  EXPECT_EQ(next_row, 100);
  EXPECT_EQ(edge.x6, 10 * 64);
}

TEST(EdgeTest, CubicClipping) {
  CubicClipper clipper;
  const Rect clip{0, 0, 100, 100};
  const Point above[4] = {{10, -50}, {40, -80}, {60, -20}, {90, -1}};
  ClipCubicToRect(&clipper, above, clip);
  EXPECT_TRUE(clipper.verbs.empty());
  const Point touching[4] = {{10, -50}, {40, -80}, {60, -20}, {90, 0}};
  ClipCubicToRect(&clipper, touching, clip);
  EXPECT_TRUE(clipper.verbs.empty());
  // Crossing the top, the left and the right: every piece inside the clip's rows and columns,
  // pieces chained from the first point to the last.
  for (bool large : {false, true}) {
    const float far = large ? 1e8f : 0;
    const Point wide[4] = {{-60 - far, -30}, {30, 400}, {70, -300}, {180 + far, 130}};
    ClipCubicToRect(&clipper, wide, clip);
    ASSERT_FALSE(clipper.verbs.empty()) << large;
    size_t at = 0;
    Point previous_end{};
    bool has_line = false;
    for (size_t v = 0; v < clipper.verbs.size(); ++v) {
      const size_t n = clipper.verbs[v] == kPathLine ? 2 : 4;
      has_line = has_line || n == 2;
      for (size_t i = 0; i < n; ++i) {
        const Point p = clipper.points[at + i];
        if (i == 0 || i == n - 1) {
          EXPECT_GE(p.x, clip.left - 1e-3f) << large;
          EXPECT_LE(p.x, clip.right + 1e-3f) << large;
          EXPECT_GE(p.y, clip.top - 1e-3f) << large;
          EXPECT_LE(p.y, clip.bottom + 1e-3f) << large;
        }
      }
      if (v > 0) {
        EXPECT_NEAR(clipper.points[at].y, previous_end.y, 1e-3) << large << " piece " << v;
      }
      previous_end = clipper.points[at + n - 1];
      at += n;
    }
    EXPECT_TRUE(has_line) << large;
    EXPECT_EQ(clipper.points.front().y, 0) << large;
    EXPECT_EQ(clipper.points.back().y, 100) << large;
  }
}

TEST(EdgeTest, FractionalEdges) {
  EdgeBuilder builder(EdgeKind::kAnalytic);
  FractionalEdge a, b;
  ASSERT_TRUE(SetFractionalLineEdge(&a, {5, 0}, {5, 10}, 0));
  void* list[1] = {&a};
  // Touching within 1/256 of a pixel continues the edge.
  ASSERT_TRUE(SetFractionalLineEdge(&b, {5, 10.002f}, {5, 20}, 0));
  EXPECT_EQ(CombineFractionalEdges(&builder, &b, list, list + 1), kMergedEdge);
  EXPECT_EQ(a.lower_y, 20 << 16);
  ASSERT_TRUE(SetFractionalLineEdge(&b, {5, 20}, {5, 0.001f}, 0));
  EXPECT_EQ(CombineFractionalEdges(&builder, &b, list, list + 1), kCancelledEdges);
  EXPECT_FALSE(SetFractionalLineEdge(&b, {0, 3}, {50, 3.001f}, 0));

  // Analytic cubics: y snapped to quarter pixels, chords that follow each other.
  FractionalCubicEdge cubic{};
  const Point points[4] = {{0, 0.1f}, {40, 10}, {-20, 30}, {10, 40.3f}};
  ASSERT_TRUE(SetupAnalyticCubicEdge(&cubic, points, true));
  EXPECT_EQ(cubic.edge.kind, 2);
  EXPECT_EQ(cubic.edge.snapped_y % 0x4000, 0);
  EXPECT_EQ(cubic.edge.snapped_y, 0);
  int32_t lower = cubic.edge.upper_y;
  do {
    EXPECT_EQ(cubic.edge.upper_y, lower);
    EXPECT_EQ(cubic.edge.lower_y % 0x4000, 0);
    lower = cubic.edge.lower_y;
  } while (UpdateAnalyticCubicEdge(&cubic));
  EXPECT_EQ(lower, 40 << 16 | 0x4000);
  FractionalCubicEdge flat{};
  const Point level[4] = {{0, 7}, {10, 7.01f}, {20, 7.02f}, {30, 7.0f}};
  EXPECT_FALSE(SetupAnalyticCubicEdge(&flat, level, true));

  // The analytic builder makes fractional edges of lines, quadratics and cubics.
  VectorPath path;
  path.MoveTo({0, 0});
  path.LineTo({10, 0});
  path.QuadTo({30, 10}, {10, 20});
  path.CubicTo({0, 30}, {-10, 10}, {0, 5});
  EXPECT_EQ(BuildEdges(&builder, path, nullptr), 4);
}

TEST(EdgeTest, EdgeMemoryLimits) {
  ScratchArena arena;
  size_t size = 0;
  EXPECT_NE(AllocLineEdges(&arena, 3, &size), nullptr);
  EXPECT_EQ(size, 40u);
  EXPECT_NE(AllocFractionalEdges(&arena, 3, &size), nullptr);
  EXPECT_EQ(size, 72u);
  EXPECT_DEATH(AllocLineEdges(&arena, 107374183, &size), "");
  EXPECT_DEATH(AllocFractionalEdges(&arena, 59652324, &size), "");
  IntRect out;
  CopyIntRect(&out, {1, 2, 3, 4});
  EXPECT_EQ(out, (IntRect{1, 2, 3, 4}));
}

}  // namespace
}  // namespace graphics
