#ifndef SHADER_COMPILER_GLSL_PREPARE_MERGE_TEXTURE_SAMPLERS_H_
#define SHADER_COMPILER_GLSL_PREPARE_MERGE_TEXTURE_SAMPLERS_H_

#include <string>
#include <unordered_map>

#include "shader_compiler/glsl_prepare/texture_query_uniform.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"

namespace shc {

// Input: the names merged module-scope variables must bear, and the binding that stands for an
// absent sampler when a key is formed.
class MergedSamplerBindings final : public Castable<MergedSamplerBindings, TransformData> {
  SHC_CLASS_INFO(MergedSamplerBindings, TransformData);

 public:
  std::unordered_map<MergedBindingKey, std::string, MergedBindingKeyHash> names;
  ResourceBinding placeholder;
};

// Gives every texture, together with the sampler it is used with, one merged variable: a
// module-scope one when both are module-scope variables (or the sampler is absent), named
// "<texture>_<sampler>" (or by MergedSamplerBindings), else a new parameter of the function, which
// every call passes. Texture builtins take the merged variable and a placeholder sampler (one per
// sampler kind); the separate textures and samplers and their parameters go. Storage textures
// stay as they are. Merged and placeholder variables are bound at group 0, binding 0 with the
// binding-collision waiver, as is any kept variable there. A missing configuration is an error
// of the result.
class MergeTextureSamplersPass final : public Castable<MergeTextureSamplersPass, Transform> {
  SHC_CLASS_INFO(MergeTextureSamplersPass, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_MERGE_TEXTURE_SAMPLERS_H_
