#ifndef SHADER_COMPILER_TRANSFORMS_PADDING_PRESERVATION_H_
#define SHADER_COMPILER_TRANSFORMS_PADDING_PRESERVATION_H_

// Stores of padded values (structures with gaps, arrays of padded elements, matrices whose column
// stride exceeds the column) to storage memory become calls of generated copy functions that write
// member by member, element by element and column by column, so the padding bytes keep what the
// buffer held.

#include "shader_compiler/transforms/transform.h"

namespace shc {

class ShaderType;
// Whether a value of `type` has bytes that belong to no scalar.
bool TypeHasPadding(const ShaderType* type);

// Skips a program without such stores.
class PaddingPreservation final : public Castable<PaddingPreservation, Transform> {
  SHC_CLASS_INFO(PaddingPreservation, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_PADDING_PRESERVATION_H_
