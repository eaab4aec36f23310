/*
 * Builds combined path effects from pairs and carries those pairs through serialisation. The two
 * Make functions collapse a missing half, so an object they build holds two effects, and
 * FilterPath relies on that by calling both without a check. Flatten writes the halves in a fixed
 * order that Read repeats, and Read goes back through the same Make functions. Registration ties
 * each reader to the string its GetTypeName returns.
 */
#include "graphics/effects/path_effects.h"

#include <utility>

#include "graphics/core/stroker.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

RefPtr<PaintPathEffect> MakeComposedPathEffect(RefPtr<PaintPathEffect> outer, RefPtr<PaintPathEffect> inner) {
  if (!outer) return inner;
  if (!inner) return outer;
  RefPtr<ComposedPathEffect> effect(new ComposedPathEffect());
  effect->outer_ = std::move(outer);
  effect->inner_ = std::move(inner);
  return effect;
}

RefPtr<PaintPathEffect> MakeSumPathEffect(RefPtr<PaintPathEffect> first, RefPtr<PaintPathEffect> second) {
  if (!first) return second;
  if (!second) return first;
  RefPtr<SumPathEffect> effect(new SumPathEffect());
  effect->first_ = std::move(first);
  effect->second_ = std::move(second);
  return effect;
}

void ComposedPathEffect::Flatten(EffectWriter& writer) const {
  writer.WriteFlattenable(outer_.get());
  writer.WriteFlattenable(inner_.get());
}

Flattenable* ComposedPathEffect::Read(EffectReader& reader) {
  RefPtr<PaintPathEffect> outer = reader.ReadEffect<PaintPathEffect>(kFlattenablePathEffect);
  RefPtr<PaintPathEffect> inner = reader.ReadEffect<PaintPathEffect>(kFlattenablePathEffect);
  // Checked after both reads, so a failure in either one gives null. A half that reads as null
  // from valid data is not an error: the result is then the other half alone.
  if (!reader.IsValid()) return nullptr;
  return MakeComposedPathEffect(std::move(outer), std::move(inner)).release();
}

bool ComposedPathEffect::FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke,
                                    const Rect* cull, const TransformMatrix& matrix) const {
  VectorPath middle;
  const VectorPath* input = &source;
  // The inner effect may change `stroke`, and the outer one sees that change. When the inner
  // effect declines, the outer one works on the source itself; the answer is the outer effect's
  // either way.
  if (inner_->FilterPath(&middle, source, stroke, cull, matrix)) input = &middle;
  return outer_->FilterPath(destination, *input, stroke, cull, matrix);
}

void SumPathEffect::Flatten(EffectWriter& writer) const {
  writer.WriteFlattenable(first_.get());
  writer.WriteFlattenable(second_.get());
}

Flattenable* SumPathEffect::Read(EffectReader& reader) {
  RefPtr<PaintPathEffect> first = reader.ReadEffect<PaintPathEffect>(kFlattenablePathEffect);
  RefPtr<PaintPathEffect> second = reader.ReadEffect<PaintPathEffect>(kFlattenablePathEffect);
  if (!reader.IsValid()) return nullptr;
  return MakeSumPathEffect(std::move(first), std::move(second)).release();
}

bool SumPathEffect::FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke,
                               const Rect* cull, const TransformMatrix& matrix) const {
  // Each effect sees the caller's stroke; the sum is drawn with what the first left.
  StrokeParams second_stroke = *stroke;
  VectorPath first_path, second_path;
  const bool first = first_->FilterPath(&first_path, source, stroke, cull, matrix);
  const bool second = second_->FilterPath(&second_path, source, &second_stroke, cull, matrix);
  if (!first && !second) return false;
  // Collected in a local path, so `destination` is written after both effects have read `source`,
  // and stays untouched when both decline. A single success is enough for a result.
  VectorPath sum;
  const TransformMatrix identity = MakeIdentityMatrix();
  if (first) AddPathToPath(&sum, first_path, identity, 0);
  if (second) AddPathToPath(&sum, second_path, identity, 0);
  *destination = sum;
  return true;
}

bool ForwardPathEffectSlot9(const PaintPathEffect& effect, VectorPath* destination, const VectorPath& source,
                            StrokeParams* stroke, const Rect* cull, const TransformMatrix& matrix) {
  return effect.FilterPath(destination, source, stroke, cull, matrix);
}

void RegisterPathEffectFactories() {
  RegisterFlattenableFactory("ComposedPathEffect", ComposedPathEffect::Read);
  RegisterFlattenableFactory("SumPathEffect", SumPathEffect::Read);
}

RefPtr<PaintPathEffect> DeserializePathEffect(const void* bytes, size_t size, const EffectReaderProcedures* procedures) {
  RefPtr<Flattenable> effect = DeserializeFlattenable(kFlattenablePathEffect, bytes, size, procedures);
  // The cast relies on the kind passed to DeserializeFlattenable above; release() hands the held
  // reference on instead of dropping it.
  return RefPtr<PaintPathEffect>(static_cast<PaintPathEffect*>(effect.release()));
}

int32_t PathEffectFlattenableKind() { return kFlattenablePathEffect; }

}  // namespace graphics
