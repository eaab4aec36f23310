#ifndef SHADER_COMPILER_GLSL_PREPARE_ONE_DIMENSIONAL_TEXTURES_H_
#define SHADER_COMPILER_GLSL_PREPARE_ONE_DIMENSIONAL_TEXTURES_H_

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Turns every one-dimensional sampled or storage texture into a two-dimensional one (same name,
// attributes, element type, texel format and access) and rewrites the texture builtins on them: a
// coordinate c becomes vec2(c, 0.5) for sampling and vec2(c, 0) for loads and stores, and
// textureDimensions takes the first component. Skips a program without such textures.
class OneDimensionalTexturePass final : public Castable<OneDimensionalTexturePass, Transform> {
  SHC_CLASS_INFO(OneDimensionalTexturePass, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_ONE_DIMENSIONAL_TEXTURES_H_
