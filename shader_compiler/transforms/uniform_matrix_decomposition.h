#ifndef SHADER_COMPILER_TRANSFORMS_UNIFORM_MATRIX_DECOMPOSITION_H_
#define SHADER_COMPILER_TRANSFORMS_UNIFORM_MATRIX_DECOMPOSITION_H_

// Takes every matrix whose alignment is not 16 bytes (two-row f32 matrices, every f16 matrix) out
// of the uniform address space: a structure used in uniform buffers that holds one (or a structure
// or array that does) gets a fork (`<name>_std140`) in which such a matrix member is one member per
// column, placed at the offsets the matrix had; a uniform variable of such a matrix type (or array
// of them) gets a structure of its columns (`mat<C>x<R>_<element>`, members `col0`, `col1`, ...).
// Reads are rewritten on the new layout: a column picked by a constant reads its member, a whole
// matrix or a column picked at run time calls a generated `load_...` helper (the run-time indices
// as u32 parameters), and any other value of a forked type is turned back into the declared type
// by a generated `conv_...` function. A pointer into such a uniform that is handed on (to a call)
// rather than read through is refused with an error.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program without such matrices in uniform buffers.
class DecomposeUniformMatrices final : public Castable<DecomposeUniformMatrices, Transform> {
  SHC_CLASS_INFO(DecomposeUniformMatrices, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_UNIFORM_MATRIX_DECOMPOSITION_H_
