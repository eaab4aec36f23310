// A protocol message of 100 MB relayed by the developer-tools host to its front end: the host's
// chunking into 32 MiB calls of the front end ("relay", the calls handed to the front end's call
// sink), and the same with each call's script text made as the front end's frame gets it
// ("relay_script"). The baseline copies the same bytes with memcpy. Each iteration runs one of
// each; "ratio" and "script_ratio" are the medians of the per-iteration ratios to memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/api/page/inspectable_frontend_host.h"
#include "runtime/api/page/page_services.h"

namespace {

constexpr size_t kMessageBytes = size_t{100} << 20;

double Nanoseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_RelayAgainstMemcpy(benchmark::State& state) {
  const std::string message(kMessageBytes, 'm');
  std::vector<char> copy(kMessageBytes);
  size_t received = 0;
  bool script = false;
  runtime::InspectableContents host(static_cast<engine::BrowserContext*>(nullptr), nullptr, false);
  host.SetFrontendCallSinkForTesting([&](const std::string&, base::VariantValue::List arguments) {
    if (!script) {
      received += arguments[0].GetString().size();
      return;
    }
    std::string text;
    for (const base::VariantValue& argument : arguments) runtime::AppendScriptValue(argument, &text);
    received += text.size();
  });
  host.OpenFrontendSessionForTesting();
  host.OnFrontendLoaded();
  std::vector<double> ratios, script_ratios;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), message.data(), kMessageBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const double baseline = Nanoseconds(start);
    script = false;
    start = std::chrono::steady_clock::now();
    host.OnProtocolMessage(nullptr, message);
    const double relay = Nanoseconds(start);
    script = true;
    start = std::chrono::steady_clock::now();
    host.OnProtocolMessage(nullptr, message);
    const double relay_script = Nanoseconds(start);
    ratios.push_back(relay / baseline);
    script_ratios.push_back(relay_script / baseline);
  }
  benchmark::DoNotOptimize(received);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["script_ratio"] = median(script_ratios);
}
BENCHMARK(BM_RelayAgainstMemcpy)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
