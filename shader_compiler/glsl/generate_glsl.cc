#include "shader_compiler/glsl/generate_glsl.h"

#include "shader_compiler/glsl/glsl_writer.h"

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/text_buffer.h"
#include "shader_compiler/glsl_prepare/merge_texture_samplers.h"
#include "shader_compiler/glsl_prepare/one_dimensional_textures.h"
#include "shader_compiler/glsl_prepare/struct_padding.h"
#include "shader_compiler/glsl_prepare/texture_query_uniform.h"
#include "shader_compiler/reflection/reflector.h"
#include "shader_compiler/transforms/binding_remapping.h"
#include "shader_compiler/transforms/buffer_block_wrapping.h"
#include "shader_compiler/transforms/compound_assignment_expansion.h"
#include "shader_compiler/transforms/deferred_discard.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/identifier_renaming.h"
#include "shader_compiler/transforms/out_of_bounds_guard.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/transforms/padding_preservation.h"
#include "shader_compiler/transforms/phony_assignment_removal.h"
#include "shader_compiler/transforms/pointer_parameters.h"
#include "shader_compiler/transforms/runtime_length_from_uniform.h"
#include "shader_compiler/transforms/scalar_matrix_constructors.h"
#include "shader_compiler/transforms/shadowed_name_renaming.h"
#include "shader_compiler/transforms/side_effect_decomposition.h"
#include "shader_compiler/transforms/single_entry_point.h"
#include "shader_compiler/transforms/uniform_matrix_decomposition.h"
#include "shader_compiler/transforms/value_constructor_hoisting.h"
#include "shader_compiler/transforms/workgroup_memory_zeroing.h"

namespace shc {

namespace {

DiagnosticList OneInternalError(const std::string& message) {
  DiagnosticList list;
  Diagnostic diagnostic;
  diagnostic.severity = DiagnosticSeverity::kInternalCompilerError;
  diagnostic.system = DiagnosticSystem::kTransform;
  diagnostic.message = message;
  list.Add(std::move(diagnostic));
  return list;
}

// A stage result that holds no value is a fault of the stage: an internal error and a failure.
template <typename T>
bool Failed(const StageResult<T>& stage, std::string_view name, GlslResult& result) {
  if (stage.tag() == 1) return false;
  if (stage.tag() == 2) {
    result = GlslResult::Failure(*stage.diagnostics());
    return true;
  }
  SHC_ICE() << "the " << name << " stage gave a result without value";
  result = GlslResult::Failure(OneInternalError("the " + std::string(name) + " stage gave a result without value"));
  return true;
}

template <typename T>
void Add(TransformManager& manager) {
  AddTransform<T>(manager);
}

// The preparation passes in run order. Rows without a maker are passes not written yet.
constexpr GlslPreparationPass kPreparationPasses[] = {
    {"single entry point", &Add<SingleEntryPointSelection>},
    {"override substitution", &Add<OverrideToConstant>},
    {"phony assignments", &Add<PhonyAssignmentRemoval>},
    {"builtin polyfills", &Add<BuiltinPolyfill>},
    {"external textures", &Add<ExternalTextureExpansion>},
    {"side-effect decomposition", &Add<SideEffectDecomposition>},
    {"compound assignments", &Add<CompoundAssignmentExpansion>},
    {"out-of-bounds guard", &Add<OutOfBoundsGuard>},
    {"workgroup zeroing", &Add<WorkgroupMemoryZeroing>},
    {"pointer parameters", &Add<PointerParameterSpecialization>},
    {"index offsets", &Add<IndexOffsetRewrite>},
    {"entry-point IO", &Add<EntryPointIoLowering>},
    {"deferred discard", &Add<DeferredDiscard>},
    {"uniform matrices", &Add<DecomposeUniformMatrices>},
    {"runtime array lengths", &Add<RuntimeLengthFromUniform>},
    {"texture queries", &Add<TextureQueryUniformPass>},
    {"one-dimensional textures", &Add<OneDimensionalTexturePass>},
    {"texture-sampler merging", &Add<MergeTextureSamplersPass>},
    {"binding remapping", &Add<BindingRemapping>},
    {"buffer blocks", &Add<BufferBlockWrapping>},
    {"padding preservation", &Add<PaddingPreservation>},
    {"struct padding", &Add<StructPaddingPass>},
    {"constructor hoisting", &Add<ValueConstructorHoisting>},
    {"scalar matrix constructors", &Add<ScalarMatrixConstructorRewrite>},
    {"shadowed names", &Add<ShadowedNameRenaming>},
    {"renaming", &Add<IdentifierRenaming>},
};

// The IR route also reads the subgroup built-ins (through GL_KHR_shader_subgroup_basic); the
// subgroup builtin functions it refuses when it prints them. It does not take dual-source blending:
// the IR keeps no blend-source index, so both outputs would claim one location.
constexpr Extension kGlslIrExtensions[] = {Extension::kPushConstant, Extension::kF16, Extension::kSubgroups};

}  // namespace

std::span<const GlslPreparationPass> GlslPreparationPasses() { return kPreparationPasses; }

GlslPreparedProgram PrepareForGlsl(const ShaderProgram& program, const GlslOptions& options,
                                   const GlslPreparationInputs& preparation) {
  TransformManager manager;
  std::vector<const char*> appended;  // the names of the passes appended, in order
  for (const GlslPreparationPass& pass : kPreparationPasses) {
    if (!pass.add) continue;
    // Texture queries stay in the shader unless a buffer answers them.
    if (pass.add == &Add<TextureQueryUniformPass> && !options.texture_queries_from_uniform) continue;
    // GLSL measures runtime-sized arrays itself unless the caller hands in the sizes.
    if (pass.add == &Add<RuntimeLengthFromUniform> && options.array_length_size_indices.empty()) continue;
    pass.add(manager);
    appended.push_back(pass.name);
  }
  TransformDataSet inputs;
  GlslSamplerTextureNames names = options.sampler_texture_names;
  AddTransformData(inputs, options.binding_map, names, options.texture_queries_from_uniform);
  const auto* config = inputs.Get<GlslPreparationConfig>();
  auto* merged = inputs.Emplace<MergedSamplerBindings>();
  merged->names = config->sampler_texture_names;
  merged->placeholder = options.placeholder_binding;
  if (options.texture_queries_from_uniform) {
    inputs.Emplace<TextureQueryUniformConfig>(options.texture_query_binding, options.texture_query_slots);
  }
  // GLSL reads and writes its interface through module-scope variables and built-in names.
  inputs.Emplace<EntryPointIoConfig>(InterfaceStyle::kGlslModuleVariables);
  inputs.Emplace<EntryPointSelectionConfig>(preparation.entry_point);
  inputs.Emplace<OverrideValueMap>(preparation.override_values);
  inputs.Emplace<ExternalTextureBindings>(options.external_texture_bindings);
  // GL numbers each kind of binding apart: variables the map puts on one point may share it.
  inputs.Emplace<BindingRemappingConfig>(
      BindingRemappingConfig(options.binding_map, std::unordered_map<ResourceBinding, Access, ResourceBindingHash>{}, true));
  inputs.Emplace<RuntimeLengthFromUniformConfig>(options.array_length_buffer, options.array_length_size_indices);
  inputs.Emplace<IndexOffsetBinding>(options.index_offset_binding.binding, options.index_offset_binding.group);
  // Every access is guarded alike; only the back end's own list exempts a buffer.
  // Only names GLSL reserves change: callers find the others (combined samplers, blocks) by name.
  inputs.Emplace<RenameConfig>(kGlslReserved);
  inputs.Emplace<OutOfBoundsGuardConfig>(options.bounds_mode)->excluded_roots = options.bounds_excluded_roots;
  inputs.Emplace<BuiltinPolyfillConfig>(options.builtin_polyfills);
  // GLSL has no pointers: an inout parameter copies in at the call and out at the return, with the
  // indices of the moment of the call. Every pointer argument is reached from its root instead.
  inputs.Emplace<PointerParameterSpecializationOptions>(true, true);

  TransformDataSet outputs;
  GlslPreparedProgram prepared;
  std::vector<size_t> changed;
  TransformResult result = manager.Run(program, inputs, outputs, &changed);
  for (size_t i : changed) prepared.changed_passes.push_back(appended[i]);
  if (!result.skipped()) prepared.program = std::make_unique<ShaderProgram>(result.TakeProgram());
  const auto* queries = outputs.Get<TextureQueryUniformResult>();
  prepared.flag = queries && !queries->slots.empty();
  if (prepared.flag) prepared.texture_query_slots = queries->slots;
  prepared.map = config->binding_map;
  if (const auto* offsets = outputs.Get<IndexOffsetUsage>()) {
    prepared.uses_first_vertex_offset = offsets->vertex_index_used;
    prepared.uses_first_instance_offset = offsets->instance_index_used;
  }
  return prepared;
}

std::string GlslVersionLine(const GlslVersion& version) {
  StringStream line;
  line << "#version " << version.major << version.minor << "0";
  if (version.standard == 1) line << " es";
  return line.str();
}

GlslTextWriterResult GenerateGlslText(const ShaderProgram& program, const GlslVersion& version) {
  GlslWriter writer(program, version);
  GlslTextWriterResult out;
  out.ok = writer.Generate();
  if (out.ok) out.text = writer.Text();
  out.diagnostics = writer.Diagnostics();
  return out;
}

const GlslStages& DefaultGlslStages() {
  static const GlslStages stages{&PrepareForGlsl, &GenerateGlslText, &ConvertProgramToIr,
                                 &PrepareIrForGlsl, &LowerIrForGlsl, &PrintGlslFromIr};
  return stages;
}

namespace {

void GenerateGlslCounted(GlslResult& result, const ShaderProgram& program, const GlslOptions& options,
                         const GlslPreparationInputs& inputs, const GlslStages& stages);

}  // namespace

void GenerateGlsl(GlslResult& result, const ShaderProgram& program, const GlslOptions& options,
                  const GlslPreparationInputs& inputs, const GlslStages& stages) {
  InternalCompilerErrorCount errors;
  GenerateGlslCounted(result, program, options, inputs, stages);
  // An internal error that a stage reported and went on from still fails the compilation.
  if (errors.count() != 0 && result.tag() == 1) {
    result = GlslResult::Failure(
        OneInternalError(std::to_string(errors.count()) + " internal compiler error(s) while generating GLSL"));
  }
}

namespace {

void GenerateGlslCounted(GlslResult& result, const ShaderProgram& program, const GlslOptions& options,
                         const GlslPreparationInputs& inputs, const GlslStages& stages) {
  if (!program.IsValid()) {
    result = GlslResult::Failure(program.Diagnostics());
    return;
  }
  GlslOutput output;
  if (!options.use_ir) {
    GlslPreparedProgram prepared = stages.prepare(program, options, inputs);
    // Every pass skipped: the program goes to the writer as it is.
    const ShaderProgram& p = prepared.program ? *prepared.program : program;
    if (!p.IsValid()) {
      result = GlslResult::Failure(p.Diagnostics());
      return;
    }
    GlslTextWriterResult written = stages.write_text(p, options.version);
    if (!written.ok) {
      result = GlslResult::Failure(std::move(written.diagnostics));
      return;
    }
    output.glsl = std::move(written.text);
    output.preparation_flag = prepared.flag;
    output.texture_query_slots = prepared.texture_query_slots;
    output.preparation_map = prepared.map;
    output.uses_first_vertex_offset = prepared.uses_first_vertex_offset;
    output.uses_first_instance_offset = prepared.uses_first_instance_offset;
    for (const AstFunction* function : p.Module().functions()) {
      if (const std::optional<PipelineStage> stage = function->Stage()) {
        output.entry_points.push_back({SymbolName(function->name()->symbol()), *stage});
      }
    }
    result = GlslResult::Success(std::move(output));
    return;
  }
  DiagnosticList gate;
  if (!CheckSupportedExtensions("GLSL", program, gate, kGlslIrExtensions)) {
    result = GlslResult::Failure(std::move(gate));
    return;
  }
  StageResult<std::unique_ptr<IrModule>> converted = stages.convert_to_ir(program);
  if (Failed(converted, "conversion to the IR", result)) return;
  IrModule* module = converted.value()->get();
  if (!module) {
    SHC_ICE() << "the conversion to the IR gave no module";
    result = GlslResult::Failure(OneInternalError("the conversion to the IR gave no module"));
    return;
  }
  if (Failed(stages.first_ir_step(*module, inputs.entry_point), "first IR step", result)) return;
  if (Failed(stages.second_ir_step(*module), "second IR step", result)) return;
  // Buffers take the binding points the caller maps their WGSL ones to.
  for (IrInstruction* i = module->root_block()->front(); i; i = i->next()) {
    auto* var = CastTo<IrVar>(i);
    if (!var || !var->attributes.binding) continue;
    const auto found = options.binding_map.find({var->attributes.binding->group, var->attributes.binding->binding});
    if (found != options.binding_map.end()) {
      var->attributes.binding = IrResourceBinding{found->second.group, found->second.binding};
    }
  }
  StageResult<std::string> printed = stages.print_from_ir(*module, options.version);
  if (Failed(printed, "GLSL printer over the IR", result)) return;
  output.glsl = std::move(*printed.value());
  for (const IrFunction* function : module->functions()) {
    switch (function->stage()) {
      case IrFunction::Stage::kCompute: output.entry_points.push_back({SymbolName(module->NameOf(function)), PipelineStage::kCompute}); break;
      case IrFunction::Stage::kFragment: output.entry_points.push_back({SymbolName(module->NameOf(function)), PipelineStage::kFragment}); break;
      case IrFunction::Stage::kVertex: output.entry_points.push_back({SymbolName(module->NameOf(function)), PipelineStage::kVertex}); break;
      case IrFunction::Stage::kNone: break;
    }
  }
  result = GlslResult::Success(std::move(output));
}

}  // namespace

}  // namespace shc
