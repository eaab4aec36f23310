// The baseline of the bilinear scaling benchmarks: a square image of random opaque pixels scaled
// by pixman's bilinear filter (edges padded) into a destination it keeps.
#ifndef BRONTILE_BENCH_PIXMAN_BILINEAR_BASELINE_H_
#define BRONTILE_BENCH_PIXMAN_BILINEAR_BASELINE_H_

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

// The pixels of a side x side image: random opaque colours, the same in every benchmark.
inline std::vector<uint32_t> RandomOpaquePixels(int side) {
  std::vector<uint32_t> pixels(size_t(side) * side);
  uint32_t seed = 3;
  for (uint32_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    p = seed | 0xFF000000u;
  }
  return pixels;
}

// Scales the source x source image to destination x destination each round.
inline void RunPixmanBilinearBaseline(benchmark::State& state, int source_side, int destination_side) {
  std::vector<uint32_t> source = RandomOpaquePixels(source_side);
  std::vector<uint32_t> destination(size_t(destination_side) * destination_side);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, source_side, source_side, source.data(), source_side * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, destination_side, destination_side,
                                                 destination.data(), destination_side * 4);
  pixman_transform_t transform;
  const double inverse = double(source_side) / destination_side;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(inverse), pixman_double_to_fixed(inverse));
  pixman_image_set_transform(src, &transform);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, destination_side, destination_side);
    benchmark::DoNotOptimize(destination.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * destination_side * destination_side);
}

#endif  // BRONTILE_BENCH_PIXMAN_BILINEAR_BASELINE_H_
