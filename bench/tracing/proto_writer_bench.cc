// One million small trace events, each with two arguments, written through ProtoMessageWriter, beside
// a memcpy of the same output bytes.
//
//   build/ci/bench/tracing/tracing_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tracing/core/trace_arg_writer.h"
#include "tracing/proto/heap_buffered.h"

namespace {

using tracing::proto::HeapBufferedMessage;
using tracing::proto::ProtoMessageWriter;

constexpr int kEvents = 1000000;

// One packet per event: {8: timestamp, 10: sequence id, 11: event {9: type, 10: name id,
// 4: {1: arg name id, 3: uint}, 4: {1: arg name id, 6: string}}}.
void WriteEvents(HeapBufferedMessage& trace, tracing::TraceInterningState& interning) {
  tracing::TraceEventContext context{&interning};
  for (int i = 0; i < kEvents; ++i) {
    ProtoMessageWriter* packet = trace->BeginNestedMessage(1);
    packet->AppendVarIntField(8, 1000000000ull + static_cast<uint64_t>(i) * 1000);
    packet->AppendVarIntField(10, 7);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    event->AppendVarIntField(10, 3);
    tracing::TraceEventRecord record{0, event, &context};
    tracing::TraceArgWriter bytes = tracing::BeginTraceArgWriter(record, "bytes");
    tracing::WriteTraceArgUint(&bytes, static_cast<uint64_t>(i) & 0xffff);
    tracing::TraceArgWriter state = tracing::BeginTraceArgWriter(record, "state");
    tracing::WriteTraceArgString(&state, "ok");
  }
}

std::vector<uint8_t> ReferenceOutput() {
  HeapBufferedMessage trace(4096, 65536);
  tracing::TraceInterningState interning;
  WriteEvents(trace, interning);
  return trace.SerializeAsArray();
}

void BM_WriteEventsThroughProtoMessageWriter(benchmark::State& state) {
  HeapBufferedMessage trace(4096, 65536);
  size_t bytes = 0;
  for (auto _ : state) {
    tracing::TraceInterningState interning;
    trace.Reset();
    WriteEvents(trace, interning);
    std::vector<tracing::proto::ByteSpan> slices = trace.GetSlices();
    bytes = 0;
    for (const auto& slice : slices)
      bytes += slice.size();
    benchmark::DoNotOptimize(slices.data());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_event"] = static_cast<double>(bytes) / kEvents;
}
BENCHMARK(BM_WriteEventsThroughProtoMessageWriter)->Unit(benchmark::kMillisecond);

// The baseline: copying the same bytes that the writer produces, in one memcpy.
void BM_MemcpySameOutputBytes(benchmark::State& state) {
  std::vector<uint8_t> source = ReferenceOutput();
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpySameOutputBytes)->Unit(benchmark::kMillisecond);

// The same bytes copied one event at a time: one memcpy call per event.
void BM_MemcpySameOutputBytesPerEvent(benchmark::State& state) {
  std::vector<uint8_t> source = ReferenceOutput();
  std::vector<uint8_t> target(source.size());
  const size_t per_event = source.size() / kEvents;
  for (auto _ : state) {
    size_t at = 0;
    for (int i = 0; i < kEvents; ++i, at += per_event) {
      // An opaque size keeps the compiler from merging the copies into one.
      size_t n = per_event;
      benchmark::DoNotOptimize(n);
      std::memcpy(target.data() + at, source.data() + at, n);
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_event * kEvents));
}
BENCHMARK(BM_MemcpySameOutputBytesPerEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
