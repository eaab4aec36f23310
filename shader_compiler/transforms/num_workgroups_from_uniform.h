#ifndef SHADER_COMPILER_TRANSFORMS_NUM_WORKGROUPS_FROM_UNIFORM_H_
#define SHADER_COMPILER_TRANSFORMS_NUM_WORKGROUPS_FROM_UNIFORM_H_

// Answers the num_workgroups builtin from a uniform buffer the back end fills before each
// dispatch (a target without such a builtin, like HLSL): every read of the builtin, as a
// compute entry point's parameter or as a member of a structure parameter, becomes a read of the
// buffer's `num_workgroups` member (vec3<u32>), and the parameter or member goes. A structure
// left without members goes with the parameters of its type.

#include <cstdint>

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Where the back end binds the buffer.
class NumWorkgroupsBinding final : public Castable<NumWorkgroupsBinding, TransformData> {
  SHC_CLASS_INFO(NumWorkgroupsBinding, TransformData);

 public:
  NumWorkgroupsBinding(uint32_t group, uint32_t binding) : group(group), binding(binding) {}
  uint32_t group;
  uint32_t binding;
};

inline constexpr const char* kNumWorkgroupsMember = "num_workgroups";

// Skips a program that never names the builtin; a missing binding is an error of the result.
class NumWorkgroupsFromUniform final : public Castable<NumWorkgroupsFromUniform, Transform> {
  SHC_CLASS_INFO(NumWorkgroupsFromUniform, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_NUM_WORKGROUPS_FROM_UNIFORM_H_
