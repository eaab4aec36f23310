// Overload lookups against the generated table (matching every overload of the group, ranking,
// building the return type) beside a hash map keyed by (builtin, argument types) that holds the
// prepared answers: the fastest a lookup could be when every call shape had been seen before.
//
//   build/ci/bench/shader_overload/shader_overload_bench --benchmark_min_time=0.5

#include <array>
#include <cstdint>

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/overload/resolve.h"

namespace shc {
namespace {

struct Fixture {
  Fixture() {
    TypeManager& t = builder.Types();
    f32 = t.F32();
    vec3 = t.Vector(f32, 3);
    context = {&Table(), &t, &builder.Symbols(), &builder.Diagnostics()};
  }
  ProgramBuilder builder;
  const ShaderType* f32;
  const ShaderType* vec3;
  OverloadContext context;
  Source source;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// (builtin, three argument types) -> the prepared result.
using Key = std::pair<uint32_t, std::array<const ShaderType*, 3>>;

struct Prepared {
  absl::flat_hash_map<Key, ResolvedOverload> map;
};

Prepared& PreparedResults() {
  static Prepared* prepared = [] {
    auto* p = new Prepared();
    Fixture& f = Shared();
    const std::array<const ShaderType*, 3> clamp_args = {f.f32, f.f32, f.f32};
    const std::array<const ShaderType*, 2> dot_args = {f.vec3, f.vec3};
    const uint32_t clamp = static_cast<uint32_t>(BuiltinFn::kClamp);
    const uint32_t dot = static_cast<uint32_t>(BuiltinFn::kDot);
    p->map[{clamp, {f.f32, f.f32, f.f32}}] =
        *LookupBuiltinCall(f.context, "clamp", clamp, clamp_args, EvaluationStage::kRuntime, f.source);
    p->map[{dot, {f.vec3, f.vec3, nullptr}}] =
        *LookupBuiltinCall(f.context, "dot", dot, dot_args, EvaluationStage::kRuntime, f.source);
    p->map[{0xFFFF, {f.f32, f.f32, f.f32}}] = *LookupValueConstructor(
        f.context, "vec3", static_cast<uint32_t>(CtorConvKind::kVec3), f.f32, clamp_args, EvaluationStage::kRuntime,
        f.source);
    // Some other entries, so the map is not a single bucket.
    for (uint32_t i = 0; i < 64; ++i) p->map[{1000 + i, {f.f32, nullptr, nullptr}}] = ResolvedOverload{};
    return p;
  }();
  return *prepared;
}

void BM_LookupClamp(benchmark::State& state) {
  Fixture& f = Shared();
  const std::array<const ShaderType*, 3> args = {f.f32, f.f32, f.f32};
  const uint32_t clamp = static_cast<uint32_t>(BuiltinFn::kClamp);
  for (auto _ : state) {
    OverloadResult r = LookupBuiltinCall(f.context, "clamp", clamp, args, EvaluationStage::kRuntime, f.source);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupClamp);

void BM_LookupDot(benchmark::State& state) {
  Fixture& f = Shared();
  const std::array<const ShaderType*, 2> args = {f.vec3, f.vec3};
  const uint32_t dot = static_cast<uint32_t>(BuiltinFn::kDot);
  for (auto _ : state) {
    OverloadResult r = LookupBuiltinCall(f.context, "dot", dot, args, EvaluationStage::kRuntime, f.source);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupDot);

void BM_LookupVec3Constructor(benchmark::State& state) {
  Fixture& f = Shared();
  const std::array<const ShaderType*, 3> args = {f.f32, f.f32, f.f32};
  const uint32_t vec3 = static_cast<uint32_t>(CtorConvKind::kVec3);
  for (auto _ : state) {
    OverloadResult r =
        LookupValueConstructor(f.context, "vec3", vec3, f.f32, args, EvaluationStage::kRuntime, f.source);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupVec3Constructor);

// The baselines: the prepared result copied out of the map, as a lookup returns it.
void HashLookup(benchmark::State& state, const Key& key) {
  const Prepared& prepared = PreparedResults();
  for (auto _ : state) {
    auto it = prepared.map.find(key);
    OverloadResult r = it->second;
    benchmark::DoNotOptimize(r);
  }
}

void BM_HashClamp(benchmark::State& state) {
  Fixture& f = Shared();
  HashLookup(state, {static_cast<uint32_t>(BuiltinFn::kClamp), {f.f32, f.f32, f.f32}});
}
BENCHMARK(BM_HashClamp);

void BM_HashDot(benchmark::State& state) {
  Fixture& f = Shared();
  HashLookup(state, {static_cast<uint32_t>(BuiltinFn::kDot), {f.vec3, f.vec3, nullptr}});
}
BENCHMARK(BM_HashDot);

void BM_HashVec3Constructor(benchmark::State& state) {
  Fixture& f = Shared();
  HashLookup(state, {0xFFFF, {f.f32, f.f32, f.f32}});
}
BENCHMARK(BM_HashVec3Constructor);

}  // namespace
}  // namespace shc
