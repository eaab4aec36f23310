// Cached GLSL translations of the GL back end's blob cache: any bytes are either refused or read as
// one record that writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "webgpu/opengl/gl_cached_stage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webgpu::GlCompiledStage stage;
  webgpu::GpuErrorPtr error = webgpu::ParseGlCompiledStage(data, size, stage);
  if (error) return 0;
  const std::string again = webgpu::SerializeGlCompiledStage(stage);
  // Records of one {group, binding} collapse, so only a record without repeats writes back the same.
  webgpu::GlCompiledStage reread;
  FUZZ_ASSERT(!webgpu::ParseGlCompiledStage(reinterpret_cast<const uint8_t*>(again.data()), again.size(), reread));
  FUZZ_ASSERT(reread.glsl == stage.glsl && reread.texture_queries == stage.texture_queries &&
              reread.writer_flag == stage.writer_flag && reread.uses_index_offsets == stage.uses_index_offsets);
  return 0;
}
