// Image colour sources: a paint's colour from an immutable image, a sub-rectangle of it extended
// by tile modes and sampled nearest, bilinearly, bicubically or across mip levels. Their stages go
// through the pipeline; a legacy span context over the bitmap sampler serves native 32-bit
// destinations that ask for one.
#ifndef BRONTILE_GRAPHICS_EFFECTS_IMAGE_SOURCE_H_
#define BRONTILE_GRAPHICS_EFFECTS_IMAGE_SOURCE_H_

#include <cstdint>

#include "graphics/canvas/image.h"
#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/source_matrix_record.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {

class DrawingCanvas;

class ImageColorSource final : public PaintShader {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ImageColorSource"; }
  void Flatten(EffectWriter& writer) const override;
  bool IsOpaque() const override;
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override;
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override;
  ShaderSpanContext* MakeSpanContext(ScratchArena* arena, const TransformMatrix& matrix) const override;
  // The kind query's answer.
  static constexpr int32_t kKind = 8;

  const ImmutableImage& image() const { return *image_; }
  const SamplingChoice& sampling() const { return sampling_; }
  int32_t tile_x() const { return tile_x_; }
  int32_t tile_y() const { return tile_y_; }
  const Rect& subset() const { return subset_; }
  bool raw() const { return raw_; }
  bool clamp_as_if_unpremultiplied() const { return clamp_as_unpremul_; }

 private:
  friend RefPtr<PaintShader> MakeImageColorSourceWithSubset(RefPtr<ImmutableImage>, const Rect&, int32_t, int32_t,
                                                            const SamplingChoice&, const TransformMatrix*, bool, bool);
  ImageColorSource() = default;
  RefPtr<ImmutableImage> image_;
  SamplingChoice sampling_;
  int32_t tile_x_ = 0, tile_y_ = 0;
  Rect subset_;
  bool raw_ = false;
  bool clamp_as_unpremul_ = false;
};

// An image's source: MakeImageColorSourceFull without clamping as if unpremultiplied.
RefPtr<PaintShader> MakeImageColorSource(RefPtr<ImmutableImage> image, int32_t tile_x, int32_t tile_y,
                                         const SamplingChoice& sampling, const TransformMatrix* local);
// The whole image; no image gives the empty source.
RefPtr<PaintShader> MakeImageColorSourceFull(RefPtr<ImmutableImage> image, int32_t tile_x, int32_t tile_y,
                                             const SamplingChoice& sampling, const TransformMatrix* local,
                                             bool clamp_as_if_unpremultiplied);
// Null for cubic B or C outside [0, 1], tile modes above 3, or a subset that is empty or leaves the
// image. A local matrix other than the identity wraps the source in a local-matrix source.
RefPtr<PaintShader> MakeImageColorSourceWithSubset(RefPtr<ImmutableImage> image, const Rect& subset, int32_t tile_x,
                                                   int32_t tile_y, const SamplingChoice& sampling,
                                                   const TransformMatrix* local, bool clamp_as_if_unpremultiplied,
                                                   bool raw);
// A source painting nothing (transparent black).
RefPtr<PaintShader> MakeEmptyColorSource();
// `src` blended onto `dst` in `mode` (blend modes 0 to 28); null without both.
RefPtr<PaintShader> MakeBlendedColorSource(int32_t mode, RefPtr<PaintShader> dst, RefPtr<PaintShader> src);

// A paint's source for a bitmap: its image under the tile modes; an alpha-only bitmap drawn with a
// paint that has a shader paints that shader masked by the bitmap's alpha.
RefPtr<PaintShader> MakeColorSourceForBitmap(const Paint& paint, const Bitmap& bitmap, int32_t tile_x, int32_t tile_y,
                                             const SamplingChoice& sampling, const TransformMatrix* local,
                                             int32_t copy_mode);

// The stage pieces, for tests and the fast paths.
struct SamplingLevel {
  PixelView pixels;
  TransformMatrix scale;
  GatherRecord* gather = nullptr;
  TileRecord* tile_x = nullptr;
  TileRecord* tile_y = nullptr;
  DecalRecord* decal = nullptr;
};
void PrepareSamplingLevel(SamplingLevel* level, ScratchArena* arena, const SamplingChoice& sampling, int32_t tile_x,
                          int32_t tile_y);
// The sixteen weights of cubic (B, C): rows for t^0 to t^3.
void CubicWeightMatrix(float b, float c, float out[16]);
bool AppendImageSourceStages(const ImageColorSource& source, const StageContext& context, const SourceMatrixRecord& record);

// The source's colour that stands for all of its colours, made opaque; false (and `out` left as
// it is) when the source has none. `out` may be null.
bool GetSourceLuminanceColor(const PaintShader& source, uint32_t* out);

// Draws the image rect through the edge-anti-aliased image-set route, all four edges anti-aliased,
// when the canvas's top device supports it for this image and takes the draw; otherwise (and
// when it declines) through DrawCanvasImageRect. Nothing for a null canvas or image.
void DrawImageRectPreferImageSet(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& source,
                                 const Rect& destination, const SamplingChoice& sampling, const Paint* paint,
                                 int32_t constraint);

// Registers the image source and the empty and blended sources.
void RegisterImageSourceFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_IMAGE_SOURCE_H_
