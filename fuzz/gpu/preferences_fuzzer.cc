// Decodes any text as the GPU preferences switch value; what decodes must encode and decode again
// to the same record.
#include <cstdint>
#include <string_view>

#include "base/logging.h"
#include "gpu/config/gpu_preferences_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gpu::GpuPreferences preferences;
  if (!gpu::DecodeGpuPreferences(std::string_view(reinterpret_cast<const char*>(data), size), &preferences)) {
    return 0;
  }
  gpu::GpuPreferences again;
  CHECK(gpu::DecodeGpuPreferences(gpu::EncodeGpuPreferences(preferences), &again));
  CHECK(again == preferences);
  return 0;
}
