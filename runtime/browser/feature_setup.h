// The feature lists every process starts with: what the command line switches on and off, with
// the engine features the framework forces appended (engine/common/engine_features.h) and those that
// switches force (engine/common/switch_feature_overrides.h), and the
// experiments (field-trial groups) that --force-fieldtrials lists.
#ifndef BRONTILE_RUNTIME_BROWSER_FEATURE_SETUP_H_
#define BRONTILE_RUNTIME_BROWSER_FEATURE_SETUP_H_

#include <string>
#include <utility>

namespace base {
class CommandLine;
}

namespace runtime {

// {features to switch on, features to switch off}: the command line's two lists, each followed by
// the forced features ("," first, so an empty list begins with an empty entry the parser skips).
std::pair<std::string, std::string> BuildFeatureLists(const base::CommandLine& command_line);

// Sets the process's feature list from BuildFeatureLists of its own command line. A list already
// set stays (the caller drops it first to set it again).
void InitializeFeatureList();
// Hands the value of --force-fieldtrials (empty when absent) to the field-trial set-up.
void InitializeExperimentsFromSwitch();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_FEATURE_SETUP_H_
