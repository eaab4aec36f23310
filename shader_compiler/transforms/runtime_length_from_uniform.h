#ifndef SHADER_COMPILER_TRANSFORMS_RUNTIME_LENGTH_FROM_UNIFORM_H_
#define SHADER_COMPILER_TRANSFORMS_RUNTIME_LENGTH_FROM_UNIFORM_H_

// Answers arrayLength from a uniform buffer of storage-buffer byte sizes (see back_end_layouts.h):
// `arrayLength(&b.items)` becomes `(sizes.buffer_size[i / 4][i % 4] - offset) / stride` with the
// array's offset in the buffer and its stride. arrayLength whose value is dropped goes.

#include <set>
#include <unordered_map>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

class RuntimeLengthFromUniformConfig final : public Castable<RuntimeLengthFromUniformConfig, TransformData> {
  SHC_CLASS_INFO(RuntimeLengthFromUniformConfig, TransformData);

 public:
  RuntimeLengthFromUniformConfig(ResourceBinding buffer, std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash> indices)
      : size_buffer(buffer), size_index_by_binding(std::move(indices)) {}
  // Where the size buffer is bound.
  ResourceBinding size_buffer;
  std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash> size_index_by_binding;
};

// The size indices the program reads.
class RuntimeLengthFromUniformResult final : public Castable<RuntimeLengthFromUniformResult, TransformData> {
  SHC_CLASS_INFO(RuntimeLengthFromUniformResult, TransformData);

 public:
  explicit RuntimeLengthFromUniformResult(std::set<uint32_t> used) : used_size_indices(std::move(used)) {}
  std::set<uint32_t> used_size_indices;
};

// Skips a program without arrayLength; a missing configuration is an error of the result.
class RuntimeLengthFromUniform final : public Castable<RuntimeLengthFromUniform, Transform> {
  SHC_CLASS_INFO(RuntimeLengthFromUniform, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_RUNTIME_LENGTH_FROM_UNIFORM_H_
