#ifndef SHADER_COMPILER_TRANSFORMS_SHADOWED_NAME_RENAMING_H_
#define SHADER_COMPILER_TRANSFORMS_SHADOWED_NAME_RENAMING_H_

// Gives every local variable and parameter that hides another declaration a fresh name
// (`<name>_<n>`), and its uses with it, so that no local name hides another.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Skips a program in which nothing is shadowed.
class ShadowedNameRenaming final : public Castable<ShadowedNameRenaming, Transform> {
  SHC_CLASS_INFO(ShadowedNameRenaming, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_SHADOWED_NAME_RENAMING_H_
