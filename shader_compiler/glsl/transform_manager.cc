/*
 * Packs the GLSL preparation settings into one record in the data set.
 */
#include "shader_compiler/glsl/transform_manager.h"

namespace shc {

void AddTransformData(TransformDataSet& data, const GlslBindingMap& bindings, GlslSamplerTextureNames& names,
                      bool texture_queries_from_uniform) {
  GlslSamplerTextureNames taken = std::move(names);
  // A moved-from map may still hold entries, hence the clear.
  names.clear();
  data.Add(std::make_unique<GlslPreparationConfig>(bindings, std::move(taken), texture_queries_from_uniform));
}

}  // namespace shc
