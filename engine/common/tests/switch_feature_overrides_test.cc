#include "engine/common/switch_feature_overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/command_line.h"

namespace engine {
namespace {

base::CommandLine WithSwitches(std::initializer_list<const char*> switches) {
  base::CommandLine command_line(base::CommandLine::NO_PROGRAM);
  for (const char* name : switches) command_line.AppendSwitch(name);
  return command_line;
}

std::vector<std::string> Names(const std::vector<FeatureOverride>& overrides) {
  std::vector<std::string> names;
  for (const auto& [feature, state] : overrides) names.push_back(feature->name);
  return names;
}

TEST(SwitchFeatureOverridesTest, EachSwitchForcesItsGroup) {
  EXPECT_TRUE(GetSwitchDependentFeatureOverrides(WithSwitches({"unrelated"})).empty());

  const std::vector<FeatureOverride> first =
      GetSwitchDependentFeatureOverrides(WithSwitches({kEnableExperimentalWebPlatformFeaturesSwitch}));
  ASSERT_EQ(first.size(), 25u);
  for (const auto& [feature, state] : first) EXPECT_EQ(state, base::FeatureList::OVERRIDE_ENABLE_FEATURE);
  EXPECT_EQ(Names(first).front(), "ExperimentalCssAnchors");
  EXPECT_EQ(Names(first).back(), "ExperimentalClipboardFormats");

  // The one group that forces its feature off.
  const std::vector<FeatureOverride> quic = GetSwitchDependentFeatureOverrides(WithSwitches({kDisableQuicSwitch}));
  ASSERT_EQ(quic.size(), 1u);
  EXPECT_EQ(quic[0].second, base::FeatureList::OVERRIDE_DISABLE_FEATURE);

  const char* all[] = {kEnableExperimentalWebPlatformFeaturesSwitch, kEnableUnsafeWebGpuSwitch,
                       kEnableExperimentalCookieFeaturesSwitch, kEnablePrivacySandboxApisSwitch,
                       kEnableWebTransportDeveloperModeSwitch, kEnablePageTestFeaturesSwitch,
                       kEnableFencedFramesSwitch, kDisableQuicSwitch, kEnableStrictMixedContentSwitch,
                       kEnableBackgroundThreadPoolSwitch, kEnableDirectSocketsSwitch, kEnableIsolatedAppsSwitch};
  const size_t sizes[] = {25, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 12};
  base::CommandLine every(base::CommandLine::NO_PROGRAM);
  for (size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(GetSwitchDependentFeatureOverrides(WithSwitches({all[i]})).size(), sizes[i]) << all[i];
    every.AppendSwitch(all[i]);
  }
  const std::vector<FeatureOverride> overrides = GetSwitchDependentFeatureOverrides(every);
  EXPECT_EQ(overrides.size(), kSwitchFeatureOverrideCount);
  // Table order, nothing merged: a feature of two present switches is there twice.
  const std::vector<std::string> names = Names(overrides);
  EXPECT_EQ(names.front(), "ExperimentalCssAnchors");
  EXPECT_EQ(std::count(names.begin(), names.end(), "DirectSockets"), 2);
}

TEST(SwitchFeatureOverridesTest, ComboAndHeaderName) {
  std::unique_ptr<base::FeatureList> saved = base::FeatureList::ClearInstanceForTesting();
  struct Case {
    const char* enable;
    const char* disable;
    bool combo;
  } cases[] = {{"PrivateNetworkAccessPreflights", "", true},
               {"", "", false},
               {"PrivateNetworkAccessPreflights,PrivateNetworkAccessWarningOnly", "", false},
               {"PrivateNetworkAccessPreflights", "PrivateNetworkAccessChecks", false}};
  for (const Case& c : cases) {
    base::FeatureList::ClearInstanceForTesting();
    ASSERT_TRUE(base::FeatureList::InitializeInstance(c.enable, c.disable));
    EXPECT_EQ(IsFeatureComboEnabled(), c.combo) << c.enable << " / " << c.disable;
  }
  base::FeatureList::ClearInstanceForTesting();
  if (saved) base::FeatureList::SetInstance(std::move(saved));

  std::string header = "old";
  BuildRequestedWithHeaderName(&header);
  EXPECT_EQ(header, "X-Requested-With");
}

}  // namespace
}  // namespace engine
