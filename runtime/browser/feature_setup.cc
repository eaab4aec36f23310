/*
 * Joins the command line's feature switches with the features forced in code, sets the process's
 * feature list from the result, and passes on the field-trial groups.
 */
#include "runtime/browser/feature_setup.h"

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "engine/common/engine_features.h"
#include "engine/common/switch_feature_overrides.h"

namespace runtime {
namespace {

void AppendFeature(std::string* list, const base::Feature& feature) {
  // Appending a null name to a std::string would be undefined behaviour, so the process stops here
  // first.
  CHECK(feature.name) << "a forced feature has no name";
  *list += ",";
  *list += feature.name;
}

}  // namespace

std::pair<std::string, std::string> BuildFeatureLists(const base::CommandLine& command_line) {
  std::string enabled = command_line.GetSwitchValue(base::kEnableFeaturesSwitch);
  std::string disabled = command_line.GetSwitchValue(base::kDisableFeaturesSwitch);
  // Entries are only appended, never removed: a feature the user enabled and this code disables is
  // then named in both lists, and base::FeatureList settles which one counts.
  AppendFeature(&disabled, engine::features::kInternalPageSymlinks);
  AppendFeature(&enabled, engine::features::kInternalPageFolderIndex);
  AppendFeature(&disabled, engine::features::kMediaCaptureLog);
  AppendFeature(&disabled, engine::features::kAccessibilityPageEnablesSupport);
  // What switches such as --enable-unsafe-webgpu stand for.
  for (const auto& [feature, state] : engine::GetSwitchDependentFeatureOverrides(command_line))
    AppendFeature(state == base::FeatureList::OVERRIDE_ENABLE_FEATURE ? &enabled : &disabled, *feature);
  // Without the moves, building the pair would copy both strings.
  return {std::move(enabled), std::move(disabled)};
}

void InitializeFeatureList() {
  auto [enabled, disabled] = BuildFeatureLists(*base::CommandLine::ForCurrentProcess());
  base::FeatureList::InitializeInstance(enabled, disabled);
}

void InitializeExperimentsFromSwitch() {
  base::SetFieldTrialGroupsFromString(
      base::CommandLine::ForCurrentProcess()->GetSwitchValue(base::kForceFieldTrialsSwitch));
}

}  // namespace runtime
