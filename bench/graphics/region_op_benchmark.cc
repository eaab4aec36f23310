// Union and intersection of two regions of 1000 random rectangles each (in a 1024x1024 square, sides
// 1 to 100), against pixman_region32_union and pixman_region32_intersect of the same rectangles.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

#include "graphics/raster/region.h"

namespace graphics {
namespace {

// Holds the two inputs in both libraries' forms, built from the same rectangle lists. Inputs
// creates them once, on first use, and each benchmark asks for them before its loop, so building
// is not timed. The benchmarks then only read them, writing each result to a region that lives for
// one iteration.
struct Operands {
  Region a, b;
  pixman_region32_t pa, pb;
};

std::vector<IntRect> RandomRects(std::mt19937* rng) {
  std::uniform_int_distribution<int> pos(0, 1024), len(1, 100);
  std::vector<IntRect> rects;
  for (int i = 0; i < 1000; ++i) {
    const int x = pos(*rng), y = pos(*rng);
    // Braced initialisers are evaluated left to right, so the width is drawn before the height and
    // the sequence of rectangles is well defined.
    rects.push_back({x, y, x + len(*rng), y + len(*rng)});
  }
  return rects;
}

void Build(const std::vector<IntRect>& rects, Region* ours, pixman_region32_t* theirs) {
  std::vector<pixman_box32_t> boxes;
  for (const IntRect& r : rects) {
    Region one;
    RegionSetRect(&one, r);
    // The output is also the first input, so the union grows by one rectangle per round; it has to
    // start out empty.
    RegionOpInto(ours, *ours, one, kRegionOpUnion);
    boxes.push_back({r.left, r.top, r.right, r.bottom});
  }
  // Takes the whole list at once, overlaps included, and initialises the region, which must not
  // hold one already.
  pixman_region32_init_rects(theirs, boxes.data(), static_cast<int>(boxes.size()));
}

const Operands& Inputs() {
  static Operands* operands = [] {
    auto* o = new Operands;
    std::mt19937 rng(123);
    Build(RandomRects(&rng), &o->a, &o->pa);
    Build(RandomRects(&rng), &o->b, &o->pb);
    return o;
  }();
  return *operands;
}

void BM_RegionOp(benchmark::State& state) {
  const Operands& in = Inputs();
  const int32_t op = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    Region out;
    RegionOpInto(&out, in.a, in.b, op);
    benchmark::DoNotOptimize(out.bounds());
  }
}
BENCHMARK(BM_RegionOp)->Arg(kRegionOpUnion)->Arg(kRegionOpIntersect);

void BM_PixmanRegionOp(benchmark::State& state) {
  const Operands& in = Inputs();
  // The benchmark argument carries the operation code; a value other than kRegionOpUnion selects
  // the intersection.
  const bool is_union = state.range(0) == kRegionOpUnion;
  for (auto _ : state) {
    pixman_region32_t out;
    pixman_region32_init(&out);
    if (is_union) pixman_region32_union(&out, &in.pa, &in.pb);
    else pixman_region32_intersect(&out, &in.pa, &in.pb);
    benchmark::DoNotOptimize(out.extents);
    // Frees the result's rectangles in every round, matching the other benchmark, where out is
    // destroyed at the end of the loop body.
    pixman_region32_fini(&out);
  }
}
BENCHMARK(BM_PixmanRegionOp)->Arg(kRegionOpUnion)->Arg(kRegionOpIntersect);

}  // namespace
}  // namespace graphics
