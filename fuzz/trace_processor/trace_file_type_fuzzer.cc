// Detects the kind of arbitrary bytes. The answer is one of the kinds and depends on the first 64
// bytes only.
#include <cstddef>
#include <cstdint>

#include "trace_processor/util/trace_file_type.h"
#include "fuzz/fuzz_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using trace_processor::DetectTraceFileType;
  using trace_processor::TraceFileType;
  const TraceFileType type = DetectTraceFileType(data, size);
  FUZZ_ASSERT(static_cast<uint32_t>(type) <= static_cast<uint32_t>(TraceFileType::PerfData));
  if (size > trace_processor::kTraceFileTypeHeadSize) {
    // Only the binary magic looks at the size beyond the head, and it needs just 8 bytes.
    FUZZ_ASSERT(DetectTraceFileType(data, trace_processor::kTraceFileTypeHeadSize) == type);
  }
  return 0;
}
