// The start of a benchmark program whose benchmarks are rounds of whole processes: the rounds of
// all benchmarks run interleaved (so that the load of a shared machine falls on all alike), and
// only their aggregates are reported; what the command line says comes after, and wins.
#ifndef BRONTILE_BENCH_INTERLEAVED_ROUNDS_H_
#define BRONTILE_BENCH_INTERLEAVED_ROUNDS_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void InitializeInterleavedRounds(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, {interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

// The middle of a benchmark's samples (the upper of the two middle ones for an even count); 0 for
// none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

#endif  // BRONTILE_BENCH_INTERLEAVED_ROUNDS_H_
