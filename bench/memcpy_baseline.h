// The baseline of the record benchmarks: a memcpy of as many bytes as the record's payload.
#ifndef BRONTILE_BENCH_MEMCPY_BASELINE_H_
#define BRONTILE_BENCH_MEMCPY_BASELINE_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline void RunMemcpyBaseline(benchmark::State& state, size_t size) {
  std::vector<uint8_t> from(size, 0x5A), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

#endif  // BRONTILE_BENCH_MEMCPY_BASELINE_H_
