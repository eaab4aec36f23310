// A translated GLSL stage as the device's blob cache keeps it, and reading one back. The bytes may
// come from a cache on disk: reading checks every length against what is left and refuses the rest.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_CACHED_STAGE_H_
#define BRONTILE_WEBGPU_OPENGL_GL_CACHED_STAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "webgpu/core/gpu_error.h"

namespace webgpu {

// Layout: u32 magic "GLSL" (0x474C534C), u32 flags (1 writer flag, 2 index offsets), u64 text length,
// the text, u32 count, then count records of three u32 {group, binding, data}; nothing after.
inline constexpr uint32_t kGlCompiledStageMagic = 0x474C534C;

struct GlCompiledStage {
  std::string glsl;
  bool writer_flag = false;
  bool uses_index_offsets = false;
  // {group, binding} of a texture -> the writer's data for its emulated queries.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> texture_queries;
};

std::string SerializeGlCompiledStage(const GlCompiledStage& stage);
// An Internal error for anything that is not exactly one record; `out` is untouched then.
GpuErrorPtr ParseGlCompiledStage(const uint8_t* data, size_t size, GlCompiledStage& out);

enum GlCachedStageCheck : int32_t {
  kCheckGlCachedStage = 6191,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_CACHED_STAGE_H_
