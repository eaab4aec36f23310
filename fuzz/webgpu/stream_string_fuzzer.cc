// Strings of a cached byte stream: a 64-bit length and that many bytes, read until the stream ends
// or refuses a read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "webgpu/core/internal_bind_groups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webgpu::GpuMemoryStreamReader stream(data, size);
  std::string text;
  size_t consumed = 0;
  while (true) {
    webgpu::GpuErrorPtr error = webgpu::ReadStreamString(stream, text);
    if (error) {
      FUZZ_ASSERT(error->kind == webgpu::GpuErrorKind::Validation);
      break;
    }
    consumed += 8 + text.size();
    FUZZ_ASSERT(stream.position() == consumed);
  }
  FUZZ_ASSERT(stream.position() <= size);
  return 0;
}
