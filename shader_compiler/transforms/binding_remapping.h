#ifndef SHADER_COMPILER_TRANSFORMS_BINDING_REMAPPING_H_
#define SHADER_COMPILER_TRANSFORMS_BINDING_REMAPPING_H_

// Moves resource variables to other binding points and changes the access of storage buffers.
// With `collisions_allowed`, variables that one entry point then sees on a shared binding point get
// the binding-collision waiver; without it the validator reports the collision.

#include <unordered_map>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

class BindingRemappingConfig final : public Castable<BindingRemappingConfig, TransformData> {
  SHC_CLASS_INFO(BindingRemappingConfig, TransformData);

 public:
  BindingRemappingConfig() = default;
  BindingRemappingConfig(std::unordered_map<ResourceBinding, ResourceBinding, ResourceBindingHash> bindings,
                         std::unordered_map<ResourceBinding, Access, ResourceBindingHash> access, bool collisions)
      : new_binding_by_binding(std::move(bindings)), new_access_by_binding(std::move(access)),
        collisions_allowed(collisions) {}
  std::unordered_map<ResourceBinding, ResourceBinding, ResourceBindingHash> new_binding_by_binding;
  // Keyed by the binding point before remapping.
  std::unordered_map<ResourceBinding, Access, ResourceBindingHash> new_access_by_binding;
  bool collisions_allowed = false;
};

// Skips when both maps are empty; a missing configuration is an error of the result.
class BindingRemapping final : public Castable<BindingRemapping, Transform> {
  SHC_CLASS_INFO(BindingRemapping, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_BINDING_REMAPPING_H_
