/*
 * Reads and writes single pixels by running a pipeline of load stages followed by store stages
 * over one pixel. LoadPixel and StorePixel are the same run in opposite directions, with a
 * FloatColor serving as the four-float pixel at one end.
 */
#include "graphics/core/pixel_format.h"

#include "graphics/raster/pipeline_builder.h"

namespace graphics {

FloatColor ColorFromArgb(uint32_t argb) {
  // Alpha is not multiplied in: 0x80FF0000 gives red 1 and alpha 128 / 255, about 0.502.
  return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
          static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(argb & 0xFF) / 255.0f,
          static_cast<float>(argb >> 24) / 255.0f};
}

namespace {

// Runs a one-pixel pipeline: the load stages of `load_type` over `source`, then the store stages
// of `store_type` over `destination`.
void RunOnePixel(int32_t load_type, const void* source, int32_t store_type, void* destination) {
  alignas(16) uint8_t first_block[256];
  ScratchArena arena(first_block, sizeof(first_block));
  PipelineBuilder builder(&arena);
  // A stride of 0 is enough because the run covers only row 0.
  PipelineMemoryContext load{const_cast<void*>(source), 0};
  PipelineMemoryContext store{destination, 0};
  AppendLoadStages(&builder, load_type, &load);
  AppendStoreStages(&builder, store_type, &store);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, 1, 1);
}

bool KnownColorType(int32_t color_type) { return color_type > kUnknownColorType && color_type <= kLastColorType; }

}  // namespace

FloatColor LoadPixel(int32_t color_type, const void* pixel) {
  FloatColor color;
  if (KnownColorType(color_type)) RunOnePixel(color_type, pixel, kRgbaF32ColorType, &color);
  return color;
}

void StorePixel(int32_t color_type, const FloatColor& color, void* pixel) {
  // An unknown type writes nothing, so the caller's buffer keeps its old content.
  if (KnownColorType(color_type)) RunOnePixel(kRgbaF32ColorType, &color, color_type, pixel);
}

}  // namespace graphics
