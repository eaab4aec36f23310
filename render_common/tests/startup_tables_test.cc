/*
 * Checks the tables a process fills at startup: scheme registries, permission types, identifier
 * names, graphics cache limits and user agent texts. The scheme lists are process-wide and outlive
 * a test. The first test registers them and compares them exactly, and the next one appends a
 * thousand entries and measures growth against the size it found. Small lookup functions are run
 * over tables of inputs and expected results.
 */
#include <atomic>
#include <thread>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "graphics/core/resource_cache.h"
#include "gtest/gtest.h"
#include "render_common/policy/permission_types.h"
#include "render_common/startup/identifier_tables.h"
#include "render_common/startup/scheme_registration.h"
#include "render_common/startup/user_agent_texts.h"

namespace render_common {
namespace {

std::vector<std::string> Names(int registry) {
  std::vector<std::string> names;
  for (const SchemeRegistryEntry& entry : GetSchemeRegistry(registry)) names.push_back(entry.scheme);
  return names;
}

TEST(SchemeRegistrationTest, RegistersOnceWithTheBuiltInSchemes) {
  // The callback fills numbered lists, and the numbers are not those of the registries read below.
  // List 0 ends up in registry 1, list 8 in registry 3, list 2 at the end of the first process
  // list, list 3 at the head of the second, and the pairs in registry 10.
  RegisterEngineSchemes(false, [](SchemeRegistrationLists* lists) {
    lists->lists[0] = {"app"};
    lists->lists[2] = {"savable"};
    lists->lists[3] = {"worker"};
    lists->lists[8] = {"secure"};
    lists->lists[11] = {"text-scheme"};
    lists->pairs = {{"first", "second"}};
  });
  // Order counts here: the caller's scheme follows the built-in ones in registry 1 but precedes
  // them in registry 3.
  EXPECT_EQ(Names(1), (std::vector<std::string>{"engine-internal", "engine-tools", "engine-ui", "engine-error", "app"}));
  for (const SchemeRegistryEntry& entry : GetSchemeRegistry(1)) EXPECT_EQ(entry.type, kStandardSchemeType);
  EXPECT_EQ(Names(3), (std::vector<std::string>{"secure", "engine-internal", "engine-tools", "engine-ui", "engine-error"}));
  EXPECT_EQ(Names(5), (std::vector<std::string>{"engine-error"}));
  EXPECT_EQ(Names(6), (std::vector<std::string>{"engine-tools", "engine-ui"}));
  EXPECT_EQ(GetSchemeRegistry(10), (std::vector<SchemeRegistryEntry>{{"first", 0, "second"}}));
  EXPECT_TRUE(IsRegisteredText("text-scheme"));
  const std::vector<std::string> first = {"http", "https", "file", "ftp", "data", "blob", "filesystem", "savable"};
  const std::vector<std::string> second = {"worker", "engine-tools", "engine-ui"};
  EXPECT_EQ(GetFirstProcessSchemeList(), first);
  EXPECT_EQ(GetSecondProcessSchemeList(), second);

  bool asked = false;
  // A second registration must not even call back, whatever its first argument. If it did, "late"
  // would make registry 1 six entries long.
  RegisterEngineSchemes(true, [&](SchemeRegistrationLists* lists) {
    asked = true;
    lists->lists[0] = {"late"};
  });
  EXPECT_FALSE(asked);
  EXPECT_EQ(Names(1).size(), 5u);
  EXPECT_EQ(GetFirstProcessSchemeList(), first);
  EXPECT_EQ(GetSecondProcessSchemeList(), second);

  // http and https are accepted although the list just compared holds neither. A bare "worker" has
  // no colon and so no scheme, while "engine-ui:page" shows that slashes are not needed.
  for (const auto& [url, on_list] : std::vector<std::pair<const char*, bool>>{
           {"worker://x/", true}, {"https://x/", true}, {"http://x/", true}, {"other://x/", false},
           {"worker", false}, {"", false}, {"engine-ui:page", true}}) {
    EXPECT_EQ(IsUrlOnSecondSchemeList(url), on_list) << url;
  }
}

TEST(SchemeRegistrationTest, SecondListGrowsWhileOtherThreadsReadIt) {
  // Taken first because the list keeps what earlier tests in the process put there.
  const size_t before = GetSecondProcessSchemeList().size();
  std::atomic<bool> done{false};
  // The reader asks for the scheme that is appended last, so lookups run while the list changes
  // under them. Its answers are dropped; the result is checked after the join.
  std::thread reader([&] {
    while (!done) IsUrlOnSecondSchemeList("grown-999://x");
  });
  for (int i = 0; i < 1000; ++i) AppendToSecondProcessSchemeList("grown-" + std::to_string(i));
  done = true;
  reader.join();
  EXPECT_TRUE(IsUrlOnSecondSchemeList("grown-999://x"));
  EXPECT_EQ(GetSecondProcessSchemeList().size(), before + 1000);
}

TEST(SchemeRegistrationTest, WorkerCounts) {
  // One processor is left free, but the count never drops below one: 8 gives 7, and 1 gives 1
  // instead of 0.
  for (const auto& [processors, workers] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}, {8, 7}})
    EXPECT_EQ(SuggestedWorkerCountFor(processors), workers) << processors;
  EXPECT_GE(SuggestedWorkerCount(), 1);
}

TEST(SchemeRegistrationTest, GraphicsFeatureOverridesTheResourceCacheSwitch) {
  // The switch asks for 32 MB, yet the feature enabled below decides: the limit read back is
  // 1048576 bytes, one MiB. The glyph cache value is deliberately not a number.
  const char* argv[] = {"test", "--graphics-resource-cache-mb=32", "--graphics-glyph-cache-mb=x"};
  base::CommandLine::Init(3, argv);
  base::ScopedFeatureList features;
  features.InitFromCommandLine(kSmallResourceCacheFeature, "");
  ConfigureGraphicsFromSwitches();
  // The setter returns the limit it replaces, so passing 0 reads out what the configuration left.
  EXPECT_EQ(graphics::SetResourceCacheByteLimit(0), 1048576u);
  EXPECT_EQ(graphics::SetGraphicsCacheLimit(0), graphics::kEngineGraphicsCacheLimit);
  base::CommandLine::Reset();
}

TEST(PermissionTypesTest, TypesNamesAndDescriptors) {
  const std::vector<PermissionType>& all = GetAllPermissionTypes();
  ASSERT_EQ(all.size(), 28u);
  // The type numbers have gaps, 2 near the start and 32 near the end, so a type is not an index
  // into this list.
  EXPECT_EQ(std::vector<PermissionType>(all.begin(), all.begin() + 3), (std::vector<PermissionType>{1, 3, 4}));
  EXPECT_EQ(std::vector<PermissionType>(all.end() - 3, all.end()), (std::vector<PermissionType>{30, 31, 33}));
  for (PermissionType type : all) EXPECT_FALSE(PermissionTypeToName(type).empty()) << type;
  for (PermissionType type : {0, -1, 2, 14, 32, 34, 35}) EXPECT_EQ(PermissionTypeToName(type), "") << type;
  int fixed = 0;
  // Counts matches over all types, so a name shared by two types would raise the sum above four.
  for (const char* name : {"AudioCapture", "VideoCapture", "Geolocation", "BackgroundSync"})
    for (PermissionType type : all) fixed += PermissionTypeToName(type) == name;
  EXPECT_EQ(fixed, 4);

  using N = PermissionDescriptorName;
  // The leading number says which kind of descriptor the flags belong to. `sysex` has its first
  // flag set, yet a camera still gives 23 and a clipboard 9, because their kinds are 1 and 2.
  // Background sync gives 10 whatever the extension.
  const PermissionDescriptorExtension both{1, true, true}, one{1, true, false}, sysex{0, true}, write{2, true};
  struct Case {
    N name;
    const PermissionDescriptorExtension* extension;
    PermissionType type;
  };
  for (const Case& c : {Case{N::kBackgroundSync, &both, 10}, Case{N::kCamera, &both, 24}, Case{N::kCamera, &one, 23},
                        Case{N::kCamera, &sysex, 23}, Case{N::kMidi, &sysex, 1}, Case{N::kMidi, nullptr, 6},
                        Case{N::kClipboard, &write, 28}, Case{N::kClipboard, &sysex, 9}, Case{N::kMicrophone, nullptr, 8}}) {
    EXPECT_EQ(PermissionDescriptorToType({c.name, c.extension}), c.type) << static_cast<int>(c.name);
  }
}

TEST(IdentifierTablesTest, SetsTextsAndTables) {
  IdentifierSet set;
  set.Add(0);
  set.Add(64);
  // Each word holds 64 identifiers: 0 is the lowest bit of the first word and 64 the lowest bit of
  // the second, so both words are 1.
  EXPECT_EQ(IdentifierSetToWords(set), (std::vector<uint64_t>{1, 1}));
  const IdentifierSet defaults = MakeDefaultIdentifierSet();
  EXPECT_EQ(__builtin_popcountll(defaults.words[0]) + __builtin_popcountll(defaults.words[1]), 27);
  BuildIdentifierNameMap();
  EXPECT_EQ(GetIdentifierNameMap().size(), 62u);
  // The map is the inverse of GetIdentifierName, so name 61 has to lead back to 61.
  EXPECT_EQ(GetIdentifierNameMap().at(std::string(GetIdentifierName(61))), 61u);
  EXPECT_EQ(GetIdentifierName(64), "");
  RegisterText("");
  EXPECT_FALSE(IsRegisteredText(""));
  EXPECT_EQ(LookupTableValue(true, 1, false, 1), std::nullopt);
  EXPECT_EQ(LookupTableValue(false, 4, false, 0), std::nullopt);
  EXPECT_EQ(LookupTableValue(true, 3, true, 1), 512);
  EXPECT_EQ(LookupTableValue(false, 1, true, 0), 128);
  EXPECT_TRUE(MatchesFixedText32(kBuiltInViewerId));
  // One character too many fails, so the whole text is compared and not just its beginning.
  EXPECT_FALSE(MatchesFixedText32(std::string(kBuiltInViewerId) + "x"));
}

TEST(UserAgentTextsTest, PiecesOfTheUserAgent) {
  // The third version number, 99, does not reach the text; only major and minor do.
  const OsVersionInfo info{6, 1, 99, "x86_64"};
  EXPECT_EQ(BuildOsInfoTextFor(info), "X11; Linux 6.1; x86_64");
  const std::string agent = BuildUserAgentFromProduct("App/1.0");
  // The system part depends on the machine running the test, so it is built by the same function
  // instead of being spelled out.
  EXPECT_TRUE(agent.starts_with("Mozilla/5.0 (" + BuildOsInfoText() + ") App/1.0")) << agent;
  EXPECT_EQ(BuildFixedPlatformUserAgent("App/1.0"), "Mozilla/5.0 (X11; Linux; generic desktop) App/1.0");
  for (const auto& [machine, text] : std::vector<std::pair<const char*, const char*>>{
           {"x86_64", "x86"}, {"i686", "x86"}, {"aarch64", "arm"}, {"armv7l", "arm"}, {"riscv64", ""}}) {
    EXPECT_EQ(GetArchitectureTextFor(machine), text) << machine;
  }
  EXPECT_EQ(GetBitnessText(), sizeof(void*) == 8 ? "64" : "32");
}

}  // namespace
}  // namespace render_common
