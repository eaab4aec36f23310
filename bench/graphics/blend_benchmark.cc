// Multiplying one 1024x1024 a8r8g8b8 image onto another: the raster pipeline's load, destination
// load, multiply blend and store against pixman's PIXMAN_OP_MULTIPLY composite of the same images.
// Multiply treats every colour channel alike, so the pipeline reads the bytes in their stored order.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "graphics/effects/color_effects.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

// Both benchmarks build the same two pseudo-random premultiplied images from fixed seeds and blend
// the first onto the second in place. The pipeline is assembled and compiled, and the pixman
// images are created, before the timed loops, so just the blending is measured. As the destination
// is never reset, each iteration starts from the result of the one before.
constexpr int kSide = 1024;

std::vector<uint32_t> Premultiplied(uint32_t seed) {
  std::vector<uint32_t> pixels(size_t{kSide} * kSide);
  for (uint32_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t a = seed >> 24;
    // Scaling by alpha keeps each channel at or below it, as premultiplied pixels require. With
    // alpha 128, a channel of 200 becomes 200 * 128 / 255 = 100, rounded down.
    auto channel = [&](int shift) { return ((seed >> shift) & 0xFF) * a / 255; };
    p = a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
  }
  return pixels;
}

void BM_PipelineMultiply(benchmark::State& state) {
  std::vector<uint32_t> source = Premultiplied(1), destination = Premultiplied(2);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  PipelineMemoryContext src{source.data(), kSide}, dst{destination.data(), kSide};
  // Stage order matters: both loads must come before the blend that combines them, and the store
  // writes through the same context the destination was loaded from.
  AppendPipelineStage(&builder, kStageLoad8888, &src);
  AppendPipelineStage(&builder, kStageLoadDestination8888, &dst);
  AppendBlendModeStages(&builder, static_cast<int32_t>(BlendMode::kMultiply));
  AppendPipelineStage(&builder, kStageStore8888, &dst);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  for (auto _ : state) {
    runner(0, 0, kSide, kSide);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PipelineMultiply)->Unit(benchmark::kMillisecond);

void BM_PixmanMultiply(benchmark::State& state) {
  std::vector<uint32_t> source = Premultiplied(1), destination = Premultiplied(2);
  // pixman takes the stride in bytes, hence kSide * 4, where the pipeline's contexts take kSide.
  // The images borrow the vectors' memory, so the later unref calls leave the pixels to the
  // vectors.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, source.data(), kSide * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, destination.data(), kSide * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_MULTIPLY, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(destination.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PixmanMultiply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
