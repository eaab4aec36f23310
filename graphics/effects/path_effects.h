// The path-effect module's entry points and its two combining effects: the composed effect (the
// outer effect applied to what the inner one makes) and the sum effect (both applied to the source,
// their results drawn together).
#ifndef BRONTILE_GRAPHICS_EFFECTS_PATH_EFFECTS_H_
#define BRONTILE_GRAPHICS_EFFECTS_PATH_EFFECTS_H_

#include <cstddef>
#include <cstdint>

#include "graphics/core/paint.h"

namespace graphics {

class ComposedPathEffect final : public PaintPathEffect {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ComposedPathEffect"; }
  void Flatten(EffectWriter& writer) const override;
  bool FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke, const Rect* cull,
                  const TransformMatrix& matrix) const override;

 private:
  friend RefPtr<PaintPathEffect> MakeComposedPathEffect(RefPtr<PaintPathEffect>, RefPtr<PaintPathEffect>);
  RefPtr<PaintPathEffect> outer_, inner_;
};

class SumPathEffect final : public PaintPathEffect {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "SumPathEffect"; }
  void Flatten(EffectWriter& writer) const override;
  bool FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke, const Rect* cull,
                  const TransformMatrix& matrix) const override;

 private:
  friend RefPtr<PaintPathEffect> MakeSumPathEffect(RefPtr<PaintPathEffect>, RefPtr<PaintPathEffect>);
  RefPtr<PaintPathEffect> first_, second_;
};

// Either effect alone when the other is null; null when both are.
RefPtr<PaintPathEffect> MakeComposedPathEffect(RefPtr<PaintPathEffect> outer, RefPtr<PaintPathEffect> inner);
RefPtr<PaintPathEffect> MakeSumPathEffect(RefPtr<PaintPathEffect> first, RefPtr<PaintPathEffect> second);

// The non-virtual entry of the path-effect class: the effect's FilterPath with the same arguments.
bool ForwardPathEffectSlot9(const PaintPathEffect& effect, VectorPath* destination, const VectorPath& source,
                            StrokeParams* stroke, const Rect* cull, const TransformMatrix& matrix);
// Registers the composed and sum effects' readers.
void RegisterPathEffectFactories();
// A path effect read from (bytes, size); null when the bytes hold none.
RefPtr<PaintPathEffect> DeserializePathEffect(const void* bytes, size_t size,
                                              const EffectReaderProcedures* procedures = nullptr);
// The flattenable kind of path effects (mask filters are kind 5).
int32_t PathEffectFlattenableKind();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_PATH_EFFECTS_H_
