// The kind of a trace file, told from its first 64 bytes.
#ifndef BRONTILE_TRACE_PROCESSOR_UTIL_TRACE_FILE_TYPE_H_
#define BRONTILE_TRACE_PROCESSOR_UTIL_TRACE_FILE_TYPE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trace_processor {

// Stable values: callers switch on them.
enum class TraceFileType : uint32_t {
  Unknown = 0,
  ProtobufTrace = 1,
  JsonTrace = 2,
  BinaryRecordTrace = 3,
  TextSystemTrace = 4,
  GzipStream = 5,
  ZlibSystemTrace = 6,
  NinjaBuildLog = 7,
  ZipArchive = 8,
  PerfData = 9,
};

inline constexpr size_t kTraceFileTypeHeadSize = 64;

// Looks at no more than the first 64 of `size` bytes; keeps no state.
TraceFileType DetectTraceFileType(const uint8_t* data, size_t size);

// The enumerator's name ("GzipStream"), and back.
std::string_view TraceFileTypeName(TraceFileType type);
std::optional<TraceFileType> TraceFileTypeFromName(std::string_view name);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_UTIL_TRACE_FILE_TYPE_H_
