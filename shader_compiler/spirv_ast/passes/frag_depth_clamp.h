#ifndef SHADER_COMPILER_SPIRV_AST_PASSES_FRAG_DEPTH_CLAMP_H_
#define SHADER_COMPILER_SPIRV_AST_PASSES_FRAG_DEPTH_CLAMP_H_

// Keeps the depth a fragment entry point writes inside the viewport's depth range, which Vulkan
// does not do by itself: the range is read from two f32 (min, then max) of the push constants at
// a configured byte offset. A return of an f32 depth returns `clamp_frag_depth(value)`; a return of
// a structure with a depth member returns it through a generated wrapper,
// `clamp_frag_depth_<structure>`, that rebuilds the value with that member clamped. A program that
// declares push constants of its own is refused, as the range would need to share its block.

#include <cstdint>

#include "shader_compiler/transforms/transform.h"

namespace shc {

class FragDepthClampConfig final : public Castable<FragDepthClampConfig, TransformData> {
  SHC_CLASS_INFO(FragDepthClampConfig, TransformData);

 public:
  explicit FragDepthClampConfig(uint32_t offset = 0) : offset(offset) {}
  // Byte offset of the range in the push constants; a multiple of 4.
  uint32_t offset;
};

// Needs a FragDepthClampConfig; skips a program whose fragment entry points write no depth.
class FragDepthClamp final : public Castable<FragDepthClamp, Transform> {
  SHC_CLASS_INFO(FragDepthClamp, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_AST_PASSES_FRAG_DEPTH_CLAMP_H_
