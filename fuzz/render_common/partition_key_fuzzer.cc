// Storage partition key texts over arbitrary bytes, with partitioning on when the first byte is
// odd: what parses writes back to the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/feature_list.h"
#include "fuzz/fuzz_assert.h"
#include "fuzz/render_common/keys_input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool initialized = [] {
    base::FeatureList::InitializeInstance(render_common::kStoragePartitioningFeature.name, "");
    return true;
  }();
  (void)initialized;
  // Both switch states, without building a feature list for every input.
  static std::unique_ptr<base::FeatureList> other;
  const bool partitioning = (data[0] & 1) != 0;
  if (partitioning != render_common::IsStoragePartitioningEnabled()) {
    std::unique_ptr<base::FeatureList> current = base::FeatureList::ClearInstance();
    if (other) base::FeatureList::SetInstance(std::move(other));
    else base::FeatureList::InitializeInstance(partitioning ? render_common::kStoragePartitioningFeature.name : "", "");
    other = std::move(current);
  }
  FUZZ_ASSERT(fuzz::CheckPartitionKeyText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)));
  return 0;
}
