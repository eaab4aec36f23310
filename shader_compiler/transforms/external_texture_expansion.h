#ifndef SHADER_COMPILER_TRANSFORMS_EXTERNAL_TEXTURE_EXPANSION_H_
#define SHADER_COMPILER_TRANSFORMS_EXTERNAL_TEXTURE_EXPANSION_H_

// Replaces each external texture (module-scope variable or parameter) by two plane textures and
// its parameters (`ExternalTextureParams`, see back_end_layouts.h): plane 0 keeps the texture's
// name and binding, plane 1 and the parameters buffer take the bindings of the configuration.
// textureLoad and textureSampleBaseClampToEdge of an external texture call generated functions that
// read the planes and convert YUV to RGB; textureDimensions reads plane 0; calls of user functions
// pass plane 0, plane 1 and the parameters in place of the texture.

#include <unordered_map>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

struct ExternalTextureBindingPair {
  ResourceBinding plane_1;
  ResourceBinding params;
};

class ExternalTextureBindings final : public Castable<ExternalTextureBindings, TransformData> {
  SHC_CLASS_INFO(ExternalTextureBindings, TransformData);

 public:
  ExternalTextureBindings() = default;
  explicit ExternalTextureBindings(std::unordered_map<ResourceBinding, ExternalTextureBindingPair, ResourceBindingHash> map)
      : bindings(std::move(map)) {}
  std::unordered_map<ResourceBinding, ExternalTextureBindingPair, ResourceBindingHash> bindings;
};

// Skips a program without external textures.
class ExternalTextureExpansion final : public Castable<ExternalTextureExpansion, Transform> {
  SHC_CLASS_INFO(ExternalTextureExpansion, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_EXTERNAL_TEXTURE_EXPANSION_H_
