#ifndef SHADER_COMPILER_SPIRV_SPIRV_DIALECT_H_
#define SHADER_COMPILER_SPIRV_SPIRV_DIALECT_H_

// The SPIR-V dialect of the IR besides its call class (`IrSpirvBuiltinCall` in the IR core): the
// sampled-image type and the type matchers that state the dialect functions' overloads.

#include <string>

#include "shader_compiler/core/type.h"
#include "shader_compiler/core/type_manager.h"

namespace shc {

// An image joined with a sampler (OpTypeSampledImage); one per texture type.
class SpirvSampledImageType final : public Castable<SpirvSampledImageType, ShaderType> {
  SHC_CLASS_INFO(SpirvSampledImageType, ShaderType);

 public:
  explicit SpirvSampledImageType(const TextureType* image) : image_(image) {}
  const TextureType* image() const { return image_; }
  std::string TypeDisplayName() const override { return "spirv.sampled_image<" + image_->TypeDisplayName() + ">"; }
  const ShaderType* Clone(TypeCloneContext& context) const override;

 private:
  const TextureType* image_;
};

const SpirvSampledImageType* SampledImageTypeOf(TypeManager& types, const TextureType* image);

// The type when it is a structure with members whose last member is a runtime-sized array; else
// null (null gives null).
const ShaderType* MatchStructWithRuntimeArray(const ShaderType* type);

// The scalar sets of the dialect's overloads: {f32, u32, i32} and {f32, f16, i32, bool, u32}. Each
// gives the concrete scalar that `type` matches: abstract floats and integers and the any-type
// match f32 first, abstract integers also i32 and u32; null when none.
enum class SpirvScalarSet { kF32U32I32, kF32F16I32BoolU32 };
const ShaderType* MatchScalarSet(SpirvScalarSet set, TypeManager& types, const ShaderType* type);
// Message texts of the matchers.
std::string ScalarSetText(SpirvScalarSet set);
std::string TemplatedMatcherText(const std::string& name, const std::string& inner);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_SPIRV_DIALECT_H_
