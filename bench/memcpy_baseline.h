// The baseline of the record benchmarks: a memcpy of as many bytes as the record's payload.
#ifndef BRONTILE_BENCH_MEMCPY_BASELINE_H_
#define BRONTILE_BENCH_MEMCPY_BASELINE_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Both buffers lie in one allocation at a fixed placement: the source 64-byte aligned, the
// destination 64-byte aligned and 2 KiB past a multiple of 4 KiB from it. Where the heap puts
// two vectors is not fixed (it changes with what the process allocated before), and a copy whose
// destination lies just past its source modulo 4 KiB has every load wait behind the stores it
// seems to depend on: the same copy took 1.45 times as long in some repetitions as in others.
inline void RunMemcpyBaseline(benchmark::State& state, size_t size) {
  constexpr size_t kLine = 64, kPage = 4096;
  const size_t to_offset = (size + kPage - 1) / kPage * kPage + kPage / 2;
  std::vector<uint8_t> storage(kLine + to_offset + size);
  const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
  uint8_t* const from = storage.data() + ((kLine - base % kLine) % kLine);
  uint8_t* const to = from + to_offset;
  std::memset(from, 0x5A, size);
  for (auto _ : state) {
    std::memcpy(to, from, size);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

#endif  // BRONTILE_BENCH_MEMCPY_BASELINE_H_
