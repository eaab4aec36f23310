#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_POINTER_PARAMETERS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_POINTER_PARAMETERS_H_

// Pointer parameters SPIR-V cannot take as they are (a pointer into the middle of a variable) are
// specialised away. Each pointer argument is traced to its root (a module-scope variable, a
// function variable or a pointer parameter of the caller) through the accesses and lets that made
// it; the callee gets one variant per combination of such access shapes, which takes nothing for a
// module-scope root, the root pointer otherwise, plus an array of the dynamic indices (as u32), and
// rebuilds the pointer in its body. Calls go to their variant, the access chains that only fed them
// are deleted, and the original functions, no longer called, leave the module.

#include <cstdint>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/core/type.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Which pointer parameters are rewritten: those into the address spaces of the mask.
struct PointerParameterConfig {
  uint32_t address_spaces = 0;

  static constexpr uint32_t Bit(AddressSpace space) { return 1u << static_cast<uint32_t>(space); }
  static constexpr PointerParameterConfig All() {
    return {Bit(AddressSpace::kFunction) | Bit(AddressSpace::kPrivate) | Bit(AddressSpace::kWorkgroup) |
            Bit(AddressSpace::kUniform) | Bit(AddressSpace::kStorage)};
  }
  bool Rewrites(const IrFunctionParam* param) const;
};

// One step of an access shape: a structure member (kind 0, its index) or a dynamic index (kind 1,
// the u32 index value passed at run time).
struct AccessOp {
  IrValue* value = nullptr;
  uint32_t kind = 0;
};

// The root and the steps from it (root first) of a pointer argument. Root kind 0: a module-scope
// variable, passed as nothing; root kind 1: a pointer value (a function variable or a parameter)
// of `root_type`, passed as an argument. Shapes are equal when root, kind, member steps and the
// places of the dynamic steps are (the index values differ from call to call).
struct PointerAccessShape {
  const CastableObject* root = nullptr;  // the variable (kind 0) or its pointer type (kind 1)
  IrValue* root_value = nullptr;
  uint32_t root_kind = 0;
  InlineVector<AccessOp, 4> ops;
};

// Names of the parameters a variant takes in place of a pointer: "<old>_root" and "<old>_indices".
inline constexpr const char* kRootParamSuffix = "_root";
inline constexpr const char* kIndicesParamSuffix = "_indices";

// Validation, then the rewrite; an argument that cannot be traced is an internal error.
StageResult<bool> SpecializePointerParameters(IrModule& module, const PointerParameterConfig& config);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_POINTER_PARAMETERS_H_
