// Committed 4 KiB chunks through a central trace buffer to the packets a consumer reads out, beside
// a memcpy of the same bytes.
//
//   build/ci/bench/tracing/hub_readout_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "tracing/base/task_runner.h"
#include "tracing/core/shared_memory_layout.h"
#include "tracing/hub/tracing_hub.h"
#include "tracing/proto/wire_format.h"

namespace {

using namespace tracing;

constexpr size_t kChunkSize = 4096;
constexpr size_t kChunks = 64;
constexpr size_t kPacketsPerChunk = 4;

class CountingConsumer : public ConsumerCallbacks {
 public:
  void PacketsReady(std::vector<OutgoingPacket> packets, bool more) override {
    for (const OutgoingPacket& packet : packets) {
      for (const PacketSlice& slice : packet.slices) {
        bytes += slice.size;
        // Reads one byte of each slice, so the slice's memory is touched and not only its size
        // added up.
        benchmark::DoNotOptimize(slice.start[0]);
      }
    }
  }
  // Summed over the whole run and never reset; the benchmark divides it by the iterations at the
  // end.
  uint64_t bytes = 0;
};

// Chunks whose bytes travel in the request, each holding four packets.
CommitRequest MakeCommit(uint16_t buffer_id, uint32_t first_chunk_id) {
  CommitRequest request;
  for (size_t c = 0; c < kChunks; ++c) {
    std::vector<uint8_t> chunk(kChunkSize, 0);
    ChunkPreamble preamble{first_chunk_id + static_cast<uint32_t>(c), 1,
                           ChunkPreamble::MakePacketWord(kPacketsPerChunk, 0)};
    std::memcpy(chunk.data(), &preamble, sizeof(preamble));
    // (4096 - 8) / 4 = 1022 bytes per packet, less 4 for its size prefix, gives 1018. The packets
    // start at 8, 1030, 2052 and 3074, and the last ends exactly at 4096.
    const size_t packet_size = (kChunkSize - 8) / kPacketsPerChunk - 4;
    for (size_t p = 0; p < kPacketsPerChunk; ++p) {
      uint8_t* at = chunk.data() + 8 + p * (packet_size + 4);
      proto::WriteRedundantVarInt(static_cast<uint32_t>(packet_size), at);
      at[4] = 0x0a;  // field 1, the rest its bytes
      // The field's own header is 5 bytes, a tag and a length padded to 4, so 1018 - 5 = 1013
      // bytes of 'x' follow from at + 9.
      proto::WriteRedundantVarInt(static_cast<uint32_t>(packet_size - 5), at + 5);
      std::memset(at + 9, 'x', packet_size - 5);
    }
    request.chunks_to_move.push_back({0, 0, buffer_id, std::move(chunk)});
  }
  return request;
}

void BM_CommitToReadOut(benchmark::State& state) {
  EventLoopTaskRunner runner;
  runner.RunUntilIdle();
  auto hub = std::make_unique<TracingHub>(&runner);
  ProducerCallbacks producer_callbacks;
  auto producer = hub->AttachInProcessProducer(&producer_callbacks, "bench", 256 * 1024, 4096,
                                               SharedMemoryRegion::Create(256 * 1024));
  producer->RegisterSource({"bench"});
  CountingConsumer consumer;
  auto link = hub->AcceptConsumer(&consumer, 1);
  RecordingConfig config;
  config.buffers.push_back({4096, 1, false, false});
  SourceSpec source;
  source.config.name = "bench";
  config.sources.push_back(source);
  link->SubmitConfig(config);
  // Runs the pending tasks of the setup before the session's buffer id is looked up; the commits
  // below need that id.
  runner.RunUntilIdle();
  const uint16_t buffer_id = hub->GetSession(link->session_id())->buffer_ids[0];
  uint32_t chunk_id = 0;
  std::vector<CommitRequest> commits;
  // Made ahead so that filling chunks is not timed. 16 commits of 64 chunks carry ids 0 to 1023
  // and 4 MiB in all, one full central buffer; the 17th iteration sends the first commit again.
  for (int i = 0; i < 16; ++i, chunk_id += kChunks)
    commits.push_back(MakeCommit(buffer_id, chunk_id));
  size_t next = 0;
  // With `beside`, the baseline's copy runs in every iteration too, so that both see the same load
  // on a shared machine; `ratio` is the read-out's time over the copy's.
  const bool beside = state.range(0) != 0;
  std::vector<uint8_t> from(kChunks * kChunkSize, 'x'), ring(4096 * 1024);
  size_t offset = 0;
  double readout_seconds = 0, copy_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    producer->CommitChunks(commits[next++ % commits.size()], Callable());
    link->ReadSession();
    // The consumer's callback has to run before the clock is read again, so the runner is drained
    // inside the timed part.
    runner.RunUntilIdle();
    if (!beside)
      continue;
    auto middle = std::chrono::steady_clock::now();
    std::memcpy(ring.data() + offset, from.data(), from.size());
    benchmark::DoNotOptimize(ring.data());
    // Steps of 256 KiB divide the 4 MiB ring exactly, so the offset returns to 0 after 16 copies
    // and no copy runs past the end.
    offset = (offset + from.size()) % ring.size();
    auto end = std::chrono::steady_clock::now();
    readout_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(end - middle).count();
  }
  // Counts one pass over the chunks. With `beside` the loop's time includes the memcpy as well, so
  // compare `ratio` there and not the bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunkSize));
  // Each commit carries 64 * 4 * 1018 = 260608 bytes of packets; a figure well below that means
  // packets did not reach the consumer.
  state.counters["bytes_read_per_iteration"] =
      static_cast<double>(consumer.bytes) / static_cast<double>(state.iterations());
  if (beside)
    state.counters["ratio"] = readout_seconds / copy_seconds;
  // The link goes first, then the producer, while the hub, the runner and both callback objects
  // still exist.
  link.reset();
  producer.reset();
}
BENCHMARK(BM_CommitToReadOut)->ArgName("beside_memcpy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The baseline: the same bytes copied into a ring as large as the central buffer.
void BM_MemcpyOfChunks(benchmark::State& state) {
  // As much per copy as one commit holds, so the bytes per second compare directly with
  // BM_CommitToReadOut run with argument 0.
  std::vector<uint8_t> from(kChunks * kChunkSize, 'x'), ring(4096 * 1024);
  size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(ring.data() + offset, from.data(), from.size());
    benchmark::DoNotOptimize(ring.data());
    offset = (offset + from.size()) % ring.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunks * kChunkSize));
}
BENCHMARK(BM_MemcpyOfChunks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
