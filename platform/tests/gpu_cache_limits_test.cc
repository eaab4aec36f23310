/*
 * Cache sizes are derived from a command-line switch, the amount of memory and whether the device
 * counts as low-end. The tests force these inputs through process-wide overrides and compare the
 * resulting byte counts, and the fixture clears the overrides after each test.
 */
#include "platform/gpu/gpu_cache_limits.h"

#include "base/command_line.h"
#include "base/system/sys_info.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

constexpr uint64_t kMiB = 1048576;

class CacheLimitsTest : public ::testing::Test {
 protected:
  // Runs even when an assertion has ended the test early, so a forced value can't reach the next
  // test.
  void TearDown() override {
    base::SetAmountOfPhysicalMemoryForTesting(std::nullopt);
    base::SetLowEndDeviceForTesting(std::nullopt);
    base::CommandLine::ForCurrentProcess()->RemoveSwitch(kGpuProgramCacheSizeKbSwitch);
  }
};

TEST_F(CacheLimitsTest, SizeLimitFromTheSwitchInKib) {
  base::CommandLine* line = base::CommandLine::ForCurrentProcess();
  struct Case {
    const char* value;
    int64_t expected;
  };
  // The switch counts KiB, so 2048 gives 2097152 bytes. Zero, text and an empty value all fall
  // back to the default of 0x600000 bytes, which is 6 MiB.
  const Case cases[] = {{"2048", 2 * 1024 * 1024}, {"0", 0x600000}, {"x", 0x600000}, {"", 0x600000}, {"1", 1024}};
  for (const Case& c : cases) {
    line->AppendSwitch(kGpuProgramCacheSizeKbSwitch, c.value);
    EXPECT_EQ(ResolveSizeLimitBytes(), c.expected) << c.value;
  }
  line->RemoveSwitch(kGpuProgramCacheSizeKbSwitch);
  EXPECT_EQ(GetDefaultCacheSizeBytes(), 0x600000);
}

TEST_F(CacheLimitsTest, LimitsFollowTheMemoryClass) {
  struct Case {
    uint64_t memory_mb;
    bool low_end;
    uint64_t first, second;
  };
  // The first limit steps up at exactly 4096 MiB, while a low-end device gets the small limits
  // even with 65536 MiB.
  const Case cases[] = {
      {4096, false, 256 * kMiB, 8 * kMiB},
      {4095, false, 96 * kMiB, 8 * kMiB},
      {65536, true, 48 * kMiB, 2 * kMiB},
      {256, true, 48 * kMiB, 2 * kMiB},
  };
  for (const Case& c : cases) {
    // Shifting by 20 turns MiB into bytes.
    base::SetAmountOfPhysicalMemoryForTesting(c.memory_mb << 20);
    base::SetLowEndDeviceForTesting(c.low_end);
    uint64_t first = 0, second = 0;
    DetermineCacheLimits(&first, &second);
    EXPECT_EQ(first, c.first) << c.memory_mb;
    EXPECT_EQ(second, c.second) << c.memory_mb;
  }
  // Without a forced answer, 512 MiB or less is low-end.
  base::SetLowEndDeviceForTesting(std::nullopt);
  base::SetAmountOfPhysicalMemoryForTesting(512 * kMiB);
  EXPECT_TRUE(base::IsLowEndDevice());
  base::SetAmountOfPhysicalMemoryForTesting(513 * kMiB);
  EXPECT_FALSE(base::IsLowEndDevice());
}

}  // namespace
}  // namespace gpu
