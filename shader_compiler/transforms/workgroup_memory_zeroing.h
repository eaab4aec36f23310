#ifndef SHADER_COMPILER_TRANSFORMS_WORKGROUP_MEMORY_ZEROING_H_
#define SHADER_COMPILER_TRANSFORMS_WORKGROUP_MEMORY_ZEROING_H_

// Zeroes the workgroup memory every compute entry point uses before its own statements run, the
// work spread over the workgroup's invocations by local invocation index, then a workgroup barrier.
//
// Each innermost value (a scalar, vector, matrix, plain structure or atomic) of a variable is one
// step, repeated for all elements of the arrays around it: `v[a][b] = T()` for `v : array<array<T, 3>,
// 4>` takes 12 iterations with `a = index / 3u` and `b = index % 3u`. Steps of one iteration count
// share a group, groups come in ascending count: a count above the workgroup size (or any count when
// the size is an override) loops from the local index stepping by the size; a smaller count is an
// `if (local_index < N)`; an equal one a plain block. Atomics are zeroed with atomicStore. An array
// whose count is not constant is an error, and that entry point gets no zeroing code.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program whose compute entry points use no workgroup memory.
class WorkgroupMemoryZeroing final : public Castable<WorkgroupMemoryZeroing, Transform> {
  SHC_CLASS_INFO(WorkgroupMemoryZeroing, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_WORKGROUP_MEMORY_ZEROING_H_
