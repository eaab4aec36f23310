// Start times of restored downloads: script milliseconds since 1970 to the engine's microseconds
// since 1601, with the null time, the infinities and saturation at the ends of the range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/api/page/page_services.h"

namespace runtime {
namespace {

TEST(DownloadStartTimeTest, ScriptMillisecondsBecomeMicrosecondsSince1601) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kOffset = 11644473600000000;
  const struct {
    double script;
    int64_t engine;
  } cases[] = {
      {0, 0},                                                   // the null time
      {std::nan(""), 0},                                        // so is an invalid date
      {1577923200000.0, 1577923200000000 + kOffset},            // 2020-01-02 00:00 UTC
      {1.5, 1500 + kOffset},                                    // fractions of a millisecond stay
      {-1000.0, -1000000 + kOffset},                            // before 1970
      {std::numeric_limits<double>::infinity(), kMax},          // the largest time
      {-std::numeric_limits<double>::infinity(), kMin},         // the smallest
      {9.2e15, kMax},                                           // a sum past the range saturates
      {1e300, kMax},
      {-1e300, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(DownloadStartTimeFromScript(c.script).ToInternalValue(), c.engine);
  }
}

}  // namespace
}  // namespace runtime
