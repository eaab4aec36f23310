// The engine's process-level receivers over renderer bytes: whatever they take keeps within the
// bounds they promise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/browser/engine_receivers.h"
#include "engine/browser/testing/process_receiver_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int32_t kProcess = 7;
  engine::testing::DeliverProcessReceiverInput(std::string_view(reinterpret_cast<const char*>(data), size), kProcess);
  if (std::optional<engine::RendererHeapReport> heap = engine::GetRendererHeapReport(kProcess);
      heap && heap->allocated_object_bytes > heap->allocated_space_bytes)
    __builtin_trap();
  const auto keys = engine::GetRendererCrashKeys(kProcess);
  if (keys.size() > 64) __builtin_trap();
  for (const auto& [name, value] : keys)
    if (name.empty() || name.size() > 64 || value.empty() || value.size() > 256) __builtin_trap();
  return 0;
}
