// The engine's process-level receivers over renderer bytes, and a print host's settings record:
// whatever they take keeps within the bounds they promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/engine_receivers.h"
#include "engine/browser/testing/process_receiver_input.h"
#include "engine/common/print_messages.h"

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
  // The same bytes as a print host's settings record: one that reads is within its bounds.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::PayloadReader reader(bytes);
  engine::PrintSettingsRecord record;
  if (engine::PrintSettingsRecord::Read(&reader, &record) &&
      (record.document_id < 0 || record.copies < 1 || record.copies > engine::kMaxPrintCopies || record.duplex < 0 ||
       record.duplex > 2 || record.dpi < 0 || record.dpi > engine::kMaxPrintDpi ||
       record.device_name.size() > engine::kMaxPrinterNameLength))
    __builtin_trap();
  return 0;
}
