// Feature-level predicates, switch queries, the path keys and the debugger pause box (answered by
// a dialog agent of the test's own).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/path_service.h"
#include "base/system/sys_info.h"
#include "render_common/helpers/switch_queries.h"

namespace render_common {
namespace {

// Builds one enable string, for example the first feature with ":level/max", a comma, then the
// second with ":level/all". A null level leaves its feature out. The caller owns the feature list,
// so the levels last as long as that object does.
void WithLevels(base::ScopedFeatureList& features, const char* level, const char* lite_level) {
  std::vector<base::Feature> enabled;
  std::string enable;
  if (level) enable += std::string(kRenderLevelsFeature.name) + ":level/" + level;
  if (lite_level) enable += std::string(enable.empty() ? "" : ",") + kRenderLevelsLiteFeature.name + ":level/" + lite_level;
  features.InitFromCommandLine(enable, "");
}

TEST(SwitchQueriesTest, LevelPredicates) {
  struct Case {
    const char* level;       // null: RenderLevels off
    const char* lite_level;  // null: RenderLevelsLite off
    bool above_three;
    // The stronger of the two features wins. "high" or "max" alone gives 2, as does "all"; "some"
    // gives 1. "low" with "all" is still 2, and an unknown level such as "bogus" does not hold the
    // other feature back.
    int combined;
    // In these rows `any` holds from a combined level of 1 and `strong` only from 2, which is why
    // "some" separates them.
    bool any;
    bool strong;
  } cases[] = {
      {nullptr, nullptr, false, 0, false, false}, {"max", nullptr, true, 2, true, true},
      {"high", nullptr, false, 2, true, true},    {"low", nullptr, false, 0, false, false},
      {"low", "all", false, 2, true, true},       {nullptr, "some", false, 1, true, false},
      {nullptr, "none", false, 0, false, false},  {"bogus", "all", false, 2, true, true},
  };
  for (const auto& c : cases) {
    // Made anew for each row and gone at its end, so no level leaks into the next one.
    base::ScopedFeatureList features;
    WithLevels(features, c.level, c.lite_level);
    SCOPED_TRACE(std::string(c.level ? c.level : "-") + "/" + (c.lite_level ? c.lite_level : "-"));
    EXPECT_EQ(LevelAboveThree(), c.above_three);
    EXPECT_EQ(CombinedLevel(), c.combined);
    EXPECT_EQ(AnyLevelActive(), c.any);
    EXPECT_EQ(StrongLevelActive(), c.strong);
  }
  // This feature alone is enough for AnyLevelActive, with neither level feature enabled.
  base::ScopedFeatureList any;
  any.InitAndEnableFeature(kRenderAnyLevelFeature);
  EXPECT_TRUE(AnyLevelActive());
}

TEST(SwitchQueriesTest, LevelDecisions) {
  struct Case {
    const char* level;
    // When c is false, the result is d; when d is true, the result is true. Otherwise the level
    // must reach a bar set by a and b: "max" if a is set, "high" if only b is, "medium" if neither
    // is. So "high" fails with a and b but passes with b alone.
    bool a, b, c, d, result;
  } cases[] = {
      {"max", true, true, false, false, false},  // c false: d
      {"off", true, true, false, true, true},
      {"off", true, true, true, true, true},     // d true: d, whatever the level
      {"max", true, true, true, false, true},   {"high", true, true, true, false, false},
      {"high", false, true, true, false, true}, {"medium", false, true, true, false, false},
      {"medium", false, false, true, false, true}, {"low", false, false, true, false, false},
      {nullptr, false, false, true, false, false},  // off: level 1
  };
  for (const auto& c : cases) {
    base::ScopedFeatureList features;
    WithLevels(features, c.level, nullptr);
    EXPECT_EQ(LevelDecision(c.a, c.b, c.c, c.d), c.result) << (c.level ? c.level : "-") << c.a << c.b << c.c << c.d;
  }
}

TEST(SwitchQueriesTest, MemoryAndPairGates) {
  // 4096 MiB in bytes is 2 to the power 32, which a 32-bit int cannot hold, hence the uint64_t
  // before the shift.
  base::SetAmountOfPhysicalMemoryForTesting(uint64_t{4096} << 20);
  struct Case {
    const char* enable;
    // Memory must exceed the threshold, not just reach it: with 4096 MiB present, a minimum of
    // 4095 allows the feature and one of 4096 does not.
    bool memory_allows;
    // The gate needs RenderMemoryGated as well as enough memory, so the last row is false although
    // memory allows it.
    bool gate;
  } cases[] = {
      {"", true, false},
      {"RenderMemoryGated", true, true},
      {"RenderMemoryThreshold:minimum_physical_memory_mib_for_memory_gating/4095,RenderMemoryGated", true, true},
      {"RenderMemoryThreshold:minimum_physical_memory_mib_for_memory_gating/4096,RenderMemoryGated", false, false},
      {"RenderMemoryThreshold", true, false},
  };
  for (const auto& c : cases) {
    base::ScopedFeatureList features;
    features.InitFromCommandLine(c.enable, "");
    EXPECT_EQ(MemoryAllowsFeature(), c.memory_allows) << c.enable;
    EXPECT_EQ(MemoryFeatureGate(), c.gate) << c.enable;
  }
  // Ends the pretended amount; it would otherwise stay in force for later tests in the process.
  base::SetAmountOfPhysicalMemoryForTesting(std::nullopt);
  // The two bits of the mask run through all four on and off combinations; only 3, with both bits
  // set, may answer true.
  for (int mask = 0; mask < 4; ++mask) {
    base::ScopedFeatureList features;
    std::vector<base::Feature> on;
    if (mask & 1) on.push_back(kRenderPairFirstFeature);
    if (mask & 2) on.push_back(kRenderPairSecondFeature);
    features.InitWithFeatures(on, {});
    EXPECT_EQ(FeaturePairEnabled(), mask == 3) << mask;
  }
}

void SetProcessCommandLine(std::vector<const char*> argv) {
  // The old command line is dropped first, so each row is judged by its own arguments alone.
  base::CommandLine::Reset();
  base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
}

// The cached feature is read once, by whichever thread asks first, and every later answer is that
// one, whatever the feature list says by then.
TEST(SwitchQueriesTest, TheCachedFeatureIsReadOncePerProcess) {
  // Not assumed to be true: a test that ran earlier in the process may have fixed the answer
  // already.
  bool first = false;
  {
    base::ScopedFeatureList features;
    features.InitWithFeatures({kRenderCachedFeature}, {});
    std::vector<std::thread> threads;
    std::atomic<int> enabled{0};
    // Eight threads ask at once, and all of them must get the same answer, so the counter ends at
    // 8 or 0 and nothing between.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { enabled += CachedFeatureF5() ? 1 : 0; });
    for (std::thread& thread : threads) thread.join();
    first = CachedFeatureF5();
    EXPECT_EQ(enabled.load(), first ? 8 : 0);
  }
  base::ScopedFeatureList features;
  // The feature is now set to the opposite of the remembered answer, so a second look at the
  // feature list would show up as a change.
  features.InitWithFeatures(first ? std::vector<base::Feature>{} : std::vector<base::Feature>{kRenderCachedFeature},
                            first ? std::vector<base::Feature>{kRenderCachedFeature} : std::vector<base::Feature>{});
  EXPECT_EQ(CachedFeatureF5(), first);
}

TEST(SwitchQueriesTest, SwitchesAndModes) {
  struct Case {
    std::vector<const char*> argv;
    const char* group;  // the trial's group, null for none
    bool lacks_s2;
    // "fast" is 1, "safe" is 2 and any other word 0; the match is exact, so "Fast" and "faster"
    // count as unknown. A value on the command line beats the trial's group, and a switch without
    // a value falls back to the group.
    int mode;
  } cases[] = {
      {{"app"}, nullptr, true, 0},
      {{"app", "--render-mode=fast"}, nullptr, true, 1},
      {{"app", "--render-mode=safe", "--disable-render-queries"}, nullptr, false, 2},
      {{"app", "--render-mode=Fast"}, nullptr, true, 0},
      {{"app", "--render-mode=faster"}, nullptr, true, 0},
      {{"app", "--render-mode"}, "safe", true, 2},
      {{"app"}, "fast", true, 1},
      {{"app", "--render-mode=fast"}, "safe", true, 1},
      {{"app", "--render-mode"}, "", true, 0},
  };
  for (const auto& c : cases) {
    SetProcessCommandLine(c.argv);
    // Declared inside the loop so that the trial ends with its row; it stays empty for rows
    // without a group.
    std::optional<base::ScopedFieldTrialGroup> group;
    if (c.group) group.emplace(kRenderModeTrial, c.group);
    EXPECT_EQ(LacksSwitchS2(), c.lacks_s2) << c.argv.size();
    EXPECT_EQ(ReadSwitchS3Mode(), c.mode) << c.argv.back() << " " << (c.group ? c.group : "-");
  }
  base::CommandLine::Reset();
}

TEST(SwitchQueriesTest, CollectsEveryValueOfARepeatedSwitch) {
  struct Case {
    // Values come in command-line order, split at commas and stripped of spaces, and "a,,b" keeps
    // its empty middle piece. The name must match whole and in case, so "--language" and "--Lang"
    // do not count. A switch without "=" adds nothing, and "--" ends the switches.
    base::CommandLine::StringVector argv;
    std::vector<std::string> values;
  } cases[] = {
      {{"app", "--lang=en, de", "--other=x", "--lang=fr"}, {"en", "de", "fr"}},
      {{"app", "--lang=a,,b"}, {"a", "", "b"}},
      {{"app", "--other=1"}, {}},
      {{"app", "--lang"}, {}},
      {{"app", "--lang=", "--language=x"}, {""}},
      {{"app", "--Lang=x", "--lang=y"}, {"y"}},
      {{"app", "--lang=1", "--", "--lang=2"}, {"1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CollectSwitchValues(c.argv, "lang"), c.values) << c.argv[1];
}

TEST(SwitchQueriesTest, PathKeys) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path cache = std::filesystem::path(::testing::TempDir()) / ("path_keys_" + std::to_string(getpid()));
  std::filesystem::create_directories(cache);
  // The shared user data path is looked up below the cache directory, so this override keeps the
  // test away from the real one.
  ASSERT_TRUE(base::PathService::Override(base::DIR_USER_CACHE, base::FilePath(cache.string())));
  RegisterPathKeys();
  EXPECT_EQ(base::PathService::Get(kPathKeyCurrentDirectory)->value(), std::filesystem::current_path().string());
  EXPECT_FALSE(base::PathService::Get(kPathKeySharedUserData).has_value()) << "not made yet";
  std::filesystem::create_directories(cache / "runtime" / "data" / "user");
  // The same key now resolves, so the earlier failure was not remembered: the directory is looked
  // for at each request.
  EXPECT_EQ(base::PathService::Get(kPathKeySharedUserData)->value(), (cache / "runtime" / "data" / "user").string());
  // The override goes before the tree does, so the path service never points to a deleted
  // directory.
  base::PathService::RemoveOverride(base::DIR_USER_CACHE);
  std::filesystem::remove_all(cache);
}

TEST(SwitchQueriesTest, PauseBoxNamesTheProcess) {
  const std::string dir = ::testing::TempDir() + "/pause_box_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string agent = dir + "/agent.sh";
  const std::string request = dir + "/request.json";
  {
    std::ofstream script(agent);
    // The agent saves the request it gets on standard input, for the checks below, and answers on
    // standard output with button 1. The surrounding block closes the file, so the script is
    // complete before it is run.
    script << "#!/bin/sh\ncat > '" << request << "'\necho '{\"button\": 1}'\n";
  }
  // A newly written file is not executable, and the agent has to be started as a program.
  std::filesystem::permissions(agent, std::filesystem::perms::owner_all);
  setenv("BRONTILE_DIALOG_AGENT", agent.c_str(), 1);
  EXPECT_TRUE(ShowDebuggerPauseBox("renderer"));
  // Later dialogs in this process must not go to a script that is about to be deleted.
  unsetenv("BRONTILE_DIALOG_AGENT");
  std::ifstream in(request);
  std::stringstream text;
  text << in.rdbuf();
  // The quotes are part of the search, so the text must be a complete JSON string and not a piece
  // of a longer one.
  EXPECT_NE(text.str().find("\"Pelvanta renderer\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("renderer paused; process id " + std::to_string(getpid())), std::string::npos) << text.str();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace render_common
