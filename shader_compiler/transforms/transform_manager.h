#ifndef SHADER_COMPILER_TRANSFORMS_TRANSFORM_MANAGER_H_
#define SHADER_COMPILER_TRANSFORMS_TRANSFORM_MANAGER_H_

// The pass pipeline every back end runs its preparation passes through.

#include <memory>
#include <vector>

#include "shader_compiler/transforms/transform.h"

namespace shc {

// A pipeline of passes in append order.
class TransformManager {
 public:
  void Append(std::unique_ptr<Transform> transform) {
    if (transform) transforms_.push_back(std::move(transform));
  }
  const std::vector<std::unique_ptr<Transform>>& transforms() const { return transforms_; }

  // Runs the passes in append order, each on the previous result (the same input again after a
  // skip marker), and stops at the first result that is not valid, which it returns. The skip
  // marker when every pass skipped.
  TransformResult Run(const ShaderProgram& source, const TransformDataSet& inputs, TransformDataSet& outputs) const;

 private:
  std::vector<std::unique_ptr<Transform>> transforms_;
};

template <typename T>
void AddTransform(TransformManager& manager) {
  manager.Append(std::make_unique<T>());
}

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_TRANSFORM_MANAGER_H_
