#ifndef SHADER_COMPILER_SPIRV_AST_PASSES_EARLY_RETURN_H_
#define SHADER_COMPILER_SPIRV_AST_PASSES_EARLY_RETURN_H_

// Gives every function with a return before its end a single exit at its end: each return sets a
// `returned` flag (and a `return_value` variable), breaks out of its loop or switch, and the
// statements after a statement that may have returned run only while the flag is false. Runs after
// the loop lowering, so loops are loop statements here.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Skips a program whose functions return only at their end.
class EarlyReturnRewrite final : public Castable<EarlyReturnRewrite, Transform> {
  SHC_CLASS_INFO(EarlyReturnRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_AST_PASSES_EARLY_RETURN_H_
