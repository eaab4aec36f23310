// Records of the blob cache's compiled HLSL shaders: bytecode, HLSL text and the two index flags
// read back, or an Internal error; a record that reads back writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "webgpu/d3d/hlsl_compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string blob(reinterpret_cast<const char*>(data), size);
  webgpu::CompiledHlslShader value;
  webgpu::GpuErrorPtr error = webgpu::DeserializeCompiledHlslShader(blob, value);
  if (error) {
    FUZZ_ASSERT(error->kind == webgpu::GpuErrorKind::Internal);
    return 0;
  }
  FUZZ_ASSERT(webgpu::SerializeCompiledHlslShader(value) == blob);
  return 0;
}
