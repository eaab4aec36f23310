// Features that certain command-line switches force on or off, in a fixed table that every process
// reads while it sets its features up; a combined feature test; and the requested-with header's
// name.
#ifndef BRONTILE_ENGINE_COMMON_SWITCH_FEATURE_OVERRIDES_H_
#define BRONTILE_ENGINE_COMMON_SWITCH_FEATURE_OVERRIDES_H_

#include <string>
#include <utility>
#include <vector>

#include "base/feature_list.h"

namespace base {
class CommandLine;
}

namespace engine {

// The twelve switches of the table, in table order.
inline constexpr char kEnableExperimentalWebPlatformFeaturesSwitch[] = "enable-experimental-web-platform-features";
inline constexpr char kEnableUnsafeWebGpuSwitch[] = "enable-unsafe-webgpu";
inline constexpr char kEnableExperimentalCookieFeaturesSwitch[] = "enable-experimental-cookie-features";
inline constexpr char kEnablePrivacySandboxApisSwitch[] = "enable-privacy-sandbox-apis";
inline constexpr char kEnableWebTransportDeveloperModeSwitch[] = "enable-webtransport-developer-mode";
inline constexpr char kEnablePageTestFeaturesSwitch[] = "enable-page-test-features";
inline constexpr char kEnableFencedFramesSwitch[] = "enable-fenced-frames";
inline constexpr char kDisableQuicSwitch[] = "disable-quic";
inline constexpr char kEnableStrictMixedContentSwitch[] = "enable-strict-mixed-content";
inline constexpr char kEnableBackgroundThreadPoolSwitch[] = "enable-background-thread-pool";
inline constexpr char kEnableDirectSocketsSwitch[] = "enable-direct-sockets";
inline constexpr char kEnableIsolatedAppsSwitch[] = "enable-isolated-applications";

inline constexpr size_t kSwitchFeatureOverrideCount = 52;

using FeatureOverride = std::pair<const base::Feature*, base::FeatureList::OverrideState>;

// The entries whose switch the command line holds, in table order; a feature listed under two
// present switches comes twice.
std::vector<FeatureOverride> GetSwitchDependentFeatureOverrides(const base::CommandLine& command_line);

// The first two features of the combination enabled and the third not.
bool IsFeatureComboEnabled();
inline constexpr base::Feature kComboFirstFeature{"PrivateNetworkAccessChecks", base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr base::Feature kComboSecondFeature{"PrivateNetworkAccessPreflights",
                                                   base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kComboThirdFeature{"PrivateNetworkAccessWarningOnly",
                                                  base::FEATURE_DISABLED_BY_DEFAULT};

// "X-Requested-With".
void BuildRequestedWithHeaderName(std::string* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_SWITCH_FEATURE_OVERRIDES_H_
