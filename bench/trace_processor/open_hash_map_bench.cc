// OpenHashMap insert and find of one million 64-bit and string keys, beside absl::flat_hash_map and
// std::unordered_map in the same program.
//
//   build/ci/bench/trace_processor/open_hash_map_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "trace_processor/util/open_hash_map.h"

namespace {

using trace_processor::OpenHashMap;

// Runs the three maps through the same templates over key lists that are built once and shared by
// all benchmarks. InsertAll stores each key's position as its value, and FindAll adds up the
// values it finds, which gives the lookups a result to keep. Insertion is timed from an empty map,
// finding on a map filled before the loop.
constexpr size_t kKeys = 1000000;

const std::vector<uint64_t>& IntegerKeys() {
  static const std::vector<uint64_t> keys = [] {
    // The fixed seed gives the same keys in every run.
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
    // Keeps at most the last eight decimal digits: 12345678901 becomes "slice.name.45678901".
    // Different integers can therefore give the same string, and a map may end up with fewer than
    // kKeys entries.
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
    // Picks the call by what the map offers; the requires expression is only checked at compile
    // time and inserts nothing.
    if constexpr (requires { map.Insert(key, i); })
      map.Insert(key, i++);
    else
      map.emplace(key, i++);
  }
}

// With distinct keys the sum is 0 + 1 + ... + 999999 = 499999500000. An absent key adds nothing,
// whether the map reports it as a null pointer or as end().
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

// Keys is a function rather than a vector, so the list is built when a benchmark first runs, not
// at registration.
template <typename Map, typename Key, const std::vector<Key>& (*Keys)()>
void BM_Insert(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    // Declared inside the loop: growth from empty and the map's destruction both count.
    Map map;
    InsertAll(map, keys);
    benchmark::DoNotOptimize(&map);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

template <typename Map, typename Key, const std::vector<Key>& (*Keys)()>
void BM_Find(benchmark::State& state) {
  const auto& keys = Keys();
  // Filled once, outside the timing; the lookups leave it unchanged.
  Map map;
  InsertAll(map, keys);
  for (auto _ : state)
    benchmark::DoNotOptimize(FindAll(map, keys));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

// Ours and absl's find of the same keys in the same order, both in every iteration so that both
// see the same load on a shared machine. The order alternates between iterations, so that neither
// map always runs right after the other has filled the caches; `ratio` is the median over the
// iterations of our time over absl's, `ours_ms` and `absl_ms` the medians of each.
template <typename Open, typename Absl, typename Key, const std::vector<Key>& (*Keys)()>
void BM_FindSideBySide(benchmark::State& state) {
  const auto& keys = Keys();
  Open open;
  Absl absl;
  InsertAll(open, keys);
  InsertAll(absl, keys);
  auto time = [&](const auto& map) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(FindAll(map, keys));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    double open_seconds, absl_seconds;
    // The size is the number of finished iterations: ours goes first at 0, 2, 4, absl's at 1, 3,
    // 5.
    if (ours.size() % 2 == 0) {
      open_seconds = time(open);
      absl_seconds = time(absl);
    } else {
      absl_seconds = time(absl);
      open_seconds = time(open);
    }
    ours.push_back(open_seconds);
    theirs.push_back(absl_seconds);
    ratios.push_back(open_seconds / absl_seconds);
  }
  // Takes its argument by value because it sorts. {3, 1, 2} gives 2, {1, 2, 4, 9} gives (2 + 4) /
  // 2 = 3, and an empty list gives 0.
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  // The median of the paired ratios, not the ratio of the medians: ours {10, 40, 30} against {10,
  // 20, 60} gives 1, where the medians would give 30 / 20 = 1.5.
  state.counters["ratio"] = median(ratios);
  state.counters["ours_ms"] = 1e3 * median(ours);
  state.counters["absl_ms"] = 1e3 * median(theirs);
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
// The reported time per iteration covers both maps together; the counters tell them apart.
BENCHMARK(BM_FindSideBySide<OpenInt, AbslInt, uint64_t, IntegerKeys>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSideBySide<OpenString, AbslString, std::string, StringKeys>)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
