// One million small trace events, each with two arguments, written through ProtoMessageWriter field
// by field and through a TraceEventPoint, beside a memcpy of the same output bytes; the field-by-field
// packets are also written without their arguments, which parts the message writer's time from the
// argument writer's.
//
//   build/ci/bench/tracing/tracing_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "tracing/core/trace_arg_writer.h"
#include "tracing/core/trace_event_point.h"
#include "tracing/proto/heap_buffered.h"

namespace {

using tracing::proto::HeapBufferedMessage;
using tracing::proto::ProtoMessageWriter;

constexpr int kEvents = 1000000;
// The rounds' message (about 44 MB) stays allocated from one round to the next, as it would in a
// writer that keeps producing messages of this size.
constexpr size_t kKeptBytes = size_t{64} << 20;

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

// The same packets and events without their arguments: what the field-by-field path spends on the
// message writer alone, apart from the argument writer.
void WriteEventsWithoutArguments(HeapBufferedMessage& trace, tracing::TraceInterningState&) {
  for (int i = 0; i < kEvents; ++i) {
    ProtoMessageWriter* packet = trace->BeginNestedMessage(1);
    packet->AppendVarIntField(8, 1000000000ull + static_cast<uint64_t>(i) * 1000);
    packet->AppendVarIntField(10, 7);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    event->AppendVarIntField(10, 3);
  }
}

// The same events through a trace point.
void WriteEventsThroughPoint(HeapBufferedMessage& trace, tracing::TraceInterningState& interning) {
  static thread_local tracing::TraceEventPoint point(1, 3, {"bytes", "state"});
  tracing::TraceEventContext context{&interning};
  for (int i = 0; i < kEvents; ++i) {
    point.WritePacket(trace->BeginNestedMessage(1), &context,
                      {1000000000ull + static_cast<uint64_t>(i) * 1000, 7},
                      {tracing::TraceArgValue::Uint(static_cast<uint64_t>(i) & 0xffff),
                       tracing::TraceArgValue::String("ok")});
  }
}

std::vector<uint8_t> ReferenceOutput() {
  HeapBufferedMessage trace(4096, 65536);
  tracing::TraceInterningState interning;
  WriteEvents(trace, interning);
  return trace.SerializeAsArray();
}

void BM_WriteEventsThroughProtoMessageWriter(benchmark::State& state) {
  HeapBufferedMessage trace(4096, 65536, kKeptBytes);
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

// One round of the million events, from a fresh interning state into an emptied message.
void WriteRound(HeapBufferedMessage& trace,
                void (*write)(HeapBufferedMessage&, tracing::TraceInterningState&)) {
  tracing::TraceInterningState interning;
  trace.Reset();
  write(trace, interning);
  benchmark::DoNotOptimize(trace.GetSlices().data());
}

void BM_WriteEventsThroughTracePoint(benchmark::State& state) {
  HeapBufferedMessage trace(4096, 65536, kKeptBytes);
  for (auto _ : state)
    WriteRound(trace, WriteEventsThroughPoint);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_WriteEventsThroughTracePoint)->Unit(benchmark::kMillisecond);

void BM_WritePacketsWithoutArguments(benchmark::State& state) {
  HeapBufferedMessage trace(4096, 65536, kKeptBytes);
  for (auto _ : state)
    WriteRound(trace, WriteEventsWithoutArguments);
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_WritePacketsWithoutArguments)->Unit(benchmark::kMillisecond);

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

void CopyEventByEvent(const std::vector<uint8_t>& source, std::vector<uint8_t>& target, size_t per_event) {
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

// The same bytes copied one event at a time: one memcpy call per event.
void BM_MemcpySameOutputBytesPerEvent(benchmark::State& state) {
  std::vector<uint8_t> source = ReferenceOutput();
  std::vector<uint8_t> target(source.size());
  const size_t per_event = source.size() / kEvents;
  for (auto _ : state)
    CopyEventByEvent(source, target, per_event);
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_event * kEvents));
}
BENCHMARK(BM_MemcpySameOutputBytesPerEvent)->Unit(benchmark::kMillisecond);

// Both writers, the field-by-field packets without their arguments and the per-event memcpy in turn
// in every iteration, so that all see the same load on a shared machine: `fields_ratio` and
// `point_ratio` are each writer's time over the copy's; `arguments_ns` is what the two arguments add
// to a field-by-field event (`fields_ns` less `packets_ns`).
void BM_EventsBesideMemcpyPerEvent(benchmark::State& state) {
  const std::vector<uint8_t> source = ReferenceOutput();
  std::vector<uint8_t> target(source.size());
  const size_t per_event = source.size() / kEvents;
  HeapBufferedMessage trace(4096, 65536, kKeptBytes);
  // A message of its own, so that the smaller packets do not change which slices the events reuse.
  HeapBufferedMessage packet_trace(4096, 65536, kKeptBytes);
  double fields = 0, point = 0, copy = 0, packets = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    WriteRound(trace, WriteEvents);
    auto t1 = Clock::now();
    WriteRound(trace, WriteEventsThroughPoint);
    auto t2 = Clock::now();
    CopyEventByEvent(source, target, per_event);
    auto t3 = Clock::now();
    WriteRound(packet_trace, WriteEventsWithoutArguments);
    auto t4 = Clock::now();
    fields += std::chrono::duration<double>(t1 - t0).count();
    point += std::chrono::duration<double>(t2 - t1).count();
    copy += std::chrono::duration<double>(t3 - t2).count();
    packets += std::chrono::duration<double>(t4 - t3).count();
  }
  const double events = static_cast<double>(state.iterations()) * kEvents;
  state.counters["fields_ratio"] = fields / copy;
  state.counters["point_ratio"] = point / copy;
  state.counters["fields_ns"] = 1e9 * fields / events;
  state.counters["point_ns"] = 1e9 * point / events;
  state.counters["copy_ns"] = 1e9 * copy / events;
  state.counters["packets_ns"] = 1e9 * packets / events;
  state.counters["arguments_ns"] = 1e9 * (fields - packets) / events;
}
BENCHMARK(BM_EventsBesideMemcpyPerEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
