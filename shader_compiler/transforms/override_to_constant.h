#ifndef SHADER_COMPILER_TRANSFORMS_OVERRIDE_TO_CONSTANT_H_
#define SHADER_COMPILER_TRANSFORMS_OVERRIDE_TO_CONSTANT_H_

// Replaces every override declaration by a const: its initializer is a literal of the value
// configured for the override's id, or (without one) the override's own initializer.

#include <cstdint>
#include <unordered_map>

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Values by override id, as doubles.
class OverrideValueMap final : public Castable<OverrideValueMap, TransformData> {
  SHC_CLASS_INFO(OverrideValueMap, TransformData);

 public:
  OverrideValueMap() = default;
  explicit OverrideValueMap(std::unordered_map<uint16_t, double> values) : values(std::move(values)) {}
  std::unordered_map<uint16_t, double> values;
};

// Skips a program without overrides. Without an OverrideValueMap every override takes its
// initializer. A value its type cannot hold (NaN, an infinity, outside the type's range) and an
// override with neither value nor initializer are errors of the result.
class OverrideToConstant final : public Castable<OverrideToConstant, Transform> {
  SHC_CLASS_INFO(OverrideToConstant, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_OVERRIDE_TO_CONSTANT_H_
