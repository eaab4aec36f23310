// Lookup-cache hits: LookupCache::Lookup over 1,000 stored keys of mixed hosts, targets and query
// types, against absl::flat_hash_map finds of the same keys (hashing every field of the key).
// Counters: ratio = our time per hit / the hash map's time per find (goal: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "net/base/net_errors.h"
#include "net/dns/lookup_cache.h"

namespace {

using net::dns::LookupCache;
using net::dns::LookupCacheEntry;
using net::dns::LookupCacheKey;

std::vector<LookupCacheKey> MakeKeys() {
  std::vector<LookupCacheKey> keys;
  for (int i = 0; i < 1000; ++i) {
    std::string host = "host" + std::to_string(i * 7919 % 1000) + (i % 3 == 0 ? ".example.com" : ".test");
    net::dns::LookupCacheTarget target = host;
    if (i % 4 == 0) target = net::dns::SchemeHostPort{"https", host, 443};
    net::NetworkPartitionKey partition;
    if (i % 5 == 0) partition = net::NetworkPartitionKey("https://top" + std::to_string(i % 17) + ".example", "https://frame.example");
    LookupCacheKey key(std::move(target), (i % 3) + 1, static_cast<uint32_t>(i % 2), 0, std::move(partition));
    key.secure = i % 7 == 0;
    keys.push_back(std::move(key));
  }
  return keys;
}

// Best of five rounds of 200 passes over the keys, in nanoseconds per find.
template <typename Find>
double BestNanosPerFind(const std::vector<LookupCacheKey>& keys, Find find) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    size_t found = 0;
    for (int repeat = 0; repeat < 200; ++repeat)
      for (const LookupCacheKey& key : keys) found += find(key);
    benchmark::DoNotOptimize(found);
    double nanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, nanos / (200.0 * static_cast<double>(keys.size())));
  }
  return best;
}

void BM_LookupCacheHits(benchmark::State& state) {
  std::vector<LookupCacheKey> keys = MakeKeys();
  const base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000);
  LookupCache cache(LookupCache::kDefaultMaxEntries);
  absl::flat_hash_map<LookupCacheKey, LookupCacheEntry> map;
  for (const LookupCacheKey& key : keys) {
    cache.Set(key, LookupCacheEntry(net::kOk, net::dns::kEntrySourceDns), now, base::Seconds(3600));
    map.emplace(key, LookupCacheEntry(net::kOk, net::dns::kEntrySourceDns));
  }
  size_t hits = 0;
  for (auto _ : state) {
    for (const LookupCacheKey& key : keys) hits += cache.Lookup(key, now) != nullptr;
  }
  benchmark::DoNotOptimize(hits);
  // Alternate the two measurements so that both see the same machine.
  double ours = 1e300, baseline = 1e300;
  for (int turn = 0; turn < 3; ++turn) {
    ours = std::min(ours, BestNanosPerFind(keys, [&](const LookupCacheKey& key) { return cache.Lookup(key, now) != nullptr; }));
    baseline = std::min(baseline, BestNanosPerFind(keys, [&](const LookupCacheKey& key) { return map.find(key) != map.end(); }));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
  state.counters["ns_per_hit"] = ours;
  state.counters["hash_map_ns_per_find"] = baseline;
  state.counters["ratio"] = ours / baseline;
}
BENCHMARK(BM_LookupCacheHits);

}  // namespace

BENCHMARK_MAIN();
