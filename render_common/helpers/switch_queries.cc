/*
 * Answers questions about this process from features, their parameters, physical memory and the
 * command line. Two features carry a level; some functions look at the first alone, others turn to
 * the lite one when the first does not settle the answer. Apart from one cached query, nothing is
 * remembered between calls. The path keys work through a provider, so they must be registered
 * before they are looked up.
 */
#include "render_common/helpers/switch_queries.h"

#include <unistd.h>

#include <array>

#include "base/enum_feature_param.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/system/sys_info.h"
#include "platform/dialog/dialog_runner.h"

namespace render_common {
namespace {

constexpr std::array<base::EnumFeatureOption<int>, 5> kLevelOptions = {{
    {0, "off"}, {1, "low"}, {2, "medium"}, {3, "high"}, {4, "max"}}};
constexpr std::array<base::EnumFeatureOption<int>, 3> kLiteLevelOptions = {{{0, "none"}, {1, "some"}, {2, "all"}}};
constexpr base::EnumFeatureParam<int> kLevel{&kRenderLevelsFeature, kLevelParam, 0, kLevelOptions};
constexpr base::EnumFeatureParam<int> kLiteLevel{&kRenderLevelsLiteFeature, kLevelParam, 0, kLiteLevelOptions};

constexpr char kSwitchPrefixPattern[] = "--";
constexpr char kSwitchValueSeparator = ',';
constexpr std::string_view kFastMode = "fast";
constexpr std::string_view kSafeMode = "safe";
constexpr char kPauseTitleSeparator = ' ';
constexpr std::string_view kPauseMessageText = " paused; process id ";  // 20 characters
static_assert(kPauseMessageText.size() == 20);

int Level() { return base::GetEnumFeatureParam(kLevel); }
int LiteLevel() { return base::GetEnumFeatureParam(kLiteLevel); }

// The browser process is the one started without a process type.
bool IsBrowserProcess() { return !base::CommandLine::ForCurrentProcess()->HasSwitch("type"); }

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

bool ProvidePath(int key, base::FilePath* result) {
  if (key == kPathKeyCurrentDirectory) return base::PathService::Get(base::DIR_CURRENT, result);
  if (key != kPathKeySharedUserData) return false;
  base::FilePath cache;
  if (!base::PathService::Get(base::DIR_USER_CACHE, &cache)) return false;
  base::FilePath path = cache.Append("runtime").Append("data").Append("user");
  // `result` is written only past this test, so a missing folder leaves it untouched.
  if (!base::DirectoryExists(path)) return false;
  *result = path;
  return true;
}

}  // namespace

bool LevelAboveThree() { return base::FeatureList::IsEnabled(kRenderLevelsFeature) && Level() > 3; }

bool LevelDecision(bool a, bool b, bool c, bool d) {
  // A true d wins, and a false c without d gives false. This return comes before the CHECK, so a
  // without b is tolerated here.
  if (!c || d) return d;
  CHECK(!a || b) << "LevelDecision: the first flag without the second";
  // The 1 used when the feature is off passes none of the thresholds, so the answer is then false.
  // At "high" (3), b alone gives 3 > 2, true, while a with b gives 3 > 3, false.
  const int e = base::FeatureList::IsEnabled(kRenderLevelsFeature) ? Level() : 1;
  if (a) return e > 3;
  return b ? e > 2 : e > 1;
}

int CombinedLevel() {
  // Levels 2 to 4 of the first feature all fold into 2. At "low" or "off" the lite feature
  // decides, with its own 0 to 2.
  if (base::FeatureList::IsEnabled(kRenderLevelsFeature) && Level() > 1) return 2;
  if (base::FeatureList::IsEnabled(kRenderLevelsLiteFeature)) return LiteLevel();
  return 0;
}

// The last two terms amount to CombinedLevel() > 0; the first can make the answer true without any
// level.
bool AnyLevelActive() {
  return base::FeatureList::IsEnabled(kRenderAnyLevelFeature) ||
         (base::FeatureList::IsEnabled(kRenderLevelsFeature) && Level() > 1) ||
         (base::FeatureList::IsEnabled(kRenderLevelsLiteFeature) && LiteLevel() > 0);
}

// Agrees with CombinedLevel() == 2, so the two must be changed together.
bool StrongLevelActive() {
  if (base::FeatureList::IsEnabled(kRenderLevelsFeature) && Level() > 1) return true;
  return base::FeatureList::IsEnabled(kRenderLevelsLiteFeature) && LiteLevel() == 2;
}

bool CachedFeatureF5() {
  // The first call fixes the answer for the life of the process, so the feature list must be ready
  // by then.
  static const bool enabled = base::FeatureList::IsEnabled(kRenderCachedFeature);
  return enabled;
}

bool MemoryAllowsFeature() {
  if (!base::FeatureList::IsEnabled(kRenderMemoryThresholdFeature)) return true;
  const int threshold = base::GetFieldTrialParamByFeatureAsInt(kRenderMemoryThresholdFeature, kMemoryThresholdParam, 0);
  const uint64_t mib = base::AmountOfPhysicalMemory() >> 20;
  // A negative threshold is let through before the cast, which would make it huge. The comparison
  // is strict: 8 GiB is 8192 MiB, which a threshold of 8192 refuses and 8191 accepts.
  return threshold < 0 || static_cast<uint64_t>(threshold) < mib;
}

// Memory is tested first, then single-process mode, then the gated feature. The companion feature
// is queried on the low-memory and success exits, but its answer is dropped and does not affect
// the result.
bool MemoryFeatureGate() {
  if (!MemoryAllowsFeature()) {
    (void)base::FeatureList::IsEnabled(kRenderMemoryGateCompanionFeature);
    return false;
  }
  if (IsBrowserProcess() && base::CommandLine::ForCurrentProcess()->HasSwitch(kSingleProcessSwitch)) return false;
  if (!base::FeatureList::IsEnabled(kRenderMemoryGatedFeature)) return false;
  (void)base::FeatureList::IsEnabled(kRenderMemoryGateCompanionFeature);
  return true;
}

bool FeaturePairEnabled() {
  return base::FeatureList::IsEnabled(kRenderPairFirstFeature) && base::FeatureList::IsEnabled(kRenderPairSecondFeature);
}

bool LacksSwitchS2() { return !base::CommandLine::ForCurrentProcess()->HasSwitch(kDisableRenderQueriesSwitch); }

int ReadSwitchS3Mode() {
  std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kRenderModeSwitch);
  // Only an empty value turns to the trial: an unknown one such as "turbo" ends as 0 whatever the
  // group is.
  if (value.empty()) value = base::FieldTrialGroupName(kRenderModeTrial);
  if (value.size() == 4 && value == kFastMode) return 1;
  if (value.size() == 4 && value == kSafeMode) return 2;
  return 0;
}

std::vector<std::string> CollectSwitchValues(const base::CommandLine::StringVector& argv, std::string_view name) {
  std::vector<std::string> values;
  if (argv.empty() || !base::CommandLine(argv).HasSwitch(name)) return values;
  // The '=' in the prefix keeps out a bare switch and longer names: a search for "foo" skips
  // "--foobar=1".
  const std::u16string prefix = base::Utf8ToUtf16(std::string(kSwitchPrefixPattern) + std::string(name) + "=");
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--") break;
    const std::u16string argument = base::Utf8ToUtf16(argv[i]);
    if (argument.compare(0, prefix.size(), prefix) != 0) continue;
    const std::u16string rest = argument.substr(prefix.size());
    if (!base::IsValidUtf16(rest)) continue;
    const std::string text = base::Utf16ToUtf8(rest);
    size_t start = 0;
    while (true) {
      const size_t cut = text.find(kSwitchValueSeparator, start);
      // On the last piece `cut` is npos and substr clamps the length. "a, b,,c" gives "a", "b", ""
      // and "c"; an empty value gives one empty string.
      values.emplace_back(Trim(std::string_view(text).substr(start, cut - start)));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
  }
  return values;
}

void RegisterPathKeys() {
  // The end passed is one past the last key, 4002.
  base::PathService::RegisterProvider(ProvidePath, kPathKeyCurrentDirectory, kPathKeySharedUserData + 1);
}

bool ShowDebuggerPauseBox(std::string_view label) {
  platform::MessageBoxRequest request;
  request.title = std::string("Pelvanta") + kPauseTitleSeparator + std::string(label);
  request.content = std::string(label) + std::string(kPauseMessageText) + std::to_string(getpid());
  request.common_buttons = platform::kBoxOkButton;
  platform::MessageBoxAnswer answer;
  // There is just an OK button, so `answer` is not examined; the return value only tells whether
  // the box ran.
  return platform::RunMessageBox(request, nullptr, &answer);
}

}  // namespace render_common
