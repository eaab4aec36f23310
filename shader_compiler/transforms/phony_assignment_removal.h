#ifndef SHADER_COMPILER_TRANSFORMS_PHONY_ASSIGNMENT_REMOVAL_H_
#define SHADER_COMPILER_TRANSFORMS_PHONY_ASSIGNMENT_REMOVAL_H_

// Removes every `_ = e`: what `e` computes without side effects goes; its calls with side effects
// stay, in evaluation order: one as a call statement (a `let` when the callee must be used),
// several as the arguments of an empty generated sink function, one per list of argument types.
// Call statements of constant calls without side effects go too.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program without phony assignments or removable call statements.
class PhonyAssignmentRemoval final : public Castable<PhonyAssignmentRemoval, Transform> {
  SHC_CLASS_INFO(PhonyAssignmentRemoval, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_PHONY_ASSIGNMENT_REMOVAL_H_
