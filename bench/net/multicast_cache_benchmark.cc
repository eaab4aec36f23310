// The multicast DNS record cache at 100,000 records: each round stores every record (new), stores
// it again (repeated), then finds each name's records of its type; against a std::map of the same
// keys and records doing the same stores and finds. Counters: ratio = our time per round / the
// map's (goal: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/multicast_record_cache.h"

namespace {

using net::dns::MulticastCacheKey;
using net::dns::MulticastRecordCache;
using net::dns::ParsedRecord;

constexpr int kRecords = 100000;
const base::Time kNow = base::Time::FromUnixMicros(1'700'000'000'000'000);

std::unique_ptr<const ParsedRecord> MakeRecord(int i) {
  // Mostly addresses of hosts; every tenth a PTR of a service type with its own instance.
  const bool ptr = i % 10 == 0;
  const std::string name = ptr ? "_svc" + std::to_string(i % 97) + "._tcp.local" : "Host-" + std::to_string(i) + ".local";
  std::string data = ptr ? *net::dns::DottedNameToWire("inst" + std::to_string(i) + "._svc._tcp.local")
                         : std::string{10, static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i)};
  std::string bytes = std::string(12, '\0') + *net::dns::DottedNameToWire(name);
  net::AppendU16(&bytes, ptr ? 12 : 1);
  net::AppendU16(&bytes, 0x8001);
  net::AppendU32(&bytes, 120);
  net::AppendU16(&bytes, static_cast<uint16_t>(data.size()));
  bytes += data;
  net::dns::RecordReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 12, 1);
  return ParsedRecord::Create(&reader, kNow);
}

struct Round {
  std::vector<std::unique_ptr<const ParsedRecord>> first, again;
};

Round MakeRound() {
  Round round;
  for (int i = 0; i < kRecords; ++i) {
    round.first.push_back(MakeRecord(i));
    round.again.push_back(MakeRecord(i));
  }
  return round;
}

double OursNanos(Round round, const std::vector<std::pair<uint32_t, std::string>>& lookups) {
  MulticastRecordCache cache;
  std::vector<const ParsedRecord*> found;
  size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto& record : round.first) total += cache.UpdateRecord(std::move(record));
  for (auto& record : round.again) total += cache.UpdateRecord(std::move(record));
  for (const auto& [type, name] : lookups) {
    cache.FindRecords(type, name, &found, kNow);
    total += found.size();
  }
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double, std::nano>(end - start).count();
}

double MapNanos(Round round, const std::vector<MulticastCacheKey>& keys) {
  std::map<MulticastCacheKey, std::unique_ptr<const ParsedRecord>> map;
  size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto& record : round.first) {
    MulticastCacheKey key = MulticastCacheKey::ForRecord(*record);
    map[std::move(key)] = std::move(record);
  }
  for (auto& record : round.again) {
    MulticastCacheKey key = MulticastCacheKey::ForRecord(*record);
    auto& slot = map[std::move(key)];
    total += slot->IsEqual(*record, true);
    slot = std::move(record);
  }
  for (const MulticastCacheKey& key : keys) total += map.find(key) != map.end();
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double, std::nano>(end - start).count();
}

void BM_MulticastRecordCache(benchmark::State& state) {
  std::vector<std::pair<uint32_t, std::string>> lookups;
  std::vector<MulticastCacheKey> keys;
  for (int i = 0; i < kRecords; ++i) {
    std::unique_ptr<const ParsedRecord> record = MakeRecord(i);
    lookups.emplace_back(record->type(), record->name());
    keys.push_back(MulticastCacheKey::ForRecord(*record));
  }
  double ours = 1e300, baseline = 1e300;
  for (auto _ : state) {
    // Alternate the two so that both see the same machine; the records are made outside the timing.
    ours = std::min(ours, OursNanos(MakeRound(), lookups));
    baseline = std::min(baseline, MapNanos(MakeRound(), keys));
  }
  state.counters["ns_per_record"] = ours / kRecords;
  state.counters["map_ns_per_record"] = baseline / kRecords;
  state.counters["ratio"] = ours / baseline;
}
BENCHMARK(BM_MulticastRecordCache)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
