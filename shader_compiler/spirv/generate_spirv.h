#ifndef SHADER_COMPILER_SPIRV_GENERATE_SPIRV_H_
#define SHADER_COMPILER_SPIRV_GENERATE_SPIRV_H_

// SPIR-V from a resolved program: the conversion to the IR, the raise passes in run order, the
// printer and the binary writer. Any internal compiler error raised on the way fails it.

#include <cstdint>
#include <span>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/stage_result.h"
#include "shader_compiler/ir/ir.h"
#include "shader_compiler/spirv/spirv_ir_printer.h"

namespace shc {

// One raise pass: its name and its routine, or null while it is not written (then skipped).
struct SpirvRaisePass {
  const char* name;
  StageResult<bool> (*run)(IrModule&, const SpirvIrOptions&);
};
std::span<const SpirvRaisePass> SpirvRaisePasses();

// The raise passes, the printer and the writer over a module; the words or the diagnostics.
StageResult<std::vector<uint32_t>> GenerateSpirvFromModule(IrModule& module, const SpirvIrOptions& options = {});
StageResult<std::vector<uint32_t>> GenerateSpirv(const ShaderProgram& program, const SpirvIrOptions& options = {});

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_GENERATE_SPIRV_H_
