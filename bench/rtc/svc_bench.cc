// Layer frame planning per superframe, into the encoder's list reused from one superframe to the
// next, beside copying a list of plans of the same size, with the heap allocations of each
// counted: the steady stream, whose superframes repeat the ones before them
// of their kind, and planning anew, where every superframe meets a state the scheme has not planned
// in before.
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
  rtc::svc::LayerFramePlans plans;
  const long before = g_allocations.load();
  for (auto _ : state) {
    scheme->PlanNextFrames(false, &plans);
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

// The decode targets with the top spatial layer switched off.
rtc::svc::ActiveDecodeTargets TopLayerOff(const rtc::svc::LayeringScheme& scheme) {
  const uint32_t layer = (1u << scheme.temporal_layers()) - 1;
  return scheme.active_decode_targets() & ~(layer << ((scheme.spatial_layers() - 1) * scheme.temporal_layers()));
}

// Planning anew: a key superframe, then the superframe after it with the top spatial layer switched
// off (or back on). Which of the two has the layer changes from one iteration to the next, so no
// superframe is planned in the state its kind was last planned in, and each is written afresh.
void PlanAnew(benchmark::State& state, ScalabilityMode mode) {
  auto scheme = rtc::svc::CreateLayeringScheme(mode);
  const rtc::svc::ActiveDecodeTargets all = scheme->active_decode_targets();
  const rtc::svc::ActiveDecodeTargets off = TopLayerOff(*scheme);
  rtc::svc::LayerFramePlans key;
  rtc::svc::LayerFramePlans next;
  bool odd = false;
  const long before = g_allocations.load();
  for (auto _ : state) {
    scheme->SetActiveDecodeTargets(odd ? off : all);
    scheme->PlanNextFrames(true, &key);
    scheme->SetActiveDecodeTargets(odd ? all : off);
    scheme->PlanNextFrames(false, &next);
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(next.data());
    odd = !odd;
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

// Its baseline: copies of the lists those two superframes hold, in the same alternation.
void CopyKeyAndNextPlans(benchmark::State& state, ScalabilityMode mode) {
  auto scheme = rtc::svc::CreateLayeringScheme(mode);
  const rtc::svc::ActiveDecodeTargets all = scheme->active_decode_targets();
  const rtc::svc::ActiveDecodeTargets off = TopLayerOff(*scheme);
  rtc::svc::LayerFramePlans sources[2][2];
  for (int odd = 0; odd < 2; ++odd) {
    scheme->SetActiveDecodeTargets(odd ? off : all);
    sources[odd][0] = scheme->PlanNextFrames(true);
    scheme->SetActiveDecodeTargets(odd ? all : off);
    sources[odd][1] = scheme->PlanNextFrames(false);
  }
  int odd = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    rtc::svc::LayerFramePlans key = sources[odd][0];
    rtc::svc::LayerFramePlans next = sources[odd][1];
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(next.data());
    odd ^= 1;
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(Plan, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(CopyPlans, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(Plan, S3T3, ScalabilityMode::kS3T3);
BENCHMARK_CAPTURE(CopyPlans, S3T3, ScalabilityMode::kS3T3);
BENCHMARK_CAPTURE(PlanAnew, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(CopyKeyAndNextPlans, L3T3, ScalabilityMode::kL3T3);
BENCHMARK_CAPTURE(PlanAnew, S3T3, ScalabilityMode::kS3T3);
BENCHMARK_CAPTURE(CopyKeyAndNextPlans, S3T3, ScalabilityMode::kS3T3);

}  // namespace
