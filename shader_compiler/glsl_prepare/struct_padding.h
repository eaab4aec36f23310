#ifndef SHADER_COMPILER_GLSL_PREPARE_STRUCT_PADDING_H_
#define SHADER_COMPILER_GLSL_PREPARE_STRUCT_PADDING_H_

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Rebuilds every structure used in a host-shareable address space (uniform, storage, push
// constant) with explicit padding members, so that each member sits at the offset the resolver
// gave it and the structure has its full size (in the uniform space, structure-typed members and
// the structure itself count to a multiple of 16; no trailing padding after a runtime-sized
// array). Padding members are u32 (f16 for a two-byte rest) named "pad", "pad_1", ...; constructor
// calls of a rebuilt structure pass 0u for each. Skips a program without such structures.
class StructPaddingPass final : public Castable<StructPaddingPass, Transform> {
  SHC_CLASS_INFO(StructPaddingPass, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_STRUCT_PADDING_H_
