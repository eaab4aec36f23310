#include "graphics/core/compact_array.h"

#include <algorithm>

#include "graphics/core/fatal_error.h"

namespace graphics {

ArrayAllocation ComputeArrayAllocation(size_t element_size, int64_t max_count, int64_t requested,
                                       double growth_factor) {
  int64_t count = requested;
  if (growth_factor > 1) {
    // Room for growth, plus a few elements so that tiny arrays do not reallocate at every append.
    const double grown = static_cast<double>(requested) * growth_factor + 4;
    count = grown >= static_cast<double>(max_count) ? max_count : static_cast<int64_t>(grown);
  }
  count = std::clamp<int64_t>(count, requested, max_count);
  const size_t bytes = static_cast<size_t>(count) * element_size;
  void* data = std::malloc(bytes ? bytes : 1);
  if (!data) ReportGraphicsFatalError("out of memory growing an array");
  return {data, bytes};
}

void AbortLengthOverflow() { ReportGraphicsFatalError("array length overflow"); }

}  // namespace graphics
