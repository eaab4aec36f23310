#ifndef SHADER_COMPILER_TRANSFORMS_POINTER_PARAMETERS_H_
#define SHADER_COMPILER_TRANSFORMS_POINTER_PARAMETERS_H_

// Removes pointer parameters whose value is only known at run time: each function that takes them
// is copied once per access pattern its calls pass (the root variable and the member and index
// steps from it). In a copy a pointer into storage, uniform or workgroup memory is replaced by
// nothing (the copy names the module-scope root) or, when its path holds run-time indices, by an
// `array<u32, N>` of them (one alias per pattern); a pointer into function or private memory, when
// allowed, by a pointer to the root variable and the indices array. Calls pass the indices as
// they were when the pointer was formed: an index the forming statement reads from a variable is
// saved in a `let` placed just before that statement.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Which roots besides storage, uniform and workgroup variables are specialised.
class PointerParameterSpecializationOptions final
    : public Castable<PointerParameterSpecializationOptions, TransformData> {
  SHC_CLASS_INFO(PointerParameterSpecializationOptions, TransformData);

 public:
  PointerParameterSpecializationOptions(bool allow_private_roots = false, bool allow_function_roots = false)
      : allow_private_roots(allow_private_roots), allow_function_roots(allow_function_roots) {}
  bool allow_private_roots;
  bool allow_function_roots;
};

// Needs a PointerParameterSpecializationOptions; skips a program whose calls pass no pointer to
// specialise.
class PointerParameterSpecialization final : public Castable<PointerParameterSpecialization, Transform> {
  SHC_CLASS_INFO(PointerParameterSpecialization, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_POINTER_PARAMETERS_H_
