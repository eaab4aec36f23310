#include "shader_compiler/transforms/transform_manager.h"

#include <optional>

namespace shc {

TransformResult TransformManager::Run(const ShaderProgram& source, const TransformDataSet& inputs,
                                      TransformDataSet& outputs, std::vector<size_t>* changed) const {
  std::optional<ShaderProgram> current;  // the latest result; none while every pass skipped
  for (size_t i = 0; i < transforms_.size(); ++i) {
    TransformResult result = transforms_[i]->Apply(current ? *current : source, inputs, outputs);
    if (result.skipped()) continue;
    if (changed) changed->push_back(i);
    current.emplace(result.TakeProgram());
    if (!current->IsValid()) break;
  }
  if (!current) return TransformResult::Skip();
  return TransformResult(std::move(*current));
}

}  // namespace shc
