#ifndef SHADER_COMPILER_TRANSFORMS_BUFFER_BLOCK_WRAPPING_H_
#define SHADER_COMPILER_TRANSFORMS_BUFFER_BLOCK_WRAPPING_H_

// Makes the store type of every uniform, storage and push-constant variable a structure marked
// with AstBufferBlockAttribute: a structure used only by such buffers is marked in place, any
// other store type is wrapped in a new one-member structure ("inner") and the variable's uses read
// that member.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// The wrapper's single member.
inline constexpr char kBufferBlockMember[] = "inner";
// Appended to the variable's name to name its wrapper.
inline constexpr char kBufferBlockSuffix[] = "_block";

// Skips a program without such buffers.
class BufferBlockWrapping final : public Castable<BufferBlockWrapping, Transform> {
  SHC_CLASS_INFO(BufferBlockWrapping, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_BUFFER_BLOCK_WRAPPING_H_
