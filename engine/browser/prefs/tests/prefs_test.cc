/*
 * Tests the preference layers, dotted paths, the JSON file store and the proxy dictionary. The
 * file tests share a fixture that gives each its own temporary directory, and compare the bytes on
 * disk after a commit or after the last reference to a store goes. Python serves as an independent
 * JSON reader and writer, and an optional corpus directory feeds saved inputs to the fuzzer's
 * entry point.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/json_pref_store.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "fuzz/prefs/pref_file_input.h"

namespace engine {
namespace {

// Gives a default for each type the layer test reads. Two names share the prefix "a", so a set
// value has to land in a nested dictionary.
base::RefPtr<PrefRegistry> MakeRegistry() {
  auto registry = base::MakeRefCounted<PrefRegistry>();
  registry->RegisterBooleanPref("flag", true);
  registry->RegisterIntegerPref("count", 3);
  registry->RegisterDoublePref("ratio", 0.5);
  registry->RegisterStringPref("a.name", "default");
  registry->RegisterListPref("a.list");
  return registry;
}

TEST(PrefServiceTest, LayersAndTypes) {
  auto command_line = base::MakeRefCounted<InMemoryPrefStore>();
  auto user = base::MakeRefCounted<InMemoryPrefStore>();
  // The command-line store comes before the user store; the two have the same type, so swapping
  // them would compile and reverse the precedence.
  PrefService prefs(MakeRegistry(), command_line, user);

  EXPECT_TRUE(prefs.GetBoolean("flag"));
  EXPECT_EQ(prefs.GetInteger("count"), 3);
  EXPECT_EQ(prefs.GetString("a.name"), "default");
  EXPECT_TRUE(prefs.GetList("a.list").empty());

  EXPECT_TRUE(prefs.SetString("a.name", "user"));
  EXPECT_TRUE(prefs.SetInteger("ratio", 2));  // an integer is a number
  EXPECT_EQ(prefs.GetString("a.name"), "user");
  EXPECT_EQ(prefs.GetDouble("ratio"), 2.0);
  // The service writes dotted names as nesting: the store holds "a" as a dictionary with a "name"
  // entry.
  EXPECT_EQ(user->GetValue("a")->get("name", "").asString(), "user");

  // The command-line layer decides over the user's.
  command_line->SetValue("a.name", Json::Value("switch"), 0);
  EXPECT_EQ(prefs.GetString("a.name"), "switch");
  EXPECT_TRUE(prefs.IsSetOnCommandLine("a.name"));
  // Asks about the user layer alone, so it holds even while the command line hides that value.
  EXPECT_TRUE(prefs.HasUserValue("a.name"));
  command_line->RemoveValue("a.name", 0);
  // With the switch removed above, clearing the user's value leaves only the registered default to
  // be found.
  prefs.ClearPref("a.name");
  EXPECT_EQ(prefs.GetString("a.name"), "default");

  // A layer's value of another type is skipped, not returned.
  user->SetValue("flag", Json::Value("yes"), 0);
  command_line->SetValue("count", Json::Value(1.5), 0);
  EXPECT_TRUE(prefs.GetBoolean("flag"));
  // 1.5 is a number but no integer, so the lookup passes over the command line and reaches the
  // default 3.
  EXPECT_EQ(prefs.GetInteger("count"), 3);
  // A stored value of the wrong type does not count as the user's.
  EXPECT_FALSE(prefs.HasUserValue("flag"));

  // Refused: unregistered names and values of another type.
  EXPECT_FALSE(prefs.SetBoolean("unknown", true));
  EXPECT_EQ(prefs.GetValue("unknown"), nullptr);
  EXPECT_FALSE(prefs.Set("count", Json::Value("four")));
  EXPECT_FALSE(prefs.Set("a.list", Json::Value(Json::objectValue)));
  EXPECT_EQ(prefs.GetInteger("count"), 3);
}

TEST(PrefStoreTest, DottedPaths) {
  Json::Value root(Json::objectValue);
  SetPrefPath(&root, "a", Json::Value(1));
  SetPrefPath(&root, "a.b.c", Json::Value(2));  // a non-dictionary on the path gives way
  ASSERT_NE(FindPrefPath(root, "a.b.c"), nullptr);
  EXPECT_EQ(FindPrefPath(root, "a.b.c")->asInt(), 2);
  // The first five names have an empty part and fail in the split. "a.b.c.d" is well formed but
  // fails in the walk, as "c" holds the number 2 and has no entries.
  for (const char* name : {"", ".", "a.", ".a", "a..b", "a.b.c.d"}) EXPECT_EQ(FindPrefPath(root, name), nullptr) << name;
  EXPECT_FALSE(RemovePrefPath(&root, "a.x"));
  EXPECT_TRUE(RemovePrefPath(&root, "a.b.c"));
  // Removing the only entry leaves "a.b" as an empty dictionary; parents are not pruned.
  EXPECT_TRUE(FindPrefPath(root, "a.b")->isObject());
}

class JsonPrefStoreTest : public ::testing::Test {
 protected:
  // Only the path is chosen here; no file exists until a test or a store writes one.
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    path_ = dir_.GetPath().Append("prefs.json");
  }
  // The script goes through a file, so its quotes and line breaks need no shell quoting. It finds
  // the preference file as sys.argv[1]. The result is that of std::system, 0 when the script
  // succeeded; a failed Python assert makes it nonzero.
  int RunPython(const std::string& script) {
    const char* python = std::getenv("BRONTILE_PYTHON");
    base::FilePath script_path = dir_.GetPath().Append("check.py");
    EXPECT_TRUE(base::WriteFile(script_path, script));
    std::string command = std::string(python ? python : "python3") + " " + script_path.value() + " " + path_.value();
    return std::system(command.c_str());
  }
  base::ScopedTempDir dir_;
  base::FilePath path_;
};

// A file another program wrote keeps every value through a read, a change and a write.
TEST_F(JsonPrefStoreTest, ForeignFileSurvivesAWrite) {
  const std::string original =
      "{'nested': {'deep': {'list': [1, 'two', None, True, 0.1], 'empty': {}}},"
      " 'text': 'gr\\u00fc\\u00dfe \\u65e5\\u672c \\U0001F600', 'big': 2**53 - 1, 'negative': -(2**53 - 1)}";
  ASSERT_EQ(RunPython("import json, sys\njson.dump(" + original + ", open(sys.argv[1], 'w'))\n"), 0);

  auto store = base::MakeRefCounted<JsonPrefStore>(path_);
  EXPECT_EQ(store->ReadPrefs(), JsonPrefStore::ReadResult::kNone);
  // 2**53 - 1 needs more than 32 bits, and is the largest integer below which doubles still
  // represent every whole number exactly.
  EXPECT_EQ(store->GetValue("big")->asInt64(), 9007199254740991LL);
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // would read \x9Fe as one character.
  EXPECT_EQ(store->GetValue("text")->asString(), "gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  store->SetValue("added.value", Json::Value(7), 0);
  EXPECT_TRUE(store->HasPendingWrite());
  bool replied = false, done = false;
  store->CommitPendingWrite(base::BindOnce([](bool* flag) { *flag = true; }, &replied),
                            base::BindOnce([](bool* flag) { *flag = true; }, &done));
  // Checked with no task run in between, so both callbacks must have run before the commit
  // returned.
  EXPECT_TRUE(replied && done);
  EXPECT_FALSE(store->HasPendingWrite());

  // The type is checked apart from equality, because Python holds 5 and 5.0 equal and would miss
  // an integer written back as a float.
  EXPECT_EQ(RunPython("import json, sys\nexpected = " + original +
                      "\nexpected['added'] = {'value': 7}\n"
                      "actual = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                      "assert actual == expected, actual\n"
                      "assert type(actual['big']) is int\n"),
            0);
}

TEST_F(JsonPrefStoreTest, DamagedFileMovesAside) {
  // Nesting deeper than the reader's limit makes it throw rather than fail.
  const std::string deep = "{\"a\": " + std::string(2000, '[');
  // Covers a cut-off file, roots that are not dictionaries, text after the root, an empty file and
  // excessive nesting.
  for (const std::string& damaged :
       std::vector<std::string>{"{\"a\": 1,", "[1, 2]", "\"text\"", "{\"a\": 1} trailing", "", deep}) {
    // Shortened so that the case with 2000 brackets does not flood the failure output.
    SCOPED_TRACE(damaged.substr(0, 20));
    ASSERT_TRUE(base::WriteFile(path_, damaged));
    auto store = base::MakeRefCounted<JsonPrefStore>(path_);
    EXPECT_EQ(store->ReadPrefs(), JsonPrefStore::ReadResult::kDamaged);
    EXPECT_EQ(store->GetValue("a"), nullptr);
    // The damaged bytes are kept, replacing an older copy; the file is free for a new one.
    EXPECT_EQ(base::ReadFileToString(base::FilePath(path_.value() + ".bad")), damaged);
    // Together with the copy checked above, this shows the file was moved, not copied.
    EXPECT_FALSE(base::PathExists(path_));
    store->SetValue("a", Json::Value(2), 0);
    store->CommitPendingWrite({}, {});
    EXPECT_EQ(base::ReadFileToString(path_), std::string("{\"a\":2}"));
  }
}

TEST_F(JsonPrefStoreTest, MissingAndUnreadableFiles) {
  auto store = base::MakeRefCounted<JsonPrefStore>(path_);
  EXPECT_EQ(store->ReadPrefs(), JsonPrefStore::ReadResult::kNoFile);
  // Nothing changed, nothing written.
  store->CommitPendingWrite({}, {});
  EXPECT_FALSE(base::PathExists(path_));

  // A directory where the file should be cannot be read.
  ASSERT_TRUE(base::CreateDirectory(path_));
  auto directory = base::MakeRefCounted<JsonPrefStore>(path_);
  EXPECT_EQ(directory->ReadPrefs(), JsonPrefStore::ReadResult::kUnreadable);
  // Drops the last reference, at which a store may still write; the directory must survive that
  // too.
  directory.reset();
  EXPECT_TRUE(base::DirectoryExists(path_));
  // Frees the path, so that a regular file can take it below.
  ASSERT_TRUE(base::DeletePathRecursively(path_));

  // Permission bits do not stop root from reading, so the mode 0 file below would be readable and
  // the expectation would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_TRUE(base::WriteFile(path_, "{\"kept\": true}"));
  ASSERT_EQ(chmod(path_.value().c_str(), 0), 0);
  auto unreadable = base::MakeRefCounted<JsonPrefStore>(path_);
  EXPECT_EQ(unreadable->ReadPrefs(), JsonPrefStore::ReadResult::kUnreadable);
  unreadable->SetValue("kept", Json::Value(false), 0);
  unreadable->CommitPendingWrite({}, {});
  // Released while the file is still closed to it, so both chances to write, the commit and the
  // last release, have passed before the contents are compared.
  unreadable.reset();
  ASSERT_EQ(chmod(path_.value().c_str(), 0600), 0);
  // A store that could not read its file must not replace it: the change to false is lost and the
  // old bytes remain.
  EXPECT_EQ(base::ReadFileToString(path_), std::string("{\"kept\": true}"));
}

// A store going with an unwritten change writes it.
TEST_F(JsonPrefStoreTest, LastReleaseWritesPendingChange) {
  auto store = base::MakeRefCounted<JsonPrefStore>(path_);
  store->ReadPrefs();
  // The lossy flag only defers the write; with no later change to carry it, the last release must.
  store->SetValue("x", Json::Value("y"), WriteablePrefStore::kLossyWriteFlag);
  store.reset();
  EXPECT_EQ(base::ReadFileToString(path_), std::string("{\"x\":\"y\"}"));
}

TEST(ProxyPrefsTest, ConfigurationsRoundTrip) {
  // The script case with an empty URL shows that empty text survives the trip and is not taken for
  // a missing configuration.
  for (const net::ProxyConfig& config :
       {net::ProxyConfig::Direct(), net::ProxyConfig::PacScript("", false),
        net::ProxyConfig::PacScript("http://wpad/x.pac", true), net::ProxyConfig::AutoDetect(),
        net::ProxyConfig::FixedServers("http=a:1", "<local>")}) {
    EXPECT_EQ(ProxyConfigFromPrefValue(ProxyConfigToPrefValue(config)), config);
  }
  for (const char* text : {"{}", "{\"mode\": \"system\"}", "{\"mode\": 1}", "{\"mode\": \"fixed_servers\", \"server\": 5}",
                           "{\"mode\": \"pac_script\", \"pac_mandatory\": \"yes\"}", "[]"}) {
    // Each text is wrapped as the value of "v", so that even "[]" can sit inside a dictionary root
    // and reach the proxy parser.
    std::optional<Json::Value> value = JsonPrefStore::ParsePrefs(std::string("{\"v\": ") + text + "}");
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(ProxyConfigFromPrefValue((*value)["v"]), std::nullopt) << text;
  }
}

// Every file of BRONTILE_PREF_FILE_CORPUS through the fuzzer's checks.
TEST(JsonPrefStoreCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PREF_FILE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PREF_FILE_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::FeedPrefFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // An empty directory fails, so a wrong path cannot pass as a tested corpus.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace engine
