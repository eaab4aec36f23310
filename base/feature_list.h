// Named features that the command line switches on or off, with field-trial parameters.
//
//   Features are plain constants:
//     constexpr Feature kFastPaint{"FastPaint", FEATURE_DISABLED_BY_DEFAULT};
//   and are read with FeatureList::IsEnabled(kFastPaint).
//
// The process list comes from --enable-features=A,B:key/value/key2/value2 and
// --disable-features=C. Entries are separated by ","; empty entries are skipped. An entry may name a
// trial after "<" ("A<Trial" or "A<Trial.Group"), which is accepted and ignored; parameters follow
// ":" as key/value pairs separated by "/", each percent-decoded (so "%2F" is a "/"). A feature named
// in both lists is disabled. Parameters of a feature apply only while it is enabled.
#ifndef BRONTILE_BASE_FEATURE_LIST_H_
#define BRONTILE_BASE_FEATURE_LIST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class CommandLine;

enum FeatureState { FEATURE_DISABLED_BY_DEFAULT, FEATURE_ENABLED_BY_DEFAULT };

struct Feature {
  const char* name;
  FeatureState default_state;
};

inline constexpr char kEnableFeaturesSwitch[] = "enable-features";
inline constexpr char kDisableFeaturesSwitch[] = "disable-features";

using FieldTrialParams = std::map<std::string, std::string>;

class FeatureList {
 public:
  enum OverrideState { OVERRIDE_USE_DEFAULT, OVERRIDE_DISABLE_FEATURE, OVERRIDE_ENABLE_FEATURE };

  FeatureList() = default;
  FeatureList(const FeatureList&) = delete;
  FeatureList& operator=(const FeatureList&) = delete;

  // Adds the two lists' overrides. Malformed parameter text ("A:key" without a value) is reported
  // in the log; the feature itself still takes effect, without parameters.
  void InitializeFromStrings(std::string_view enable_features, std::string_view disable_features);
  void InitializeFromCommandLine(const CommandLine& command_line);

  OverrideState GetOverrideState(std::string_view feature_name) const;
  bool IsFeatureEnabled(const Feature& feature) const;
  // The feature's parameters; false when it is disabled or has none.
  bool GetParams(const Feature& feature, FieldTrialParams* params) const;

  // The process-wide list (null until set). Without one, every feature has its default state.
  static FeatureList* GetInstance();
  // Setting a second list while one is set is a programming error (CHECK).
  static void SetInstance(std::unique_ptr<FeatureList> list);
  // Takes the process-wide list away (null when there was none), so that a new one can be set.
  static std::unique_ptr<FeatureList> ClearInstance();
  static std::unique_ptr<FeatureList> ClearInstanceForTesting() { return ClearInstance(); }
  // Sets the process-wide list from the given feature lists; false (and nothing changed) when one
  // is already set.
  static bool InitializeInstance(std::string_view enable_features, std::string_view disable_features);
  // Same from --enable-features / --disable-features of the current process's command line.
  static bool InitializeInstanceFromCurrentCommandLine();

  static bool IsEnabled(const Feature& feature);

 private:
  struct Entry {
    bool enabled = false;
    FieldTrialParams params;
  };
  void AddList(std::string_view list, bool enable);

  std::map<std::string, Entry, std::less<>> overrides_;
};

// Field-trial parameters of a feature, with a default when the feature is disabled, the
// parameter is absent, or its text does not parse as the asked type.
bool GetFieldTrialParamsByFeature(const Feature& feature, FieldTrialParams* params);
std::string GetFieldTrialParamValueByFeature(const Feature& feature, std::string_view name);
int GetFieldTrialParamByFeatureAsInt(const Feature& feature, std::string_view name, int default_value);
double GetFieldTrialParamByFeatureAsDouble(const Feature& feature, std::string_view name, double default_value);
// "true" or "false" only.
bool GetFieldTrialParamByFeatureAsBool(const Feature& feature, std::string_view name, bool default_value);
std::string GetFieldTrialParamByFeatureAsString(const Feature& feature, std::string_view name,
                                                std::string_view default_value);

// A typed parameter record: constexpr FeatureParam<int> kLevel{&kFastPaint, "level", 2};
template <typename T>
struct FeatureParam;
template <>
struct FeatureParam<int> {
  const Feature* feature;
  const char* name;
  int default_value;
  int Get() const { return GetFieldTrialParamByFeatureAsInt(*feature, name, default_value); }
};
template <>
struct FeatureParam<double> {
  const Feature* feature;
  const char* name;
  double default_value;
  double Get() const { return GetFieldTrialParamByFeatureAsDouble(*feature, name, default_value); }
};
template <>
struct FeatureParam<bool> {
  const Feature* feature;
  const char* name;
  bool default_value;
  bool Get() const { return GetFieldTrialParamByFeatureAsBool(*feature, name, default_value); }
};
template <>
struct FeatureParam<std::string> {
  const Feature* feature;
  const char* name;
  const char* default_value;
  std::string Get() const { return GetFieldTrialParamByFeatureAsString(*feature, name, default_value); }
};

// An integer parameter of `feature` (`default_value` when unset or unparsable) clamped to
// [minimum, maximum]. A maximum below the minimum is a programming error.
int64_t ClampedFeatureParamInt(const Feature& feature, std::string_view name, int64_t minimum,
                               int64_t default_value, int64_t maximum);
// The same for a parameter given in milliseconds, with the default and bounds in microseconds
// (each divided by 1,000 to meet the parameter); the answer is in microseconds.
int64_t ClampedFeatureParamMs(const Feature& feature, std::string_view name, int64_t minimum_us,
                              int64_t default_us, int64_t maximum_us);

// An enumerated parameter: its text is looked up in `options`; empty or unknown text gives the default.
template <typename E>
struct EnumFeatureOption {
  E value;
  const char* name;
};
template <typename E>
struct EnumFeatureParam {
  const Feature* feature;
  const char* name;
  E default_value;
  std::span<const EnumFeatureOption<E>> options;
  E Get() const {
    std::string text = GetFieldTrialParamValueByFeature(*feature, name);
    for (const EnumFeatureOption<E>& option : options)
      if (text == option.name) return option.value;
    return default_value;
  }
};

// Field-trial groups: a trial names the group this process was placed in. The groups come from
// --force-fieldtrials=Trial1/Group1/Trial2/Group2/ (a trailing "/" is allowed; a trial or group
// may not be empty, and pairs that break these rules are reported and skipped). A trial without
// a group answers the empty text.
inline constexpr char kForceFieldTrialsSwitch[] = "force-fieldtrials";

// Adds the groups of a --force-fieldtrials text to the process's groups (a later pair for the
// same trial replaces the earlier one). False when the text held a malformed pair.
bool SetFieldTrialGroupsFromString(std::string_view trials);
// Reads --force-fieldtrials of the current process's command line, once.
void InitializeFieldTrialGroupsFromCurrentCommandLine();
// The chosen group of `trial`, empty when it has none.
std::string FieldTrialGroupName(std::string_view trial);

// Places a trial in a group for the life of the object (tests); the previous group comes back.
class ScopedFieldTrialGroup {
 public:
  ScopedFieldTrialGroup(std::string trial, std::string group);
  ScopedFieldTrialGroup(const ScopedFieldTrialGroup&) = delete;
  ScopedFieldTrialGroup& operator=(const ScopedFieldTrialGroup&) = delete;
  ~ScopedFieldTrialGroup();

 private:
  std::string trial_;
  std::optional<std::string> previous_;
};

// Replaces the process-wide list for the life of the object (tests).
class ScopedFeatureList {
 public:
  ScopedFeatureList();
  ScopedFeatureList(const ScopedFeatureList&) = delete;
  ScopedFeatureList& operator=(const ScopedFeatureList&) = delete;
  ~ScopedFeatureList();

  void InitWithFeatures(const std::vector<Feature>& enabled, const std::vector<Feature>& disabled);
  void InitAndEnableFeature(const Feature& feature) { InitWithFeatures({feature}, {}); }
  void InitAndDisableFeature(const Feature& feature) { InitWithFeatures({}, {feature}); }
  void InitAndEnableFeatureWithParameters(const Feature& feature, const FieldTrialParams& params);
  void InitFromCommandLine(std::string_view enable_features, std::string_view disable_features);

 private:
  std::unique_ptr<FeatureList> saved_;
  bool initialized_ = false;
};

}  // namespace base

#endif  // BRONTILE_BASE_FEATURE_LIST_H_
