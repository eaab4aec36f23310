// A half-transparent solid colour over 1024x1024 native 32-bit pixels: the pipeline blitter's
// rectangle (the fused source-over stage) against pixman's PIXMAN_OP_OVER of the same solid.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/raster/pipeline_blitter.h"

namespace graphics {
namespace {

// Each benchmark fills its own copy of the same opaque pseudo-random image, sets up the colour
// once, and then times repeated fills of the whole square. The fills blend in place, so later
// iterations work on already tinted pixels.
constexpr int kSide = 1024;
constexpr uint32_t kColor = 0x80336699;  // unpremultiplied ARGB, alpha 128

std::vector<uint32_t> Destination() {
  std::vector<uint32_t> pixels(size_t{kSide} * kSide);
  uint32_t seed = 7;
  for (uint32_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    // The shift leaves 24 random bits for the colour channels, so the alpha byte stays 0xFF.
    p = 0xFF000000u | (seed >> 8);
  }
  return pixels;
}

void BM_BlitPipelineRect(benchmark::State& state) {
  std::vector<uint32_t> pixels = Destination();
  PixelView view{pixels.data(), kSide * 4, MakeNative32ImageDescription(kSide, kSide, kPremulAlphaType)};
  Paint paint;
  SetPaintColor(&paint, kColor);
  ScratchArena arena;
  auto* blitter = static_cast<PipelineBlitter*>(
      MakePipelineBlitter(view, paint, MakeIdentityMatrix(), &arena, nullptr, SurfaceProperties{}));
  for (auto _ : state) {
    BlitPipelineRect(blitter, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BlitPipelineRect);

void BM_PixmanOverSolid(benchmark::State& state) {
  std::vector<uint32_t> pixels = Destination();
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, pixels.data(), kSide * 4);
  // pixman colours have 16 bits a channel; multiplying by 257 repeats the byte, so 128 becomes
  // 0x8080.
  const uint16_t a = 128 * 257;
  // pixman expects premultiplied colour, while kColor is not, so each channel is scaled by 128/255
  // and rounded before widening. For 0x33 that is (51 * 128 + 127) / 255 = 26, then 26 * 257 =
  // 0x1A1A.
  auto premul = [](uint32_t c) { return static_cast<uint16_t>((c * 128 + 127) / 255 * 257); };
  pixman_color_t color{premul(0x33), premul(0x66), premul(0x99), a};
  pixman_image_t* solid = pixman_image_create_solid_fill(&color);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  pixman_image_unref(solid);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanOverSolid);

}  // namespace
}  // namespace graphics
