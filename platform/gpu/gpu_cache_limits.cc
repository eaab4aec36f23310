/*
 * Works out byte limits for GPU caches from the command line, field-trial parameters and the
 * machine's memory. The program cache limit takes a usable switch value first and the trial value
 * otherwise. The two other limits start from defaults, which a low-end or large-memory machine
 * replaces.
 */
#include "platform/gpu/gpu_cache_limits.h"

#include <charconv>
#include <string>

#include "base/command_line.h"
#include "base/system/sys_info.h"

namespace gpu {

const base::Feature kGpuProgramCacheSize{"GpuProgramCacheSize", base::FEATURE_ENABLED_BY_DEFAULT};
const base::Feature kGpuCacheLimits{"GpuCacheLimits", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

constexpr int64_t kMiB = 1048576;

struct CacheLimitParams {
  uint64_t first, second, low_end_first, low_end_second, threshold_mb, large_first;
};

const CacheLimitParams& LimitParams() {
  static const CacheLimitParams params = [] {
    auto get = [](const char* name, int64_t fallback) {
      const int value = base::GetFieldTrialParamByFeatureAsInt(kGpuCacheLimits, name, static_cast<int>(fallback));
      // A negative parameter falls back to the default, while 0 is kept as a real limit.
      return static_cast<uint64_t>(value < 0 ? fallback : value);
    };
    return CacheLimitParams{get("DefaultBytes", 96 * kMiB),  get("DefaultSecondBytes", 8 * kMiB),
                            get("LowEndBytes", 48 * kMiB),   get("LowEndSecondBytes", 2 * kMiB),
                            get("LargeMemoryThresholdMB", 4096), get("LargeMemoryBytes", 256 * kMiB)};
  }();
  return params;
}

}  // namespace

int64_t ResolveSizeLimitBytes() {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (command_line.HasSwitch(kGpuProgramCacheSizeKbSwitch)) {
    const std::string text = command_line.GetSwitchValue(kGpuProgramCacheSizeKbSwitch);
    uint64_t kib = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kib);
    // The whole text must be digits, so "512k" is refused, and the upper bound keeps the
    // multiplication inside int64_t. "2048" gives 2097152 bytes.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && kib != 0 &&
        kib <= static_cast<uint64_t>(INT64_MAX / 1024)) {
      return static_cast<int64_t>(kib * 1024);
    }
  }
  static const int64_t from_trial =
      base::GetFieldTrialParamByFeatureAsInt(kGpuProgramCacheSize, "MaxSizeBytes", 6 * kMiB);
  return from_trial;
}

void DetermineCacheLimits(uint64_t* first, uint64_t* second) {
  const CacheLimitParams& p = LimitParams();
  *first = p.first;
  *second = p.second;
  if (base::IsLowEndDevice()) {
    *first = p.low_end_first;
    *second = p.low_end_second;
    // Returning here keeps the low-end values whatever the memory size.
    return;
  }
  const uint64_t memory_mb = base::AmountOfPhysicalMemory() >> 20;
  // A machine exactly at the threshold counts as large: with the defaults, 4096 MiB raises the
  // first limit to 256 MiB and 4095 leaves 96. The second limit stays as it was.
  if (p.threshold_mb > memory_mb) return;
  *first = p.large_first;
}

}  // namespace gpu
