// Tokenizing, sorting and importing one million protoc-built track events (begin and end pairs on
// 8 threads, names interned, timestamps as deltas) through the import front end, beside the
// baseline of decoding each packet and its event alone. The ratio of the two is what the import
// costs over reading the bytes.
//
//   build/ci/bench/trace_processor/track_event_import_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "trace_processor/importers/indexed_field_decoder.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tests/proto_encode.h"

namespace {

using namespace trace_processor;

constexpr int kThreads = 8;
constexpr int kEvents = 1000000;
constexpr int kNames = 16;
constexpr size_t kChunkSize = size_t{1} << 20;

struct Trace {
  std::string bytes;
  std::vector<std::pair<size_t, size_t>> packets;  // offset and size of each packet's bytes
};

const Trace& BenchTrace() {
  static const Trace trace = [] {
    Trace out;
    bool ok = true;
    auto encode = [&](const std::string& text) {
      bool encoded = false;
      std::string bytes = trace_processor::testing::EncodeProto("Trace", text, &encoded);
      ok = ok && encoded;
      return bytes;
    };
    // Each thread's sequence: its descriptor and names, then a begin and an end packet per name
    // that repeat as they stand (the deltas move time on).
    std::vector<std::string> heads, pairs;
    for (int t = 1; t <= kThreads; ++t) {
      std::string interned;
      for (int n = 1; n <= kNames; ++n)
        interned += " event_names { iid: " + std::to_string(n) + " name: 'Event" + std::to_string(n) + "' }";
      heads.push_back(encode("packet { trusted_packet_sequence_id: " + std::to_string(t) +
                             " incremental_state_cleared: true track_descriptor { uuid: " + std::to_string(t) +
                             " thread { pid: 1 tid: " + std::to_string(t) +
                             " } } interned_data { event_categories { iid: 1 name: 'bench' }" + interned + " } }"));
      std::string text;
      for (int n = 1; n <= kNames; ++n) {
        text += "packet { trusted_packet_sequence_id: " + std::to_string(t) +
                " track_event { timestamp_delta_us: 1 type: 1 category_iids: 1 name_iid: " + std::to_string(n) +
                " } }\n";
        text += "packet { trusted_packet_sequence_id: " + std::to_string(t) +
                " track_event { timestamp_delta_us: 1 type: 2 category_iids: 1 } }\n";
      }
      pairs.push_back(encode(text));
    }
    if (!ok)
      return out;
    for (const std::string& head : heads)
      out.bytes += head;
    for (int written = 0; written < kEvents; written += 2 * kNames * kThreads) {
      for (const std::string& run : pairs)
        out.bytes += run;
    }
    tracing::proto::ProtoDecoder decoder(out.bytes);
    for (auto field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder))
      out.packets.emplace_back(field.data() - reinterpret_cast<const uint8_t*>(out.bytes.data()), field.size);
    return out;
  }();
  return trace;
}

void ImportTrackEvents(benchmark::State& state, bool sort_all) {
  const Trace& trace = BenchTrace();
  if (trace.bytes.empty()) {
    state.SkipWithError("protoc did not build the trace");
    return;
  }
  size_t slices = 0;
  for (auto _ : state) {
    auto front_end = std::make_unique<TraceImportFrontEnd>();
    front_end->context().sorter.set_sort_all(sort_all);
    for (size_t offset = 0; offset < trace.bytes.size(); offset += kChunkSize) {
      if (!front_end->Parse(PacketBlob::CopyOf(std::string_view(trace.bytes).substr(offset, kChunkSize))).ok)
        state.SkipWithError("the import failed");
    }
    if (!front_end->NotifyEndOfFile().ok)
      state.SkipWithError("the import failed at its end");
    slices = front_end->context().storage.slice_table.row_count();
    benchmark::DoNotOptimize(slices);
  }
  state.counters["slices"] = static_cast<double>(slices);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace.packets.size()));
}
void BM_ImportTrackEvents(benchmark::State& state) { ImportTrackEvents(state, false); }
BENCHMARK(BM_ImportTrackEvents)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same import with every event in one sort, the sequences' queues not merged (the same tables).
void BM_ImportTrackEventsOneSort(benchmark::State& state) { ImportTrackEvents(state, true); }
BENCHMARK(BM_ImportTrackEventsOneSort)->Unit(benchmark::kMillisecond)->MinTime(2);

// The baseline: each packet decoded with the tokenizer's slots, and its event with the event's.
void BM_DecodePacketsAlone(benchmark::State& state) {
  const Trace& trace = BenchTrace();
  if (trace.bytes.empty()) {
    state.SkipWithError("protoc did not build the trace");
    return;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(trace.bytes.data());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& [offset, size] : trace.packets) {
      const IndexedFieldDecoder packet(base + offset, size, 900);
      const ProtoFieldView event = packet.GetBytes(11);
      const IndexedFieldDecoder fields(event.data(), event.size, 50);
      sum += fields.Get(9).as_uint64() + fields.Get(10).as_uint64() + packet.Get(10).as_uint64();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace.packets.size()));
}
BENCHMARK(BM_DecodePacketsAlone)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
