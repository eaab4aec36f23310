// CombinePaths union and intersect of two 1,000-gon stars against Clipper's union and intersection
// of the same polygons, in one run. Each counts the heap allocations (every malloc of the process
// while the operation runs, through the counting malloc below) per operation.
#include <benchmark/benchmark.h>
#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/path_operations.h"

// Compares the speed and heap use of two polygon clippers on the same pair of stars. The malloc,
// calloc and realloc defined here replace the C library's for the whole process: each bumps
// g_allocations and forwards to glibc's own entry point, which avoids calling itself. The
// benchmarks read that counter before and after an operation and report the difference per call.
// Since the blocks still come from glibc's allocator, free needs no replacement. The first
// benchmark argument picks the operation and the second the placement of the second star.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

namespace {
// Constant-initialised, so it is ready for allocations made before main. It is a plain integer, so
// the counts rely on a single thread allocating.
int64_t g_allocations = 0;
}  // namespace

// Nothing in here may allocate, or it would recurse. With the usual C++ runtime, operator new also
// arrives here, so container growth is counted.
extern "C" void* malloc(size_t size) {
  ++g_allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  ++g_allocations;
  return __libc_calloc(count, size);
}
// Counts one per call, even when the block is resized in place.
extern "C" void* realloc(void* p, size_t size) {
  ++g_allocations;
  return __libc_realloc(p, size);
}

namespace graphics::pathops {
namespace {

constexpr int kPoints = 1000;

std::vector<Point> Star(double cx, double cy, double rotation) {
  std::vector<Point> pts;
  for (int i = 0; i < kPoints; ++i) {
    // Tips at radius 100 alternate with notches at 60.
    const double a = rotation + i * 2 * M_PI / kPoints, r = i % 2 ? 60 : 100;
    pts.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  return pts;
}

const std::vector<Point>& StarA() {
  static const auto* pts = new std::vector<Point>(Star(0, 0, 0));
  return *pts;
}
// The second star: over most of the first (argument 0, some 8,000 crossings) or overlapping it
// at one side (argument 1, a few hundred).
const std::vector<Point>& StarB(int64_t placement) {
  // The centres are about 43 apart, well within both stars.
  static const auto* near = new std::vector<Point>(Star(37, 21, 0.0013));
  static const auto* aside = new std::vector<Point>(Star(170, 30, 0.0013));
  return placement == 0 ? *near : *aside;
}

VectorPath PathOf(const std::vector<Point>& pts) {
  VectorPath path;
  path.MoveTo(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) path.LineTo(pts[i]);
  path.Close();
  return path;
}

// Clipper works on integers: 1/1024 units.
ClipperLib::Paths ClipperOf(const std::vector<Point>& pts) {
  ClipperLib::Path path;
  // Rounds to the nearest step, so 0.5 becomes 512 and no coordinate moves by more than 1/2048.
  // The closing point is not repeated.
  for (const Point& p : pts)
    path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * 1024.0)),
                    static_cast<ClipperLib::cInt>(std::llround(p.y * 1024.0))});
  return {path};
}

void BM_CombinePaths(benchmark::State& state) {
  const VectorPath a = PathOf(StarA()), b = PathOf(StarB(state.range(1)));
  // Benchmark arguments are plain integers, so the operation is cast back to its enum.
  const auto op = static_cast<PathOperation>(state.range(0));
  int64_t allocations = 0, calls = 0, points = 0;
  for (auto _ : state) {
    VectorPath result;
    // Sampled just before the call, so the benchmark's own setup is left out.
    const int64_t before = g_allocations;
    const bool ok = CombinePaths(a, b, op, &result);
    allocations += g_allocations - before;
    ++calls;
    // Overwritten on each pass; the inputs do not change, so the last result stands for all of
    // them.
    points = result.point_count();
    if (!ok) state.SkipWithError("CombinePaths failed");
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocations_per_op"] = static_cast<double>(allocations) / calls;
  state.counters["result_points"] = static_cast<double>(points);
}
// Registers four runs: each of the two operations with each of the two placements.
BENCHMARK(BM_CombinePaths)->ArgsProduct({{kUnion, kIntersect}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_ClipperBaseline(benchmark::State& state) {
  const ClipperLib::Paths a = ClipperOf(StarA()), b = ClipperOf(StarB(state.range(1)));
  // Anything other than kUnion becomes an intersection, which suffices for the two operations
  // registered below.
  const ClipperLib::ClipType type = state.range(0) == kUnion ? ClipperLib::ctUnion : ClipperLib::ctIntersection;
  int64_t allocations = 0, calls = 0, points = 0;
  for (auto _ : state) {
    ClipperLib::Paths out;
    const int64_t before = g_allocations;
    // Constructed after the counter is read, so the clipper's own allocations and the loading of
    // both polygons count as part of the operation.
    ClipperLib::Clipper clipper;
    // The final true marks the paths as closed, which supplies the edge from the last point to the
    // first.
    clipper.AddPaths(a, ClipperLib::ptSubject, true);
    clipper.AddPaths(b, ClipperLib::ptClip, true);
    clipper.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    allocations += g_allocations - before;
    ++calls;
    // The output may hold several contours, so their sizes are summed afresh in each iteration.
    points = 0;
    for (const auto& p : out) points += static_cast<int64_t>(p.size());
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocations_per_op"] = static_cast<double>(allocations) / calls;
  state.counters["result_points"] = static_cast<double>(points);
}
BENCHMARK(BM_ClipperBaseline)->ArgsProduct({{kUnion, kIntersect}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics::pathops
