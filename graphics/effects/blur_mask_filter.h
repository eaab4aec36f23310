// The Gaussian blur mask filter: geometry drawn into a coverage mask, blurred by sigma and combined
// with the unblurred mask by a style (normal, solid, outer, inner). Rects take a cached nine-patch.
#ifndef BRONTILE_GRAPHICS_EFFECTS_BLUR_MASK_FILTER_H_
#define BRONTILE_GRAPHICS_EFFECTS_BLUR_MASK_FILTER_H_

#include <cstdint>

#include "graphics/core/paint.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/raster/mask_blur.h"
#include "graphics/raster/mask_filter.h"

namespace graphics {

enum BlurStyle : int32_t { kBlurNormal = 0, kBlurSolid = 1, kBlurOuter = 2, kBlurInner = 3 };
// Fast bounds grow by this many sigmas on every side.
inline constexpr float kBlurBoundsSigmas = 3;
// The nine-patch route takes rects whose coordinates and size lie within this.
inline constexpr float kNinePatchRectLimit = 32767;

class GaussianMaskFilter final : public PaintMaskFilter {
 public:
  static Flattenable* Read(EffectReader& reader);  // ReadGaussianMaskFilter
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "GaussianMaskFilter"; }
  void Flatten(EffectWriter& writer) const override;  // WriteGaussianMaskFilter
  bool FilterMask(CoverageMask* destination, const CoverageMask& source, const TransformMatrix& matrix,
                  int32_t margin[2]) const override;  // FilterMaskWithBlur
  int32_t FilterRectsToNinePatch(const Rect* rects, int32_t count, const TransformMatrix& matrix,
                                 const IntRect& clip_bounds, NinePatchMask* out) const override;  // BlurRectsToNinePatch
  void ComputeFastBounds(const Rect& source, Rect* out) const override;  // GaussianMaskFilterFastBounds

  float sigma() const { return sigma_; }
  int32_t style() const { return style_; }
  bool respect_transform() const { return respect_transform_; }
  // The sigma in device space (scaled by the matrix when the transform is respected), capped.
  float DeviceSigma(const TransformMatrix& matrix) const;  // GaussianMaskFilterSigma

 private:
  friend RefPtr<GaussianMaskFilter> MakeGaussianMaskFilter(int32_t, float, bool);
  GaussianMaskFilter(float sigma, int32_t style, bool respect) : sigma_(sigma), style_(style), respect_transform_(respect) {}
  float sigma_;
  int32_t style_;
  bool respect_transform_;
};

// Null unless sigma is positive and finite and the style 0 to 3.
RefPtr<GaussianMaskFilter> MakeGaussianMaskFilter(int32_t style, float sigma, bool respect_transform);

struct BlurDescription {
  float sigma = 0;
  int32_t style = 0;
};
// Whether the filter respects the transform; only then `out` gets the sigma and style.
bool GaussianMaskFilterAsBlur(const GaussianMaskFilter& filter, BlurDescription* out);

// Blurs `source` into `destination` and combines them by the style; false for the three-plane
// format, a negligible sigma (except the outer style, which gives an empty mask) or a failed blur.
bool BlurMaskWithStyle(CoverageMask* destination, const CoverageMask& source, float sigma, int32_t style,
                       BlurMargins* margin);

void RegisterGaussianMaskFilter();
// The mask-filter module's registration.
void RegisterMaskFilterFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_BLUR_MASK_FILTER_H_
