#ifndef SHADER_COMPILER_SPIRV_IR_PASSES_WORKGROUP_ZEROING_H_
#define SHADER_COMPILER_SPIRV_IR_PASSES_WORKGROUP_ZEROING_H_

// Workgroup variables start undefined in SPIR-V. At the start of every compute entry point the
// invocations of the workgroup together store zero into every workgroup variable the entry point
// reaches (through the functions it calls too), then meet at one workgroupBarrier: stores of
// single values under `if (local_invocation_index == 0)`, array elements in a loop from the local
// index in steps of the workgroup's invocation count. Atomics are zeroed with atomicStore.

#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"

namespace shc {

// The parameter added when the entry point has no local invocation index, and the loop counter.
inline constexpr const char* kLocalIndexParamName = "local_invocation";
inline constexpr const char* kZeroingCounterName = "idx";

// Validation, then the rewrite; a compute function without a workgroup size is an internal error.
StageResult<bool> ZeroInitWorkgroupMemory(IrModule& module);

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_IR_PASSES_WORKGROUP_ZEROING_H_
