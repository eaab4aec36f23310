// Glyph runs and their painting on raster devices: runs of glyph ids with positions under one font,
// drawn glyph by glyph as outlines (large glyphs, hairline strokes, perspective), as drawables, as
// masks from a strike handed to the device in batches, or as scaled colour images.
#ifndef BRONTILE_GRAPHICS_TEXT_GLYPH_RUN_H_
#define BRONTILE_GRAPHICS_TEXT_GLYPH_RUN_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_space.h"
#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/text/fonts.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_strike.h"

namespace graphics {

class DrawingCanvas;

// A glyph's rotation and scale with its placement: x' = scos x - ssin y + tx, y' = ssin x + scos y + ty.
struct RotationScale {
  float scos = 1, ssin = 0, tx = 0, ty = 0;
};

struct GlyphRun {
  TextFont font;
  std::vector<uint16_t> glyphs;
  std::vector<Point> positions;  // one per glyph
  // Empty, or one per glyph: then each glyph is drawn as its outline through its own transform.
  std::vector<RotationScale> rotation_scales;
};

struct GlyphRunList {
  std::vector<GlyphRun> runs;
  Point origin{0, 0};
};

// Glyphs larger than this on a side are drawn as outlines, not masks.
inline constexpr int32_t kMaxGlyphMaskSide = 256;
// The working lists keep this many entries inline.
inline constexpr int32_t kInlineGlyphListCapacity = 64;

struct AcceptedGlyph {
  const GlyphRecord* glyph;
  int32_t x, y;  // device position (whole pixels)
};
struct RejectedGlyph {
  uint16_t glyph;
  Point position;
};

// A list with inline room for 64 entries that grows to the largest run.
template <typename T>
class GlyphWorkList {
 public:
  void Reserve(int32_t count) {
    if (count <= capacity_) return;
    heap_.assign(size_t(count), T{});
    capacity_ = count;
    ++growths_;
  }
  void Clear() { size_ = 0; }
  void Push(const T& value) { data()[size_++] = value; }
  int32_t size() const { return size_; }
  const T& operator[](int32_t i) const { return data()[i]; }
  int32_t capacity() const { return capacity_; }
  int32_t growths() const { return growths_; }

 private:
  // Copies keep their own storage: no pointer into the inline room is kept.
  T* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const T* data() const { return heap_.empty() ? inline_ : heap_.data(); }

  T inline_[kInlineGlyphListCapacity] = {};
  std::vector<T> heap_;
  int32_t capacity_ = kInlineGlyphListCapacity;
  int32_t size_ = 0;
  int32_t growths_ = 0;
};

// Receives the accepted glyphs of one strike with the paint to draw their masks with (32-bit colour
// glyphs among them are drawn as images).
using GlyphMaskSink = std::function<void(const AcceptedGlyph* glyphs, int32_t count, const Paint& paint)>;
// Receives a colour glyph's image (native 32-bit, premultiplied) to draw through `matrix` (image
// pixels to device pixels) with `paint`, sampled linearly.
using GlyphImageSink = std::function<void(const Bitmap& image, const TransformMatrix& matrix, const Paint& paint)>;

// The paint a colour glyph's pixels are drawn with: the text paint's alpha, blending and filters,
// without its shader, outline effects or mask filter.
Paint ColorGlyphPaint(const Paint& paint);

class GlyphRunDrawer {
 public:
  GlyphRunDrawer() = default;
  // InitGlyphRunDrawer: flags 2 (contrast only) with a colour space, else 3.
  GlyphRunDrawer(const SurfaceProperties& surface, int32_t color_type, const ColorSpace* color_space);

  // Run by run: outlines (large glyphs, hairlines, perspective) through the canvas, then drawables
  // for glyphs without outlines; masks of the rest from a strike at the transform; what is left (too
  // large for masks, or under perspective) as colour images from a strike scaled to fit, through
  // `images` (no such stage without one).
  void PaintGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint,
                         const TransformMatrix& transform, const GlyphMaskSink& masks,
                         GlyphStrikeCache* cache = GetGlyphStrikeCache(), const GlyphImageSink& images = {});
  uint32_t context_flags() const { return flags_; }
  int32_t list_growths() const { return accepted_.growths(); }

 private:
  SurfaceProperties surface_;
  SurfaceProperties unknown_geometry_;
  int32_t color_type_ = 0;
  uint32_t flags_ = 3;
  GlyphWorkList<AcceptedGlyph> accepted_;
  GlyphWorkList<RejectedGlyph> rejected_;
  GlyphWorkList<RejectedGlyph> rejected_again_;
};

// Whether LCD masks may be made for the paint: an opaque colour without shader, colour filter,
// blender or image filter.
bool IsPaintLcdCompatible(const Paint& paint);
void PrepareGlyphsForMasks(GlyphStrike* strike, const TransformMatrix& transform, const uint16_t* glyphs,
                           const Point* positions, int32_t count, GlyphWorkList<AcceptedGlyph>* accepted,
                           GlyphWorkList<RejectedGlyph>* rejected);

// Draws the run list through the canvas: the canvas's top device decides how.
void DrawCanvasGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_GLYPH_RUN_H_
