#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_EARLY_RETURNS_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_EARLY_RETURNS_H_

// Leaves every function with one return, its last: a return inside an if, loop or switch clears a
// `continue_flag`, stores its value into `return_value` and leaves the construct; what
// follows a construct that may have returned runs under an if on the flag; the last return returns
// the stored value.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// Validation, then the rewrite. A return out of a construct whose exits carry values is an internal
// error (the IR makes none such around a return).
StageResult<bool> IrEarlyReturnRewrite(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_EARLY_RETURNS_H_
