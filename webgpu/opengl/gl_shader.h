// Translation of one pipeline stage to GLSL for the context's GLSL version and its compilation into
// a GL shader: WebGPU's (group, binding) pairs flattened into GL's binding spaces, each
// texture-sampler pair the stage uses made one combined sampler, and the translation cached in the
// device's blob cache under everything that decides its text.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_SHADER_H_
#define BRONTILE_WEBGPU_OPENGL_GL_SHADER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shader_compiler/transforms/transform.h"
#include "shader_compiler/transforms/transform_manager.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/opengl/gl_device.h"

namespace webgpu {

struct GlBindingPoint {
  uint32_t group = 0;
  uint32_t binding = 0;
  auto operator<=>(const GlBindingPoint&) const = default;
};

// Textures read without a sampler take this one, above the four bind groups.
inline constexpr GlBindingPoint kGlPlaceholderBindingPoint{4, 0};
// The writer's uniform of emulated texture queries.
inline constexpr GlBindingPoint kGlTextureQueryBindingPoint{5, 0};
inline constexpr uint32_t kGlTextureQueryKindShift = 24;
// The writer's uniform of the first vertex and first instance offsets.
inline constexpr GlBindingPoint kGlIndexOffsetBindingPoint{6, 0};

struct GlCombinedSampler {
  GlBindingPoint sampler;
  GlBindingPoint texture;
  bool uses_placeholder_sampler = false;
  auto operator<=>(const GlCombinedSampler&) const = default;
};

// "brontile_comb" then "_placeholder_sampler" or "_<group>_<binding>", "_with_", then
// "<group>_<binding>" of the texture. No two underscores meet: GLSL reserves such names.
std::string MakeCombinedSamplerName(const GlCombinedSampler& sampler);
inline constexpr char kCombinedSamplerPrefix[] = "brontile_comb";
inline constexpr char kCombinedSamplerPlaceholder[] = "_placeholder_sampler";
inline constexpr char kCombinedSamplerJoiner[] = "_with_";
static_assert(sizeof(kCombinedSamplerPrefix) - 1 == 13);
static_assert(sizeof(kCombinedSamplerPlaceholder) - 1 == 20);
static_assert(sizeof(kCombinedSamplerJoiner) - 1 == 6);

// The type name that starts every cache key of a translation.
inline constexpr char kGlslCacheKeyType[] = "GlslCompilationRequest";
static_assert(sizeof(kGlslCacheKeyType) - 1 == 22);

inline constexpr char kGlslWriterErrorFormat[] = "Error while translating to GLSL, reason:\n%s";
inline constexpr char kGlslCompileErrorFormat[] = "GLSL compile failed on\n%s\nLog:\n%s";
static_assert(sizeof(kGlslWriterErrorFormat) - 1 == 43);
static_assert(sizeof(kGlslCompileErrorFormat) - 1 == 33);

// The transforms a stage runs before the writer: entry point selection and, with constant values,
// their substitution.
void AppendEntryPointSelectionTransform(shc::TransformManager& manager);
void AppendOverrideSubstitutionTransform(shc::TransformManager& manager);
void AddEntryPointSelectionConfig(shc::TransformDataSet& inputs, const std::string& entry_point);

struct GlStageOutputs {
  std::vector<GlCombinedSampler> combined_samplers;
  bool needs_placeholder_sampler = false;
  bool writer_flag = false;
  // The stage reads the first-instance offset from the index-offset uniform.
  bool uses_index_offsets = false;
  // {group, binding index} of each texture whose queries the internal uniform answers -> the byte
  // offset of its value, with the query kind (0 levels, 1 samples) above kGlTextureQueryKindShift.
  std::map<GlBindingPoint, uint32_t> texture_queries;
  // In and out: the program's one table of those slots by {group, binding}, shared by its stages
  // so that they never give two textures one offset of the internal uniform. A stage keeps the
  // slots it finds and adds its own after them.
  std::map<GlBindingPoint, uint32_t> program_texture_queries;
  // Whether this translation came from the blob cache.
  bool from_cache = false;
  std::string glsl;
};

// Translates (or takes from the blob cache) and compiles the stage; 0 for `stage` 0 vertex, 1
// fragment, 2 compute. Returns the compiled shader through `out`; a failed compile with a log is
// a Validation error, one without a log returns the shader for the link to report.
GpuErrorPtr TranslateStageToGlsl(GlDevice& device, const GpuPipelineBase& pipeline, GpuShaderStage stage,
                                 GlStageOutputs& outputs, GLuint& out);

enum GlShaderCheck : int32_t {
  kCheckGlslTransforms = 6141,
  kCheckGlslWorkgroup = 6142,
  kCheckGlslWriter = 6143,
  kCheckGlslCompile = 6144,
  kCheckGlslCacheRead = 6145,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_SHADER_H_
