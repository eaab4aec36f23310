// Process-wide queries: feature switches with their level parameters and a memory threshold,
// command-line switches, every value of a repeated switch, two path keys, and the box that holds
// a process until a debugger is attached.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_SWITCH_QUERIES_H_
#define BRONTILE_RENDER_COMMON_HELPERS_SWITCH_QUERIES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"

namespace render_common {

inline constexpr base::Feature kRenderLevelsFeature{"RenderLevels", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderLevelsLiteFeature{"RenderLevelsLite", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderMemoryThresholdFeature{"RenderMemoryThreshold",
                                                             base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderAnyLevelFeature{"RenderAnyLevel", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderCachedFeature{"RenderCached", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderMemoryGatedFeature{"RenderMemoryGated", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderMemoryGateCompanionFeature{"RenderMemoryGateCompanion",
                                                                 base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderPairFirstFeature{"RenderPairFirst", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kRenderPairSecondFeature{"RenderPairSecond", base::FEATURE_DISABLED_BY_DEFAULT};

// The level parameters: "level" of RenderLevels ("off", "low", "medium", "high", "max": 0 to 4,
// default 0) and "level" of RenderLevelsLite ("none", "some", "all": 0 to 2, default 0).
inline constexpr char kLevelParam[] = "level";
// RenderMemoryThreshold's parameter: the physical memory (MiB) a machine must exceed.
inline constexpr char kMemoryThresholdParam[] = "minimum_physical_memory_mib_for_memory_gating";

inline constexpr char kSingleProcessSwitch[] = "single-process";
inline constexpr char kDisableRenderQueriesSwitch[] = "disable-render-queries";
inline constexpr char kRenderModeSwitch[] = "render-mode";
// The trial whose group stands in for an empty --render-mode.
inline constexpr char kRenderModeTrial[] = "RenderModeTest";

bool LevelAboveThree();
// c false or d true: d. Otherwise by the first level (1 when its feature is off): a and b: above 3;
// b alone: above 2; neither: above 1. `a` without `b` is a caller's error (CHECK).
bool LevelDecision(bool a, bool b, bool c, bool d);
int CombinedLevel();
bool AnyLevelActive();
bool StrongLevelActive();
// Read once per process.
bool CachedFeatureF5();
bool MemoryAllowsFeature();
bool MemoryFeatureGate();
bool FeaturePairEnabled();

bool LacksSwitchS2();
// --render-mode: "fast" 1, "safe" 2, anything else 0; empty takes the trial's group.
int ReadSwitchS3Mode();
// Every value given for `--<name>=` in `argv` (a command line's tokens, the program first), in
// order, each split at ',' with white space trimmed (empty pieces kept). Empty when the switch is
// absent.
std::vector<std::string> CollectSwitchValues(const base::CommandLine::StringVector& argv, std::string_view name);

// Path keys: the current directory, and the "runtime/data/user" folder under the user's cache
// folder (only when it exists).
inline constexpr int kPathKeyCurrentDirectory = 4000;
inline constexpr int kPathKeySharedUserData = 4001;
void RegisterPathKeys();

// Shows a box titled "Pelvanta <label>" saying "<label> paused; process id <pid>" and returns when
// it is closed; false when no box could be shown.
bool ShowDebuggerPauseBox(std::string_view label);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_SWITCH_QUERIES_H_
