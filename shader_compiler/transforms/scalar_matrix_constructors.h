#ifndef SHADER_COMPILER_TRANSFORMS_SCALAR_MATRIX_CONSTRUCTORS_H_
#define SHADER_COMPILER_TRANSFORMS_SCALAR_MATRIX_CONSTRUCTORS_H_

// Writes matrix constructors from scalars in column form: `matCxR<T>(C x R scalars)` becomes a
// constructor of C column-vector constructors; `matCxR<T>(x)` a call of a generated helper
// (`build_mat<C>x<R>`, one per matrix type) that fills every element with its argument, which is
// thus evaluated once. Constructors from columns, conversions, zero values and constant
// constructors of abstract scalars stay.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program without matrix constructors from scalars.
class ScalarMatrixConstructorRewrite final : public Castable<ScalarMatrixConstructorRewrite, Transform> {
  SHC_CLASS_INFO(ScalarMatrixConstructorRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_SCALAR_MATRIX_CONSTRUCTORS_H_
