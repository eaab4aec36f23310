#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_DISCARD_DEMOTION_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_DISCARD_DEMOTION_H_

// A discard becomes the clearing of a private `continue_execution` flag: the discarded fragment
// invocation keeps running as a helper invocation (derivatives stay defined) while every side effect
// after a possible discard (stores into storage, atomics, texel stores) happens only while the flag
// holds, and the fragment entry point ends the invocation at its returns when the flag is cleared.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// The name of the flag the pass adds to a module that has a discard.
inline constexpr const char* kContinueExecutionName = "continue_execution";

// Validation, then the rewrite of every fragment entry point that reaches a discard and of the
// functions it calls (each once). A module without a discard is left as it is.
StageResult<bool> DemoteDiscards(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_DISCARD_DEMOTION_H_
