/*
 * Threads a program through a list of passes, holding just the newest result and giving all passes
 * the same inputs and outputs.
 */
#include "shader_compiler/transforms/transform_manager.h"

#include <optional>

namespace shc {

TransformResult TransformManager::Run(const ShaderProgram& source, const TransformDataSet& inputs,
                                      TransformDataSet& outputs) const {
  std::optional<ShaderProgram> current;  // the latest result; none while every pass skipped
  for (const std::unique_ptr<Transform>& transform : transforms_) {
    TransformResult result = transform->Apply(current ? *current : source, inputs, outputs);
    if (result.skipped()) continue;
    // The pass has read the old program by now, so it can be replaced.
    current.emplace(result.TakeProgram());
    if (!current->IsValid()) break;
  }
  if (!current) return TransformResult::Skip();
  return TransformResult(std::move(*current));
}

}  // namespace shc
