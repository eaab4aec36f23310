/*
 * Parses enable and disable lists into per-feature overrides and answers state and parameter
 * queries from them, falling back to each feature's default. Queries load the installed list from
 * an atomic pointer without a lock; a mutex orders the calls that install or remove it. The typed
 * parameter getters go through GetFieldTrialParamValueByFeature() to GetParams(), which gives
 * nothing for a disabled feature. Field trial groups live in a separate map with its own mutex,
 * and the scoped classes swap state in and put the earlier state back.
 */
#include "base/feature_list.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/string_util.h"

namespace base {
namespace {

std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}
// Holds ownership as a raw pointer: installing releases a unique_ptr into it and ClearInstance()
// wraps it again. Stores happen under InstanceMutex().
std::atomic<FeatureList*>& Instance() {
  static std::atomic<FeatureList*> instance{nullptr};
  return instance;
}

struct TrialGroups {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> groups;
};
// Never deleted, so lookups still work while static objects are being destroyed.
TrialGroups& Trials() {
  static TrialGroups* trials = new TrialGroups;
  return *trials;
}

}  // namespace

// With `enable` set, "A<T:k/v, B" is split at the comma. The first entry is cut at ':' into "A<T"
// and "k/v", then at '<' into "A", which is enabled with k = v; B is trimmed and enabled without
// parameters.
void FeatureList::AddList(std::string_view list, bool enable) {
  for (absl::string_view raw : absl::StrSplit(AbslView(list), ',')) {
    std::string_view entry = StdView(absl::StripAsciiWhitespace(raw));
    if (entry.empty()) continue;
    std::string_view params_text;
    bool has_params = false;
    // The parameters are cut off before '<' is searched for, so a '<' inside them does not shorten
    // the name.
    if (size_t colon = entry.find(':'); colon != std::string_view::npos) {
      params_text = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
      has_params = true;
    }
    if (size_t trial = entry.find('<'); trial != std::string_view::npos) entry = entry.substr(0, trial);
    if (entry.empty()) continue;

    auto [it, inserted] = overrides_.try_emplace(std::string(entry));
    Entry& state = it->second;
    // An enable entry does not change the state of a feature already listed, so a name in both
    // lists ends up disabled whichever list is read first. Its parameters are still merged below.
    if (inserted) {
      state.enabled = enable;
    } else if (!enable) {
      state.enabled = false;  // disabling wins over enabling
    }
    if (!enable || !has_params) continue;
    std::vector<absl::string_view> parts = absl::StrSplit(AbslView(params_text), '/');
    // An odd count drops all the parameters but leaves the feature enabled: "k/v/x" has three
    // parts, and the empty text of "F:" has one.
    if (parts.size() % 2 != 0) {
      LOG(WARNING) << "feature " << entry << ": ignoring parameters '" << params_text
                   << "', which are not key/value pairs";
      continue;
    }
    // Decoding comes after splitting, so an encoded separator stays part of its key or value. A
    // repeated key takes the last value.
    for (size_t i = 0; i < parts.size(); i += 2) state.params[PercentDecode(StdView(parts[i]))] = PercentDecode(StdView(parts[i + 1]));
  }
}

void FeatureList::InitializeFromStrings(std::string_view enable_features, std::string_view disable_features) {
  AddList(enable_features, true);
  AddList(disable_features, false);
}

void FeatureList::InitializeFromCommandLine(const CommandLine& command_line) {
  InitializeFromStrings(command_line.GetSwitchValue(kEnableFeaturesSwitch),
                        command_line.GetSwitchValue(kDisableFeaturesSwitch));
}

FeatureList::OverrideState FeatureList::GetOverrideState(std::string_view feature_name) const {
  auto it = overrides_.find(feature_name);
  if (it == overrides_.end()) return OVERRIDE_USE_DEFAULT;
  return it->second.enabled ? OVERRIDE_ENABLE_FEATURE : OVERRIDE_DISABLE_FEATURE;
}

bool FeatureList::IsFeatureEnabled(const Feature& feature) const {
  CHECK(feature.name && *feature.name) << "a feature needs a name";
  switch (GetOverrideState(feature.name)) {
    case OVERRIDE_ENABLE_FEATURE:
      return true;
    case OVERRIDE_DISABLE_FEATURE:
      return false;
    case OVERRIDE_USE_DEFAULT:
      break;
  }
  return feature.default_state == FEATURE_ENABLED_BY_DEFAULT;
}

bool FeatureList::GetParams(const Feature& feature, FieldTrialParams* params) const {
  // Parameters stay stored when a later entry disables the feature; this check is what hides them.
  if (!IsFeatureEnabled(feature)) return false;
  auto it = overrides_.find(std::string_view(feature.name));
  // A feature that is on only by default has no entry here, so it has no parameters. `params` is
  // left untouched whenever the result is false.
  if (it == overrides_.end() || it->second.params.empty()) return false;
  *params = it->second.params;
  return true;
}

FeatureList* FeatureList::GetInstance() { return Instance().load(std::memory_order_acquire); }

void FeatureList::SetInstance(std::unique_ptr<FeatureList> list) {
  std::lock_guard lock(InstanceMutex());
  // A second list is refused, not swapped in, since other threads may still use a pointer they got
  // from GetInstance().
  CHECK(!Instance().load()) << "the process already has a feature list";
  Instance().store(list.release(), std::memory_order_release);
}

// Ownership goes back to the caller; pointers from earlier GetInstance() calls live only as long
// as the returned object.
std::unique_ptr<FeatureList> FeatureList::ClearInstance() {
  std::lock_guard lock(InstanceMutex());
  return std::unique_ptr<FeatureList>(Instance().exchange(nullptr, std::memory_order_acq_rel));
}

bool FeatureList::InitializeInstance(std::string_view enable_features, std::string_view disable_features) {
  // A cheap early exit that saves the parsing. The check under the lock below decides between two
  // racing callers, and the loser's list is freed with its unique_ptr.
  if (GetInstance()) return false;
  auto list = std::make_unique<FeatureList>();
  list->InitializeFromStrings(enable_features, disable_features);
  std::lock_guard lock(InstanceMutex());
  if (Instance().load()) return false;
  Instance().store(list.release(), std::memory_order_release);
  return true;
}

bool FeatureList::InitializeInstanceFromCurrentCommandLine() {
  const CommandLine& line = *CommandLine::ForCurrentProcess();
  return InitializeInstance(line.GetSwitchValue(kEnableFeaturesSwitch), line.GetSwitchValue(kDisableFeaturesSwitch));
}

bool FeatureList::IsEnabled(const Feature& feature) {
  FeatureList* list = GetInstance();
  // Before a list is installed the default counts, so the answer for the same feature may change
  // afterwards.
  if (!list) {
    CHECK(feature.name && *feature.name) << "a feature needs a name";
    return feature.default_state == FEATURE_ENABLED_BY_DEFAULT;
  }
  return list->IsFeatureEnabled(feature);
}

bool GetFieldTrialParamsByFeature(const Feature& feature, FieldTrialParams* params) {
  FeatureList* list = FeatureList::GetInstance();
  return list && list->GetParams(feature, params);
}

// An empty result covers no installed list, a disabled feature, a missing parameter and an empty
// value alike; callers cannot tell them apart.
std::string GetFieldTrialParamValueByFeature(const Feature& feature, std::string_view name) {
  FieldTrialParams params;
  if (!GetFieldTrialParamsByFeature(feature, &params)) return std::string();
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

int GetFieldTrialParamByFeatureAsInt(const Feature& feature, std::string_view name, int default_value) {
  std::string text = GetFieldTrialParamValueByFeature(feature, name);
  int value;
  // Text that is not wholly a number, such as "12x", or that does not fit an int gives the
  // default.
  return !text.empty() && absl::SimpleAtoi(text, &value) ? value : default_value;
}

int64_t ClampedFeatureParamInt(const Feature& feature, std::string_view name, int64_t minimum,
                               int64_t default_value, int64_t maximum) {
  CHECK(minimum <= maximum) << "parameter " << name << " has a maximum below its minimum";
  std::string text = GetFieldTrialParamValueByFeature(feature, name);
  int64_t value;
  if (text.empty() || !absl::SimpleAtoi(text, &value)) value = default_value;
  // The default is clamped as well: with minimum 10 and default 5, a missing parameter gives 10.
  // Text too large for int64_t gives the clamped default, not the maximum.
  return value < minimum ? minimum : (value > maximum ? maximum : value);
}

// The parameter's text is in milliseconds, while the bounds, the default and the result are in
// microseconds. With bounds 1000 and 50000, "20" is clamped within 1 to 50 and returns 20000. The
// divisions drop any part below a millisecond, so a default of 2500 gives 2000.
int64_t ClampedFeatureParamMs(const Feature& feature, std::string_view name, int64_t minimum_us,
                              int64_t default_us, int64_t maximum_us) {
  const int64_t ms =
      ClampedFeatureParamInt(feature, name, minimum_us / 1000, default_us / 1000, maximum_us / 1000);
  return ms * 1000;
}

double GetFieldTrialParamByFeatureAsDouble(const Feature& feature, std::string_view name, double default_value) {
  std::string text = GetFieldTrialParamValueByFeature(feature, name);
  double value;
  return !text.empty() && absl::SimpleAtod(text, &value) ? value : default_value;
}

bool GetFieldTrialParamByFeatureAsBool(const Feature& feature, std::string_view name, bool default_value) {
  std::string text = GetFieldTrialParamValueByFeature(feature, name);
  // Only these exact spellings count; "1" or "True" gives the default.
  if (text == "true") return true;
  if (text == "false") return false;
  return default_value;
}

std::string GetFieldTrialParamByFeatureAsString(const Feature& feature, std::string_view name,
                                                std::string_view default_value) {
  std::string text = GetFieldTrialParamValueByFeature(feature, name);
  return text.empty() ? std::string(default_value) : text;
}

ScopedFeatureList::ScopedFeatureList() = default;

ScopedFeatureList::~ScopedFeatureList() {
  // An object that was never initialised has replaced nothing and must leave the installed list
  // alone.
  if (!initialized_) return;
  FeatureList::ClearInstanceForTesting();
  // The slot has to be emptied first, because SetInstance() refuses a second list. Nested objects
  // must therefore end in reverse order to bring back the right one.
  if (saved_) FeatureList::SetInstance(std::move(saved_));
}

void ScopedFeatureList::InitFromCommandLine(std::string_view enable_features, std::string_view disable_features) {
  CHECK(!initialized_) << "a ScopedFeatureList is initialised once";
  initialized_ = true;
  // May be null when no list was installed; the destructor then leaves none behind.
  saved_ = FeatureList::ClearInstanceForTesting();
  auto list = std::make_unique<FeatureList>();
  list->InitializeFromStrings(enable_features, disable_features);
  FeatureList::SetInstance(std::move(list));
}

// The names pass through the text form that AddList() parses, so they must not contain ',', ':' or
// '<'.
void ScopedFeatureList::InitWithFeatures(const std::vector<Feature>& enabled, const std::vector<Feature>& disabled) {
  auto names = [](const std::vector<Feature>& features) {
    return absl::StrJoin(features, ",", [](std::string* out, const Feature& f) { out->append(f.name); });
  };
  InitFromCommandLine(names(enabled), names(disabled));
}

// Builds one entry such as "F:k1/v1/k2/v2": the separator is ':' before the first key and '/'
// before later ones. Without parameters the entry is just "F". Keys and values are encoded to
// match the decoding in AddList().
void ScopedFeatureList::InitAndEnableFeatureWithParameters(const Feature& feature, const FieldTrialParams& params) {
  std::string entry = feature.name;
  const char* separator = ":";
  for (const auto& [key, value] : params) {
    entry += separator + PercentEncode(key) + "/" + PercentEncode(value);
    separator = "/";
  }
  InitFromCommandLine(entry, "");
}

}  // namespace base

namespace base {

bool SetFieldTrialGroupsFromString(std::string_view trials) {
  std::vector<absl::string_view> parts = absl::StrSplit(AbslView(trials), '/');
  // One closing slash is allowed: "A/B/C/D/" leaves four parts and sets A to B and C to D. Empty
  // text leaves none and counts as well formed.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  bool well_formed = parts.size() % 2 == 0;
  TrialGroups& state = Trials();
  std::lock_guard<std::mutex> hold(state.mutex);
  // Good pairs are stored even when the result is false: "A/B/C" sets A to B, skips the unpaired C
  // and returns false.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty() || parts[i + 1].empty()) {
      well_formed = false;
      continue;
    }
    state.groups[std::string(StdView(parts[i]))] = std::string(StdView(parts[i + 1]));
  }
  if (!well_formed) LOG(WARNING) << "field trials: skipping malformed pairs in '" << trials << "'";
  return well_formed;
}

void InitializeFieldTrialGroupsFromCurrentCommandLine() {
  static std::once_flag once;
  // The switch is read once per process; later calls do nothing, even if the command line has
  // changed since.
  std::call_once(once, [] {
    std::string text = CommandLine::ForCurrentProcess()->GetSwitchValue(kForceFieldTrialsSwitch);
    if (!text.empty()) SetFieldTrialGroupsFromString(text);
  });
}

std::string FieldTrialGroupName(std::string_view trial) {
  TrialGroups& state = Trials();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto it = state.groups.find(trial);
  // Returns a copy, since the stored string may be replaced once the lock is released. An unknown
  // trial gives an empty name.
  return it == state.groups.end() ? std::string() : it->second;
}

ScopedFieldTrialGroup::ScopedFieldTrialGroup(std::string trial, std::string group) : trial_(std::move(trial)) {
  TrialGroups& state = Trials();
  std::lock_guard<std::mutex> hold(state.mutex);
  // Saved before the write below, under the same lock, so no other change can slip in between.
  if (auto it = state.groups.find(trial_); it != state.groups.end()) previous_ = it->second;
  state.groups[trial_] = std::move(group);
}

ScopedFieldTrialGroup::~ScopedFieldTrialGroup() {
  TrialGroups& state = Trials();
  std::lock_guard<std::mutex> hold(state.mutex);
  // An unset previous_ means the trial had no group, so it is erased instead of being left with an
  // empty one. Objects for the same trial must end in reverse order.
  if (previous_) {
    state.groups[trial_] = *previous_;
  } else {
    state.groups.erase(trial_);
  }
}

}  // namespace base
