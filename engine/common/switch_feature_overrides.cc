#include "engine/common/switch_feature_overrides.h"

#include <array>

#include "base/command_line.h"

namespace engine {
namespace {
// The features the table forces; off unless forced.
constexpr base::Feature kExperimentalCssAnchors{"ExperimentalCssAnchors", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalViewTransitions{"ExperimentalViewTransitions", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalScrollTimeline{"ExperimentalScrollTimeline", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalPopoverHints{"ExperimentalPopoverHints", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalDialogLightDismiss{"ExperimentalDialogLightDismiss", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalCanvasText{"ExperimentalCanvasText", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalFileSystemObserver{"ExperimentalFileSystemObserver", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalShapeDetection{"ExperimentalShapeDetection", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalCompressionDictionaries{"ExperimentalCompressionDictionaries", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalSharedStorage{"ExperimentalSharedStorage", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalDocumentPictureInPicture{"ExperimentalDocumentPictureInPicture", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalWebAuthnHints{"ExperimentalWebAuthnHints", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalIdleDetection{"ExperimentalIdleDetection", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalStorageBuckets{"ExperimentalStorageBuckets", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalNavigationApiHooks{"ExperimentalNavigationApiHooks", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalLazyEmbeds{"ExperimentalLazyEmbeds", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalPrintingPages{"ExperimentalPrintingPages", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalFontAccess{"ExperimentalFontAccess", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalTextFragments{"ExperimentalTextFragments", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalSpeculationRules{"ExperimentalSpeculationRules", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalCookieDeprecationLabel{"ExperimentalCookieDeprecationLabel", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalBackForwardCache{"ExperimentalBackForwardCache", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalOriginIsolation{"ExperimentalOriginIsolation", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalWebPrinting{"ExperimentalWebPrinting", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kExperimentalClipboardFormats{"ExperimentalClipboardFormats", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebGpuService{"WebGpuService", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebGpuDeveloperFeatures{"WebGpuDeveloperFeatures", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebGpuExperimentalFeatures{"WebGpuExperimentalFeatures", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebGpuUnsafeApis{"WebGpuUnsafeApis", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kCookieSchemeBound{"CookieSchemeBound", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kCookiePortBound{"CookiePortBound", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kInterestGroupStorage{"InterestGroupStorage", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kAttributionReporting{"AttributionReporting", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebTransportDeveloperMode{"WebTransportDeveloperMode", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kPageTestFeatures{"PageTestFeatures", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kFencedFrames{"FencedFrames", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kQuicTransport{"QuicTransport", base::FEATURE_ENABLED_BY_DEFAULT};
constexpr base::Feature kStrictMixedContentChecking{"StrictMixedContentChecking", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kBackgroundThreadPool{"BackgroundThreadPool", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDirectSockets{"DirectSockets", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kIsolatedApps{"IsolatedApps", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kControlledFrame{"ControlledFrame", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWebPrinting{"WebPrinting", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kSmartCardAccess{"SmartCardAccess", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kUnrestrictedUsb{"UnrestrictedUsb", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kIsolatedAppsDeveloperMode{"IsolatedAppsDeveloperMode", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kWindowManagementPermission{"WindowManagementPermission", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kAppScopeFocus{"AppScopeFocus", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kIsolatedWebAppBundles{"IsolatedWebAppBundles", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDirectSocketsMulticast{"DirectSocketsMulticast", base::FEATURE_DISABLED_BY_DEFAULT};

struct Entry {
  const char* switch_name;
  const base::Feature* feature;
  base::FeatureList::OverrideState state;
};

constexpr auto kOn = base::FeatureList::OVERRIDE_ENABLE_FEATURE;
constexpr auto kOff = base::FeatureList::OVERRIDE_DISABLE_FEATURE;

constexpr std::array<Entry, kSwitchFeatureOverrideCount> kTable = {{
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalCssAnchors, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalViewTransitions, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalScrollTimeline, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalPopoverHints, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalDialogLightDismiss, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalCanvasText, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalFileSystemObserver, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalShapeDetection, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalCompressionDictionaries, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalSharedStorage, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalDocumentPictureInPicture, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalWebAuthnHints, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalIdleDetection, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalStorageBuckets, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalNavigationApiHooks, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalLazyEmbeds, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalPrintingPages, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalFontAccess, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalTextFragments, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalSpeculationRules, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalCookieDeprecationLabel, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalBackForwardCache, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalOriginIsolation, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalWebPrinting, kOn},
    {kEnableExperimentalWebPlatformFeaturesSwitch, &kExperimentalClipboardFormats, kOn},
    {kEnableUnsafeWebGpuSwitch, &kWebGpuService, kOn},
    {kEnableUnsafeWebGpuSwitch, &kWebGpuDeveloperFeatures, kOn},
    {kEnableUnsafeWebGpuSwitch, &kWebGpuExperimentalFeatures, kOn},
    {kEnableUnsafeWebGpuSwitch, &kWebGpuUnsafeApis, kOn},
    {kEnableExperimentalCookieFeaturesSwitch, &kCookieSchemeBound, kOn},
    {kEnableExperimentalCookieFeaturesSwitch, &kCookiePortBound, kOn},
    {kEnablePrivacySandboxApisSwitch, &kInterestGroupStorage, kOn},
    {kEnablePrivacySandboxApisSwitch, &kAttributionReporting, kOn},
    {kEnableWebTransportDeveloperModeSwitch, &kWebTransportDeveloperMode, kOn},
    {kEnablePageTestFeaturesSwitch, &kPageTestFeatures, kOn},
    {kEnableFencedFramesSwitch, &kFencedFrames, kOn},
    {kDisableQuicSwitch, &kQuicTransport, kOff},
    {kEnableStrictMixedContentSwitch, &kStrictMixedContentChecking, kOn},
    {kEnableBackgroundThreadPoolSwitch, &kBackgroundThreadPool, kOn},
    {kEnableDirectSocketsSwitch, &kDirectSockets, kOn},
    {kEnableIsolatedAppsSwitch, &kIsolatedApps, kOn},
    {kEnableIsolatedAppsSwitch, &kDirectSockets, kOn},
    {kEnableIsolatedAppsSwitch, &kControlledFrame, kOn},
    {kEnableIsolatedAppsSwitch, &kWebPrinting, kOn},
    {kEnableIsolatedAppsSwitch, &kSmartCardAccess, kOn},
    {kEnableIsolatedAppsSwitch, &kUnrestrictedUsb, kOn},
    {kEnableIsolatedAppsSwitch, &kIsolatedAppsDeveloperMode, kOn},
    {kEnableIsolatedAppsSwitch, &kWindowManagementPermission, kOn},
    {kEnableIsolatedAppsSwitch, &kAppScopeFocus, kOn},
    {kEnableIsolatedAppsSwitch, &kIsolatedWebAppBundles, kOn},
    {kEnableIsolatedAppsSwitch, &kDirectSocketsMulticast, kOn},
    {kEnableIsolatedAppsSwitch, &kExperimentalWebPrinting, kOn},
}};

}  // namespace

std::vector<FeatureOverride> GetSwitchDependentFeatureOverrides(const base::CommandLine& command_line) {
  std::vector<FeatureOverride> overrides;
  for (const Entry& entry : kTable) {
    if (command_line.HasSwitch(entry.switch_name)) overrides.emplace_back(entry.feature, entry.state);
  }
  return overrides;
}

bool IsFeatureComboEnabled() {
  return base::FeatureList::IsEnabled(kComboFirstFeature) && base::FeatureList::IsEnabled(kComboSecondFeature) &&
         !base::FeatureList::IsEnabled(kComboThirdFeature);
}

void BuildRequestedWithHeaderName(std::string* out) {
  constexpr char kSeparator[] = "-";
  *out = std::string("X") + kSeparator + "Requested" + kSeparator + "With";
}

}  // namespace engine
