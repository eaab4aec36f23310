// Layer mapping: the split of a drawing transform between the image filters of a layer (parameter
// space to layer space, where filters run over integer pixel rectangles) and what is left to apply
// when the filtered layer is drawn (layer space to device space), with the mapping of rectangles,
// vectors and matrices between those spaces and the rounding that turns float rectangles into
// pixel rectangles.
#ifndef BRONTILE_GRAPHICS_EFFECTS_LAYER_MAPPING_H_
#define BRONTILE_GRAPHICS_EFFECTS_LAYER_MAPPING_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {

// Rectangle edges within this of a whole number round to it (the colour-space curve tolerance).
inline constexpr float kLayerRoundingTolerance = 0.001f;

struct LayerMapping {
  TransformMatrix layer_to_device;
  TransformMatrix param_to_layer;
  TransformMatrix device_to_layer;
};

// How much of a transform a filter graph can take in its parameters: 0 none (it filters in an
// unscaled layer), 1 scale and translate, 2 any: the least of its nodes'. No graph takes any.
int32_t GetGraphTransformCapability(const PaintImageFilter* graph);

// Splits `transform` for `graph` around `point` (local space). False when layer-to-device cannot
// be inverted.
bool DecomposeLayerMapping(LayerMapping* out, const TransformMatrix& transform, const PaintImageFilter* graph,
                           Point point);
// Moves the layer by `matrix` (parameter-to-device unchanged); false when it cannot be inverted.
bool ConcatLayerMatrix(LayerMapping* mapping, const TransformMatrix& matrix);

IntRect RoundOutWithTolerance(const Rect& rect);
IntSize RoundUpVector(float x, float y);
// Empty stays empty.
Rect MapFloatRect(const TransformMatrix& matrix, const Rect& rect);
IntRect MapIntRect(const TransformMatrix& matrix, const IntRect& rect);
bool InverseMapIntRect(const TransformMatrix& matrix, const IntRect& rect, IntRect* out);
Point MapVector(const TransformMatrix& matrix, Point vector);
// P x M x inverse(P); M itself when P cannot be inverted.
TransformMatrix MapParameterMatrix(const TransformMatrix& param_to_layer, const TransformMatrix& matrix);
bool IsIntegerTranslation(const TransformMatrix& matrix, int32_t out[2]);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_LAYER_MAPPING_H_
