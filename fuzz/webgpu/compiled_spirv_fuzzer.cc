// Records of the blob cache's compiled SPIR-V: the bytes read back into words and an entry point's
// name, or fail; a record that reads back writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "webgpu/vulkan/vulkan_shader_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webgpu::CompiledSpirv value;
  webgpu::GpuErrorPtr error = webgpu::DeserializeCompiledSpirv(data, size, value);
  if (error) {
    FUZZ_ASSERT(error->kind == webgpu::GpuErrorKind::Internal);
    return 0;
  }
  const std::string bytes = webgpu::SerializeCompiledSpirv(value);
  FUZZ_ASSERT(bytes.size() == size);
  FUZZ_ASSERT(bytes.compare(0, size, reinterpret_cast<const char*>(data), size) == 0);
  return 0;
}
