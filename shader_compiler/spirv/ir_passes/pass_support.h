#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_PASS_SUPPORT_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_PASS_SUPPORT_H_

// What the raise passes share: the walk that collects their work before any rewrite, the
// replacement of an instruction by a value, splats of constants and helper-function names.

#include <functional>
#include <string>

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Calls `visit` for every live instruction that sits in a block, in creation order. The visitor
// must not make instructions.
void ForEachLiveInstruction(const IrModule& module, const std::function<void(IrInstruction*)>& visit);

// The old result's name goes to `value`, every use of the old result is redirected to it, and the
// instruction is removed and destroyed. Nothing happens when `value` is the old result.
void ReplaceInstructionWithValue(IrModule& module, IrInstruction* old, IrValue* value);

// A scalar constant repeated to the width of `type` (itself for a scalar type).
IrConstant* MatchWidth(IrBuilder& builder, IrConstant* scalar, const ShaderType* type);
// Bool, or a vector of bool as wide as `type`.
const ShaderType* BoolOfWidth(TypeManager& types, const ShaderType* type);
// The part of a helper's name that stands for a type: "v<N><element>" for vectors.
std::string HelperTypeName(const ShaderType* type);

// The module's validation under the pass's name, as a pass result; success when it holds.
StageResult<bool> ValidateBeforePass(const IrModule& module, std::string_view pass);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_PASS_SUPPORT_H_
