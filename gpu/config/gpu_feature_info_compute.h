// The feature status computation: the collected GPU information, the preferences and the command
// line, run through the blocklist and the workaround list, give the GPU feature status record.
#ifndef BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_COMPUTE_H_
#define BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_COMPUTE_H_

#include <functional>
#include <memory>
#include <set>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "gpu/config/gpu_control_list.h"
#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
#include "platform/gpu/gpu_preferences.h"

namespace gpu {

// With the software GL implementation requested, this switch's value "refuse" gives every feature
// the blocklisted status without running the lists.
inline constexpr char kGpuSoftwareFallbackSwitch[] = "gpu-software-fallback";
inline constexpr char kGpuSoftwareFallbackRefused[] = "refuse";
inline constexpr char kSkipGpuBlocklistSwitch[] = "skip-gpu-blocklist";
inline constexpr char kGpuBlocklistGroupSwitch[] = "gpu-blocklist-group";
// GL extension names to hide, separated by ',', ';' or ':'.
inline constexpr char kHideGlExtensionsSwitch[] = "hide-gl-extensions";
inline constexpr char kSkipGpuWorkaroundListSwitch[] = "skip-gpu-workaround-list";
inline constexpr char kGpuWorkaroundListGroupSwitch[] = "gpu-workaround-list-group";
// Tiled composition: off, or forced on, whatever the blocklist says.
inline constexpr char kDisableTiledCompositionSwitch[] = "disable-tiled-composition";
inline constexpr char kForceTiledCompositionSwitch[] = "force-tiled-composition";

// Tiled composition by default (F1) and tiled composition itself (F2).
extern const base::Feature kTiledCompositionByDefault;
extern const base::Feature kTiledComposition;
// GPU rasterization of script-drawn content.
extern const base::Feature kScriptGpuRasterization;

// The statuses when no GL implementation is requested at all ({0, 0}) and when software GL is
// refused.
extern const GpuFeatureStatus kNoGlStatusPattern[kGpuFeatureTypeCount];
extern const GpuFeatureStatus kSoftwareRefusedStatusPattern[kGpuFeatureTypeCount];

GpuFeatureInfoRecord ComputeGpuFeatureInfo(const GpuInfoRecord& info, const GpuPreferences& preferences,
                                           const base::CommandLine& command_line, bool* needs_more_info);

// The same over lists other than the built-in ones (tests, list experiments).
struct GpuControlListSources {
  std::function<std::unique_ptr<GpuBlocklist>()> blocklist;
  std::function<std::unique_ptr<GpuWorkaroundList>()> workaround_list;
};
GpuFeatureInfoRecord ComputeGpuFeatureInfoWithLists(const GpuInfoRecord& info, const GpuPreferences& preferences,
                                                    const base::CommandLine& command_line, bool* needs_more_info,
                                                    const GpuControlListSources& lists);
GpuFeatureStatus Feature4Status(const std::set<int32_t>& blocklisted, const base::CommandLine& command_line,
                                bool software);
// Adds the software GL switches to `command_line` when GL or pixel channels are not enabled and
// nothing stands against it; true when it did.
bool EnableSoftwareGlIfNeeded(base::CommandLine* command_line, const GpuFeatureInfoRecord& record,
                              bool software_refused, bool needs_more_info);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_COMPUTE_H_
