// Per-partition zoom levels through real sessions: the preference file read with python's json,
// restarts through the session registry, the partition key computed apart.
#include "runtime/browser/partition_zoom_level_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "engine/browser/host_zoom_map.h"
#include "engine/browser/prefs/pref_service.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using engine::HostZoomMap;

// Points the session base directory at a fresh temporary one, so the sessions a test makes by name
// start without earlier preferences. A restart is played by emptying the session registry and
// asking for the same name again, which leads back to the same directory.
class PartitionZoomLevelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath().Append("user-data")));
  }
  void TearDown() override {
    // The sessions go before the override does: they write their preferences as they go, and their
    // directories lie under the overridden base.
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }

  // The restart: every context goes, writing its preferences.
  static void Restart() { GetSessionContextRegistry().clear(); }

  // python's reading of the session's preference entry (JSON), or of one expression over it.
  std::string PrefsWithPython(SessionContext* context, const std::string& expression) {
    // The expression is pasted into the script as Python source and may use prefs, the whole
    // parsed file. Sorted keys and the empty end make the output comparable with a literal,
    // character by character.
    std::string output;
    EXPECT_TRUE(base::GetAppOutput(
        {"python3", "-c",
         "import json, sys\nprefs = json.load(open(sys.argv[1]))\nv = " + expression +
             "\nprint(json.dumps(v, sort_keys=True), end='')",
         context->GetSessionDataPath().Append(kSessionPrefsFileName).value()},
        &output));
    return output;
  }

  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
};

TEST_F(PartitionZoomLevelStoreTest, ChangesAreKeptPerPartitionAndDefaultsAreNotStored) {
  SessionContext* first = GetOrCreateSessionContext("first", false, {});
  SessionContext* second = GetOrCreateSessionContext("second", false, {});
  const std::string first_key = PartitionZoomKey(first->GetSessionDataPath());
  const std::string second_key = PartitionZoomKey(second->GetSessionDataPath());
  // The key is made from the session's data path. Equal keys here would make the per-partition
  // checks below meaningless.
  ASSERT_NE(first_key, second_key);
  HostZoomMap* map = HostZoomMap::GetForBrowserContext(first);
  EXPECT_EQ(HostZoomMap::GetForBrowserContext(first), map);
  map->SetZoomLevelForHost("a.example", 1.5);
  map->SetZoomLevelForHost("file:///app/index.html", 2.5);  // a page without a host: its path
  map->SetZoomLevelForHost("b.example", -2.0);
  map->SetZoomLevelForHost("b.example", 0.0);  // back to the default: removed
  map->SetZoomLevelForHostAndScheme("https", "c.example", 3.0);  // another mode: not kept
  HostZoomMap::GetForBrowserContext(second)->SetZoomLevelForHost("a.example", 0.5);
  // Copied out now, since clearing the registry ends the contexts; both pointers must be fetched
  // anew before they are used again.
  const std::string first_path = first->GetSessionDataPath().value();
  Restart();

  first = GetOrCreateSessionContext("first", false, {});
  second = GetOrCreateSessionContext("second", false, {});
  // Two of the four hosts set on this map are left: b.example went with its 0.0, the default here,
  // and c.example was set for a scheme.
  EXPECT_EQ(PrefsWithPython(first, "prefs['partition']['per_host_zoom_levels']['" + first_key + "']"),
            R"({"a.example": 1.5, "file:///app/index.html": 2.5})");
  EXPECT_EQ(PrefsWithPython(second, "prefs['partition']['per_host_zoom_levels']['" + second_key + "']"),
            R"({"a.example": 0.5})");
  // The key is FNV-1a 64 of the path's UTF-16 code units, the same in every run.
  const std::string fnv =
      "h = 0xcbf29ce484222325\nfor b in sys.argv[2].encode('utf-16-le'):\n    h = ((h ^ b) * 0x100000001b3) & (2**64 - 1)\n";
  std::string computed;
  // With -c, sys.argv[0] is the option itself, so the empty argument fills argv[1] and the path
  // lands in argv[2], where the hash loop reads it.
  ASSERT_TRUE(base::GetAppOutput({"python3", "-c", "import sys\n" + fnv + "print(h, end='')", "", first_path}, &computed));
  EXPECT_EQ(computed, first_key);
  // The second run's maps hold what the first left.
  EXPECT_DOUBLE_EQ(HostZoomMap::GetForBrowserContext(first)->GetZoomLevelForHost("a.example"), 1.5);
  EXPECT_DOUBLE_EQ(HostZoomMap::GetForBrowserContext(first)->GetZoomLevelForHost("file:///app/index.html"), 2.5);
  EXPECT_FALSE(HostZoomMap::GetForBrowserContext(first)->HasZoomLevelForHost("b.example"));
  EXPECT_DOUBLE_EQ(HostZoomMap::GetForBrowserContext(second)->GetZoomLevelForHost("a.example"), 0.5);
}

TEST_F(PartitionZoomLevelStoreTest, StoredLevelsEqualToTheDefaultLeaveAtStartUp) {
  SessionContext* context = GetOrCreateSessionContext("start", false, {});
  const std::string key = PartitionZoomKey(context->GetSessionDataPath());
  // The preferences are written by hand, a default of 2.0 beside five stored levels, to see which
  // of them the next start takes over.
  Json::Value defaults(Json::objectValue);
  defaults[key] = 2.0;
  context->prefs()->Set(kPartitionDefaultZoomLevelPref, defaults);
  Json::Value per_host(Json::objectValue);
  per_host[key]["same.example"] = 2.0;
  per_host[key]["kept.example"] = 1.0;
  per_host[key]["text.example"] = "big";
  per_host[key][""] = 3.0;
  per_host["other-partition"]["x.example"] = 2.0;
  context->prefs()->Set(kPartitionPerHostZoomLevelsPref, per_host);
  Restart();

  context = GetOrCreateSessionContext("start", false, {});
  HostZoomMap* map = HostZoomMap::GetForBrowserContext(context);
  EXPECT_DOUBLE_EQ(map->GetDefaultZoomLevel(), 2.0);
  // Of this partition's four entries one survives: same.example equals the default 2.0,
  // text.example holds a string instead of a number, and one has an empty host name. x.example is
  // stored under another partition's key.
  EXPECT_EQ(map->host_levels().size(), 1u);
  EXPECT_DOUBLE_EQ(map->GetZoomLevelForHost("kept.example"), 1.0);
  // Setting the default's level removes; a first level for a host the partition lacks adds.
  map->SetZoomLevelForHost("kept.example", 2.0);
  map->SetZoomLevelForHost("new.example", -1.0);
  Restart();
  context = GetOrCreateSessionContext("start", false, {});
  // The partition's entry now holds new.example alone, kept.example having been set to the default
  // 2.0. The other partition keeps its 2.0, since a default counts for its own key alone.
  EXPECT_EQ(PrefsWithPython(context, "prefs['partition']['per_host_zoom_levels']"),
            R"({")" + key + R"(": {"new.example": -1.0}, "other-partition": {"x.example": 2.0}})");
}

TEST_F(PartitionZoomLevelStoreTest, InMemorySessionsKeepNoLevels) {
  SessionContext* context = GetOrCreateSessionContext("memory", true, {});
  // Without a delegate nothing carries changes from the zoom map to the preferences, so the level
  // set below stays in the map.
  EXPECT_EQ(context->CreatePartitionPreferenceDelegate(context->GetSessionDataPath()), nullptr);
  HostZoomMap::GetForBrowserContext(context)->SetZoomLevelForHost("a.example", 1.0);
  EXPECT_TRUE(context->prefs()->GetDict(kPartitionPerHostZoomLevelsPref).empty());
}

}  // namespace
}  // namespace runtime
