#include "shader_compiler/spirv_reader/reader.h"

#include <utility>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/reader_attributes.h"
#include "shader_compiler/spirv_reader/reader_lowering.h"

namespace shc {

void AppendSpirvReaderPasses(TransformManager& passes) {
  AddTransform<ReaderAtomicsLowering>(passes);
  // The matrix lowering declares strided arrays of columns, which the array lowering then wraps.
  AddTransform<StridedMatrixLowering>(passes);
  AddTransform<StridedArrayLowering>(passes);
}

SpirvReadResult ReadSpirv(std::vector<uint32_t> words, const SpirvReaderOptions& options) {
  SpirvReadResult result;
  SpirvReaderParser parser(std::move(words));
  parser.set_module_scope_only(options.module_scope_only);
  if (!parser.ParseBinary()) {
    result.error = parser.error();
    if (result.error.empty()) result.error = "the SPIR-V reader failed without a message";
    return result;
  }
  // The translators may give one expression node several parents (a sunk pointer stands at each
  // of its uses): copying the module gives every use its own node before it is resolved.
  ProgramBuilder built = parser.TakeBuilder();
  if (options.allow_non_uniform_derivatives) {
    built.Module().AddDiagnosticDirective(built.Create<AstDiagnosticDirective>(
        Source{}, DiagnosticControl{RuleSeverity::kOff, DiagnosticRuleName{"", "derivative_uniformity"}}));
  }
  ProgramBuilder builder;
  {
    CloneContext clone(&builder, built.program_id());
    CloneAtomicStubMarks(clone);
    clone.CloneSymbolsOf(built.Symbols());
    clone.CloneModule(built.Module());
  }
  ResolveProgram(builder);
  result.program.emplace(std::move(builder));
  if (!result.program->IsValid()) return result;
  TransformManager passes;
  AppendSpirvReaderPasses(passes);
  if (passes.transforms().empty()) return result;
  TransformDataSet outputs;
  InternalCompilerErrorCount internal_errors;
  TransformResult lowered = passes.Run(*result.program, TransformDataSet{}, outputs);
  // A lowering that went on after an internal error made no program to trust.
  if (internal_errors.count() != 0) {
    result.error = "internal compiler error while lowering the SPIR-V module:";
    for (const std::string& message : internal_errors.messages()) result.error += "\n  " + message;
    result.program.reset();
    return result;
  }
  if (!lowered.skipped()) result.program.emplace(lowered.TakeProgram());
  return result;
}

}  // namespace shc
