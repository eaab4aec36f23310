#ifndef SHADER_COMPILER_HLSL_BUFFER_ACCESS_LOWERING_H_
#define SHADER_COMPILER_HLSL_BUFFER_ACCESS_LOWERING_H_

// HLSL reads and writes storage and uniform buffers as raw memory at byte offsets. This pass
// replaces every load, store and atomic operation on such a buffer by a call of a generated helper
// of that buffer that takes the byte offset. Scalars and vectors get helpers without a body, marked
// with HlslMemoryIntrinsicAttribute, which the writer writes as the buffer intrinsic itself;
// arrays, matrices and structures get helpers built from the helpers of their parts.

#include "shader_compiler/transforms/transform.h"

namespace shc {

class BufferAccessLowering final : public Castable<BufferAccessLowering, Transform> {
  SHC_CLASS_INFO(BufferAccessLowering, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// The intrinsic code of a value type: 4 * (width - 1) + kind (0 u32, 1 f32, 2 i32, 3 f16) for the
// scalars and vectors of those kinds; false for every other type.
bool HlslIntrinsicDataType(const ShaderType* type, uint32_t& code);

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_BUFFER_ACCESS_LOWERING_H_
