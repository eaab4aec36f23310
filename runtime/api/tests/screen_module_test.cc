/*
 * A table of flag values checks how ChangedMetricNames turns a mask of changed display metrics
 * into a list of names.
 */
#include "runtime/api/screen_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runtime {
namespace {

TEST(ScreenModuleTest, ChangedMetricsAreNamedInBitOrder) {
  using Names = std::vector<std::string>;
  // In 1 | 8 | 32 the unknown bit 32 adds no name and takes none from the known bits.
  const struct {
    uint32_t flags;
    Names names;
  } cases[] = {
      {0, {}},
      {16, {}},  // no such metric
      {6, {"workArea", "scaleFactor"}},
      {1 | 8 | 32, {"displayRect", "rotation"}},
      {15, {"displayRect", "workArea", "scaleFactor", "rotation"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangedMetricNames(c.flags), c.names) << c.flags;
}

}  // namespace
}  // namespace runtime
