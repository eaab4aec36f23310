// The object a whole trace is imported through: it takes the trace chunk by chunk, decides the
// trace's kind from its first bytes, reads protobuf traces (gzipped ones inflated on the way) into
// one importer context, keeps the FNV-1a fingerprint of the first 4096 bytes as the trace's
// identifier, and latches the first failure so that later chunks are refused.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_IMPORT_FRONT_END_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_IMPORT_FRONT_END_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "trace_processor/importers/importer_context.h"
#include "trace_processor/importers/packet_blob.h"

namespace trace_processor {

struct ImportConfig {};

// The built-in schemas: 0 the standard descriptor schema, 1 the trace packets.
std::string_view BuiltinDescriptorSet(int index);

class TraceFileReader;

class TraceImportFrontEnd {
 public:
  static constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
  static constexpr uint64_t kFnvPrime = 0x100000001b3ull;
  static constexpr uint32_t kFingerprintBytes = 4096;

  explicit TraceImportFrontEnd(const ImportConfig& config = {});
  ~TraceImportFrontEnd();
  TraceImportFrontEnd(const TraceImportFrontEnd&) = delete;
  TraceImportFrontEnd& operator=(const TraceImportFrontEnd&) = delete;

  // The next chunk of the trace.
  TraceStatus Parse(PacketBlob chunk);
  // The trace has ended: reads what was held back, reports a packet left incomplete and hands the
  // sorted packets to the importer modules.
  TraceStatus NotifyEndOfFile();

  ImporterContext& context() { return *context_; }
  const ImporterContext& context() const { return *context_; }
  uint64_t fingerprint() const { return fingerprint_; }
  // Stops (or resumes) fingerprint updates.
  void set_fingerprint_stopped(bool stopped) { fingerprint_stopped_ = stopped; }

 private:
  ImportConfig config_;
  uint64_t fingerprint_ = kFnvOffsetBasis;
  std::unique_ptr<ImporterContext> context_;
  uint32_t fingerprint_remaining_ = kFingerprintBytes;
  bool fingerprint_stopped_ = false;
  bool failed_ = false;
  bool ended_ = false;
  std::unique_ptr<TraceFileReader> reader_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_IMPORT_FRONT_END_H_
