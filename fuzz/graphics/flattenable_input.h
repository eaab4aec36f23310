// What the flattenable harness and its corpus test do with one input: the first byte chooses the
// flattenable type (0 to 7), the rest is one nested effect as a peer would send it. A colour filter
// that is read is run over a colour; an image filter is evaluated over a small source and asked
// for its bounds; a colour source is drawn; a path effect filters a small path; a mask filter
// filters a small mask and draws a rect and a triangle through itself.
#ifndef BRONTILE_FUZZ_GRAPHICS_FLATTENABLE_INPUT_H_
#define BRONTILE_FUZZ_GRAPHICS_FLATTENABLE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/effects/filter_node.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/raster/mask_blur.h"
#include "graphics/raster/mask_filter.h"
#include "graphics/text/flattenable_registry.h"

namespace fuzz {

// The flattenable read, or null.
inline graphics::RefPtr<graphics::Flattenable> ExerciseFlattenableInput(const uint8_t* data, size_t size) {
  if (size < 1) return nullptr;
  graphics::RegisterGraphicsFlattenables();
  const int32_t type = data[0] & 7;
  // The reader wants 4-byte aligned items: give it its own copy.
  std::vector<uint32_t> words((size - 1 + 3) / 4);
  if (size > 1) std::memcpy(words.data(), data + 1, size - 1);
  graphics::RefPtr<graphics::Flattenable> effect = graphics::DeserializeFlattenable(type, words.data(), size - 1);
  if (effect && type == graphics::kFlattenableColorFilter) {
    const float in[4] = {0.25f, 0.5f, 0.75f, 1};
    float out[4];
    graphics::FilterColorThroughEffect(*static_cast<graphics::PaintColorFilter*>(effect.get()), out, in, nullptr);
  }
  if (effect && type == graphics::kFlattenableImageFilter) {
    const auto& node = *static_cast<graphics::PaintImageFilter*>(effect.get());
    graphics::Bitmap bitmap;
    if (graphics::TryAllocNative32BitmapPixels(&bitmap, 8, 8, false)) {
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
          static_cast<uint32_t*>(bitmap.view().AddressOf(x, y))[0] = (x + y) % 3 ? 0xFF336699u : 0x80402010u;
      graphics::RefPtr<graphics::SubsetImage> image;
      if (graphics::MakeRasterSubsetImage(&image, {0, 0, 8, 8}, bitmap, graphics::SurfaceProperties{})) {
        graphics::FilterContext context;
        // A pixel budget of 4 Mi in place of the product's 64 Mi: under the sanitizers a graph that
        // makes and blurs tens of millions of pixels takes seconds an input (one blur of the
        // largest sigma over a tiled source is a 3024-pixel square), and past the budget the
        // refusal is the same code.
        context.backend = graphics::MakeRef<graphics::FilterBackend>(graphics::MakeFilterResultCache(1 << 20),
                                                                     graphics::SurfaceProperties{},
                                                                     graphics::kNative32ColorType, uint64_t{1} << 22);
        context.desired_output = {-4, -4, 20, 20};
        context.source = graphics::MakeFilteredImageAt(image, 2, 2);
        const graphics::FilteredImage result = graphics::FilterNodeImage(node, context);
        graphics::GetFilteredImageAndOrigin(result, context);
      }
    }
    graphics::ComputeFilterNodeBounds(node, {0, 0, 16, 16}, graphics::MakeIdentityMatrix(), graphics::kFilterForward,
                                      std::nullopt);
    graphics::ComputeFilterNodeBounds(node, {0, 0, 16, 16}, graphics::MakeIdentityMatrix(), graphics::kFilterReverse,
                                      std::nullopt);
  }
  if (effect && type == graphics::kFlattenableShader) {
    // A colour source read from outside is drawn over two rows of a small block.
    float pixels[4 * 8 * 2] = {};
    graphics::ScratchArena arena;
    graphics::PipelineBuilder builder(&arena);
    graphics::PipelineMemoryContext memory{pixels, 8};
    graphics::StageContext context;
    context.builder = &builder;
    context.arena = &arena;
    if (static_cast<graphics::PaintShader*>(effect.get())
            ->AppendStages(context, graphics::MakeScaleMatrixAboutPoint(1.5f, 0.75f, 0, 0))) {
      graphics::AppendPipelineStage(&builder, graphics::kStageStoreF32, &memory);
      graphics::PipelineRunner runner;
      graphics::CompilePipeline(&builder, &runner);
      runner(0, 0, 8, 2);
    }
  }
  if (effect && type == graphics::kFlattenablePathEffect) {
    graphics::VectorPath path, out;
    path.MoveTo({0, 0});
    path.CubicTo({20, -10}, {30, 40}, {50, 10});
    path.LineTo({10, 30});
    path.Close();
    static_cast<graphics::PaintPathEffect*>(effect.get())
        ->FilterPath(&out, path, nullptr, nullptr, graphics::MakeIdentityMatrix());
  }
  if (effect && type == graphics::kFlattenableMaskFilter) {
    const auto& filter = *static_cast<graphics::PaintMaskFilter*>(effect.get());
    uint8_t pixels[16 * 16];
    for (int32_t i = 0; i < 16 * 16; ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    graphics::CoverageMask source, filtered;
    source.image = pixels;
    source.bounds = {2, 3, 18, 19};
    source.row_bytes = 16;
    int32_t margin[2];
    if (filter.FilterMask(&filtered, source, graphics::MakeIdentityMatrix(), margin) && filtered.image != pixels)
      graphics::FreeMaskImage(filtered.image);
    uint8_t canvas[64 * 64] = {};
    graphics::CoverageMask target;
    target.image = canvas;
    target.bounds = {0, 0, 64, 64};
    target.row_bytes = 64;
    graphics::MaskWriterBlitter writer(&target);
    graphics::RasterClip clip;
    graphics::RasterClipFromRect(&clip, {0, 0, 64, 64});
    graphics::VectorPath rect, triangle;
    rect.MoveTo({8.5f, 9.25f});
    rect.LineTo({50, 9.25f});
    rect.LineTo({50, 55});
    rect.LineTo({8.5f, 55});
    rect.Close();
    triangle.MoveTo({4, 4});
    triangle.LineTo({60, 20});
    triangle.LineTo({20, 60});
    triangle.Close();
    graphics::FilterPathWithMaskFilter(filter, rect, graphics::MakeIdentityMatrix(), clip, &writer,
                                       graphics::kFillStyle);
    graphics::FilterPathWithMaskFilter(filter, triangle, graphics::MakeIdentityMatrix(), clip, &writer,
                                       graphics::kFillStyle);
  }
  return effect;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_GRAPHICS_FLATTENABLE_INPUT_H_
