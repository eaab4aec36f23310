/*
 * Follows feature switches from the text of the enable and disable lists through to typed
 * parameter values. A test either parses into a local FeatureList or installs a list through
 * ScopedFeatureList, which the static IsEnabled and the parameter getters then consult. Scoped
 * lists end with their block, and the one test that installs a lasting process list clears it
 * again. The field trial groups at the end are process-wide text values looked up by trial name.
 */
#include "base/feature_list.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/enum_feature_param.h"
#include "base/logging.h"

namespace base {
namespace {

// The list strings in the tests refer to these features by the quoted name, not by the constant,
// so the two must be kept in step.
constexpr Feature kOnByDefault{"OnByDefault", FEATURE_ENABLED_BY_DEFAULT};
constexpr Feature kOffByDefault{"OffByDefault", FEATURE_DISABLED_BY_DEFAULT};
constexpr Feature kWithParams{"WithParams", FEATURE_DISABLED_BY_DEFAULT};
constexpr Feature kUnmentioned{"Unmentioned", FEATURE_DISABLED_BY_DEFAULT};

TEST(FeatureListTest, ParsesBothListsWithParamsAndTrials) {
  FeatureList list;
  // After the ':' the text alternates key and value, split at '/'. The escapes %2F and %2C are
  // decoded after that split, so "a%2Fb%2Cc" arrives as the one value "a/b,c" and starts neither a
  // new key nor a new feature. The space before WithParams is dropped from the name.
  list.InitializeFromStrings(",OffByDefault, WithParams<Trial.Group:level/3/ratio/0.5/on/true/path/a%2Fb%2Cc,,Both",
                             "OnByDefault,Both,");
  EXPECT_TRUE(list.IsFeatureEnabled(kOffByDefault));
  EXPECT_FALSE(list.IsFeatureEnabled(kOnByDefault));
  EXPECT_TRUE(list.IsFeatureEnabled(kWithParams));
  EXPECT_FALSE(list.IsFeatureEnabled(kUnmentioned));
  EXPECT_EQ(list.GetOverrideState("Unmentioned"), FeatureList::OVERRIDE_USE_DEFAULT);
  // Named in both lists, where disabling wins.
  EXPECT_EQ(list.GetOverrideState("Both"), FeatureList::OVERRIDE_DISABLE_FEATURE);
  EXPECT_EQ(list.GetOverrideState(""), FeatureList::OVERRIDE_USE_DEFAULT);  // empty entries skipped

  FieldTrialParams params;
  ASSERT_TRUE(list.GetParams(kWithParams, &params));
  EXPECT_EQ(params, (FieldTrialParams{{"level", "3"}, {"ratio", "0.5"}, {"on", "true"}, {"path", "a/b,c"}}));
  // Being enabled is not enough: a feature listed without parameters makes GetParams return false.
  EXPECT_FALSE(list.GetParams(kOffByDefault, &params));
}

TEST(FeatureListTest, ParamsReadWithDefaults) {
  ScopedFeatureList scoped;
  scoped.InitFromCommandLine("WithParams:level/7/ratio/2.5/on/false/bad/x/name/hello,OffByDefault:odd", "");
  EXPECT_TRUE(FeatureList::IsEnabled(kWithParams));
  EXPECT_EQ(GetFieldTrialParamByFeatureAsInt(kWithParams, "level", 1), 7);
  // The key "bad" is present with the text "x", which is not a number, so the caller's default
  // comes back just as it does for a missing key. The same text read as a bool below gives its
  // default too.
  EXPECT_EQ(GetFieldTrialParamByFeatureAsInt(kWithParams, "bad", 1), 1);
  EXPECT_EQ(GetFieldTrialParamByFeatureAsInt(kWithParams, "missing", -4), -4);
  EXPECT_DOUBLE_EQ(GetFieldTrialParamByFeatureAsDouble(kWithParams, "ratio", 0), 2.5);
  EXPECT_FALSE(GetFieldTrialParamByFeatureAsBool(kWithParams, "on", true));
  EXPECT_TRUE(GetFieldTrialParamByFeatureAsBool(kWithParams, "bad", true));
  EXPECT_EQ(GetFieldTrialParamByFeatureAsString(kWithParams, "name", "d"), "hello");
  EXPECT_EQ(GetFieldTrialParamByFeatureAsString(kWithParams, "none", "d"), "d");
  // A parameter list that is not key/value pairs is dropped; the feature is still enabled.
  EXPECT_TRUE(FeatureList::IsEnabled(kOffByDefault));
  EXPECT_EQ(GetFieldTrialParamValueByFeature(kOffByDefault, "odd"), "");

  constexpr FeatureParam<int> kLevel{&kWithParams, "level", 1};
  EXPECT_EQ(kLevel.Get(), 7);
  enum class Mode { kA, kB, kC };
  static constexpr EnumFeatureOption<Mode> kModes[] = {{Mode::kA, "a"}, {Mode::kB, "hello"}};
  // "name" holds "hello", the text of the second option, so the result is kB. "level" holds "7",
  // which matches no option and gives the default kC.
  EXPECT_EQ((EnumFeatureParam<Mode>{&kWithParams, "name", Mode::kC, kModes}.Get()), Mode::kB);
  EXPECT_EQ((EnumFeatureParam<Mode>{&kWithParams, "level", Mode::kC, kModes}.Get()), Mode::kC);
}

TEST(FeatureListTest, EnumParamsReportATextThatNamesNoOption) {
  ScopedFeatureList scoped;
  scoped.InitFromCommandLine("WithParams:mode/twice/other/nope", "");
  enum Mode { kFirst = 1, kSecond = 2, kDefault = 9 };
  // Both options carry the same text; the earlier one in the array wins, so "twice" gives kFirst.
  static constexpr EnumFeatureOption<Mode> kModes[] = {{kFirst, "twice"}, {kSecond, "twice"}};
  int reports = 0;
  SetLogMessageHandler([&](LogSeverity, const char*, int, std::string_view message) {
    if (message.find("nope") != std::string_view::npos) ++reports;
    return true;
  });
  struct Case {
    const char* name;
    Mode expected;
    int reports;
  };
  // The count runs on across the cases, so each expected number is a total: 0 after the match, 1
  // after "nope", and still 1 after "absent", because an unset parameter is not reported.
  for (const Case& c : {Case{"mode", kFirst, 0}, Case{"other", kDefault, 1},
                        Case{"absent", kDefault, 1}}) {
    EXPECT_EQ(GetEnumFeatureParam(EnumFeatureParam<Mode>{&kWithParams, c.name, kDefault, kModes}), c.expected)
        << c.name;
    EXPECT_EQ(reports, c.reports) << c.name;
  }
  // The handler refers to the local `reports`, so it must be removed before this function returns.
  SetLogMessageHandler(nullptr);
}

TEST(FeatureListTest, ParamsOfADisabledFeatureGiveDefaults) {
  ScopedFeatureList scoped;
  scoped.InitFromCommandLine("WithParams:level/9", "WithParams");
  EXPECT_FALSE(FeatureList::IsEnabled(kWithParams));
  // The list text sets level to 9, but the feature is disabled, so the getter gives the caller's
  // 1.
  EXPECT_EQ(GetFieldTrialParamByFeatureAsInt(kWithParams, "level", 1), 1);
}

TEST(FeatureListTest, ClampedIntegerAndMillisecondParams) {
  struct Case {
    const char* value;  // null: the parameter is unset
    int64_t integer;    // within [3, 10], default 4
    int64_t micros;     // within [1,000,000, 8,000,000] us, default 3,000,000
  } cases[] = {
      {nullptr, 4, 3000000}, {"12", 10, 1000000}, {"1", 3, 1000000},
      {"5", 5, 1000000},     {"2500", 10, 2500000}, {"x", 4, 3000000},
      {"-7", 3, 1000000},    {"99999999999", 10, 8000000},
  };
  // A number outside the range moves to the nearer bound, while text that is no number gives the
  // default. "12" becomes 10 as an integer; as milliseconds it is 12,000 us and rises to the
  // minimum of 1,000,000. "2500" is 2,500,000 us and stays. "99999999999" does not fit in 32 bits
  // but still ends at the maximum rather than at the default.
  for (const Case& c : cases) {
    ScopedFeatureList features;
    FieldTrialParams params;
    // For the null case the map stays empty: the feature is enabled without parameters, so the
    // default comes from the missing key and not from a disabled feature.
    if (c.value) params = {{"n", c.value}, {"ms", c.value}};
    features.InitAndEnableFeatureWithParameters(kWithParams, params);
    EXPECT_EQ(ClampedFeatureParamInt(kWithParams, "n", 3, 4, 10), c.integer) << (c.value ? c.value : "unset");
    EXPECT_EQ(ClampedFeatureParamMs(kWithParams, "ms", 1000000, 3000000, 8000000), c.micros)
        << (c.value ? c.value : "unset");
  }
  // A disabled feature gives the default.
  EXPECT_EQ(ClampedFeatureParamInt(kWithParams, "n", 3, 4, 10), 4);
}

TEST(FeatureListTest, ProcessListFromCommandLineAndScopedRestore) {
  // Holds only if earlier tests left no process list behind.
  EXPECT_EQ(FeatureList::GetInstance(), nullptr);
  EXPECT_TRUE(FeatureList::IsEnabled(kOnByDefault));  // defaults without a list

  CommandLine::Reset();
  const char* argv[] = {"prog", "--enable-features=OffByDefault", "--disable-features=OnByDefault"};
  CommandLine::Init(3, argv);
  ASSERT_TRUE(FeatureList::InitializeInstanceFromCurrentCommandLine());
  EXPECT_FALSE(FeatureList::InitializeInstance("", ""));  // one list per process
  EXPECT_TRUE(FeatureList::IsEnabled(kOffByDefault));
  {
    ScopedFeatureList scoped;
    scoped.InitWithFeatures({kOnByDefault}, {kOffByDefault});
    EXPECT_TRUE(FeatureList::IsEnabled(kOnByDefault));
    EXPECT_FALSE(FeatureList::IsEnabled(kOffByDefault));
    ScopedFeatureList nested;
    // In the list text '/', ',' and ':' are separators; given directly in a key or value they must
    // come back unchanged.
    nested.InitAndEnableFeatureWithParameters(kWithParams, {{"k/ey", "v,a:l"}});
    EXPECT_EQ(GetFieldTrialParamValueByFeature(kWithParams, "k/ey"), "v,a:l");
  }
  // Both scoped lists are gone here, the nested one first, and the command line's settings apply
  // again.
  EXPECT_TRUE(FeatureList::IsEnabled(kOffByDefault));
  EXPECT_FALSE(FeatureList::IsEnabled(kOnByDefault));
  // Without this the list would outlive the test, and the null check at its start would fail on a
  // repeated run.
  FeatureList::ClearInstanceForTesting();
  CommandLine::Reset();
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(FieldTrialGroupTest, ForcedGroupsAndScopedOverride) {
  // Trial names are unique per case so that the process-wide groups do not interfere.
  EXPECT_TRUE(SetFieldTrialGroupsFromString("TrialA/GroupA/TrialB/100,200/"));
  EXPECT_EQ(FieldTrialGroupName("TrialA"), "GroupA");
  // Only '/' separates here, so a comma is part of the group name.
  EXPECT_EQ(FieldTrialGroupName("TrialB"), "100,200");
  EXPECT_EQ(FieldTrialGroupName("TrialMissing"), "");
  // TrialD has no group after it, so the call returns false, yet the complete pair before it has
  // been applied.
  EXPECT_FALSE(SetFieldTrialGroupsFromString("TrialC/GroupC/TrialD"));
  EXPECT_EQ(FieldTrialGroupName("TrialC"), "GroupC");
  EXPECT_EQ(FieldTrialGroupName("TrialD"), "");
  // The empty trial name makes the call fail, but reading goes on and the later pair is still
  // applied.
  EXPECT_FALSE(SetFieldTrialGroupsFromString("/GroupE/TrialF/GroupF"));
  EXPECT_EQ(FieldTrialGroupName("TrialF"), "GroupF");
  {
    ScopedFieldTrialGroup scoped("TrialA", "Other");
    ScopedFieldTrialGroup fresh("TrialG", "New");
    EXPECT_EQ(FieldTrialGroupName("TrialA"), "Other");
    EXPECT_EQ(FieldTrialGroupName("TrialG"), "New");
  }
  EXPECT_EQ(FieldTrialGroupName("TrialA"), "GroupA");
  // TrialG had no group before `fresh`, so restoring means having none again, which reads as empty
  // text.
  EXPECT_EQ(FieldTrialGroupName("TrialG"), "");
}

}  // namespace
}  // namespace base
