/*
 * Keeps the records that passes read and write, one for each class, and turns what a pass has
 * built into its result. A missing configuration takes the same route: an empty builder gets one
 * error and is resolved like any other, so callers see an invalid program and not a special case.
 */
#include "shader_compiler/transforms/transform.h"

#include <string>

#include "shader_compiler/resolver/resolver.h"

namespace shc {

void TransformDataSet::Add(std::unique_ptr<TransformData> record) {
  if (!record) return;
  for (std::unique_ptr<TransformData>& existing : records_) {
    if (existing->class_info() == record->class_info()) {
      // The earlier record is destroyed here, so pointers to it from Find, Get or Emplace end with
      // it.
      existing = std::move(record);
      return;
    }
  }
  records_.push_back(std::move(record));
}

const TransformData* TransformDataSet::Find(const ClassInfo& class_info) const {
  for (const std::unique_ptr<TransformData>& record : records_) {
    // Classes are compared by identity, so a record of a derived class is not found through its
    // base.
    if (record->class_info() == &class_info) return record.get();
  }
  return nullptr;
}

const TransformData* FindTransformInput(const TransformDataSet& inputs, const ClassInfo& class_info) {
  return inputs.Find(class_info);
}

void AddTransformOutput(TransformDataSet& outputs, std::unique_ptr<TransformData> record) {
  outputs.Add(std::move(record));
}

TransformResult ResolveTransformResult(ProgramBuilder&& builder) {
  // Passes keep their input's control flow and the input was analysed when it was resolved.
  ResolveProgram(builder, ResolveOptions{.analyze_uniformity = false});
  return TransformResult(ShaderProgram(std::move(builder)));
}

TransformResult MissingTransformConfiguration(std::string_view pass, std::string_view record) {
  ProgramBuilder builder;
  builder.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                 "missing transform data for " + std::string(pass) + ": " + std::string(record),
                                 Source{});
  return ResolveTransformResult(std::move(builder));
}

}  // namespace shc
