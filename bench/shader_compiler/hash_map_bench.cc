// The compiler's hash map against absl::flat_hash_map on pointer keys.

#include <cstdint>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "benchmark/benchmark.h"
#include "shader_compiler/core/hash_map.h"

namespace {

// Node-like pointers: separately allocated objects, visited in a shuffled order.
struct Keys {
  explicit Keys(size_t n) {
    for (size_t i = 0; i < n; ++i) objects.push_back(std::make_unique<uint64_t>(i));
    for (const auto& object : objects) pointers.push_back(object.get());
    // The fixed seed makes the order repeatable from run to run of the same binary.
    std::shuffle(pointers.begin(), pointers.end(), std::mt19937_64(42));
  }
  // Owns the integers that pointers refers to. Growing this vector moves the owners but not the
  // integers, so the raw pointers stay valid as long as the Keys object lives.
  std::vector<std::unique_ptr<uint64_t>> objects;
  std::vector<const uint64_t*> pointers;
};

// Builds one key set per size and finds it again by a linear search. Both maps are thus measured
// on the same addresses in the same order. The sets are held through unique_ptr so that references
// returned earlier survive growth of the cache.
const Keys& KeysOf(size_t n) {
  static std::vector<std::unique_ptr<Keys>> cache;
  for (const auto& keys : cache) {
    if (keys->pointers.size() == n) return *keys;
  }
  cache.push_back(std::make_unique<Keys>(n));
  return *cache.back();
}

void BM_OursInsert(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The map is created and destroyed inside the iteration, so growth from empty and the final
    // release are both timed.
    shc::HashMap<const uint64_t*, uint32_t, 0> map;
    uint32_t i = 0;
    for (const uint64_t* key : keys.pointers) map.Add(key, i++);
    benchmark::DoNotOptimize(map.Count());
  }
  // Counts keys rather than passes: 1000 iterations at size 64 report 64000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AbslInsert(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    absl::flat_hash_map<const uint64_t*, uint32_t> map;
    uint32_t i = 0;
    for (const uint64_t* key : keys.pointers) map.emplace(key, i++);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Insertion into maps made large enough up front: the probe and placement cost without growth.
void BM_OursInsertReserved(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    shc::HashMap<const uint64_t*, uint32_t, 0> map;
    // Reserving happens inside the timed loop, so the allocation still counts; what drops out is
    // the repeated growth.
    map.Reserve(keys.pointers.size());
    uint32_t i = 0;
    for (const uint64_t* key : keys.pointers) map.Add(key, i++);
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AbslInsertReserved(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    absl::flat_hash_map<const uint64_t*, uint32_t> map;
    map.reserve(keys.pointers.size());
    uint32_t i = 0;
    for (const uint64_t* key : keys.pointers) map.emplace(key, i++);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OursFind(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  // Filled once before timing, so the loop measures lookups alone.
  shc::HashMap<const uint64_t*, uint32_t, 0> map;
  uint32_t i = 0;
  for (const uint64_t* key : keys.pointers) map.Add(key, i++);
  for (auto _ : state) {
    uint64_t sum = 0;
    // The result is dereferenced unchecked, which relies on every key having been added above.
    // Lookups follow insertion order, and the sum keeps them from being optimized away: with 64
    // keys it is 0 + 1 + ... + 63 = 2016.
    for (const uint64_t* key : keys.pointers) sum += *map.Find(key);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AbslFind(benchmark::State& state) {
  const Keys& keys = KeysOf(static_cast<size_t>(state.range(0)));
  absl::flat_hash_map<const uint64_t*, uint32_t> map;
  uint32_t i = 0;
  for (const uint64_t* key : keys.pointers) map.emplace(key, i++);
  for (auto _ : state) {
    uint64_t sum = 0;
    // Reads through the iterator without comparing it to end(), again because only inserted keys
    // are looked up.
    for (const uint64_t* key : keys.pointers) sum += map.find(key)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each size reaches its benchmark as state.range(0). Give both maps the same sizes, or their rows
// no longer pair up.
BENCHMARK(BM_OursInsert)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_AbslInsert)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OursInsertReserved)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_AbslInsertReserved)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OursFind)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_AbslFind)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace
