// Mapping one million points through an affine and a perspective matrix (and, for reference, a
// scale-and-translate one): the library's mapper, which picks its routine from the type mask,
// against a plain loop of the same arithmetic.
#include <benchmark/benchmark.h>

#include <vector>

#include "graphics/core/transform_matrix.h"

namespace graphics {
namespace {

constexpr int kPointCount = 1'000'000;

std::vector<Point> MakePoints() {
  std::vector<Point> points(kPointCount);
  for (int i = 0; i < kPointCount; ++i)
    points[i] = {static_cast<float>(i % 1024) * 0.75f, static_cast<float>(i / 1024) * 1.25f};
  return points;
}

TransformMatrix ScaleTranslateMatrix() { return TransformMatrix::FromEntries(1.5f, 0, 10, 0, 2, -7, 0, 0, 1); }
TransformMatrix AffineMatrix() { return TransformMatrix::FromEntries(1.5f, 0.25f, 10, -0.5f, 2, -7, 0, 0, 1); }
TransformMatrix PerspectiveMatrix() {
  return TransformMatrix::FromEntries(1.5f, 0.25f, 10, -0.5f, 2, -7, 0.0001f, 0.0002f, 1);
}

// The entries are copied into locals first, as any hand-written loop would, so that stores to
// the points cannot force them to be reloaded.
void PlainScaleTranslate(const float* m, Point* dst, const Point* src, int count) {
  const float sx = m[0], tx = m[2], sy = m[4], ty = m[5];
  for (int i = 0; i < count; ++i) dst[i] = {src[i].x * sx + tx, src[i].y * sy + ty};
}

void PlainAffine(const float* m, Point* dst, const Point* src, int count) {
  const float sx = m[0], kx = m[1], tx = m[2], ky = m[3], sy = m[4], ty = m[5];
  for (int i = 0; i < count; ++i) {
    const Point p = src[i];
    dst[i] = {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty};
  }
}

void PlainPerspective(const float* m, Point* dst, const Point* src, int count) {
  const float sx = m[0], kx = m[1], tx = m[2], ky = m[3], sy = m[4], ty = m[5];
  const float p0 = m[6], p1 = m[7], p2 = m[8];
  for (int i = 0; i < count; ++i) {
    const Point p = src[i];
    float z = p0 * p.x + p1 * p.y + p2;
    if (z != 0) z = 1 / z;
    dst[i] = {(sx * p.x + kx * p.y + tx) * z, (ky * p.x + sy * p.y + ty) * z};
  }
}

template <TransformMatrix (*MakeMatrix)()>
void BM_MapPointsThroughMatrix(benchmark::State& state) {
  const std::vector<Point> src = MakePoints();
  std::vector<Point> dst(kPointCount);
  for (auto _ : state) {
    const TransformMatrix matrix = MakeMatrix();  // mask unknown: computed once per call
    MapPointsThroughMatrix(matrix, dst.data(), src.data(), kPointCount);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPointCount);
}

template <TransformMatrix (*MakeMatrix)(), void (*Loop)(const float*, Point*, const Point*, int)>
void BM_PlainLoop(benchmark::State& state) {
  const std::vector<Point> src = MakePoints();
  std::vector<Point> dst(kPointCount);
  for (auto _ : state) {
    const TransformMatrix matrix = MakeMatrix();
    benchmark::DoNotOptimize(matrix.m);
    Loop(matrix.m, dst.data(), src.data(), kPointCount);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPointCount);
}

BENCHMARK(BM_MapPointsThroughMatrix<ScaleTranslateMatrix>)->Name("ScaleTranslate/MapPointsThroughMatrix");
BENCHMARK(BM_PlainLoop<ScaleTranslateMatrix, PlainScaleTranslate>)->Name("ScaleTranslate/PlainLoop");
BENCHMARK(BM_MapPointsThroughMatrix<AffineMatrix>)->Name("Affine/MapPointsThroughMatrix");
BENCHMARK(BM_PlainLoop<AffineMatrix, PlainAffine>)->Name("Affine/PlainLoop");
BENCHMARK(BM_MapPointsThroughMatrix<PerspectiveMatrix>)->Name("Perspective/MapPointsThroughMatrix");
BENCHMARK(BM_PlainLoop<PerspectiveMatrix, PlainPerspective>)->Name("Perspective/PlainLoop");

}  // namespace
}  // namespace graphics
