#ifndef SHADER_COMPILER_SPIRV_AST_PASSES_LOOP_LOWERING_H_
#define SHADER_COMPILER_SPIRV_AST_PASSES_LOOP_LOWERING_H_

// The loop forms the SPIR-V writer takes: every for and while loop becomes a loop statement whose
// body first breaks out when the condition is false. A for loop's initializer goes into a block
// around the loop and its continuing statement into the continuing block.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Skips a program without for loops.
class LowerForLoops final : public Castable<LowerForLoops, Transform> {
  SHC_CLASS_INFO(LowerForLoops, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

// Skips a program without while loops.
class WhileToLoopRewrite final : public Castable<WhileToLoopRewrite, Transform> {
  SHC_CLASS_INFO(WhileToLoopRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_AST_PASSES_LOOP_LOWERING_H_
