// Reallocation growth: one object from 16 bytes, doubling up to 4 MiB (or 512 KiB), then freed; through the
// main partition's reallocation beside the C library's realloc, jemalloc's and tcmalloc's in the same
// program. Each step writes the new half, so that moves copy real bytes. The main partition has its
// thread cache, as under the preloaded malloc.
//
//   build/ci/bench/allocator/allocator_realloc_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "base/allocator/entry_points.h"
#include "base/allocator/thread_cache.h"
#include "bench/allocator/peer_allocators.h"

namespace {

constexpr size_t kFirst = 16;

const bool g_cache_enabled = [] {
  base::allocator::EnableThreadAllocCache(base::allocator::GetMainPartition());
  return true;
}();

template <typename Realloc, typename Free>
void RunGrowth(benchmark::State& state, Realloc reallocate, Free release) {
  const size_t last = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* object = reallocate(nullptr, kFirst);
    memset(object, 1, kFirst);
    for (size_t size = kFirst * 2; size <= last; size *= 2) {
      object = reallocate(object, size);
      memset(static_cast<char*>(object) + size / 2, 2, size / 2);
    }
    benchmark::DoNotOptimize(object);
    release(object);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PartitionReallocGrowth(benchmark::State& state) {
  base::allocator::HeapPartition* main = base::allocator::GetMainPartition();
  RunGrowth(
      state,
      [main](void* object, size_t size) {
        return base::allocator::ReallocInPartition(main, object, size, nullptr);
      },
      [](void* object) { base::allocator::FreeObject(object); });
}
// The goal compares the 4 MiB runs; 512 KiB stays within the buckets.
BENCHMARK(BM_PartitionReallocGrowth)->Arg(4 << 20)->Arg(512 << 10);

void BM_LibcReallocGrowth(benchmark::State& state) {
  RunGrowth(
      state, [](void* object, size_t size) { return realloc(object, size); },
      [](void* object) { free(object); });
}
BENCHMARK(BM_LibcReallocGrowth)->Arg(4 << 20)->Arg(512 << 10);

// BM_JemallocReallocGrowth and BM_TcmallocReallocGrowth, registered by main().
void RegisterPeerGrowth() {
  bench_allocator::RegisterPeerBenchmarks(
      "BM_", "ReallocGrowth",
      [](benchmark::State& state, const bench_allocator::PeerAllocator& peer) {
        RunGrowth(state, peer.reallocate, peer.release);
      },
      [](benchmark::internal::Benchmark* benchmark) { benchmark->Arg(4 << 20)->Arg(512 << 10); });
}

}  // namespace

int main(int argc, char** argv) {
  return bench_allocator::PeerAllocatorMain(argc, argv, RegisterPeerGrowth);
}

