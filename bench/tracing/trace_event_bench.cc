// Trace events (a begin with two arguments and its end, on a category a session records) beside
// the same events written straight through trace points into a writer of the same hub, and the
// cost of the same events on a category nobody records.
//
//   build/ci/bench/tracing/trace_event_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "tracing/base/time.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/testing/trace_session.h"

namespace {

using namespace tracing;

constexpr char kCategory[] = "bench";

// The session, made once: events go into its ring buffer for the whole run.
testing::RecordingTraceSession& Session() {
  static testing::RecordingTraceSession* session = new testing::RecordingTraceSession({kCategory});
  return *session;
}

// The baseline's writer: one of the same buffer manager, into the same buffer.
std::unique_ptr<TraceWriter> BaselineWriter() {
  Session();
  TraceSharedBufferManager* manager = nullptr;
  TracingMuxer* muxer = TracingMuxer::Get();
  muxer->RunOnMuxerThreadAndWait([&] {
    if (ProducerBackendRecord* backend = muxer->FindProducerBackendByKind(kBackendInProcess))
      manager = backend->producer->buffer_manager();
  });
  uint16_t buffer = 0;
  for (const InstanceSlotState& slot : TrackEventTypeState()->instances)
    if (slot.tracing_enabled.load())
      buffer = slot.target_buffer.load();
  return manager->CreateTraceWriter(buffer, kChunkPolicyDrop);
}

inline void TraceEvents(uint64_t i) {
  TRACE_EVENT_BEGIN2(kCategory, "work", "size", i & 0xffff, "state", "running");
  TRACE_EVENT_END0(kCategory);
}

// The same two packets through trace points, the timestamp read as the events read it.
inline void PointEvents(TraceWriter* writer, TraceEventContext* context, uint64_t i) {
  static thread_local TraceEventPoint begin(kTrackEventSliceBegin, 1, {"size", "state"}, kCategory);
  static thread_local TraceEventPoint end(kTrackEventSliceEnd, 0, {}, kCategory);
  const TracePacketHead head{GetMonotonicTimeNs(), writer->writer_id()};
  begin.WritePacket(writer, context, head,
                    {TraceArgValue::Uint(i & 0xffff), TraceArgValue::String("running")});
  const TracePacketHead end_head{GetMonotonicTimeNs(), writer->writer_id()};
  end.WritePacket(writer, context, end_head, {});
}

// Both in turn, 256 pairs at a time: `ratio` is the trace events' time over the points'.
void BM_TraceEventsBesidePoints(benchmark::State& state) {
  std::unique_ptr<TraceWriter> writer = BaselineWriter();
  TraceInterningState interning;
  TraceEventContext context{&interning};
  uint64_t i = 0;
  double event_seconds = 0, point_seconds = 0;
  constexpr int kBatch = 256;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kBatch; ++n)
      TraceEvents(i + n);
    auto middle = std::chrono::steady_clock::now();
    for (int n = 0; n < kBatch; ++n)
      PointEvents(writer.get(), &context, i + n);
    auto end = std::chrono::steady_clock::now();
    i += kBatch;
    event_seconds += std::chrono::duration<double>(middle - start).count();
    point_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["ratio"] = event_seconds / point_seconds;
  state.counters["event_ns_per_pair"] = 1e9 * event_seconds / static_cast<double>(i);
  state.counters["point_ns_per_pair"] = 1e9 * point_seconds / static_cast<double>(i);
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_TraceEventsBesidePoints);

// The same pair on a category no session records.
void BM_DisabledTraceEvents(benchmark::State& state) {
  uint64_t i = 0;
  for (auto _ : state) {
    TRACE_EVENT_BEGIN2("bench.off", "work", "size", i & 0xffff, "state", "running");
    TRACE_EVENT_END0("bench.off");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledTraceEvents);

}  // namespace
BENCHMARK_MAIN();
