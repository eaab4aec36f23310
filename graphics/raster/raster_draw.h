// The raster draw operations: what a raster device does with each drawing call. They choose the
// route (fast rectangle fills, frames and hairlines, point batches, path fills and thin-stroke
// hairlines, sprite copies of bitmaps) and hand the geometry to the scan converter through the
// draw's raster clip and a blitter from the draw's chooser.
#ifndef BRONTILE_GRAPHICS_RASTER_RASTER_DRAW_H_
#define BRONTILE_GRAPHICS_RASTER_RASTER_DRAW_H_

#include <cstdint>

#include "graphics/core/bitmap.h"
#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/raster/scratch_arena.h"

#include "graphics/raster/coverage_mask.h"

namespace graphics {

// Device rectangles and path bounds must lie inside the 16.16 range of the edge builder.
inline constexpr float kDrawFixedPointLimit = 32767.0f;
// The fast rectangle and point routines take coordinates up to the anti-aliased fill's limit.
inline constexpr float kFastRouteLimit = 8191.0f;
// Scales of a matrix count as equal within this tolerance (points drawn as squares).
inline constexpr float kPointScaleTolerance = 1.0f / 4096;
// Miter limits at or above this keep the corners of a stroked rectangle square.
inline constexpr float kSquareCornerMiterLimit = 1.41421356f;
// Inline scratch of one draw.
inline constexpr size_t kDrawScratchBytes = 3332;

enum RectType : int32_t { kRectHairline = 0, kRectFill = 1, kRectStroke = 2, kRectPath = 3 };
enum PointMode : int32_t { kPointsMode = 0, kLinesMode = 1, kPolygonMode = 2 };

// The blitters of a draw. The default gives alpha-only blitters on alpha-only destinations and the
// pipeline blitter elsewhere, the fixed or pipeline sprite blitters for sprites, and no colour
// source for bitmaps (the image colour source is not there yet).
class RasterBlitterChooser {
 public:
  virtual ~RasterBlitterChooser() = default;
  virtual Blitter* ChooseBlitter(const PixelView& destination, const TransformMatrix& matrix, const Paint& paint,
                                 ScratchArena* arena, bool coverage_mode);
  virtual Blitter* ChooseSpriteBlitter(const PixelView& destination, const Paint& paint, const PixelView& source,
                                       int32_t left, int32_t top, ScratchArena* arena);
  // The source a bitmap is drawn through when it cannot be copied: its image, clamped, under
  // `local` (bitmap space to the drawn rectangle's space).
  virtual RefPtr<PaintShader> MakeColorSourceForBitmap(const Paint& paint, const Bitmap& bitmap,
                                                       const SamplingChoice& sampling, const TransformMatrix& local);
  SurfaceProperties surface;
};
RasterBlitterChooser* DefaultRasterBlitterChooser();

struct RasterDraw {
  PixelView destination;
  TransformMatrix transform;
  const RasterClip* clip = nullptr;
  RasterBlitterChooser* chooser = nullptr;  // null: the default
  void* raster_handle_context = nullptr;
};

// A device the point draws may go through instead of the draw (lines drawn as paths).
class RasterPathSink {
 public:
  virtual ~RasterPathSink() = default;
  virtual void DrawPath(const VectorPath& path, const Paint& paint) = 0;
};

void DrawRasterPaint(const RasterDraw& draw, const Paint& paint);
// Coverage masks (device bounds moved by (dx, dy)) blitted with the paint through the clip.
void DrawRasterMasks(const RasterDraw& draw, const CoverageMask* masks, int32_t count, int32_t dx, int32_t dy,
                     const Paint& paint);
void DrawRasterPoints(const RasterDraw& draw, int32_t mode, size_t count, const Point* points, const Paint& paint,
                      RasterPathSink* device);
void DrawRasterRect(const RasterDraw& draw, const Rect& rect, const Paint& paint, const TransformMatrix* pre_matrix,
                    const Rect* device_bounds);
void DrawRasterPath(const RasterDraw& draw, const VectorPath& path, const Paint& paint,
                    const TransformMatrix* pre_matrix, bool path_is_mutable, bool draw_coverage, Blitter* blitter);
void DrawRasterDevicePath(const RasterDraw& draw, const VectorPath& device_path, const Paint& paint, bool fill,
                          Blitter* blitter, bool coverage);
void DrawRasterBitmap(const RasterDraw& draw, const Bitmap& bitmap, const TransformMatrix& matrix,
                      const Rect* destination_bounds, const SamplingChoice& sampling, const Paint& paint);

int32_t ComputeRectType(const Paint& paint, const TransformMatrix& matrix, Point* device_stroke_size);
bool ComputeConservativeLocalBounds(const RasterDraw& draw, Rect* out);
bool ClipContainsRect(const RasterClip& clip, const IntRect& rect);

// The clip moved by (dx, dy) into `destination`.
void TranslateRasterClip(const RasterClip& source, int32_t dx, int32_t dy, RasterClip* destination);
// Rounded out, each edge saturated to the 32-bit range.
IntRect RoundOutSaturated(const Rect& rect);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_RASTER_DRAW_H_
