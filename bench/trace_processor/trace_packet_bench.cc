// Packets per second through TokenizePacket and the sorter, for a protoc-built trace of a million
// packets on eight sequences (sequence clocks, packet defaults, packets needing incremental state),
// beside the baseline of decoding each packet alone with the same IndexedFieldDecoder.
//
//   build/ci/bench/trace_processor/trace_packet_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/tests/proto_encode.h"

namespace {

using namespace trace_processor;

constexpr int kPackets = 1000000;
constexpr int kSequences = 8;

struct Trace {
  PacketBlob blob;
  std::vector<PacketBlob> packets;
};

const Trace& BenchTrace() {
  // Built on the first call and shared by both benchmarks, which fetch it before their loops, so
  // encoding a million packets is not timed.
  static const Trace trace = [] {
    std::string text;
    text.reserve(kPackets * 96);
    for (int s = 1; s <= kSequences; ++s) {
      // Each sequence opens with its own state: clock 64 becomes its default, and the snapshot
      // pairs 0 on that clock with s * 10 on clock 6, so 30 for sequence 3. These packets go first
      // because the later ones depend on that state.
      text += "packet { trusted_packet_sequence_id: " + std::to_string(s) +
              " incremental_state_cleared: true trace_packet_defaults { timestamp_clock_id: 64 }"
              " clock_snapshot { clocks { clock_id: 64 timestamp: 0 unit_multiplier_ns: 1000 }"
              " clocks { clock_id: 6 timestamp: " + std::to_string(s * 10) + " } } }\n";
    }
    // Starts at 8 because the opening packets count towards kPackets. i % 4 == 0 falls on
    // sequences 1 and 5 alone (i = 8, i = 12), so those two name clock 6 in each packet here,
    // while the other six rely on the default clock.
    for (int i = kSequences; i < kPackets; ++i) {
      const int sequence = 1 + i % kSequences;
      text += "packet { trusted_packet_sequence_id: " + std::to_string(sequence) + " sequence_flags: 2 timestamp: " +
              std::to_string(i) + (i % 4 == 0 ? " timestamp_clock_id: 6" : "") + " field30: 'abcdefghijklmnop' }\n";
    }
    bool ok = false;
    Trace out;
    out.blob = PacketBlob::Adopt(trace_processor::testing::EncodeProto("Trace", text, &ok));
    // A failed encode leaves packets empty, which the size check in BM_TokenizeAndSort reports as
    // an error.
    if (!ok)
      return out;
    ProtoDecoder decoder(out.blob.data(), out.blob.size());
    for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder))
      out.packets.push_back(out.blob.Slice(field.data(), field.size));
    return out;
  }();
  return trace;
}

void BM_TokenizeAndSort(benchmark::State& state) {
  const Trace& trace = BenchTrace();
  if (trace.packets.size() != kPackets) {
    state.SkipWithError("protoc did not build the trace");
    return;
  }
  for (auto _ : state) {
    // A new context and reader for each pass, so no sequence state or queued packets carry over
    // from the last one.
    ImporterContext context;
    PacketReader reader(&context);
    for (const PacketBlob& packet : trace.packets) {
      if (!TokenizePacket(&reader, packet).ok)
        state.SkipWithError("a packet was refused");
    }
    benchmark::DoNotOptimize(context.sorter.size());
    state.PauseTiming();
    {
      // Destroyed at the inner brace, before ResumeTiming, together with the queued packets
      // swapped into it.
      ImporterContext discard;  // the context's destruction is not what is measured
      std::swap(discard.sorter, context.sorter);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_TokenizeAndSort)->Unit(benchmark::kMillisecond);

void BM_DecodeEachPacketAlone(benchmark::State& state) {
  const Trace& trace = BenchTrace();
  for (auto _ : state) {
    for (const PacketBlob& packet : trace.packets) {
      // No reader, context or sorter is involved; using the timestamp keeps the decode from being
      // optimized away.
      const IndexedFieldDecoder decoder(packet.data(), packet.size(), kPacketHighestId);
      benchmark::DoNotOptimize(decoder.Get(kPacketTimestamp).value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_DecodeEachPacketAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
