#ifndef SHADER_COMPILER_TRANSFORMS_INDEX_OFFSETS_H_
#define SHADER_COMPILER_TRANSFORMS_INDEX_OFFSETS_H_

// Adds the offsets of a uniform buffer (IndexOffsetsLayout, see back_end_layouts.h) to every read
// of vertex_index and instance_index, as parameters or as members of a structure parameter, and
// reports which of the two the program reads.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Where the offsets buffer is bound.
class IndexOffsetBinding final : public Castable<IndexOffsetBinding, TransformData> {
  SHC_CLASS_INFO(IndexOffsetBinding, TransformData);

 public:
  IndexOffsetBinding(uint32_t binding, uint32_t group) : binding(binding), group(group) {}
  uint32_t binding;
  uint32_t group;
};

// The pass's output, also when neither builtin is read.
class IndexOffsetUsage final : public Castable<IndexOffsetUsage, TransformData> {
  SHC_CLASS_INFO(IndexOffsetUsage, TransformData);

 public:
  IndexOffsetUsage(bool vertex, bool instance) : vertex_index_used(vertex), instance_index_used(instance) {}
  bool vertex_index_used;
  bool instance_index_used;
};

// Skips a program without vertex entry points. Without an IndexOffsetBinding the buffer is at
// group 0, binding 0.
class IndexOffsetRewrite final : public Castable<IndexOffsetRewrite, Transform> {
  SHC_CLASS_INFO(IndexOffsetRewrite, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_INDEX_OFFSETS_H_
