// Layer frame planning per superframe beside copying a list of plans of the same size, with the
// heap allocations of each counted.
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "rtc/svc/layering_scheme.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using rtc::svc::ScalabilityMode;

void Plan(benchmark::State& state, ScalabilityMode mode) {
  auto scheme = rtc::svc::CreateLayeringScheme(mode);
  const long before = g_allocations.load();
  for (auto _ : state) {
    rtc::svc::LayerFramePlans plans = scheme->PlanNextFrames(false);
    benchmark::DoNotOptimize(plans.data());
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

// The baseline: a copy of a list holding as many plans as a superframe of the mode.
void CopyPlans(benchmark::State& state, ScalabilityMode mode) {
  auto scheme = rtc::svc::CreateLayeringScheme(mode);
  const rtc::svc::LayerFramePlans source = scheme->PlanNextFrames(false);
  const long before = g_allocations.load();
  for (auto _ : state) {
    rtc::svc::LayerFramePlans copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(Plan, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(CopyPlans, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(Plan, S3T3, ScalabilityMode::kS3T3);
BENCHMARK_CAPTURE(CopyPlans, S3T3, ScalabilityMode::kS3T3);

}  // namespace
