// The dash path effect: a path cut into dashes by an even list of on and off lengths started at a
// phase, walking each contour by arc length.
#ifndef BRONTILE_GRAPHICS_EFFECTS_DASH_EFFECT_H_
#define BRONTILE_GRAPHICS_EFFECTS_DASH_EFFECT_H_

#include <cstdint>
#include <vector>

#include "graphics/core/paint.h"

namespace graphics {

class DashedStrokeEffect final : public PaintPathEffect {
 public:
  static Flattenable* Read(EffectReader& reader);  // ReadDashedStrokeEffect
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "DashedStrokeEffect"; }
  void Flatten(EffectWriter& writer) const override;  // WriteDashedStrokeEffect
  bool FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke, const Rect* cull,
                  const TransformMatrix& matrix) const override;

  const std::vector<float>& intervals() const { return intervals_; }
  float phase() const { return phase_; }
  float initial_dash_length() const { return initial_dash_length_; }
  int32_t initial_dash_index() const { return initial_dash_index_; }
  float interval_length() const { return interval_length_; }

 private:
  friend RefPtr<PaintPathEffect> MakeDashedStrokeEffect(const float*, int32_t, float);
  DashedStrokeEffect() = default;
  std::vector<float> intervals_;
  float phase_ = 0;
  float initial_dash_length_ = -1;
  int32_t initial_dash_index_ = 0;
  float interval_length_ = 0;
};

// Null unless the count is even and at least 2, every interval finite and not negative, their sum
// positive and finite, and the phase finite.
RefPtr<PaintPathEffect> MakeDashedStrokeEffect(const float* intervals, int32_t count, float phase);

struct DashDescription {
  float* intervals = nullptr;
  int32_t capacity = 0;  // in; then the count
  int32_t count = 0;
  float phase = 0;
};
// Answers 1, the dash kind; copies the intervals only into a buffer that holds them all.
int32_t DescribeDash(const DashedStrokeEffect& effect, DashDescription* description);
// Dashes longer than this many intervals across a contour are not cut (the path is kept whole).
inline constexpr float kMaxDashCount = 1000000;
void RegisterDashEffectFactory();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_DASH_EFFECT_H_
