// Asking for a cache line for writing before the stores that need it: for lines another core's
// reads (the hub's) left in its cache, whose transfer would otherwise hold up the stores that reach
// them, and the next locked operation with them.
#ifndef BRONTILE_TRACING_CORE_PREFETCH_H_
#define BRONTILE_TRACING_CORE_PREFETCH_H_

#include <cstdint>

#include "base/system/cpu_features.h"

namespace tracing {

// Whether the processor has a prefetch for writing (without one, the calls below do nothing useful:
// callers skip them).
inline bool HasPrefetchForWriting() {
  static const bool has = base::GetCpuFeatures().prefetchw;
  return has;
}

[[gnu::always_inline]] inline void PrefetchLineForWriting(uintptr_t line) {
#if defined(__x86_64__)
  // Written out: the compiler takes a prefetch for one without effect, and emits prefetchw only for
  // processors that all have it.
  asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const uint8_t*>(line)));
#else
  (void)line;
#endif
}

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_PREFETCH_H_
