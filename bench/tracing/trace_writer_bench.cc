// Trace packets written through a ChunkTraceWriter into shared-memory chunks, with the hub's thread
// taking committed chunks and freeing them, beside a memcpy of the same encoded bytes; and the cost
// of turning over one 4 KiB chunk.
//
//   build/ci/bench/tracing/trace_writer_bench --benchmark_min_time=0.5
//
// The hub's thread either only frees what is committed, or first copies every chunk's bytes out (as
// a hub that keeps the data does): the copy leaves the chunk's lines in another core's cache, so the
// writer's next stores into them cost more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tracing/base/task_runner.h"
#include "tracing/base/waitable_event.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_arg_writer.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/core/trace_event_point.h"
#include "tracing/core/trace_writer.h"
#include "tracing/proto/heap_buffered.h"

namespace {

using namespace tracing;

enum HubWork { kHubFrees = 0, kHubCopiesAndFrees = 1 };

// A hub that takes every committed chunk out of shared memory (copying its bytes, or not) and frees it.
class FreeingLink : public ProducerLink {
 public:
  FreeingLink(const SharedMemoryLayout* layout, HubWork work) : layout_(layout), work_(work) {}
  void RegisterWriter(uint16_t, uint32_t) override {}
  void UnregisterWriter(uint16_t) override {}
  void CommitChunks(const CommitRequest& request, Callable callback) override {
    for (const CommitRequest::ChunkToMove& entry : request.chunks_to_move) {
      ChunkView chunk = TryAcquireChunk(*layout_, entry.page, entry.chunk, kChunkReading);
      if (chunk.is_valid()) {
        if (work_ == kHubCopiesAndFrees) {
          std::memcpy(copy_, chunk.begin, chunk.size);
          benchmark::DoNotOptimize(copy_);
        }
        ReleaseChunk(*layout_, chunk, kChunkFree);
      }
    }
    if (callback)
      callback();
  }

 private:
  const SharedMemoryLayout* layout_;
  const HubWork work_;
  uint8_t copy_[65536];
};

// A 256 KiB region.
struct Producer {
  explicit Producer(HubWork work = kHubCopiesAndFrees, uint64_t page_size = 4096)
      : region(SharedMemoryRegion::Create(64 * 4096)),
        manager(CreateTraceSharedBufferManager(*region, page_size, kSharedMemoryNormal)),
        link(std::make_unique<FreeingLink>(&manager->layout(), work)),
        hub(std::make_unique<DedicatedThreadTaskRunner>("hub")) {
    manager->BindToLink(link.get(), hub.get());
  }
  ~Producer() {
    hub.reset();  // no task of the hub runs past here
  }
  void WaitForHub() {
    auto done = std::make_shared<WaitableEvent>();  // Notify() may outlast Wait()
    hub->PostTask([done] { done->Notify(); });
    done->Wait();
  }
  std::unique_ptr<SharedMemoryRegion> region;
  std::unique_ptr<TraceSharedBufferManager> manager;
  std::unique_ptr<FreeingLink> link;
  std::unique_ptr<DedicatedThreadTaskRunner> hub;
};

// One event packet: {8: timestamp, 10: sequence id, 11: event {9: type, 10: name id, 4 x argument
// (uint, string, bool, pointer)}}.
inline void WriteEvent(ProtoMessageWriter* packet, TraceEventContext* context, uint64_t i) {
  packet->AppendVarIntField(8, 1000000000ull + i * 1000);
  packet->AppendVarIntField(10, 7);
  ProtoMessageWriter* event = packet->BeginNestedMessage(11);
  event->AppendTinyVarIntField(9, 1);
  event->AppendVarIntField(10, 3);
  TraceEventRecord record{0, event, context};
  TraceArgWriter bytes = BeginTraceArgWriter(record, "bytes");
  WriteTraceArgUint(&bytes, i & 0xffff);
  TraceArgWriter state = BeginTraceArgWriter(record, "state");
  WriteTraceArgCString(&state, "running");
  TraceArgWriter ok = BeginTraceArgWriter(record, "ok");
  WriteTraceArgBool(&ok, (i & 1) != 0);
  TraceArgWriter address = BeginTraceArgWriter(record, "address");
  WriteTraceArgPointer(&address, 0x7f0000001000ull + i * 64);
}

// The same packet field by field through the value the writer's NewTracePacket() gives, whose
// cursor stays in the caller's registers.
template <typename FieldWriter>
[[gnu::always_inline]] inline void WriteEventFields(FieldWriter& fields, TraceEventContext* context, uint64_t i) {
  fields.AppendVarIntField(8, 1000000000ull + i * 1000);
  fields.AppendVarIntField(10, 7);
  fields.BeginNestedMessage(11);
  fields.AppendTinyVarIntField(9, 1);
  fields.AppendVarIntField(10, 3);
  AddTraceArgUint(&fields, context, "bytes", i & 0xffff);
  AddTraceArgCString(&fields, context, "state", "running");
  AddTraceArgBool(&fields, context, "ok", (i & 1) != 0);
  AddTraceArgPointer(&fields, context, "address", 0x7f0000001000ull + i * 64);
  fields.FinishNestedMessage();
}
[[gnu::always_inline]] inline void WriteEvent(TracePacketFieldWriter&& packet, TraceEventContext* context, uint64_t i) {
  WriteEventFields(packet, context, i);
}

// The same packet through a field writer, whose cursor stays in the caller's registers: over a
// packet the writer started, or a packet of its own written into the writer's room.
template <typename FieldWriter, typename Target>
[[gnu::always_inline]] inline void WriteEventThroughFieldWriter(Target&& target, TraceEventContext* context, uint64_t i) {
  FieldWriter fields(std::forward<Target>(target));
  WriteEventFields(fields, context, i);
  fields.Finish();
}

// The same packet through a trace point, as a whole packet written into the writer's room.
inline void WritePacketThroughPoint(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  static thread_local TraceEventPoint point(1, 3, {"bytes", "state", "ok", "address"});
  point.WritePacket(writer, context, {1000000000ull + i * 1000, 7},
                    {TraceArgValue::Uint(i & 0xffff), TraceArgValue::String("running"),
                     TraceArgValue::Bool((i & 1) != 0), TraceArgValue::Pointer(0x7f0000001000ull + i * 64)});
}

// The same packet through a trace point into a packet the writer started.
inline void WriteEventThroughPoint(ProtoMessageWriter* packet, TraceEventContext* context, uint64_t i) {
  static thread_local TraceEventPoint point(1, 3, {"bytes", "state", "ok", "address"});
  point.WritePacket(packet, context, {1000000000ull + i * 1000, 7},
                    {TraceArgValue::Uint(i & 0xffff), TraceArgValue::String("running"),
                     TraceArgValue::Bool((i & 1) != 0), TraceArgValue::Pointer(0x7f0000001000ull + i * 64)});
}

// The packet writers of the loop below, from the writer: field by field, through a trace point
// into a started packet, through a trace point as a whole packet.
[[gnu::always_inline]] inline void WriteFields(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  WriteEvent(writer->NewTracePacket(), context, i);
}
[[gnu::always_inline]] inline void WriteThroughFieldWriter(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  WriteEventThroughFieldWriter<proto::ProtoFieldWriter>(writer->BeginTracePacket(), context, i);
}
[[gnu::always_inline]] inline void WriteThroughPacketFieldWriter(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  WriteEventThroughFieldWriter<TracePacketFieldWriter>(writer, context, i);
}
inline void WritePointIntoPacket(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  WriteEventThroughPoint(writer->BeginTracePacket(), context, i);
}

void BM_EventsThroughChunkTraceWriter(benchmark::State& state) {
  Producer producer;
  std::unique_ptr<TraceWriter> writer =
      producer.manager->CreateTraceWriter(1, kChunkPolicyWait);
  TraceInterningState interning;
  TraceEventContext context{&interning};
  uint64_t i = 0;
  for (auto _ : state)
    WriteEvent(writer->NewTracePacket(), &context, i++);
  writer->FinishTracePacket();
  state.counters["bytes_per_packet"] = static_cast<double>(writer->written()) / static_cast<double>(i);
  writer->Flush();
  writer.reset();
  producer.WaitForHub();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventsThroughChunkTraceWriter);

// The same events through a message writer over heap slices, no chunks: what the writer itself
// costs beside the encoding.
void BM_EventsThroughHeapBufferedMessage(benchmark::State& state) {
  proto::HeapBufferedMessage trace(4096, 4096);
  TraceInterningState interning;
  TraceEventContext context{&interning};
  uint64_t i = 0;
  for (auto _ : state) {
    WriteEvent(trace->BeginNestedMessage(1), &context, i);
    if ((++i & 1023) == 0) {
      trace.SerializeAsArray();
      trace.Reset();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventsThroughHeapBufferedMessage);

// The baseline's input: the packet bytes, encoded once (past the first, interning packets).
std::vector<std::vector<uint8_t>> EncodedEvents() {
  std::vector<std::vector<uint8_t>> packets;
  TraceInterningState interning;
  TraceEventContext context{&interning};
  for (uint64_t i = 0; i < 1024; ++i) {
    proto::HeapBufferedMessage message;
    WriteEvent(message.get(), &context, i + 4);
    packets.push_back(message.SerializeAsArray());
  }
  return packets;
}

// The baseline's work: packets copied one after another into a 4 KiB chunk.
class ChunkCopier {
 public:
  void Copy(const std::vector<uint8_t>& packet) {
    if (offset_ + packet.size() > chunk_.size())
      offset_ = 0;
    std::memcpy(chunk_.data() + offset_, packet.data(), packet.size());
    offset_ += packet.size();
    benchmark::DoNotOptimize(chunk_.data());
  }

 private:
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(4096);
  size_t offset_ = 0;
};

// `count` packets from `packets` (from the `*copied`-th on, round) copied one after another: one
// function, out of line and aligned, for every writer beside it, so that the baseline's code and its
// placement are the same whichever writer the loop inlines.
[[gnu::noinline, gnu::aligned(64)]] void CopyPackets(ChunkCopier* copier, const std::vector<std::vector<uint8_t>>& packets,
                                                    uint64_t* copied, int count) {
  for (int n = 0; n < count; ++n)
    copier->Copy(packets[(*copied)++ & 1023]);
}

// The baseline: the same packet bytes, encoded once, copied into 4 KiB chunks.
void BM_MemcpyOfEncodedEvents(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> packets = EncodedEvents();
  ChunkCopier copier;
  size_t i = 0;
  for (auto _ : state)
    copier.Copy(packets[i++ & 1023]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyOfEncodedEvents);

// Both in turn, 256 packets at a time, so that both see the same load on a shared machine: `ratio`
// is the chunk writer's time per packet over the copy's. Arguments: the packets are written field
// by field through the writer's NewTracePacket() (0), through a trace point as whole packets (1), through a
// trace point into packets the writer starts (2), field by field through a field writer over packets
// the writer starts (3) or through a packet field writer, into the writer's room (4); the hub only frees chunks (0) or copies them out first (1); the region's
// page size.
template <void (*write_packet)(TraceWriter*, TraceEventContext*, uint64_t)>
void EventsBesideMemcpy(benchmark::State& state) {
  Producer producer(static_cast<HubWork>(state.range(1)), static_cast<uint64_t>(state.range(2)));
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyWait);
  TraceInterningState interning;
  TraceEventContext context{&interning};
  const std::vector<std::vector<uint8_t>> packets = EncodedEvents();
  ChunkCopier copier;
  uint64_t i = 0, copied = 0;
  double write_seconds = 0, copy_seconds = 0;
  constexpr int kBatch = 256;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kBatch; ++n)
      write_packet(writer.get(), &context, i++);
    auto middle = std::chrono::steady_clock::now();
    CopyPackets(&copier, packets, &copied, kBatch);
    auto end = std::chrono::steady_clock::now();
    write_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
  }
  writer->FinishTracePacket();
  writer->Flush();
  writer.reset();
  producer.WaitForHub();
  state.counters["ratio"] = write_seconds / copy_seconds;
  state.counters["ns_per_packet"] = 1e9 * write_seconds / static_cast<double>(i);
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
// The writer is a template argument, so that it is inline in the loop as a trace point is at its
// call site.
void BM_EventsBesideMemcpy(benchmark::State& state) {
  switch (state.range(0)) {
    case 0: EventsBesideMemcpy<WriteFields>(state); break;
    case 1: EventsBesideMemcpy<WritePacketThroughPoint>(state); break;
    case 3: EventsBesideMemcpy<WriteThroughFieldWriter>(state); break;
    case 4: EventsBesideMemcpy<WriteThroughPacketFieldWriter>(state); break;
    default: EventsBesideMemcpy<WritePointIntoPacket>(state); break;
  }
}
BENCHMARK(BM_EventsBesideMemcpy)
    ->ArgNames({"point", "hub_copies", "page"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kHubFrees, kHubCopiesAndFrees}, {4096, 32768}});

// The slowest set-up above as a pair of benchmarks: events written field by field through a field
// writer over packets the writer starts (set-up 3, the most instructions a packet since the packet
// writer's value type came in) while the hub copies every chunk out, 4 KiB pages. Both benchmarks run the same
// interleaved loop as BM_EventsBesideMemcpy; one reports the writer's half of each batch as its
// time, the other the copy's, so that their ratio is the `ratio` counter above, read from medians.
void WorstSetUp(benchmark::State& state, bool time_the_writer) {
  Producer producer(kHubCopiesAndFrees, 4096);
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyWait);
  TraceInterningState interning;
  TraceEventContext context{&interning};
  const std::vector<std::vector<uint8_t>> packets = EncodedEvents();
  ChunkCopier copier;
  uint64_t i = 0, copied = 0;
  constexpr int kBatch = 256;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kBatch; ++n)
      WriteThroughFieldWriter(writer.get(), &context, i++);
    auto middle = std::chrono::steady_clock::now();
    CopyPackets(&copier, packets, &copied, kBatch);
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(time_the_writer ? middle - start : end - middle).count());
  }
  writer->FinishTracePacket();
  writer->Flush();
  writer.reset();
  producer.WaitForHub();
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
void BM_TraceWriterWorst(benchmark::State& state) { WorstSetUp(state, true); }
BENCHMARK(BM_TraceWriterWorst)->UseManualTime();
void BM_TraceWriterWorstMemcpy(benchmark::State& state) { WorstSetUp(state, false); }
BENCHMARK(BM_TraceWriterWorstMemcpy)->UseManualTime();

// One chunk turned over per packet: a packet that fills a 4088-byte chunk, the chunk committed,
// read by the hub (copied out, or not: the argument) and freed.
void BM_ChunkTurnover4KiB(benchmark::State& state) {
  Producer producer(static_cast<HubWork>(state.range(0)));
  std::unique_ptr<TraceWriter> writer =
      producer.manager->CreateTraceWriter(1, kChunkPolicyWait);
  const std::string payload(4088 - 8 - 4 - 3, 'x');
  for (auto _ : state)
    writer->NewTracePacket().AppendStringField(1, payload);
  writer->FinishTracePacket();
  writer->Flush();
  writer.reset();
  producer.WaitForHub();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ChunkTurnover4KiB)->ArgName("hub_copies")->Arg(kHubFrees)->Arg(kHubCopiesAndFrees);

void BM_Memcpy4KiB(benchmark::State& state) {
  std::vector<uint8_t> from(4096, 'x'), to(4096);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4KiB);

}  // namespace

BENCHMARK_MAIN();
