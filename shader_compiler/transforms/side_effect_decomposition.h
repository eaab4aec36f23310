#ifndef SHADER_COMPILER_TRANSFORMS_SIDE_EFFECT_DECOMPOSITION_H_
#define SHADER_COMPILER_TRANSFORMS_SIDE_EFFECT_DECOMPOSITION_H_

// Makes every statement's side effects happen in the order WGSL defines, in a form a writer can
// print as it is: a value that a later side effect of the same statement could change is first
// copied into a `let` before the statement, and `a && b` / `a || b` with side effects becomes
// `var t = a; if (t) { t = b; }` (`if (!t)` for `||`) before the statement, with `t` in its place.
// The declarations go through the statement hoister, so that the condition of a `while` or `for`
// and of an `else if` gets them where it is evaluated, on every evaluation.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program in which no statement needs a change.
class SideEffectDecomposition final : public Castable<SideEffectDecomposition, Transform> {
  SHC_CLASS_INFO(SideEffectDecomposition, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_SIDE_EFFECT_DECOMPOSITION_H_
