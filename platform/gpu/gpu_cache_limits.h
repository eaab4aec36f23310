// Size decisions of the GPU process: the size limit of the program cache and the two GPU cache
// limits that follow the machine's memory class. Field-trial values are read at first use in the
// process and kept.
#ifndef BRONTILE_PLATFORM_GPU_GPU_CACHE_LIMITS_H_
#define BRONTILE_PLATFORM_GPU_GPU_CACHE_LIMITS_H_

#include <cstdint>

#include "base/feature_list.h"

namespace gpu {

// The size limit in KiB; 0 or text that is not a number leaves the field-trial value.
inline constexpr char kGpuProgramCacheSizeKbSwitch[] = "gpu-program-cache-size-kb";
// Parameter "MaxSizeBytes", default 6 MiB.
extern const base::Feature kGpuProgramCacheSize;
// Parameters "DefaultBytes" (96 MiB), "DefaultSecondBytes" (8 MiB), "LowEndBytes" (48 MiB),
// "LowEndSecondBytes" (2 MiB), "LargeMemoryThresholdMB" (4096) and "LargeMemoryBytes" (256 MiB).
extern const base::Feature kGpuCacheLimits;

int64_t ResolveSizeLimitBytes();
// The default cache size of the disk caches is this same limit.
inline int64_t GetDefaultCacheSizeBytes() { return ResolveSizeLimitBytes(); }

void DetermineCacheLimits(uint64_t* first, uint64_t* second);

}  // namespace gpu

#endif  // BRONTILE_PLATFORM_GPU_GPU_CACHE_LIMITS_H_
