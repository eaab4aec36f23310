// The packet field filter over 1 MiB of mixed trace packets, beside a memcpy of the same packets.
//
//   build/ci/bench/tracing/packet_filter_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tracing/hub/packet_filter.h"
#include "tracing/proto/heap_buffered.h"

namespace {

using tracing::FilterBytecodeBuilder;
using tracing::PacketFilter;
using tracing::PacketFragment;
using tracing::proto::HeapBufferedMessage;
using tracing::proto::ProtoMessageWriter;

// Packets like the writers make: a timestamp, a sequence id, an event with a name id, arguments
// (ints, strings, nested dictionaries) and now and then interned data with longer strings.
std::vector<std::vector<uint8_t>> MakePackets() {
  std::vector<std::vector<uint8_t>> packets;
  size_t total = 0;
  for (uint64_t i = 0; total < (1u << 20); ++i) {
    HeapBufferedMessage packet;
    packet->AppendVarIntField(8, 1000000000ull + i * 1000);
    packet->AppendVarIntField(10, 7);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    event->AppendVarIntField(10, i % 50);
    for (int a = 0; a < 3; ++a) {
      ProtoMessageWriter* arg = event->BeginNestedMessage(4);
      arg->AppendVarIntField(1, static_cast<uint64_t>(a + 1));
      if (a == 1)
        arg->AppendStringField(6, "some argument text");
      else
        arg->AppendVarIntField(3, i * 31 + a);
      event->FinishNestedMessage();
    }
    if (i % 16 == 0) {
      ProtoMessageWriter* interned = packet->BeginNestedMessage(12);
      ProtoMessageWriter* name = interned->BeginNestedMessage(2);
      name->AppendVarIntField(1, i);
      name->AppendStringField(2, "an interned event name " + std::to_string(i));
    }
    packet->AppendStringField(99, "a field the filter drops");
    packets.push_back(packet.SerializeAsArray());
    total += packets.back().size();
  }
  return packets;
}

// Message 0 the trace (field 1: packets), 1 the packet, 2 the event, 3 an argument, 4 interned data,
// 5 an interned name.
std::string MakeProgram() {
  return FilterBytecodeBuilder()
      .Nested(1, 1)
      .EndMessage()
      .Simple(8)
      .Simple(10)
      .Nested(11, 2)
      .Nested(12, 4)
      .EndMessage()
      .Simple(9)
      .Simple(10)
      .Nested(4, 3)
      .EndMessage()
      .Simple(1)
      .Simple(3)
      .Redacted(6)
      .EndMessage()
      .Nested(2, 5)
      .EndMessage()
      .Simple(1)
      .Simple(2)
      .EndMessage()
      .Build();
}

void BM_FilterFragments1MiB(benchmark::State& state) {
  const auto packets = MakePackets();
  PacketFilter filter;
  if (!filter.LoadFieldFilterBytecode(MakeProgram()) || !filter.SetFilterRoot({1}))
    state.SkipWithError("the program does not load");
  uint64_t bytes = 0;
  for (const auto& packet : packets)
    bytes += packet.size();
  for (auto _ : state) {
    for (const auto& packet : packets) {
      PacketFragment fragment{packet.data(), packet.size()};
      tracing::FilteredBytes result = filter.FilterFragments(&fragment, 1);
      benchmark::DoNotOptimize(result.bytes.get());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_FilterFragments1MiB)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfPackets1MiB(benchmark::State& state) {
  const auto packets = MakePackets();
  uint64_t bytes = 0;
  for (const auto& packet : packets)
    bytes += packet.size();
  for (auto _ : state) {
    for (const auto& packet : packets) {
      // As the filter does: one output block per packet.
      auto copy = std::make_unique<uint8_t[]>(packet.size());
      std::memcpy(copy.get(), packet.data(), packet.size());
      benchmark::DoNotOptimize(copy.get());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_MemcpyOfPackets1MiB)->Unit(benchmark::kMicrosecond);

// Both in every iteration, so that both see the same load on a shared machine; `ratio` is the
// filter's time over the copy's.
void BM_FilterBesideMemcpy1MiB(benchmark::State& state) {
  const auto packets = MakePackets();
  PacketFilter filter;
  if (!filter.LoadFieldFilterBytecode(MakeProgram()) || !filter.SetFilterRoot({1}))
    state.SkipWithError("the program does not load");
  double filter_seconds = 0, copy_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& packet : packets) {
      PacketFragment fragment{packet.data(), packet.size()};
      tracing::FilteredBytes result = filter.FilterFragments(&fragment, 1);
      benchmark::DoNotOptimize(result.bytes.get());
    }
    auto middle = std::chrono::steady_clock::now();
    for (const auto& packet : packets) {
      auto copy = std::make_unique<uint8_t[]>(packet.size());
      std::memcpy(copy.get(), packet.data(), packet.size());
      benchmark::DoNotOptimize(copy.get());
    }
    auto end = std::chrono::steady_clock::now();
    filter_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["ratio"] = filter_seconds / copy_seconds;
}
BENCHMARK(BM_FilterBesideMemcpy1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
