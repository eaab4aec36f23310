// Importing a protoc-built trace of about 100 MB of packets, packed in zlib batches of about 1 MiB
// and read in 1 MiB chunks through the import front end, beside the baseline of zlib's inflate of
// the same batches alone. The ratio of the two is the import's cost over decompression.
//
//   build/ci/bench/trace_processor/trace_import_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tests/proto_encode.h"

namespace {

using namespace trace_processor;

constexpr size_t kTraceBytes = size_t{100} << 20;
constexpr size_t kChunkSize = size_t{1} << 20;
constexpr int kSequences = 8;

using trace_processor::testing::Varint;

struct Trace {
  std::string bytes;                  // the batched trace
  std::vector<std::string> batches;   // the zlib streams it holds
  size_t inflated_bytes = 0;
};

const Trace& BenchTrace() {
  static const Trace trace = [] {
    // About 1 MiB of packets: a snapshot per sequence, then timed packets with a payload.
    std::string text;
    for (int s = 1; s <= kSequences; ++s) {
      text += "packet { trusted_packet_sequence_id: " + std::to_string(s) +
              " incremental_state_cleared: true clock_snapshot { clocks { clock_id: 64 timestamp: 0 }"
              " clocks { clock_id: 6 timestamp: " + std::to_string(s * 10) + " } } }\n";
    }
    for (int i = 0; i < 11000; ++i) {
      text += "packet { trusted_packet_sequence_id: " + std::to_string(1 + i % kSequences) +
              " sequence_flags: 2 timestamp: " + std::to_string(1000 + i) + " field30: 'event " +
              std::to_string(i * 7919 % 100003) + " abcdefghijklmnopqrstuvwxyz0123456789 payload text of the event' }\n";
    }
    bool ok = false;
    const std::string plain = trace_processor::testing::EncodeProto("Trace", text, &ok);
    Trace out;
    if (!ok)
      return out;
    while (out.inflated_bytes < kTraceBytes) {
      uLongf size = compressBound(plain.size());
      std::string batch(size, '\0');
      compress2(reinterpret_cast<Bytef*>(batch.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                plain.size(), Z_DEFAULT_COMPRESSION);
      batch.resize(size);
      const std::string packet = "\x92\x03" + Varint(batch.size()) + batch;
      out.bytes += "\x0a" + Varint(packet.size()) + packet;
      out.batches.push_back(std::move(batch));
      out.inflated_bytes += plain.size();
    }
    return out;
  }();
  return trace;
}

void BM_ImportBatchedTrace(benchmark::State& state) {
  const Trace& trace = BenchTrace();
  if (trace.bytes.empty()) {
    state.SkipWithError("protoc did not build the trace");
    return;
  }
  for (auto _ : state) {
    auto front_end = std::make_unique<TraceImportFrontEnd>();
    for (size_t offset = 0; offset < trace.bytes.size(); offset += kChunkSize) {
      if (!front_end->Parse(PacketBlob::CopyOf(std::string_view(trace.bytes).substr(offset, kChunkSize))).ok)
        state.SkipWithError("the import failed");
    }
    if (!front_end->NotifyEndOfFile().ok)
      state.SkipWithError("the import failed at its end");
    benchmark::DoNotOptimize(front_end->context().stats.sorted_packets);
    state.PauseTiming();
    front_end.reset();  // freeing the import is not measured
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trace.inflated_bytes));
}
BENCHMARK(BM_ImportBatchedTrace)->Unit(benchmark::kMillisecond);

void BM_InflateBatchesAlone(benchmark::State& state) {
  const Trace& trace = BenchTrace();
  if (trace.bytes.empty()) {
    state.SkipWithError("protoc did not build the trace");
    return;
  }
  std::string output;
  for (auto _ : state) {
    for (const std::string& batch : trace.batches) {
      output.resize(trace.inflated_bytes / trace.batches.size() + 1024);
      uLongf size = output.size();
      if (uncompress(reinterpret_cast<Bytef*>(output.data()), &size, reinterpret_cast<const Bytef*>(batch.data()),
                     batch.size()) != Z_OK)
        state.SkipWithError("inflate failed");
      benchmark::DoNotOptimize(output.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trace.inflated_bytes));
}
BENCHMARK(BM_InflateBatchesAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
