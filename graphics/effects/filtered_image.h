// Filtered images: the values that flow between image-filter nodes. A FilteredImage is a layer
// image plus work not yet applied to its pixels (a layer transform with its sampling, a tile mode
// for the area outside the image, a pending colour effect) and the layer bounds where it has
// content, so that chains of crops, offsets, transforms and colour effects collapse into one draw.
// The FilterBackend makes the devices results are drawn into; the FilteredImageBuilder feeds a
// backend's blur engine.
#ifndef BRONTILE_GRAPHICS_EFFECTS_FILTERED_IMAGE_H_
#define BRONTILE_GRAPHICS_EFFECTS_FILTERED_IMAGE_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/effects/layer_mapping.h"
#include "graphics/raster/subset_image.h"

namespace graphics {

class DrawingDevice;
class FilterResultCache;

// The pixels filters read and write: a subset image with its unique id.
using LayerImage = SubsetImage;

enum TileMode : int32_t { kTileClamp = 0, kTileRepeat = 1, kTileMirror = 2, kTileDecal = 3 };
inline constexpr int32_t kLastTileMode = kTileDecal;

struct FilteredImage {
  RefPtr<LayerImage> image;  // null: transparent everywhere
  SamplingChoice sampling;
  int32_t tile_mode = kTileDecal;
  TransformMatrix transform;  // image pixels (of the subset) to layer space
  RefPtr<PaintColorFilter> color_effect;
  IntRect layer_bounds;
};

// A layer image's bytes: its subset's pixels at four bytes each.
uint64_t LayerImageByteSize(const LayerImage& image);

// Blurs for backends with their own blur: `sigma` in layer pixels, the image's `subset` read with
// `tile_mode`, the result covering `output` (layer space, the image placed at its layer origin).
class FilterBlurEngine {
 public:
  virtual ~FilterBlurEngine() = default;
  // Whether the engine blurs images of `color_type` at `sigma` with `tile_mode`.
  virtual bool Supports(Point sigma, int32_t tile_mode, int32_t color_type) const = 0;
  virtual RefPtr<LayerImage> Blur(Point sigma, const LayerImage& image, const IntRect& subset, int32_t tile_mode,
                                  const IntRect& output, Point image_origin) const = 0;
};

class FilterBackend : public RefCountedObject {
 public:
  // What the devices and blurred images of the evaluations over one backend may hold in all, by
  // default (256 MiB of 32-bit pixels). Each blur makes its input cover three sigmas more on every
  // side, so a chain of large blurs over a tiled input would otherwise make and blur images of
  // hundreds of millions of pixels; past the budget a node's result is empty, as when an
  // allocation fails.
  static constexpr uint64_t kPixelBudget = uint64_t{1} << 26;

  FilterBackend(RefPtr<FilterResultCache> cache, const SurfaceProperties& surface, int32_t color_type,
                uint64_t pixel_budget = kPixelBudget);
  ~FilterBackend() override;

  FilterResultCache* cache() const { return cache_.get(); }
  const SurfaceProperties& surface() const { return surface_; }
  int32_t color_type() const { return color_type_; }

  // A cleared device of `size` for results; null when it cannot be made or its pixels pass what
  // is left of the pixel budget. The raster backend's devices are native 32-bit raster devices.
  virtual RefPtr<DrawingDevice> MakeDevice(IntSize size, const SurfaceProperties& surface) const;
  // Null on the raster backend, which blurs through its own passes.
  virtual const FilterBlurEngine* GetBlurEngine() const { return nullptr; }

  // Takes `pixels` from the budget; false, taking nothing, when fewer are left.
  bool TakePixels(uint64_t pixels) const;

 private:
  RefPtr<FilterResultCache> cache_;
  SurfaceProperties surface_;
  int32_t color_type_;
  const uint64_t pixel_budget_;
  mutable std::atomic<uint64_t> pixels_taken_{0};
};

// The process-wide result cache, the given surface and colour type.
RefPtr<FilterBackend> MakeRasterFilterBackend(const SurfaceProperties& surface, int32_t color_type);

struct FilterContext {
  RefPtr<FilterBackend> backend;
  LayerMapping mapping;
  IntRect desired_output;
  FilteredImage source;

  FilterContext WithDesiredOutput(const IntRect& desired) const;
  FilterContext WithNewSource(const FilteredImage& source) const;
};

struct ImageAndOrigin {
  RefPtr<LayerImage> image;
  int32_t x = 0;
  int32_t y = 0;
};

// The image at (x, y): its transform that translation, its layer bounds its subset placed there.
FilteredImage MakeFilteredImageAt(RefPtr<LayerImage> image, int32_t x, int32_t y);
// The image's pixels over `area` (layer space) with every pending work applied. With `keep_whole`
// the area need not meet the image's bounds, the pixels are always drawn (never a subset of the
// image's own), and the image is drawn through the context's layer transform (its parameter-to-layer
// matrix) as well: its transform and bounds are read in parameter space.
ImageAndOrigin ResolveFilteredImage(const FilteredImage& image, const FilterContext& context, const IntRect& area,
                                    bool keep_whole);
// Resolved over the image's own layer bounds.
ImageAndOrigin GetFilteredImageAndOrigin(const FilteredImage& image, const FilterContext& context);
// The part of `image` placed at (x, y) that lies in `area`; with `allow_nearest`, the part closest
// to the area when they do not meet.
ImageAndOrigin MakeSubsetAtOrigin(const LayerImage& image, int32_t x, int32_t y, const IntRect& area,
                                  bool allow_nearest);

inline constexpr uint32_t kDrawNeedsImageShader = 1;   // the image does not cover the destination
inline constexpr uint32_t kDrawNeedsBoundsClip = 2;    // the layer bounds do not cover it
// What drawing the image through `matrix` (layer to device) into `destination` needs beyond a
// plain image draw; `force` asks for both.
uint32_t ComputeDrawNeeds(const FilteredImage& image, const TransformMatrix& matrix, const IntRect& destination,
                          bool force);

// Draws the image with its pending work (and `extra` after its effect) into `device`, whose
// pixel (0, 0) is layer point (origin x, origin y), over `area` (layer space) with the source
// blend mode. An effect that changes transparent black covers the whole area.
void DrawFilteredImage(const FilteredImage& image, const FilterContext& context, DrawingDevice* device,
                       Point origin, const IntRect& area, const PaintColorFilter* extra);

// Draws `image` into `device` through `matrix` (image pixels to device pixels) with `sampling` and
// `paint`, over the device's clip: straight from the pixels under an integer translation, else
// resampled first.
void DrawLayerImageThroughMatrix(DrawingDevice* device, const LayerImage& image, const TransformMatrix& matrix,
                                 const SamplingChoice& sampling, const Paint& paint);

FilteredImage CropFilteredImage(const FilteredImage& image, const FilterContext& context, const IntRect& crop,
                                int32_t tile_mode);
FilteredImage TransformFilteredImage(const FilteredImage& image, const FilterContext& context,
                                     const TransformMatrix& matrix, const SamplingChoice& sampling);
FilteredImage ApplyColorEffectToFilteredImage(const FilteredImage& image, const FilterContext& context,
                                              RefPtr<PaintColorFilter> effect);

struct FilteredImageBuilder {
  struct Input {
    FilteredImage image;
    IntRect sample_bounds;
    uint32_t flags = 0;
    SamplingChoice sampling;
  };
  const FilterContext* context = nullptr;
  std::vector<Input> inputs;
  std::vector<RefPtr<LayerImage>> images;
};

void InitFilteredImageBuilder(FilteredImageBuilder* builder, const FilterContext& context);
void DestroyFilteredImageBuilder(FilteredImageBuilder* builder);
void AddBuilderInput(FilteredImageBuilder* builder, const FilteredImage& image, const IntRect& sample_bounds,
                     uint32_t flags);
// The first input blurred by `sigma` (layer pixels) through the backend's blur engine over the
// context's desired output; empty without an engine or an image.
FilteredImage BlurWithBuilder(FilteredImageBuilder* builder, Point sigma);

// The part of `r` (not empty) closest to `target`: its rows and columns nearest to it.
IntRect ClosestRectPart(const IntRect& r, const IntRect& target);

// Whether `sampling` is plain nearest.
bool IsNearestSampling(const SamplingChoice& sampling);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_FILTERED_IMAGE_H_
