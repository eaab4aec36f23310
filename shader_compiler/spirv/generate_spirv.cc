#include "shader_compiler/spirv/generate_spirv.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/spirv/ir_passes/buffer_blocks.h"
#include "shader_compiler/spirv/ir_passes/builtin_lowering.h"
#include "shader_compiler/spirv/ir_passes/clamp_indices.h"
#include "shader_compiler/spirv/ir_passes/discard_demotion.h"
#include "shader_compiler/spirv/ir_passes/early_returns.h"
#include "shader_compiler/spirv/ir_passes/entry_point_io.h"
#include "shader_compiler/spirv/ir_passes/external_textures.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"
#include "shader_compiler/spirv/ir_passes/pointer_parameters.h"
#include "shader_compiler/spirv/ir_passes/polyfills.h"
#include "shader_compiler/spirv/ir_passes/std140_matrices.h"
#include "shader_compiler/spirv/ir_passes/value_forms.h"
#include "shader_compiler/spirv/ir_passes/workgroup_zeroing.h"
#include "shader_compiler/spirv/spirv_module.h"

namespace shc {
namespace {

StageResult<bool> Demote(IrModule& module, const SpirvIrOptions& options) {
  if (!options.demote_discards) return StageResult<bool>::Success(true);
  return DemoteDiscards(module);
}

StageResult<bool> PointerParameters(IrModule& module, const SpirvIrOptions& options) {
  if (!options.specialize_pointer_parameters) return StageResult<bool>::Success(true);
  return SpecializePointerParameters(module, PointerParameterConfig::All());
}

StageResult<bool> ExternalTextures(IrModule& module, const SpirvIrOptions& options) {
  return ExpandExternalTextures(module, options.external_texture_bindings);
}

StageResult<bool> ZeroWorkgroup(IrModule& module, const SpirvIrOptions& options) {
  if (!options.zero_workgroup_memory || options.zero_initialize_workgroup_memory) return StageResult<bool>::Success(true);
  return ZeroInitWorkgroupMemory(module);
}

StageResult<bool> Std140Matrices(IrModule& module, const SpirvIrOptions& options) {
  if (!options.decompose_std140_matrices) return StageResult<bool>::Success(true);
  return RewriteStd140Types(module);
}

StageResult<bool> EarlyReturns(IrModule& module, const SpirvIrOptions& options) {
  if (!options.rewrite_early_returns) return StageResult<bool>::Success(true);
  return IrEarlyReturnRewrite(module);
}

// The route turns every polyfill and clamp on.
StageResult<bool> MaskShiftsAndGuardDivisions(IrModule& module, const SpirvIrOptions&) {
  return PolyfillBinaryOperators(module, BinaryPolyfillConfig{true, true});
}

StageResult<bool> ClampFloatToInt(IrModule& module, const SpirvIrOptions&) {
  return PolyfillFloatToIntConversion(module, ConversionPolyfillConfig{true});
}

StageResult<bool> ClampAllIndices(IrModule& module, const SpirvIrOptions&) {
  return ClampIndices(module, ClampIndicesConfig::All());
}

StageResult<bool> PolyfillBuiltins(IrModule& module, const SpirvIrOptions&) { return PolyfillBuiltinCalls(module); }

StageResult<bool> MatrixArithmetic(IrModule& module, const SpirvIrOptions&) { return LowerMatrixArithmetic(module); }

StageResult<bool> ValueIndexes(IrModule& module, const SpirvIrOptions&) { return IndexValuesThroughCopies(module); }

StageResult<bool> BufferBlocks(IrModule& module, const SpirvIrOptions&) { return WrapBufferVariables(module); }

StageResult<bool> LowerBuiltins(IrModule& module, const SpirvIrOptions&) { return RunBuiltinLowering(module); }

StageResult<bool> WrapIo(IrModule& module, const SpirvIrOptions& options) {
  return WrapEntryPointIo(module, CreateSpirvIoBackend(options.emit_vertex_point_size));
}

// In run order. External textures come first: their helpers' texture calls are clamped and
// lowered like the program's own. The builtin polyfills follow, so that the shifts and selects
// they write are masked and lowered with the rest. Matrix arithmetic and the copies of indexed
// values come after index clamping, whose clamped indices the copies are indexed with. Index clamping precedes buffer blocks and builtin lowering: the
// array lengths it asks for are lowered to a structure member only once buffers are structures, and
// the texture calls it clamps are still core calls. Workgroup zeroing reads the entry points'
// parameters before they are wrapped, and its atomic stores are lowered with the rest. Builtin
// lowering comes after the helpers of the polyfills (their select calls). The std140 matrices come
// last: every use of a uniform is then a plain load or access, pointer arguments included.
constexpr SpirvRaisePass kRaisePasses[] = {
    {"external textures", ExternalTextures},
    {"builtin polyfills", PolyfillBuiltins},
    {"integer polyfills", MaskShiftsAndGuardDivisions},
    {"float-to-integer polyfill", ClampFloatToInt},
    {"index clamping", ClampAllIndices},
    {"matrix arithmetic", MatrixArithmetic},
    {"run-time indexes into values", ValueIndexes},
    {"buffer blocks", BufferBlocks},
    {"workgroup zeroing", ZeroWorkgroup},
    {"builtin lowering", LowerBuiltins},
    {"entry point IO wrapping", WrapIo},
    {"early returns", EarlyReturns},
    {"discard demotion", Demote},
    {"pointer parameters", PointerParameters},
    {"std140 matrices", Std140Matrices},
};

// Core builtin calls that reach the printer without a way to be written are refused plainly.
DiagnosticList UnwrittenBuiltins(const IrModule& module) {
  DiagnosticList list;
  std::set<std::string_view> reported;
  ForEachLiveInstruction(module, [&](IrInstruction* i) {
    const auto* call = IsExactClass<IrCoreBuiltinCall>(i) ? static_cast<const IrCoreBuiltinCall*>(i) : nullptr;
    if (!call || SpirvPrinterWritesBuiltin(call->fn) || !reported.insert(BuiltinFnName(call->fn)).second) return;
    list.AddError(DiagnosticSystem::kTransform,
                  "SPIR-V from the IR: the builtin " + std::string(BuiltinFnName(call->fn)) + " is not written yet",
                  Source{});
  });
  return list;
}

// Extensions the route writes; the others (primitive_index, framebuffer fetch, pixel-local
// storage) are refused with the position of their enable directive.
DiagnosticList UnsupportedExtensions(const ShaderProgram& program) {
  static constexpr Extension kWritten[] = {
      Extension::kDualSourceBlending, Extension::kF16,       Extension::kClipDistances,
      Extension::kPushConstant,       Extension::kSubgroups, Extension::kMultiDrawIndirect,
      Extension::kSubgroupsF16,       Extension::kReadableStorageTextures,
  };
  DiagnosticList list;
  for (const AstEnable* enable : program.Module().enables()) {
    for (const AstExtension* extension : enable->extensions()) {
      if (std::find(std::begin(kWritten), std::end(kWritten), extension->extension()) != std::end(kWritten)) continue;
      list.AddError(DiagnosticSystem::kTransform,
                    "SPIR-V from the IR: the extension '" + std::string(ExtensionName(extension->extension())) +
                        "' is not supported",
                    extension->source());
    }
  }
  return list;
}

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
    StageResult<bool> ran = pass.run(module, options);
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
  if (DiagnosticList unwritten = UnwrittenBuiltins(module); unwritten.ContainsErrors()) {
    return Result::Failure(std::move(unwritten));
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
  if (DiagnosticList unsupported = UnsupportedExtensions(program); unsupported.ContainsErrors()) {
    return Result::Failure(std::move(unsupported));
  }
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
