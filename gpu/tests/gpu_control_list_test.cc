/*
 * Follows control lists from JSON text to decision. Most tests build a list with List, decide it
 * for the record from Machine and check both the returned feature numbers and what the list
 * remembers. The active entries and the needs_more_info flag belong to the latest decision, so
 * they have to be read before the same list is decided again. Machine has no GL strings, which is
 * how entries with GL conditions are left open. The reader has a test of its own for refused
 * input, and ListCorpus writes decisions for outside lists to files.
 */
#include "gpu/config/gpu_control_list.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/crash_keys.h"
#include "gpu/config/gpu_info_collector.h"
#include "gpu/config/gpu_workarounds.h"
#include "gtest/gtest.h"

namespace gpu {
namespace {

std::unique_ptr<GpuBlocklist> List(const std::string& json) {
  std::string error;
  auto list = CreateGpuBlocklistFromJson(json, &error);
  // EXPECT and not ASSERT, because the fatal form can't be used in a function that returns a
  // value. On bad JSON the caller receives a null pointer.
  EXPECT_NE(list, nullptr) << error;
  return list;
}

// An Intel device whose driver version is known, no GL strings yet.
GpuInfoRecord Machine() {
  GpuInfoRecord info;
  info.primary_device.vendor_id = 0x8086;
  info.primary_device.device_id = 0x9bc4;
  info.primary_device.driver_version = "31.0.101.2111";
  return info;
}

TEST(GpuControlListTest, EntryNeedingMoreInformationDecidesNothing) {
  auto list = List(R"({"entries": [
      {"id": 7, "features": [3], "gl": {"renderer": "Card.*"}}]})");
  // The renderer is empty in this record, so the entry can be neither applied nor ruled out. It
  // contributes no feature and isn't active, but it raises needs_more_info.
  const std::set<int32_t> result = MakeControlListDecision(list.get(), kGpuOsAny, "6.1", Machine(), 0);
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(list->active_entries().empty());
  EXPECT_TRUE(list->needs_more_info());

  GpuInfoRecord complete = Machine();
  complete.gl_renderer = "Card 9";
  // The same list is decided again with the renderer known. The result and the flag replace those
  // of the first decision.
  EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "6.1", complete, 0), (std::set<int32_t>{3}));
  EXPECT_EQ(ControlListActiveEntryIds(*list), (std::vector<uint32_t>{7}));
  EXPECT_FALSE(list->needs_more_info());
}

TEST(GpuControlListTest, ExceptionNeedingInformationKeepsTheDecisionOpen) {
  auto list = List(R"({"entries": [
      {"id": 1, "vendor_id": "0x8086", "features": [2],
       "exceptions": [{"gl": {"version": "OpenGL ES 3.*"}}]}]})");
  // An exception that can't be judged yet doesn't hold the entry back: feature 2 is reported, and
  // the flag tells that this may still change.
  EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "6.1", Machine(), 0), (std::set<int32_t>{2}));
  // active_entries holds positions in the list, so the entry with id 1 appears as 0.
  // ControlListActiveEntryIds turns positions into ids.
  EXPECT_EQ(list->active_entries(), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(list->needs_more_info());

  // Once the GL version is known the exception applies and the entry does not.
  GpuInfoRecord known = Machine();
  known.gl_version = "OpenGL ES 3.2 Mesa";
  EXPECT_TRUE(MakeControlListDecision(list.get(), kGpuOsAny, "6.1", known, 0).empty());
  EXPECT_FALSE(list->needs_more_info());
}

TEST(GpuControlListTest, DecidedFeatureWinsOverUndecidedInEitherOrder) {
  const std::string decided = R"({"id": 1, "vendor_id": "0x8086", "features": [5]})";
  const std::string undecided = R"({"id": 2, "features": [5, 6], "gl": {"vendor": "X.*"}})";
  // Both orders are tried, because a decision that depended on which entry came first would pass
  // one of them and fail the other.
  for (const std::string& json : {"{\"entries\": [" + decided + "," + undecided + "]}",
                                  "{\"entries\": [" + undecided + "," + decided + "]}"}) {
    auto list = List(json);
    EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "6.1", Machine(), 0), (std::set<int32_t>{5})) << json;
    EXPECT_EQ(ControlListActiveEntryIds(*list), (std::vector<uint32_t>{1})) << json;
    EXPECT_TRUE(list->needs_more_info()) << json;  // feature 6 is still open
  }
}

TEST(GpuControlListTest, TestGroups) {
  auto list = List(R"({"entries": [
      {"id": 1, "features": [0]},
      {"id": 2, "features": [1], "more": {"test_group": 2}},
      {"id": 3, "features": [2], "more": {"test_group": 3}}]})");
  // Entries without a test group take part in each decision. Group 0 therefore gives feature 0
  // alone, and group 2 adds the entry of group 2 but not that of group 3.
  EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "", Machine(), 0), (std::set<int32_t>{0}));
  EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "", Machine(), 2), (std::set<int32_t>{0, 1}));
  EXPECT_EQ(ControlListActiveEntryIds(*list), (std::vector<uint32_t>{1, 2}));
}

TEST(GpuControlListTest, OsVersionsAreCutAtTheFirstOtherCharacter) {
  EXPECT_EQ(ProcessOsVersion("10.0.19045 Pro"), "10.0.19045");
  EXPECT_EQ(ProcessOsVersion("Pro 10.0"), "");
  // The cut comes at the first character that is neither a digit nor a full stop, so
  // "6.1.0-18-amd64" ends before the hyphen. A text that starts with a letter gives an empty
  // version.
  EXPECT_EQ(ProcessOsVersion("6.1.0-18-amd64"), "6.1.0");
  // An empty text asks for the version of the running system. Its value differs between machines,
  // so just its form is checked.
  const std::string here = ProcessOsVersion("");
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(here.find_first_not_of("0123456789."), std::string::npos) << here;

  auto list = List(R"({"entries": [
      {"id": 1, "features": [4], "os": {"type": "linux", "version": {"op": "between", "value": "10.0", "value2": "10.0.20000"}}}]})");
  // After the cut the version is 10.0.19045, which lies between 10.0 and 10.0.20000.
  EXPECT_EQ(MakeControlListDecision(list.get(), kGpuOsAny, "10.0.19045 Pro", Machine(), 0).size(), 1u);
  EXPECT_TRUE(MakeControlListDecision(list.get(), kGpuOsAny, "Pro 10.0", Machine(), 0).empty());
  EXPECT_TRUE(MakeControlListDecision(list.get(), 0, "10.0.19045", Machine(), 0).empty());  // another OS
}

TEST(GpuControlListTest, DisabledExtensionsOnceAndSorted) {
  auto list = List(R"({"entries": [
      {"id": 1, "disabled_extensions": ["GL_b", "GL_a"], "disabled_webgl_extensions": ["W_z"]},
      {"id": 2, "disabled_extensions": ["GL_a", "GL_c"], "disabled_webgl_extensions": ["W_z", "W_y"]},
      {"id": 3, "vendor_id": "0x10de", "disabled_extensions": ["GL_0"]}]})");
  // The returned features aren't needed, but the call is: the collectors below read the active
  // entries it leaves in the list. The third entry is for vendor 0x10de and doesn't match, so
  // "GL_0" must not appear.
  MakeControlListDecision(list.get(), kGpuOsAny, "", Machine(), 0);
  // "GL_a" is named by two active entries and listed once.
  EXPECT_EQ(CollectDisabledExtensions(*list), (std::vector<std::string>{"GL_a", "GL_b", "GL_c"}));
  EXPECT_EQ(CollectDisabledWebGlExtensions(*list), (std::vector<std::string>{"W_y", "W_z"}));
  // The names of a single entry keep the order of the JSON, unlike the sorted lists above, and
  // leave out its WebGL extensions.
  EXPECT_EQ(ControlListEntryFeatureNames(list->entries()[0], list->feature_names()),
            (std::vector<std::string>{"disable(GL_b)", "disable(GL_a)"}));
  std::map<std::string, std::string> keys;
  base::GetCrashKeyValues(&keys);
  // The crash key must not outlive the decision, or a later crash report would name an entry that
  // had nothing to do with it.
  EXPECT_EQ(keys.count(kGpuEntryCrashKey), 0u);
}

TEST(GpuControlListTest, FeatureNamesAndBuiltInLists) {
  auto blocklist = CreateGpuBlocklist();
  EXPECT_EQ(blocklist->feature_names().size(), 12u);
  EXPECT_EQ(blocklist->feature_names().at(7), "accelerated_gl");
  EXPECT_EQ(blocklist->last_entry_id(), blocklist->entries().back().id);
  auto workarounds = CreateGpuWorkaroundList();
  EXPECT_EQ(workarounds->feature_names().size(), 128u);
  EXPECT_EQ(workarounds->feature_names().at(127), GpuWorkaroundName(127));
  // Number 127 already has a name, so this shows that adding replaces the name instead of keeping
  // the first.
  AddControlListFeatureName(workarounds.get(), "renamed", 127);
  EXPECT_EQ(workarounds->feature_names().at(127), "renamed");
}

TEST(GpuControlListTest, ReaderRefusesWhatItDoesNotKnow) {
  // Each text is meant to be refused for a single fault, such as an unknown key, a wrong type, a
  // repeated key or a range without its second value. The vendor id 4318 is refused because ids
  // have to be texts, though it equals 0x10de.
  const std::string bad[] = {
      "not json",
      R"({"entries": [], "more": 1})",
      R"({"entries": {}})",
      R"({"entries": [{"features": [1]}]})",
      R"({"entries": [{"id": 1, "colour": "red"}]})",
      R"({"entries": [{"id": 1, "os": {"type": "plan9"}}]})",
      R"({"entries": [{"id": 1, "vendor_id": "0xzz"}]})",
      R"({"entries": [{"id": 1, "vendor_id": 4318}]})",
      R"({"entries": [{"id": 1, "os": {"version": {"op": "~", "value": "1"}}}]})",
      R"({"entries": [{"id": 1, "os": {"version": {"op": "between", "value": "1"}}}]})",
      R"({"entries": [{"id": 1, "driver": {"version": {"op": "<", "value": "1", "schema": 3}}}]})",
      R"({"entries": [{"id": 1, "more": {"gl_type": "vulkan"}}]})",
      R"({"entries": [{"id": 1, "more": {"support_flag_2": "maybe"}}]})",
      R"({"entries": [{"id": 1, "exceptions": [{"id": 2}]}]})",
      R"({"entries": [{"id": 1, "id": 2}]})",
      R"({"entries": [{"id": -1}]})",
      "{\"entries\": " + std::string(200, '[') + std::string(200, ']') + "}",  // deeper than the reader goes
  };
  for (const std::string& json : bad) {
    std::vector<GpuControlListEntry> entries;
    std::string error;
    EXPECT_FALSE(ReadGpuControlListJson(json, &entries, &error)) << json;
    // A refusal has to come with a message, since List and ListCorpus print it as the reason.
    EXPECT_FALSE(error.empty()) << json;
  }
  std::string error;
  // Well-formed JSON without entries still yields no list, so callers have to check the pointer
  // even for valid text.
  EXPECT_EQ(CreateGpuBlocklistFromJson(R"({"entries": []})", &error), nullptr);

  std::vector<GpuControlListEntry> entries;
  ASSERT_TRUE(ReadGpuControlListJson(R"({"entries": [{"id": 4, "reason": "why",
      "devices": [{"device_id": "0x1f91", "revision": "0xa1"}], "vendor_id": "10de",
      "driver": {"vendor": "NV.*", "version": {"op": ">=", "value": "8.17", "style": "digits", "schema": 1}},
      "more": {"gl_type": "es_bridge", "support_flag_2": "false", "test_group": 9, "reset_strategy": "0x8252"}}]})",
                                     &entries, &error))
      << error;
  const GpuControlListConditions& c = entries[0].conditions;
  // The text was "10de" without a prefix, so ids are read as hexadecimal with or without "0x".
  EXPECT_EQ(c.vendor_id, 0x10deu);
  EXPECT_EQ(c.devices, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1f91, 0xa1}}));
  EXPECT_EQ(c.driver->vendor_pattern, std::optional<std::string>("NV.*"));
  EXPECT_EQ(c.driver->version.op, kVersionGreaterEqual);
  EXPECT_EQ(c.driver->version.style, kVersionStyleDigits);
  EXPECT_EQ(c.driver->version.schema, kVersionSchemaDropFirst);
  EXPECT_EQ(c.more->gl_type, kGlTypeEsBridge);
  EXPECT_EQ(c.more->support_flag_2_state, kTriStateFalse);
  EXPECT_EQ(c.more->test_group, 9u);
  EXPECT_EQ(c.more->reset_strategy, 0x8252u);
  EXPECT_EQ(c.multi_gpu_category, kMultiGpuCategoryPrimary);  // absent: the primary device
}

// Every *.json of BRONTILE_GPU_LIST_CORPUS is read as a blocklist and decided for this machine; the
// ids of the active entries go to <file>.out, one per line.
TEST(GpuControlListTest, ListCorpus) {
  const char* dir = std::getenv("BRONTILE_GPU_LIST_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_GPU_LIST_CORPUS is not set";
  GpuInfoRecord info;
  CollectBasicGpuInfo(base::CommandLine(base::CommandLine::NO_PROGRAM), &info);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The results are written into the directory being walked. "a.json" gives "a.json.out", whose
    // extension is ".out", so an output isn't taken for an input, not even on a second run.
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto list = CreateGpuBlocklistFromJson(json, &error);
    if (!list) {
      // A list that can't be read is reported and skipped, so one bad file doesn't keep the others
      // from being decided.
      ADD_FAILURE() << entry.path() << ": " << error;
      continue;
    }
    // The empty version means that of the running system, so the outputs depend on the machine as
    // well as on the lists.
    MakeControlListDecision(list.get(), kGpuOsAny, "", info, 0);
    std::ofstream out(entry.path().string() + ".out");
    for (uint32_t id : ControlListActiveEntryIds(*list)) out << id << "\n";
  }
}

}  // namespace
}  // namespace gpu
