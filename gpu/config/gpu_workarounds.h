// Driver workarounds: 128 ids (0 to 127), each with a name that is also its command-line switch.
// The ids in force travel as a list; the GPU code turns that list into a flag record with one
// byte per workaround and three limits that some workarounds impose.
#ifndef BRONTILE_GPU_CONFIG_GPU_WORKAROUNDS_H_
#define BRONTILE_GPU_CONFIG_GPU_WORKAROUNDS_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/command_line.h"

namespace gpu {

inline constexpr int32_t kGpuWorkaroundCount = 128;

// Workarounds that carry a limit, and the two that exclude each other when forced by a switch.
inline constexpr int32_t kDisableRobustAccess = 83;
inline constexpr int32_t kForceRobustAccess = 85;
inline constexpr int32_t kLimitRenderbufferSize = 93;
inline constexpr int32_t kLimitUniformBufferBytes = 94;
inline constexpr int32_t kLimitMaxTextureSize = 127;

inline constexpr uint32_t kMaxTextureSizeLimit = 4096;
inline constexpr uint32_t kRenderbufferSizeLimit = 1024;
inline constexpr uint32_t kUniformBufferBytesLimit = 1048576;

struct GpuWorkaroundEntry {
  int32_t id;
  const char* name;
};
// The built-in table: entry k holds id k.
extern const GpuWorkaroundEntry kGpuWorkaroundTable[kGpuWorkaroundCount];

// The name `GpuWorkaroundName` gives an id outside the table.
inline constexpr const char kUnknownGpuWorkaroundName[] = "unknown-workaround";

struct GpuWorkaroundSet {
  uint8_t flags[kGpuWorkaroundCount];  // flag k is 1 when workaround k is in force
  uint32_t max_texture_size;           // 4096 under workaround 127, else 0
  uint32_t max_renderbuffer_size;      // 1024 under workaround 93, else 0
  uint32_t max_uniform_buffer_bytes;   // 1048576 under workaround 94, else 0
};

void InitGpuWorkaroundSet(GpuWorkaroundSet* set);
// Ids outside 0 to 127 (negative ones too) are skipped; repeats are harmless.
void BuildGpuWorkaroundSet(GpuWorkaroundSet* set, const std::vector<int32_t>& ids);
// The ids in force, ascending. The limits follow from the flags and are not listed.
std::vector<int32_t> ListGpuWorkaroundIds(const GpuWorkaroundSet& set);
void CopyGpuWorkaroundSet(GpuWorkaroundSet* destination, const GpuWorkaroundSet& source);

std::string GpuWorkaroundName(int32_t id);
// Exactly 128 names, in id order.
void ListGpuWorkaroundNames(std::vector<std::string>* names);

// For every workaround whose switch is on `command_line`: the value "0" removes it from `ids`,
// anything else (an empty value too) forces it on. Forcing 83 removes 85 and forcing 85 removes 83;
// given both, 85 stays, as the table is walked in id order.
void ApplyWorkaroundSwitches(std::set<int32_t>* ids, const base::CommandLine& command_line);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_WORKAROUNDS_H_
