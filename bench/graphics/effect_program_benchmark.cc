// The contrast program (mode 0) through the effect interpreter's pipeline stage over a 1024x1024
// RGBA image, between the pipeline's byte load and store, against the same arithmetic written as
// a plain loop over the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/effects/effect_program.h"
#include "graphics/effects/program_effects.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

// Times a contrast adjustment twice: once as a compiled pipeline of load, effect and store, and
// once as a hand-written loop. Both start from the same pixels and write their results back over
// them, so each iteration takes the previous one's output as input. The pipeline is assembled and
// compiled before timing starts, which leaves only its execution in the loop.
constexpr int kSide = 1024;
constexpr float kFactor = 3.0f;  // amount 0.5

std::vector<uint32_t> Pixels() {
  std::vector<uint32_t> pixels(size_t{kSide} * kSide);
  uint32_t seed = 7;
  for (uint32_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    // Forces alpha to 255 in the stored pixel only; the seed keeps its full value, so the sequence
    // is unaffected.
    p = seed | 0xFF000000u;
  }
  return pixels;
}

void BM_ContrastProgramStage(benchmark::State& state) {
  std::vector<uint32_t> pixels = Pixels();
  EffectProgramResult made;
  GetCachedEffectProgram(&made, MakeColorFilterEffectProgram, kContrastProgram);
  // Three 4-byte floats, hence the 12 bytes copied below.
  const float uniforms[3] = {0, 0, kFactor};
  RefPtr<PaintColorFilter> effect = MakeProgramColorFilterNoChildren(*made.program, MakeSharedBytesCopy(uniforms, 12));
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  // Load and store share this context, which makes the run in place. It is passed by address and
  // has to stay alive while the runner is used.
  PipelineMemoryContext memory{pixels.data(), kSide};
  AppendPipelineStage(&builder, kStageLoad8888, &memory);
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  // Stages run in the order they are appended, so the effect must come between load and store.
  effect->AppendStages(context, true);
  AppendPipelineStage(&builder, kStageStore8888, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  for (auto _ : state) {
    runner(0, 0, kSide, kSide);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_ContrastProgramStage)->Unit(benchmark::kMillisecond);

void BM_ContrastPlainLoop(benchmark::State& state) {
  std::vector<uint32_t> pixels = Pixels();
  // The volatile read keeps the compiler from folding the constant into the loop; reading it once
  // per iteration keeps volatile loads out of the pixel loop.
  volatile float factor_source = kFactor;
  for (auto _ : state) {
    const float factor = factor_source;
    for (uint32_t& p : pixels) {
      float c[4];
      for (int k = 0; k < 4; ++k) c[k] = static_cast<float>((p >> (8 * k)) & 0xFF) * (1.0f / 255);
      // Colour channels only; alpha is left as loaded. With factor 3, 0.6 becomes 0.8, while 0.3
      // becomes -0.1 and is clamped to 0.
      for (int k = 0; k < 3; ++k) c[k] = std::min(std::max((c[k] - 0.5f) * factor + 0.5f, 0.0f), 1.0f);
      uint32_t out = 0;
      // Adding 0.5 rounds to nearest. Values are at most 1, so each result fits its 8 bits and
      // cannot spill into the next channel.
      for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(c[k] * 255 + 0.5f) << (8 * k);
      p = out;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_ContrastPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
