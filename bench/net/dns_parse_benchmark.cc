// Parsing DNS responses: our reader (validation and every record through the typed parsers, then
// result extraction) against dnspython's dns.message.from_wire of the same bytes, timed in a
// Python subprocess. Counters: ours per second (items_per_second), dnspython_per_second and
// ratio = ours / dnspython.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "net/base/clock.h"
#include "net/dns/record_data.h"
#include "net/dns/response_message.h"
#include "net/dns/response_result_extractor.h"

namespace {

std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(NET_BENCH_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses per second of dnspython for the fixture, measured once per fixture; 0 when it cannot run.
double DnspythonParsesPerSecond(const std::string& name) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::string script = std::string(NET_BENCH_PYTHON) +
                       " -c \"import sys, timeit, dns.message\n"
                       "wire = open(sys.argv[1], 'rb').read()\n"
                       "t = timeit.Timer(lambda: dns.message.from_wire(wire))\n"
                       "n, _ = t.autorange()\n"
                       "best = min(t.repeat(5, n)) / n\n"
                       "print(1.0 / best)\" " +
                       std::string(NET_BENCH_DATA) + "/" + name;
  double rate = 0;
  if (FILE* pipe = popen(script.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
    pclose(pipe);
  }
  cache[name] = rate;
  return rate;
}

struct ZeroClock final : net::WallClock {
  base::Time Now() const override { return base::Time(); }
};
struct ZeroTicks final : net::TickClock {
  base::TimeTicks NowTicks() const override { return base::TimeTicks(); }
};

void ParseResponse(benchmark::State& state, const std::string& fixture, net::dns::DnsQueryType extract_type) {
  const std::string bytes = ReadFixture(fixture);
  auto buffer = net::SharedBuffer::Create(static_cast<int32_t>(bytes.size()));
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  const bool extract = state.range(0) != 0;
  ZeroClock clock;
  ZeroTicks ticks;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    net::dns::ResponseMessage response(buffer, bytes.size());
    if (!response.InitParseWithoutQuery(bytes.size())) {
      state.SkipWithError("fixture does not parse");
      break;
    }
    if (extract) {
      net::dns::ResponseResultExtractor extractor(response, clock, ticks);
      auto outcome = extractor.ExtractResults(extract_type, response.GetDottedName(), 443);
      benchmark::DoNotOptimize(outcome);
    } else {
      net::dns::RecordReader reader = response.Parser();
      size_t records = 0;
      while (auto record = net::dns::ParsedRecord::Create(&reader, base::Time())) ++records;
      benchmark::DoNotOptimize(records);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  double ours = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
  double theirs = DnspythonParsesPerSecond(fixture);
  state.counters["dnspython_per_second"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// Arg 0: validation and every record parsed, as from_wire does. Arg 1: validation and result
// extraction (which parses the answers as it goes).
void BM_ParseTypicalA(benchmark::State& state) { ParseResponse(state, "typical_a.bin", net::dns::DnsQueryType::kA); }
void BM_ParseTypicalAaaa(benchmark::State& state) {
  ParseResponse(state, "typical_aaaa.bin", net::dns::DnsQueryType::kAaaa);
}
void BM_ParseHttps(benchmark::State& state) {
  ParseResponse(state, "typical_https.bin", net::dns::DnsQueryType::kHttps);
}

BENCHMARK(BM_ParseTypicalA)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseTypicalAaaa)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseHttps)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
