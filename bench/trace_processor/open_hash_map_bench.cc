// OpenHashMap insert and find of one million 64-bit and string keys, beside absl::flat_hash_map and
// std::unordered_map in the same program.
//
//   build/ci/bench/trace_processor/open_hash_map_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "trace_processor/util/open_hash_map.h"

namespace {

using trace_processor::OpenHashMap;

constexpr size_t kKeys = 1000000;

const std::vector<uint64_t>& IntegerKeys() {
  static const std::vector<uint64_t> keys = [] {
    std::mt19937_64 random(1);
    std::vector<uint64_t> out(kKeys);
    for (uint64_t& key : out)
      key = random();
    return out;
  }();
  return keys;
}

const std::vector<std::string>& StringKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    out.reserve(kKeys);
    for (uint64_t key : IntegerKeys())
      out.push_back("slice.name." + std::to_string(key % 100000000));
    return out;
  }();
  return keys;
}

template <typename Map, typename Key>
void InsertAll(Map& map, const std::vector<Key>& keys) {
  uint64_t i = 0;
  for (const Key& key : keys) {
    if constexpr (requires { map.Insert(key, i); })
      map.Insert(key, i++);
    else
      map.emplace(key, i++);
  }
}

template <typename Map, typename Key>
uint64_t FindAll(const Map& map, const std::vector<Key>& keys) {
  uint64_t sum = 0;
  for (const Key& key : keys) {
    if constexpr (requires { map.Find(key); }) {
      if (const uint64_t* value = map.Find(key))
        sum += *value;
    } else {
      auto it = map.find(key);
      if (it != map.end())
        sum += it->second;
    }
  }
  return sum;
}

template <typename Map, typename Key, const std::vector<Key>& (*Keys)()>
void BM_Insert(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    Map map;
    InsertAll(map, keys);
    benchmark::DoNotOptimize(&map);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

template <typename Map, typename Key, const std::vector<Key>& (*Keys)()>
void BM_Find(benchmark::State& state) {
  const auto& keys = Keys();
  Map map;
  InsertAll(map, keys);
  for (auto _ : state)
    benchmark::DoNotOptimize(FindAll(map, keys));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

// Ours and absl's find, one after the other in every iteration, so that both see the same load on
// a shared machine; `ratio` is our time over absl's.
template <typename Open, typename Absl, typename Key, const std::vector<Key>& (*Keys)()>
void BM_FindSideBySide(benchmark::State& state) {
  const auto& keys = Keys();
  Open open;
  Absl absl;
  InsertAll(open, keys);
  InsertAll(absl, keys);
  double open_seconds = 0, absl_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(FindAll(open, keys));
    auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(FindAll(absl, keys));
    auto end = std::chrono::steady_clock::now();
    open_seconds += std::chrono::duration<double>(middle - start).count();
    absl_seconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["ratio"] = open_seconds / absl_seconds;
  state.counters["ours_ms"] = 1e3 * open_seconds / static_cast<double>(state.iterations());
  state.counters["absl_ms"] = 1e3 * absl_seconds / static_cast<double>(state.iterations());
}

using OpenInt = OpenHashMap<uint64_t, uint64_t>;
using AbslInt = absl::flat_hash_map<uint64_t, uint64_t>;
using StdInt = std::unordered_map<uint64_t, uint64_t>;
using OpenString = OpenHashMap<std::string, uint64_t>;
using AbslString = absl::flat_hash_map<std::string, uint64_t>;
using StdString = std::unordered_map<std::string, uint64_t>;

BENCHMARK(BM_Insert<OpenInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<AbslInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<StdInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<OpenInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<AbslInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<StdInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<OpenString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<AbslString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<StdString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<OpenString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<AbslString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find<StdString, std::string, StringKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSideBySide<OpenInt, AbslInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSideBySide<OpenString, AbslString, std::string, StringKeys>)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
