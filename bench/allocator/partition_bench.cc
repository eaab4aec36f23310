// Allocate-and-free pairs of 16 to 512 bytes on one thread through a partition, without and with
// its per-thread cache, beside the C library's malloc and free, jemalloc's and tcmalloc's in the same
// program.
//
//   build/ci/bench/allocator/allocator_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/allocator/partition.h"
#include "base/allocator/thread_cache.h"
#include "bench/allocator/peer_allocators.h"

namespace {

using base::allocator::AllocFromPartition;
using base::allocator::FreeToPartition;
using base::allocator::HeapPartition;

// A fixed sequence of sizes from 16 to 512 bytes, and a small window of live objects so that
// each free releases an object allocated a few pairs earlier.
constexpr size_t kSizes = 4096;
constexpr size_t kWindow = 16;

std::vector<size_t> MakeSizes() {
  std::mt19937 random(7);
  std::vector<size_t> sizes(kSizes);
  for (size_t& size : sizes) size = 16 + random() % (512 - 16 + 1);
  return sizes;
}

HeapPartition* BenchPartition() {
  static HeapPartition* partition = [] {
    auto* p = new HeapPartition;
    base::allocator::InitPartition(p, base::allocator::PartitionOptions{});
    return p;
  }();
  return partition;
}

template <typename Alloc, typename Free>
void RunPairs(benchmark::State& state, Alloc alloc, Free release) {
  const std::vector<size_t> sizes = MakeSizes();
  void* window[kWindow] = {};
  size_t i = 0;
  for (auto _ : state) {
    size_t slot = i % kWindow;
    release(window[slot]);
    window[slot] = alloc(sizes[i % kSizes]);
    benchmark::DoNotOptimize(window[slot]);
    ++i;
  }
  for (void* object : window) release(object);
  state.SetItemsProcessed(state.iterations());
}

void BM_PartitionAllocFree(benchmark::State& state) {
  HeapPartition* partition = BenchPartition();
  RunPairs(
      state, [partition](size_t size) { return AllocFromPartition(partition, size, 0, nullptr); },
      [partition](void* object) { FreeToPartition(partition, object); });
}
BENCHMARK(BM_PartitionAllocFree);

HeapPartition* CachedBenchPartition() {
  static HeapPartition* partition = [] {
    auto* p = new HeapPartition;
    base::allocator::InitPartition(p, base::allocator::PartitionOptions{});
    base::allocator::EnableThreadAllocCache(p);
    return p;
  }();
  return partition;
}

void BM_ThreadCacheAllocFree(benchmark::State& state) {
  HeapPartition* partition = CachedBenchPartition();
  RunPairs(
      state, [partition](size_t size) { return AllocFromPartition(partition, size, 0, nullptr); },
      [partition](void* object) { FreeToPartition(partition, object); });
}
BENCHMARK(BM_ThreadCacheAllocFree);

void BM_MallocFree(benchmark::State& state) {
  RunPairs(
      state, [](size_t size) { return malloc(size); }, [](void* object) { free(object); });
}
BENCHMARK(BM_MallocFree);

// BM_JemallocAllocFree and BM_TcmallocAllocFree, registered by main().
void RegisterPeerPairs() {
  bench_allocator::RegisterPeerBenchmarks(
      "BM_", "AllocFree",
      [](benchmark::State& state, const bench_allocator::PeerAllocator& peer) {
        RunPairs(
            state, [&peer](size_t size) { return peer.reallocate(nullptr, size); }, peer.release);
      },
      [](benchmark::internal::Benchmark*) {});
}

}  // namespace

int main(int argc, char** argv) {
  return bench_allocator::PeerAllocatorMain(argc, argv, RegisterPeerPairs);
}
