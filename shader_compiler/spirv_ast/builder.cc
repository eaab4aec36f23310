// The builder's services, the driver, the preparation table and the route from a program to words.

#include <algorithm>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/spirv_ast/passes/early_return.h"
#include "shader_compiler/spirv_ast/passes/frag_depth_clamp.h"
#include "shader_compiler/spirv_ast/passes/loop_lowering.h"
#include "shader_compiler/spirv_ast/passes/value_rewrites.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"
#include "shader_compiler/transforms/buffer_block_wrapping.h"
#include "shader_compiler/transforms/builtin_polyfill.h"
#include "shader_compiler/transforms/compound_assignment_expansion.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/pointer_parameters.h"
#include "shader_compiler/transforms/workgroup_memory_zeroing.h"

namespace shc {

namespace {

// The name the extension diagnostic gives the writer.
constexpr char kWriterName[] = "SPIR-V";
constexpr char kSubgroupUniformControlFlowExtension[] = "SPV_KHR_subgroup_uniform_control_flow";

template <typename T>
void AppendSpirvWriterPass(TransformManager& manager, TransformDataSet&, const SpirvAstOptions&) {
  AddTransform<T>(manager);
}

void AppendOverrides(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions&) {
  AddTransform<OverrideToConstant>(manager);
  inputs.Emplace<OverrideValueMap>();
}

void AppendExternalTextures(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions& options) {
  AddTransform<ExternalTextureExpansion>(manager);
  inputs.Emplace<ExternalTextureBindings>(options.external_texture_bindings);
}

// What SPIR-V leaves undefined and the source language defines: bit fields reaching past the
// word, and float to integer conversions out of the integer's range. The builtins that have no
// single instruction are expanded by the builder itself.
void AppendBuiltinPolyfills(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions&) {
  AddTransform<BuiltinPolyfill>(manager);
  auto* config = inputs.Emplace<BuiltinPolyfillConfig>();
  config->extract_bits_level = PolyfillLevel::kClampArguments;
  config->insert_bits_level = PolyfillLevel::kClampArguments;
  config->float_to_int_conversion = true;
}

void AppendWorkgroupZeroing(TransformManager& manager, TransformDataSet&, const SpirvAstOptions& options) {
  if (options.zero_workgroup_memory && !options.zero_initialize_workgroup_memory) {
    AddTransform<WorkgroupMemoryZeroing>(manager);
  }
}

// Logical addressing passes only whole variables to functions: every pointer argument into a
// part of a variable, of any address space, is reached from its root instead.
void AppendPointerParameters(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions&) {
  AddTransform<PointerParameterSpecialization>(manager);
  inputs.Emplace<PointerParameterSpecializationOptions>(true, true);
}

void AppendFragDepthClamp(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions& options) {
  if (!options.frag_depth_range_offset) return;
  AddTransform<FragDepthClamp>(manager);
  inputs.Emplace<FragDepthClampConfig>(*options.frag_depth_range_offset);
}

void AppendEntryPointIo(TransformManager& manager, TransformDataSet& inputs, const SpirvAstOptions&) {
  AddTransform<EntryPointIoLowering>(manager);
  inputs.Emplace<EntryPointIoConfig>(InterfaceStyle::kModuleVariables);
}

// The preparation passes in run order. External textures come first, so that their helpers are
// polyfilled like the program's own code. The passes that read entry-point parameters and
// returns (zeroing reads the local invocation index; the depth clamp rewrites returns) run before
// the entry-point IO turns them into module-scope variables; pointer arguments are specialised
// before buffers become blocks. Loops are lowered before the early returns, which expect loop
// statements.
constexpr SpirvAstPreparationPass kPreparationPasses[] = {
    {"override substitution", &AppendOverrides},
    {"external textures", &AppendExternalTextures},
    {"builtin polyfills", &AppendBuiltinPolyfills},
    {"workgroup memory zeroing", &AppendWorkgroupZeroing},
    {"pointer parameters", &AppendPointerParameters},
    {"fragment depth clamping", &AppendFragDepthClamp},
    {"entry-point IO", &AppendEntryPointIo},
    {"buffer blocks", &AppendSpirvWriterPass<BufferBlockWrapping>},
    {"compound assignments", &AppendSpirvWriterPass<CompoundAssignmentExpansion>},
    {"for loops", &AppendSpirvWriterPass<LowerForLoops>},
    {"while loops", &AppendSpirvWriterPass<WhileToLoopRewrite>},
    {"early returns", &AppendSpirvWriterPass<EarlyReturnRewrite>},
    {"matrix conversions", &AppendSpirvWriterPass<MatrixConversionRewrite>},
    {"runtime indexes into values", &AppendSpirvWriterPass<DynamicValueIndexRewrite>},
};

bool IsBlockTerminator(uint32_t opcode) {
  switch (opcode) {
    case 249:  // OpBranch
    case 250:  // OpBranchConditional
    case 251:  // OpSwitch
    case 252:  // OpKill
    case 253:  // OpReturn
    case 254:  // OpReturnValue
    case 255:  // OpUnreachable
      return true;
    default:
      return false;
  }
}

DiagnosticList InternalErrors(const InternalCompilerErrorCount& errors) {
  DiagnosticList list;
  auto add = [&](std::string message) {
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kInternalCompilerError;
    diagnostic.system = DiagnosticSystem::kTransform;
    diagnostic.message = std::move(message);
    list.Add(std::move(diagnostic));
  };
  for (const std::string& message : errors.messages()) add(message);
  if (errors.count() > errors.messages().size()) {
    add(std::to_string(errors.count() - errors.messages().size()) + " more internal compiler errors");
  }
  return list;
}

}  // namespace

size_t SpirvOperandsHash::operator()(const SpirvOperands& operands) const {
  size_t hash = operands.size();
  for (const SpirvOperand& operand : operands) {
    size_t h = operand.index();
    if (const uint32_t* word = std::get_if<uint32_t>(&operand)) h = h * 31 + *word;
    if (const float* f = std::get_if<float>(&operand)) h = h * 31 + std::hash<float>()(*f);
    if (const std::string* text = std::get_if<std::string>(&operand)) h = h * 31 + std::hash<std::string>()(*text);
    hash = (hash ^ h) * 0x100000001B3ull;
  }
  return hash;
}

SpirvAstBuilder::SpirvAstBuilder(const ShaderProgram& program, SpirvAstOptions options)
    : program(program),
      types(const_cast<TypeManager&>(program.Types())),
      semantics(program.Semantics()),
      options(options) {
  scopes.emplace_back();
  for (const AstTypeDecl* declaration : program.Module().type_decls()) {
    const auto* structure = CastTo<AstStruct>(declaration);
    if (const auto* semantic = semantics.GetAs<SemanticStruct>(structure)) {
      struct_declarations.emplace(semantic->type, structure);
    }
  }
}

bool PushSpirvFunctionInstruction(SpirvAstBuilder& builder, uint32_t opcode, SpirvOperands operands) {
  if (builder.current_function.declaration().opcode != 54) {
    SHC_ICE() << "a SPIR-V function instruction outside a function: opcode " << opcode << " is not written";
    return false;
  }
  builder.current_function.PushInstruction(opcode, std::move(operands));
  return true;
}

void PushSpirvFunctionVariable(SpirvAstBuilder& builder, SpirvOperands operands) {
  builder.current_function.PushVariable(std::move(operands));
}

bool IsSpirvBlockOpen(const SpirvAstBuilder& builder) {
  const SpirvInstructions& body = builder.current_function.body();
  return body.empty() || !IsBlockTerminator(body.back().opcode);
}

void PushSpirvScope(SpirvAstBuilder& builder) { builder.scopes.emplace_back(); }

void PopSpirvScope(SpirvAstBuilder& builder) {
  if (builder.scopes.size() > 1) builder.scopes.pop_back();
}

uint32_t LookupSpirvVariableId(SpirvAstBuilder& builder, const SemanticVariable* variable) {
  if (auto found = builder.variable_ids.find(variable); found != builder.variable_ids.end()) return found->second;
  SHC_ICE() << "no SPIR-V id for the variable named "
            << (variable && variable->declaration ? SymbolName(variable->declaration->name()->symbol()) : "(null)");
  return 0;
}

uint32_t GetGlslStd450ImportId(SpirvAstBuilder& builder) {
  const std::string name = "GLSL.std.450";
  if (auto found = builder.import_ids.find(name); found != builder.import_ids.end()) return found->second;
  const uint32_t id = builder.TakeId();
  builder.module.PushExtImport(11, {id, name});
  builder.import_ids.emplace(name, id);
  return id;
}

void EmitSpirvExtensionHook(SpirvAstBuilder& builder, Extension extension) {
  SpirvModule& module = builder.module;
  auto f16 = [&] {
    PushSpirvCapability(module, 9);     // Float16
    PushSpirvCapability(module, 4433);  // StorageBuffer16BitAccess
    PushSpirvCapability(module, 4434);  // UniformAndStorageBuffer16BitAccess
    PushSpirvCapability(module, 4436);  // StorageInputOutput16 (core in SPIR-V 1.3, as are the two above)
  };
  auto subgroups = [&] {
    for (uint32_t capability : {61u, 62u, 63u, 64u, 65u, 66u, 68u}) PushSpirvCapability(module, capability);
  };
  switch (extension) {
    case Extension::kF16: f16(); break;
    case Extension::kSubgroups: subgroups(); break;
    case Extension::kSubgroupsF16:
      subgroups();
      f16();
      break;
    // The rest need nothing at module level: their builtins, decorations and formats declare what
    // they use where they are written.
    default: break;
  }
}

bool BuildSpirvModule(SpirvAstBuilder& builder) {
  // By meaning: everything but framebuffer fetch and pixel-local storage, which SPIR-V for
  // Vulkan does not express here.
  static constexpr Extension kAllowed[] = {
      Extension::kDualSourceBlending, Extension::kF16,       Extension::kClipDistances, Extension::kPrimitiveIndex,
      Extension::kPushConstant,       Extension::kSubgroups, Extension::kMultiDrawIndirect, Extension::kSubgroupsF16,
      Extension::kReadableStorageTextures,
  };
  if (!CheckSupportedExtensions(kWriterName, builder.program, builder.diagnostics, kAllowed)) return false;
  PushSpirvCapability(builder.module, 1);  // Shader
  builder.module.PushMemoryModel(14, {0u, 1u});  // Logical GLSL450
  if (const SemanticModule* semantic = builder.program.Semantic()) {
    for (Extension extension : semantic->extensions) EmitSpirvExtensionHook(builder, extension);
  }
  if (builder.options.subgroup_uniform_control_flow) {
    PushSpirvExtension(builder.module, kSubgroupUniformControlFlowExtension);
  }
  for (const AstVariable* variable : builder.program.Module().global_variables()) {
    if (!EmitSpirvGlobalVariable(builder, variable)) return false;
  }
  if (const SemanticModule* semantic = builder.program.Semantic()) {
    for (const AstNode* declaration : semantic->declarations) {
      if (!IsExactClass<AstFunction>(declaration)) continue;
      if (!EmitSpirvFunction(builder, static_cast<const AstFunction*>(declaration))) return false;
    }
  }
  return true;
}

std::span<const SpirvAstPreparationPass> SpirvAstPreparationPasses() { return kPreparationPasses; }

StageResult<std::unique_ptr<ShaderProgram>> PrepareSpirvAstProgram(const ShaderProgram& program,
                                                                   const SpirvAstOptions& options) {
  TransformManager manager;
  TransformDataSet inputs;
  for (const SpirvAstPreparationPass& pass : kPreparationPasses) pass.append(manager, inputs, options);
  TransformDataSet outputs;
  TransformResult result = manager.Run(program, inputs, outputs);
  if (result.skipped()) return StageResult<std::unique_ptr<ShaderProgram>>::Success(nullptr);
  auto prepared = std::make_unique<ShaderProgram>(result.TakeProgram());
  if (!prepared->IsValid()) return StageResult<std::unique_ptr<ShaderProgram>>::Failure(prepared->Diagnostics());
  return StageResult<std::unique_ptr<ShaderProgram>>::Success(std::move(prepared));
}

namespace {

StageResult<std::vector<uint32_t>> GenerateCounted(const ShaderProgram& program, const SpirvAstOptions& options) {
  using Result = StageResult<std::vector<uint32_t>>;
  if (!program.IsValid()) return Result::Failure(program.Diagnostics());
  StageResult<std::unique_ptr<ShaderProgram>> prepared = PrepareSpirvAstProgram(program, options);
  if (prepared.tag() != 1) return Result::Failure(*prepared.diagnostics());
  const ShaderProgram& p = *prepared.value() ? **prepared.value() : program;
  auto builder = std::make_unique<SpirvAstBuilder>(p, options);
  if (!BuildSpirvModule(*builder)) {
    if (!builder->diagnostics.ContainsErrors()) {
      Diagnostic diagnostic;
      diagnostic.severity = DiagnosticSeverity::kError;
      diagnostic.system = DiagnosticSystem::kTransform;
      diagnostic.message = "the SPIR-V module could not be built";
      builder->diagnostics.Add(std::move(diagnostic));
    }
    return Result::Failure(builder->diagnostics);
  }
  if (builder->module.entry_points().empty()) {
    // Vulkan takes no module without an entry point (the Linkage capability is not allowed).
    Diagnostic diagnostic;
    diagnostic.severity = DiagnosticSeverity::kError;
    diagnostic.system = DiagnosticSystem::kTransform;
    diagnostic.message = "SPIR-V: the program has no entry point";
    builder->diagnostics.Add(std::move(diagnostic));
    return Result::Failure(builder->diagnostics);
  }
  return Result::Success(SpirvBinaryWriter().Write(builder->module));
}

}  // namespace

StageResult<std::vector<uint32_t>> GenerateSpirvFromAst(const ShaderProgram& program, const SpirvAstOptions& options) {
  InternalCompilerErrorCount errors;
  StageResult<std::vector<uint32_t>> generated = GenerateCounted(program, options);
  // An internal error that an emitter reported and went on from fails the build all the same.
  if (errors.count() != 0) {
    DiagnosticList list = InternalErrors(errors);
    if (const DiagnosticList* diagnostics = generated.diagnostics()) list.AddAll(*diagnostics);
    return StageResult<std::vector<uint32_t>>::Failure(std::move(list));
  }
  return generated;
}

}  // namespace shc
