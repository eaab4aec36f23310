// Bilinear scaling of a 1024x1024 image to 700x700: the image source's pipeline (sampling, then the
// 32-bit store) against pixman's bilinear filter with the same transform, source copied.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/pixman_bilinear_baseline.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {
namespace {

constexpr int kSource = 1024, kDestination = 700;

// The clamped bilinear source over `source`'s pixels (not copied).
RefPtr<PaintShader> BilinearSource(std::vector<uint32_t>& source) {
  Bitmap bitmap;
  InstallBitmapPixels(&bitmap, MakeImageDescription(kSource, kSource, kBgra8888ColorType, kPremulAlphaType),
                      source.data(), kSource * 4, nullptr, nullptr);
  SetBitmapImmutable(&bitmap);
  return MakeImageColorSourceFull(MakeBitmapImageSharing(bitmap, 0), kTileClamp, kTileClamp, SamplingChoice::Linear(),
                                  nullptr, false);
}

void BM_ImageSourceBilinear(benchmark::State& state) {
  // The stage tables the executable selects for this processor at startup.
  InitGraphicsLibraryGlobals();
  std::vector<uint32_t> source = RandomOpaquePixels(kSource);
  std::vector<uint32_t> destination(size_t{kDestination} * kDestination);
  RefPtr<PaintShader> shader = BilinearSource(source);
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  PipelineMemoryContext memory{destination.data(), kDestination};
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  const float scale = float(kDestination) / kSource;
  shader->AppendStages(context, MakeScaleMatrixAboutPoint(scale, scale, 0, 0));
  AppendPipelineStage(&builder, kStageSwapRedBlue, nullptr);
  AppendPipelineStage(&builder, kStageStore8888, &memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  for (auto _ : state) {
    runner(0, 0, kDestination, kDestination);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDestination * kDestination);
}
BENCHMARK(BM_ImageSourceBilinear)->Unit(benchmark::kMillisecond);

// The same scaling through the source's span context over the bitmap sampler (the route of native
// 32-bit destinations without a pipeline).
void BM_ImageSourceSpanContext(benchmark::State& state) {
  std::vector<uint32_t> source = RandomOpaquePixels(kSource);
  std::vector<uint32_t> destination(size_t{kDestination} * kDestination);
  RefPtr<PaintShader> shader = BilinearSource(source);
  ScratchArena arena;
  const float scale = float(kDestination) / kSource;
  ShaderSpanContext* span = shader->MakeSpanContext(&arena, MakeScaleMatrixAboutPoint(scale, scale, 0, 0));
  if (!span) {
    state.SkipWithError("no span context");
    return;
  }
  for (auto _ : state) {
    for (int y = 0; y < kDestination; ++y) span->ShadeSpan(0, y, destination.data() + size_t(y) * kDestination, kDestination);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDestination * kDestination);
}
BENCHMARK(BM_ImageSourceSpanContext)->Unit(benchmark::kMillisecond);

void BM_PixmanBilinear(benchmark::State& state) { RunPixmanBilinearBaseline(state, kSource, kDestination); }
BENCHMARK(BM_PixmanBilinear)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
