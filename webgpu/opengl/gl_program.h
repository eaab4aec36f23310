// The GL program of a render or compute pipeline: its stages translated and compiled, linked, and
// a texture unit given to every combined sampler the linked program still uses, with the tables
// that tell command replay which units each WebGPU sampler and texture binding goes to.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_PROGRAM_H_
#define BRONTILE_WEBGPU_OPENGL_GL_PROGRAM_H_

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "webgpu/core/pipelines.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/opengl/gl_shader.h"

namespace webgpu {

struct GlSamplerUnit {
  uint32_t unit = 0;
  bool use_filtering = false;
  bool operator==(const GlSamplerUnit&) const = default;
};

struct GlProgramState {
  GLuint program = 0;
  // By flat sampler binding, the units each sampler goes to.
  std::vector<std::vector<GlSamplerUnit>> sampler_units;
  // By flat texture binding, the units each texture view goes to.
  std::vector<std::vector<uint32_t>> texture_units;
  std::vector<uint32_t> placeholder_sampler_units;
  GpuRef<GpuSampler> placeholder_sampler;
  uint32_t internal_uniform_binding = 0;
  bool writer_flag = false;
  // Some stage reads the index-offset uniform, bound after the internal uniform.
  bool uses_index_offsets = false;
  GpuRef<GpuBuffer> internal_uniform_buffer;
  std::map<GlBindingPoint, uint32_t> texture_queries;
  // The GLSL of each stage (vertex, fragment, compute), and whether it came from the blob cache.
  std::array<std::string, 3> glsl;
  std::array<bool, 3> from_cache{};
};

inline constexpr char kGlLinkErrorFormat[] = "Program link failed:\n%s";
static_assert(sizeof(kGlLinkErrorFormat) - 1 == 23);

// Builds the program of `pipeline` into `state` (called once per pipeline).
GpuErrorPtr LinkGlProgram(GlDevice& device, const GpuPipelineBase& pipeline, GlProgramState& state);
// Deletes the program; the placeholder sampler and internal buffer go with the state.
void DestroyGlProgram(GlDevice& device, GlProgramState& state);

enum GlProgramCheck : int32_t {
  kCheckGlLinkStage = 6151,
  kCheckGlLinkPlaceholder = 6152,
  kCheckGlLinkUniformBuffer = 6153,
  kCheckGlLink = 6154,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_PROGRAM_H_
