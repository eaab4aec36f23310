#include "shader_compiler/spirv/generate_spirv.h"

#include <algorithm>
#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/spirv/ir_passes/buffer_blocks.h"
#include "shader_compiler/spirv/spirv_module.h"

namespace shc {
namespace {

void ForEachFunctionInstruction(const IrBlock* block, const std::function<bool(const IrInstruction*)>& visit) {
  for (IrInstruction* i = block ? block->front() : nullptr; i; i = i->next()) {
    if (!visit(i)) return;
    if (auto* control = CastTo<IrControlInstruction>(i)) {
      control->ForEachBlock([&](IrBlock* inner) { ForEachFunctionInstruction(inner, visit); });
    }
  }
}

// Whether an instruction of some function satisfies `test`.
bool ModuleHolds(const IrModule& module, bool (*test)(const IrInstruction*)) {
  bool found = false;
  for (const IrFunction* function : module.functions()) {
    ForEachFunctionInstruction(function->body(), [&](const IrInstruction* i) {
      found = found || test(i);
      return !found;
    });
  }
  return found;
}

// Not written yet: a module that needs the pass raises one internal error naming it.
StageResult<bool> LowerBuiltins(IrModule& module) {
  if (ModuleHolds(module, [](const IrInstruction* i) { return IsInstanceOf<IrCoreBuiltinCall>(i); })) {
    SHC_ICE() << "builtin lowering is not written yet";
  }
  return StageResult<bool>::Success(true);
}

StageResult<bool> DemoteDiscards(IrModule& module) {
  if (ModuleHolds(module, [](const IrInstruction* i) { return IsExactClass<IrDiscard>(i); })) {
    SHC_ICE() << "discard demotion is not written yet";
  }
  return StageResult<bool>::Success(true);
}

StageResult<bool> WrapEntryPointIo(IrModule& module) {
  for (const IrFunction* function : module.functions()) {
    if (function->stage() == IrFunction::Stage::kNone) continue;
    if (!function->params().empty() || !IsExactClass<VoidType>(function->return_type())) {
      SHC_ICE() << "entry point IO wrapping is not written yet";
      break;
    }
  }
  return StageResult<bool>::Success(true);
}

constexpr SpirvRaisePass kRaisePasses[] = {
    {"builtin lowering", LowerBuiltins},
    {"early returns", nullptr},
    {"arithmetic polyfills", nullptr},
    {"discard demotion", DemoteDiscards},
    {"pointer parameters", nullptr},
    {"external textures", nullptr},
    {"index clamping", nullptr},
    {"std140 matrices", nullptr},
    {"workgroup zeroing", nullptr},
    {"entry point IO wrapping", WrapEntryPointIo},
    {"buffer blocks", WrapBufferVariables},
};

DiagnosticList InternalErrors(const InternalCompilerErrorCount& errors) {
  DiagnosticList list;
  for (const std::string& message : errors.messages()) {
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kInternalCompilerError;
    diagnostic.system = DiagnosticSystem::kTransform;
    diagnostic.message = message;
    list.Add(std::move(diagnostic));
  }
  if (errors.count() > errors.messages().size()) {
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kInternalCompilerError;
    diagnostic.system = DiagnosticSystem::kTransform;
    diagnostic.message = std::to_string(errors.count() - errors.messages().size()) + " more internal compiler errors";
    list.Add(std::move(diagnostic));
  }
  return list;
}

}  // namespace

std::span<const SpirvRaisePass> SpirvRaisePasses() { return kRaisePasses; }

StageResult<std::vector<uint32_t>> GenerateSpirvFromModule(IrModule& module, const SpirvIrOptions& options) {
  using Result = StageResult<std::vector<uint32_t>>;
  InternalCompilerErrorCount errors;
  for (const SpirvRaisePass& pass : kRaisePasses) {
    if (!pass.run) continue;
    StageResult<bool> ran = pass.run(module);
    if (ran.tag() == 2) return Result::Failure(*ran.diagnostics());
    if (errors.count() != 0) return Result::Failure(InternalErrors(errors));
  }
  // A module without an entry point is not valid SPIR-V for a shader (only for linkage).
  if (std::none_of(module.functions().begin(), module.functions().end(),
                   [](const IrFunction* f) { return f->stage() != IrFunction::Stage::kNone; })) {
    Diagnostic diagnostic;
    diagnostic.system = DiagnosticSystem::kTransform;
    diagnostic.message = "SPIR-V needs an entry point: the module has none";
    DiagnosticList list;
    list.Add(std::move(diagnostic));
    return Result::Failure(std::move(list));
  }
  SpirvModule spirv;
  SpirvIrPrinter printer(module, spirv, options);
  StageResult<bool> printed = GenerateSpirvFromIr(printer);
  if (printed.tag() == 2) return Result::Failure(*printed.diagnostics());
  if (errors.count() != 0) return Result::Failure(InternalErrors(errors));
  return Result::Success(SpirvBinaryWriter().Write(spirv));
}

StageResult<std::vector<uint32_t>> GenerateSpirv(const ShaderProgram& program, const SpirvIrOptions& options) {
  using Result = StageResult<std::vector<uint32_t>>;
  InternalCompilerErrorCount errors;
  if (!program.IsValid()) return Result::Failure(program.Diagnostics());
  StageResult<std::unique_ptr<IrModule>> converted = ConvertProgramToIr(program);
  if (converted.tag() != 1) {
    if (converted.diagnostics()) return Result::Failure(*converted.diagnostics());
    SHC_ICE() << "the conversion to the IR gave no result";
    return Result::Failure(InternalErrors(errors));
  }
  if (errors.count() != 0) return Result::Failure(InternalErrors(errors));
  return GenerateSpirvFromModule(**converted.value(), options);
}

}  // namespace shc
