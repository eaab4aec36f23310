#ifndef SHADER_COMPILER_TRANSFORMS_COMPOUND_ASSIGNMENT_EXPANSION_H_
#define SHADER_COMPILER_TRANSFORMS_COMPOUND_ASSIGNMENT_EXPANSION_H_

// Turns `l op= r`, `l++` and `l--` into `l = l op r` (1 for increments and decrements) with the
// left operand evaluated once: a plain name or a member of one is written twice; anything else is
// reached through `let`s placed before the statement by the statement hoister: the address of the
// target, or for an element of a vector the address of the vector and the index (a vector element
// has no address).

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program without compound assignments, increments or decrements.
class CompoundAssignmentExpansion final : public Castable<CompoundAssignmentExpansion, Transform> {
  SHC_CLASS_INFO(CompoundAssignmentExpansion, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_COMPOUND_ASSIGNMENT_EXPANSION_H_
