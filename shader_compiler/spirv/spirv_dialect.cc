/*
 * Makes the sampled-image type and matches types against the shapes and scalar sets of the
 * dialect's overloads. Each matcher gives a type on a match and null otherwise, and the text
 * helpers word the sets for messages.
 */
#include "shader_compiler/spirv/spirv_dialect.h"

namespace shc {

const ShaderType* SpirvSampledImageType::Clone(TypeCloneContext& context) const {
  // The image is cloned first, so that both the key and the stored pointer belong to the target
  // type manager.
  return SampledImageTypeOf(*context.types, static_cast<const TextureType*>(image_->Clone(context)));
}

const SpirvSampledImageType* SampledImageTypeOf(TypeManager& types, const TextureType* image) {
  return types.Make<SpirvSampledImageType>(TypeManager::KeyOf(image), image);
}

const ShaderType* MatchStructWithRuntimeArray(const ShaderType* type) {
  const auto* structure = CastTo<StructType>(type);
  if (!structure || structure->members().empty()) return nullptr;
  const auto* array = CastTo<ArrayType>(structure->members().back()->type());
  // An array with a fixed count fails here; only the runtime count passes.
  if (!array || !IsInstanceOf<RuntimeArrayCount>(array->count())) return nullptr;
  return type;
}

const ShaderType* MatchScalarSet(SpirvScalarSet set, TypeManager& types, const ShaderType* type) {
  if (!type) return nullptr;
  // The any-type matcher's own type is no concrete type; abstract values match like their kind.
  const bool abstract_int = IsExactClass<AbstractIntType>(type);
  const bool abstract_float = IsExactClass<AbstractFloatType>(type);
  // Tested ahead of the integers, so an abstract integer gives f32, not i32 or u32.
  if (IsExactClass<F32Type>(type) || abstract_int || abstract_float) return types.F32();
  if (set == SpirvScalarSet::kF32F16I32BoolU32) {
    if (IsExactClass<F16Type>(type)) return types.F16();
  }
  if (IsExactClass<I32Type>(type)) return types.I32();
  // With kF32U32I32, bool and f16 fall through to null.
  if (set == SpirvScalarSet::kF32F16I32BoolU32 && IsExactClass<BoolType>(type)) return types.Bool();
  if (IsExactClass<U32Type>(type)) return types.U32();
  return nullptr;
}

std::string ScalarSetText(SpirvScalarSet set) {
  return set == SpirvScalarSet::kF32U32I32 ? "f32, u32 or i32" : "f32, f16, i32, bool or u32";
}

std::string TemplatedMatcherText(const std::string& name, const std::string& inner) { return name + "<" + inner + ">"; }

}  // namespace shc
