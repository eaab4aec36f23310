#include "shader_compiler/hlsl/generate_hlsl.h"

#include <optional>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/hlsl/buffer_access_lowering.h"
#include "shader_compiler/hlsl/hlsl_passes.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/override_to_constant.h"

namespace shc {

namespace {

// The stateless passes go into the pipeline through one appender each.
template <typename T>
void AppendHlslPass(TransformManager& manager) {
  AddTransform<T>(manager);
}

// The statement rewrites that follow one another share one copy of the program.
template <HlslStatementStep step>
void AppendHlslStep(TransformManager& manager) {
  AppendHlslStatementStep(manager, step);
}

// The preparation passes in run order. Rows without a maker are passes not written yet.
constexpr HlslPreparationPass kPreparationPasses[] = {
    {"override substitution", &AppendHlslPass<OverrideToConstant>},
    {"builtin polyfills", nullptr},
    {"entry-point IO", &AppendHlslPass<EntryPointIoLowering>},
    {"buffer access lowering", &AppendHlslPass<BufferAccessLowering>},
    {"struct array assignments", &AppendHlslStep<HlslStatementStep::kStructArrayAssignments>},
    {"switches in loops", &AppendHlslStep<HlslStatementStep::kSwitchContinues>},
    {"return value wrapping", &AppendHlslStep<HlslStatementStep::kReturnValues>},
    {"renaming", nullptr},
};

// One internal-error diagnostic per kept message of the count, and one for the rest.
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

void GenerateHlslCounted(HlslResult& result, const ShaderProgram& program, const HlslOptions& options) {
  if (!program.IsValid()) {
    result = HlslResult::Failure(program.Diagnostics());
    return;
  }
  HlslPreparedProgram prepared = PrepareHlslProgram(program, options);
  // Every pass skipped: the program goes to the writer as it is.
  const ShaderProgram& p = prepared.program ? *prepared.program : program;
  if (!p.IsValid()) {
    result = HlslResult::Failure(p.Diagnostics());
    return;
  }
  auto writer = std::make_unique<HlslTextWriter>(p);
  if (!GenerateHlslText(*writer)) {
    result = HlslResult::Failure(writer->diagnostics);
    return;
  }
  HlslOutput output;
  output.hlsl = GetHlslWriterText(*writer);
  for (const AstFunction* function : p.Module().functions()) {
    if (const std::optional<PipelineStage> stage = function->Stage()) {
      output.entry_points.push_back({writer->WrittenName(function->name()->symbol()), *stage});
    }
  }
  output.preparation_values = std::move(prepared.preparation_values);
  result = HlslResult::Success(std::move(output));
}

}  // namespace

std::span<const HlslPreparationPass> HlslPreparationPasses() { return kPreparationPasses; }

HlslPreparedProgram PrepareHlslProgram(const ShaderProgram& program, const HlslOptions& options) {
  TransformManager manager;
  for (const HlslPreparationPass& pass : kPreparationPasses) {
    if (pass.add) pass.add(manager);
  }
  TransformDataSet inputs;
  inputs.Emplace<OverrideValueMap>(options.override_values);
  // Entry points take one input structure (builtins among its members, with their semantics) and
  // return one output structure: HLSL's entry-point parameters are structures.
  inputs.Emplace<EntryPointIoConfig>(InterfaceStyle::kStruct);
  if (options.interstage_locations) inputs.Emplace<HlslInterstageLocations>(*options.interstage_locations);
  TransformDataSet outputs;
  HlslPreparedProgram prepared;
  TransformResult result = manager.Run(program, inputs, outputs);
  if (!result.skipped()) prepared.program = std::make_unique<ShaderProgram>(result.TakeProgram());
  return prepared;
}

void GenerateHlsl(HlslResult& result, const ShaderProgram& program, const HlslOptions& options) {
  InternalCompilerErrorCount errors;
  HlslResult generated;
  GenerateHlslCounted(generated, program, options);
  // An internal error that a step reported and went on from fails the generation all the same.
  if (errors.count() != 0) {
    DiagnosticList list = InternalErrors(errors);
    if (const DiagnosticList* diagnostics = generated.diagnostics()) list.AddAll(*diagnostics);
    result = HlslResult::Failure(std::move(list));
    return;
  }
  result = std::move(generated);
}

}  // namespace shc
