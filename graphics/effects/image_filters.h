// Image-filter node kinds and their factories: Gaussian blur, colour effects, composition of two
// graphs, crops with a tile mode, and transforms (offsets among them). Factories answer null for
// invalid parameters (negative or non-finite sigmas, inverted or non-finite rectangles, matrices
// that are not finite); their serialised forms are read back through the flattenable registry
// with the same checks.
#ifndef BRONTILE_GRAPHICS_EFFECTS_IMAGE_FILTERS_H_
#define BRONTILE_GRAPHICS_EFFECTS_IMAGE_FILTERS_H_

#include <cstdint>
#include <optional>

#include "graphics/core/paint.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/effects/filtered_image.h"

namespace graphics {

// A crop given to a factory, in parameter space.
using CropRect = std::optional<Rect>;

RefPtr<PaintImageFilter> MakeBlurNode(float sigma_x, float sigma_y, int32_t tile_mode, RefPtr<PaintImageFilter> input,
                                      const CropRect& crop = std::nullopt);
// Nested colour effects fold into one node; a null effect gives the input itself.
RefPtr<PaintImageFilter> MakeColorEffectNode(RefPtr<PaintColorFilter> effect, RefPtr<PaintImageFilter> input,
                                             const CropRect& crop = std::nullopt);
// `outer` runs over the result of `inner`; a null side gives the other.
RefPtr<PaintImageFilter> MakeComposeNode(RefPtr<PaintImageFilter> outer, RefPtr<PaintImageFilter> inner);
// Null unless left <= right, top <= bottom and the sizes are finite, or for a mode outside 0..3.
RefPtr<PaintImageFilter> MakeCropNode(const Rect& rect, int32_t tile_mode, RefPtr<PaintImageFilter> input);
RefPtr<PaintImageFilter> MakeOffsetNode(float dx, float dy, RefPtr<PaintImageFilter> input,
                                        const CropRect& crop = std::nullopt);
// Null for a matrix that is not finite.
RefPtr<PaintImageFilter> MakeTransformNode(const TransformMatrix& matrix, const SamplingChoice& sampling,
                                           RefPtr<PaintImageFilter> input);

// What a node of each kind is, for tests and the serialised form's readers.
struct BlurNodeParams {
  float sigma_x, sigma_y;
  int32_t tile_mode;
};
bool GetBlurNodeParams(const PaintImageFilter& node, BlurNodeParams* out);
struct CropNodeParams {
  Rect rect;
  int32_t tile_mode;
};
bool GetCropNodeParams(const PaintImageFilter& node, CropNodeParams* out);
bool IsComposeNode(const PaintImageFilter& node);
bool GetTransformNodeMatrix(const PaintImageFilter& node, TransformMatrix* matrix, SamplingChoice* sampling);
bool GetNodeColorEffect(const PaintImageFilter& node, RefPtr<PaintColorFilter>* out);

// Layer-space sigma of a blur node under the mapping (0 where the blur would change nothing).
Point MapBlurSigma(const BlurNodeParams& blur, const LayerMapping& mapping, bool accelerated);
// The layer rectangle a transform node reads to make `desired`.
IntRect TransformNodeRequiredInput(const TransformMatrix& matrix, const SamplingChoice& sampling,
                                   const LayerMapping& mapping, const IntRect& desired);

// The raster blur of a native 32-bit image placed at `origin` by `sigma` (layer pixels) over
// `output`; null when the image is not native 32-bit or the pixels cannot be allocated.
RefPtr<LayerImage> BlurRasterImage(const LayerImage& image, Point origin, Point sigma, const IntRect& output,
                                   const SurfaceProperties& surface);

// Registers the node kinds' factories (RegisterGraphicsFlattenables calls it).
void RegisterImageFilterFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_IMAGE_FILTERS_H_
