#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_BUILTIN_LOWERING_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_BUILTIN_LOWERING_H_

// Core builtins that SPIR-V has no one instruction for with the same operands become calls of the
// SPIR-V dialect (textures with sampled images and image operands, atomics with scope and
// semantics, array lengths of a structure member, float dot products, select) or plain IR (integer
// dot products, per-element quantizeToF16). The rest stay for the printer.

#include <optional>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Optional image operands, in SPIR-V's mask order.
struct SpirvImageOperands {
  IrValue* bias = nullptr;
  IrValue* lod = nullptr;
  IrValue* gradient_x = nullptr;
  IrValue* gradient_y = nullptr;
  IrValue* offset = nullptr;
  IrValue* sample_index = nullptr;
};

// Appends the mask (a literal) and the present operands to `args`; nothing when none is present.
// For sampling an integer level is converted to f32 before `call`.
void AppendImageOperands(IrBuilder& builder, const SpirvImageOperands& operands, std::vector<IrValue*>& args,
                         IrInstruction* call, bool sampling);

// One coordinate vector ending with the array index (converted to the coordinates' element type),
// made before `call`.
IrValue* CombineCoordsWithArrayIndex(IrBuilder& builder, IrValue* coords, IrValue* array_index, IrInstruction* call);

// Rewrites the module in place. An internal error (a call it cannot rewrite) ends the pass with
// that call and the later ones left as they are; the route fails on the error.
void LowerBuiltinsToSpirvDialect(IrModule& module);

// Validation, then the rewrite.
StageResult<bool> RunBuiltinLowering(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_BUILTIN_LOWERING_H_
