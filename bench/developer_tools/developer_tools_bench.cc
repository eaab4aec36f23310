// A protocol message of 100 MB relayed by the developer-tools host to its front end: the host's
// chunking into 32 MiB calls of the front end ("relay", the calls handed to the front end's call
// sink), and the same with each call's script text made as the front end's frame gets it
// ("relay_script", through the host's script sink). The baseline copies the same bytes with
// memcpy. Each iteration of BM_RelayAgainstMemcpy runs one of each; "ratio" and "script_ratio" are
// the medians of the per-iteration ratios to memcpy. BM_Relay, BM_RelayScript and BM_Memcpy time
// the three alone, for runs of alternating repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/api/page/page_services.h"

namespace {

constexpr size_t kMessageBytes = size_t{100} << 20;

double Nanoseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// One host with its front end loaded, whose sink counts what it is handed: the call's pieces (a call
// sink), or (`UseScript(true)`) the call's script text as the front end's frame would get it.
struct RelayHost {
  RelayHost() {
    UseScript(false);
    host.SetFrontendScriptSinkForTesting([this](const std::string& code) { received += code.size(); });
    host.OpenFrontendSessionForTesting();
    host.OnFrontendLoaded();
  }
  void UseScript(bool script) {
    if (script) {
      host.SetFrontendCallSinkForTesting(nullptr);
      return;
    }
    host.SetFrontendCallSinkForTesting([this](const std::string&, const base::VariantValue::List& arguments) {
      received += arguments[0].GetString().size();
    });
  }
  runtime::InspectableContents host{static_cast<engine::BrowserContext*>(nullptr), nullptr, false};
  size_t received = 0;
};

void BM_RelayAgainstMemcpy(benchmark::State& state) {
  const std::string message(kMessageBytes, 'm');
  std::vector<char> copy(kMessageBytes);
  RelayHost relay;
  std::vector<double> ratios, script_ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), message.data(), kMessageBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const double baseline = Nanoseconds(start);
    relay.UseScript(false);
    start = std::chrono::steady_clock::now();
    relay.host.OnProtocolMessage(nullptr, message);
    const double relay_time = Nanoseconds(start);
    relay.UseScript(true);
    start = std::chrono::steady_clock::now();
    relay.host.OnProtocolMessage(nullptr, message);
    const double relay_script = Nanoseconds(start);
    ratios.push_back(relay_time / baseline);
    script_ratios.push_back(relay_script / baseline);
  }
  benchmark::DoNotOptimize(relay.received);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["script_ratio"] = median(script_ratios);
}
BENCHMARK(BM_RelayAgainstMemcpy)->Unit(benchmark::kMillisecond)->Iterations(20);

void RelayAlone(benchmark::State& state, bool script) {
  const std::string message(kMessageBytes, 'm');
  RelayHost relay;
  relay.UseScript(script);
  for (auto _ : state) relay.host.OnProtocolMessage(nullptr, message);
  benchmark::DoNotOptimize(relay.received);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageBytes));
}

void BM_Relay(benchmark::State& state) { RelayAlone(state, false); }
void BM_RelayScript(benchmark::State& state) { RelayAlone(state, true); }

void BM_Memcpy(benchmark::State& state) {
  const std::string message(kMessageBytes, 'm');
  std::vector<char> copy(kMessageBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), message.data(), kMessageBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageBytes));
}
BENCHMARK(BM_Relay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
