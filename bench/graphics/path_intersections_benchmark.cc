// Contour-pair intersection of two 1,000-segment star polygons (AddContourIntersections over
// contours built by the edge builder) against a brute-force test of every segment pair of the
// same polygons; the counters give the crossings found and the arena blocks (the only heap
// allocations) per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/contour_intersections.h"
#include "graphics/pathops/edge_builder.h"

namespace graphics::pathops {
namespace {

// Measures finding the crossings between two star polygons, through the path-operations code and
// by testing all 1000 x 1000 segment pairs. Both benchmarks take the same points from StarA and
// StarB, with the argument choosing the second star's placement. The library version rebuilds its
// arena, context and contours in every iteration with the timer paused, so only
// AddContourIntersections is timed. The brute-force version needs no setup and works directly on
// the points.
constexpr int kPoints = 1000;

std::vector<Point> Star(double cx, double cy, double rotation) {
  std::vector<Point> pts;
  for (int i = 0; i < kPoints; ++i) {
    // Even vertices lie at radius 100 and odd ones at 40, so each edge runs between a tip and a
    // notch.
    const double a = rotation + i * 2 * M_PI / kPoints, r = i % 2 ? 40 : 100;
    pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  return pts;
}

// Needs at least one point. The 999 lines plus the closing one make 1000 segments.
VectorPath PathOf(const std::vector<Point>& pts) {
  VectorPath path;
  path.MoveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) path.LineTo(pts[i]);
  path.Close();
  return path;
}

const std::vector<Point>& StarA() {
  // Never deleted, so the points remain valid until the process ends.
  static const auto* pts = new std::vector<Point>(Star(0, 0, 0));
  return *pts;
}
// The second star: nearly on the first (argument 0, some 12,000 crossings) or overlapping it at
// one side (argument 1).
const std::vector<Point>& StarB(int64_t placement) {
  static const auto* near = new std::vector<Point>(Star(7, 5, 0.0013));
  // The centres are about 173 apart and the tips reach 100 from each, leaving an overlap about 27
  // deep.
  static const auto* aside = new std::vector<Point>(Star(170, 30, 0.0013));
  return placement == 0 ? *near : *aside;
}

void BM_ContourPairIntersection(benchmark::State& state) {
  const VectorPath a = PathOf(StarA()), b = PathOf(StarB(state.range(0)));
  int64_t crossings = 0, blocks = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* arena = new OperationArena;
    auto* context = new OperationContext;
    auto* first = new EdgeContour{};
    // The context has to be initialised before the list and the builder, which both receive it.
    InitOperationContext(context, arena, first);
    CoincidenceList list;
    InitCoincidenceList(&list, context);
    EdgeBuilder builder;
    InitEdgeBuilder(&builder, &a, first, context);
    AddOperandPath(&builder, &b);
    FinishEdgeBuilding(&builder);
    EdgeContour* ca = first;
    // Path b was added second, so its contour follows the first in the list.
    EdgeContour* cb = first->next;
    // Read after the contours are built, so that their own blocks are not counted.
    const int32_t before = arena->block_count();
    state.ResumeTiming();
    AddContourIntersections(ca, cb, &list);
    state.PauseTiming();
    blocks += arena->block_count() - before;
    // Walks only the first contour, so a crossing is not counted again from the other side.
    // Subtracting 1 makes a segment with a count of 1 contribute nothing.
    for (EdgeSegment* s = &ca->head; s; s = s->next) crossings += s->count - 1;
    ++calls;
    delete first;
    delete context;
    // The arena goes last, after the contour and context that were set up with it.
    delete arena;
    state.ResumeTiming();
  }
  state.counters["crossings"] = static_cast<double>(crossings) / calls;
  state.counters["arena_blocks_per_call"] = static_cast<double>(blocks) / calls;
}
BENCHMARK(BM_ContourPairIntersection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BruteForceSegmentPairs(benchmark::State& state) {
  const std::vector<Point>& a = StarA();
  const std::vector<Point>& b = StarB(state.range(0));
  int64_t crossings = 0, calls = 0;
  for (auto _ : state) {
    int64_t found = 0;
    for (int i = 0; i < kPoints; ++i) {
      // The modulo closes the polygon: segment 999 runs back to point 0.
      const Point p0 = a[i], p1 = a[(i + 1) % kPoints];
      const double rx = p1.x - p0.x, ry = p1.y - p0.y;
      for (int k = 0; k < kPoints; ++k) {
        const Point q0 = b[k], q1 = b[(k + 1) % kPoints];
        const double sx = q1.x - q0.x, sy = q1.y - q0.y;
        const double denom = rx * sy - ry * sx;
        // A zero cross product means parallel or zero-length segments; skipping them avoids
        // dividing by zero and leaves collinear overlaps uncounted.
        if (denom == 0) continue;
        const double qpx = q0.x - p0.x, qpy = q0.y - p0.y;
        // Solves p0 + t * r = q0 + u * s. For (0,0)-(2,0) and (1,-1)-(1,1), denom is 4 and both t
        // and u are 0.5.
        const double t = (qpx * sy - qpy * sx) / denom, u = (qpx * ry - qpy * rx) / denom;
        // Both ends are inclusive, so a crossing exactly at a vertex can count for both segments
        // that meet there.
        found += t >= 0 && t <= 1 && u >= 0 && u <= 1;
      }
    }
    benchmark::DoNotOptimize(found);
    crossings += found;
    ++calls;
  }
  state.counters["crossings"] = static_cast<double>(crossings) / calls;
}
BENCHMARK(BM_BruteForceSegmentPairs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics::pathops
