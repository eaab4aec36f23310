#ifndef SHADER_COMPILER_GLSL_TRANSFORM_MANAGER_H_
#define SHADER_COMPILER_GLSL_TRANSFORM_MANAGER_H_

// The GLSL preparation's configuration; the pass pipeline itself is transforms/transform_manager.h.

#include <string>
#include <unordered_map>

#include "shader_compiler/sem/node.h"
#include "shader_compiler/transforms/transform.h"
#include "shader_compiler/transforms/transform_manager.h"

namespace shc {

// Binding points as the GLSL back end assigns them: a source binding to the binding it has in the
// generated program.
using GlslBindingMap = std::unordered_map<ResourceBinding, ResourceBinding, ResourceBindingHash>;
// Names of merged texture-sampler variables by their (sampler, texture) bindings.
using GlslSamplerTextureNames = std::unordered_map<MergedBindingKey, std::string, MergedBindingKeyHash>;

// The configuration of the GLSL preparation step: the binding map (copied from the options), the
// names of combined texture-samplers (taken over from the caller) and whether texture level and
// sample counts come from a uniform buffer.
class GlslPreparationConfig final : public Castable<GlslPreparationConfig, TransformData> {
  SHC_CLASS_INFO(GlslPreparationConfig, TransformData);

 public:
  GlslPreparationConfig(GlslBindingMap bindings, GlslSamplerTextureNames names, bool texture_queries_from_uniform)
      : binding_map(std::move(bindings)), sampler_texture_names(std::move(names)),
        texture_queries_from_uniform(texture_queries_from_uniform) {}
  GlslBindingMap binding_map;
  GlslSamplerTextureNames sampler_texture_names;
  bool texture_queries_from_uniform;
};

// Adds the configuration record: a copy of `bindings`, `names` moved out (left empty) and the flag.
void AddTransformData(TransformDataSet& data, const GlslBindingMap& bindings, GlslSamplerTextureNames& names,
                      bool texture_queries_from_uniform);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_TRANSFORM_MANAGER_H_
