/*
 * Finds a compiled-in file by a linear scan for the exact name; the view returned points into the
 * table, uncopied.
 */
#include "runtime/browser/packaged_resources.h"

namespace runtime {

std::optional<std::string_view> FindPackagedResource(std::string_view name) {
  for (size_t i = 0; i < kPackagedResourceCount; ++i) {
    if (name == kPackagedResources[i].name) return std::string_view(kPackagedResources[i].data, kPackagedResources[i].size);
  }
  return std::nullopt;
}

}  // namespace runtime
