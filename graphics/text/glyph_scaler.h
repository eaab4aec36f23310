// Glyph scalers: what makes a strike's glyph metrics, outlines and coverage images from one
// descriptor, with the gamma pre-blend tables that correct 8-bit and LCD coverage for the text's
// luminance (cached process-wide: one linear instance and the last non-linear one), and the steps
// shared by every typeface kind: glyph matrices, device outlines (sub-pixel shift, stroke, path
// effect), bounds from outlines, images (with the mask filter) and LCD coverage from wide coverage.
#ifndef BRONTILE_GRAPHICS_TEXT_GLYPH_SCALER_H_
#define BRONTILE_GRAPHICS_TEXT_GLYPH_SCALER_H_

#include <cstdint>
#include <memory>

#include "graphics/core/ref_counted.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/text/fonts.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_descriptor.h"

namespace graphics {

class GammaTables : public RefCountedObject {
 public:
  explicit GammaTables(bool linear) : linear_(linear) {}
  bool linear() const { return linear_; }
  const uint8_t* table(int32_t k) const { return tables_[k]; }
  uint8_t* mutable_table(int32_t k) { return tables_[k]; }

 private:
  uint8_t tables_[8][256] = {};
  bool linear_;
};

struct GammaPreBlend {
  RefPtr<GammaTables> tables;
  const uint8_t* red = nullptr;
  const uint8_t* green = nullptr;
  const uint8_t* blue = nullptr;
};

// The table object for (contrast, paint gamma, device gamma), with no reference added; the cache's
// lock must be held.
GammaTables* GetCachedGammaTables(float contrast, float paint_gamma, float device_gamma);
void BuildGammaTables(GammaTables* tables, float contrast, float paint_gamma, float device_gamma);
void GetGammaPreBlend(GammaPreBlend* out, const GlyphScalerRecord& record);
// How many times the table cache has been looked up; for tests.
int64_t GammaTableLookupsForTesting();

class GlyphScaler {
 public:
  // InitGlyphScaler: the record prepared from the descriptor; new references on the effects.
  GlyphScaler(RefPtr<Typeface> typeface, const GlyphEffects& effects, const GlyphDescriptor& descriptor);
  // DestroyGlyphScaler: releases the tables, the mask filter, the path effect, the typeface.
  virtual ~GlyphScaler();

  const GlyphScalerRecord& record() const { return record_; }
  const Typeface& typeface() const { return *typeface_; }
  const PaintPathEffect* path_effect() const { return path_effect_.get(); }
  const PaintMaskFilter* mask_filter() const { return mask_filter_.get(); }
  bool images_from_outlines() const { return images_from_outlines_; }
  const GammaPreBlend& pre_blend() const { return pre_blend_; }

  // A new glyph's advance, bounds and format.
  void MakeGlyph(GlyphRecord* glyph, GlyphArena* arena);
  void GetFontMetrics(FontMetricsRecord* out) { GenerateFontMetrics(out); }  // GetGlyphFontMetrics

  // Per typeface kind: the glyph's advance (device space); its coverage into `image` sized from the
  // glyph's bounds and format (only asked when images are not made from outlines); its outline in
  // device space under the record's matrices (false: no outline); the face's metrics.
  virtual void GenerateAdvance(GlyphRecord* glyph) = 0;
  virtual void GenerateImage(const GlyphRecord& glyph, uint8_t* image) = 0;
  virtual bool GenerateOutline(const GlyphRecord& glyph, VectorPath* out) = 0;
  virtual void GenerateFontMetrics(FontMetricsRecord* out) = 0;
  // Colour glyphs, per typeface kind: true when the glyph is one, its bounds set and its format
  // 32-bit colour (its image then comes from GenerateImage; a mask filter does not apply).
  virtual bool GenerateColorGlyph(GlyphRecord* glyph) { return false; }
  // The glyph's drawable; null for glyphs drawn from an outline, a mask or an image alone.
  virtual std::unique_ptr<GlyphDrawable> GenerateDrawable(const GlyphRecord& glyph) { return nullptr; }

 private:
  friend void RenderGlyphImage(GlyphScaler*, GlyphRecord*, GlyphArena*);
  GlyphScalerRecord record_;
  RefPtr<Typeface> typeface_;
  RefPtr<PaintPathEffect> path_effect_;
  RefPtr<PaintMaskFilter> mask_filter_;
  bool images_from_outlines_;
  GammaPreBlend pre_blend_;
};

// The matrix glyph outlines are made with: text size, horizontal scale and skew, then the post matrix.
void GetGlyphLocalMatrix(const GlyphScalerRecord& record, TransformMatrix* out);
enum GlyphScaleMode : int32_t { kGlyphScaleFull = 0, kGlyphScaleVertical = 1, kGlyphScaleVerticalInteger = 2 };
// A scales below this count as none.
inline constexpr float kGlyphNearlyZeroScale = 1.0f / (1 << 16);
bool ComputeGlyphMatrices(const GlyphScalerRecord& record, int32_t mode, Point* s, TransformMatrix* sA,
                          TransformMatrix* GsA, TransformMatrix* G_inverse, TransformMatrix* A);

void GetGlyphOutline(GlyphScaler* scaler, GlyphRecord* glyph, GlyphArena* arena);
bool ComputeGlyphBoundsFromOutline(GlyphRecord* glyph, const VectorPath& device_outline, bool vertical_lcd,
                                   bool a8_from_lcd, bool hairline);
// Renders the glyph's image into arena memory (nothing for an empty glyph).
void RenderGlyphImage(GlyphScaler* scaler, GlyphRecord* glyph, GlyphArena* arena);
// The mask generator: the outline (device space) filled into `mask` (8-bit or LCD) with anti-aliasing,
// the coverage mapped through the pre-blend.
void GenerateMaskFromOutline(const CoverageMask& mask, const VectorPath& outline, const GammaPreBlend& pre_blend,
                             bool blue_first, bool vertical, bool a8_from_lcd, bool hairline);
// 8-bit coverage with four samples per destination pixel along the stripes (transposed for vertical
// stripes: each row becomes a destination column).
struct WideCoverage {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  size_t row_bytes = 0;
};
// The 3 x 12 weights of the red, green and blue sub-pixels over the samples from four before a
// pixel to four after it; each row sums to 256.
extern const uint8_t kLcdSampleWeights[3][12];
void ConvertWideCoverageToLcd(const WideCoverage& source, const CoverageMask& destination, const GammaPreBlend& pre_blend,
                              bool blue_first, bool vertical);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_GLYPH_SCALER_H_
