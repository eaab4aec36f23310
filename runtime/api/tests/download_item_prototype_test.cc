/*
 * Checks the conversion of the engine's microsecond count, which starts 11644473600 seconds before
 * 1970, into fractional seconds since 1970, with a table of inputs on both sides of the epoch and
 * at both ends of int64_t.
 */
#include "runtime/api/download_item_prototype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace runtime {
namespace {

TEST(DownloadItemPrototypeTest, EngineTimesBecomeSecondsSince1970) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    int64_t engine;
    double seconds;
  } cases[] = {
      {0, 0},                                     // no time
      {11644473600000000, 0},                     // the 1970 epoch itself
      {11644473600000000 + 1500000, 1.5},         //
      {11644473600000000 - 2000000, -2},          // before 1970
      {kMax, kInf},                               //
      {kMin, -kInf},                              //
      {kMin + 1, -kInf},                          // the difference saturates
      {1, -11644473599.999999},                   //
  };
  // The streamed input names the failing row; EXPECT_DOUBLE_EQ allows 4 ULPs and accepts equal
  // infinities.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(EngineTimeToScriptSeconds(c.engine), c.seconds) << c.engine;
}

}  // namespace
}  // namespace runtime
