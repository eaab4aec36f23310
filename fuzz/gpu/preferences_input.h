// Any text as the GPU preferences switch value the GPU process is started with: what decodes must
// encode and decode again to the same record. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_GPU_PREFERENCES_INPUT_H_
#define BRONTILE_FUZZ_GPU_PREFERENCES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "gpu/config/gpu_preferences_wire.h"

namespace fuzz {

inline void FeedGpuPreferences(const uint8_t* data, size_t size) {
  gpu::GpuPreferences preferences;
  if (!gpu::DecodeGpuPreferences(std::string_view(reinterpret_cast<const char*>(data), size), &preferences)) return;
  gpu::GpuPreferences again;
  FUZZ_ASSERT(gpu::DecodeGpuPreferences(gpu::EncodeGpuPreferences(preferences), &again));
  FUZZ_ASSERT(again == preferences);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_GPU_PREFERENCES_INPUT_H_
