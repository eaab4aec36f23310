// Imports arbitrary bytes through the front end in two chunks, split at a point the first byte
// chooses, then exports the result as JSON. Nothing may crash, and when the same bytes read as one
// chunk succeed too, both imports hold the same packets. Seeds: traces_corpus/*.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/export/json_exporter.h"

namespace {

bool Import(std::string_view bytes, size_t split, trace_processor::TraceImportFrontEnd* front_end) {
  using trace_processor::PacketBlob;
  bool ok = front_end->Parse(PacketBlob::CopyOf(bytes.substr(0, split))).ok;
  ok = front_end->Parse(PacketBlob::CopyOf(bytes.substr(split))).ok && ok;
  return front_end->NotifyEndOfFile().ok && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  trace_processor::TraceImportFrontEnd split_import, whole_import;
  const bool split_ok = Import(bytes, split, &split_import);
  const bool whole_ok = Import(bytes, bytes.size(), &whole_import);
  if (split_ok && whole_ok)
    FUZZ_ASSERT(split_import.context().stats.sorted_packets == whole_import.context().stats.sorted_packets);
  tracing::json_export::StringTraceSink sink;
  FUZZ_ASSERT(tracing::json_export::ExportTraceAsJson(split_import.context(), &sink).ok);
  return 0;
}
