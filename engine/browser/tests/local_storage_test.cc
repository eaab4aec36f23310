// The bounds of local storage beside each origin's own: what the origins of one site hold together,
// and what all the origins of one storage hold, in memory and in files read again by a new storage.
#include "engine/browser/local_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/base/sql_database.h"

namespace engine {
namespace {

// Sets item `key` (ASCII) to a value that makes it count `bytes` (even) against the quotas.
StorageResult Set(LocalStorage& storage, const std::string& origin, uint64_t bytes, const std::string& key = "k") {
  return storage.Run(origin, StorageOperation::kSetItem, key, std::string(bytes / 2 - key.size(), 'v'), 0).result;
}

TEST(LocalStorageTest, TheOriginsOfASiteShareItsQuota) {
  static_assert(kLocalStorageSiteQuotaBytes <= kLocalStorageTotalQuotaBytes);
  constexpr uint64_t kHalf = kLocalStorageSiteQuotaBytes / 2;
  LocalStorage storage{base::FilePath()};
  struct Case {
    const char* name;
    const char* origin;
    uint64_t bytes;
    StorageResult result;
  };
  const std::vector<Case> cases = {
      {"half the site's in one origin", "http://a.example.com", kHalf, StorageResult::kOk},
      {"the other half in another origin of the site", "http://b.example.com:8080", kHalf, StorageResult::kOk},
      {"a third origin of the site gets nothing", "http://example.com", 4, StorageResult::kQuotaExceeded},
      {"nor does a new item of the first", "http://a.example.com", 4, StorageResult::kQuotaExceeded},
      {"another scheme is another site", "https://example.com", kHalf, StorageResult::kOk},
      {"another registrable domain is another site", "http://example.org", kHalf, StorageResult::kOk},
      {"addresses are sites of their own", "http://127.0.0.2:81", kHalf, StorageResult::kOk},
  };
  // Each case sets its own item (named by its index).
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Set(storage, cases[i].origin, cases[i].bytes, std::to_string(i)), cases[i].result);
  }
  // A refused set changes nothing.
  EXPECT_EQ(storage.Run("http://example.com", StorageOperation::kGetItem, "2", "", 0).result, StorageResult::kMissing);
  // A replaced item counts once; what is removed gives its room back to the site.
  EXPECT_EQ(Set(storage, "http://a.example.com", kHalf, "0"), StorageResult::kOk);
  EXPECT_EQ(storage.Run("http://b.example.com:8080", StorageOperation::kRemoveItem, "1", "", 0).result,
            StorageResult::kOk);
  EXPECT_EQ(Set(storage, "http://example.com", kHalf), StorageResult::kOk);
}

TEST(LocalStorageTest, AllOriginsTogetherStopAtTheTotalAndFilesCountOnceRead) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  constexpr uint64_t kSites = kLocalStorageTotalQuotaBytes / kLocalStorageSiteQuotaBytes;
  auto site = [](uint64_t i) { return "http://site" + std::to_string(i) + ".test"; };
  {
    LocalStorage storage(dir.GetPath());
    // Every site full: the total is reached, and a new site gets nothing.
    for (uint64_t i = 0; i < kSites; ++i) ASSERT_EQ(Set(storage, site(i), kLocalStorageSiteQuotaBytes), StorageResult::kOk) << i;
    EXPECT_EQ(Set(storage, site(kSites), 4), StorageResult::kQuotaExceeded);
    // A cleared origin makes room.
    EXPECT_EQ(storage.Run(site(0), StorageOperation::kClear, "", "", 0).result, StorageResult::kOk);
    EXPECT_EQ(Set(storage, site(kSites), 4), StorageResult::kOk);
  }
  // A new storage of the same folder knows an origin's bytes once it read them.
  LocalStorage storage(dir.GetPath());
  for (uint64_t i = 1; i <= kSites; ++i)
    ASSERT_EQ(storage.Run(site(i), StorageOperation::kLength, "", "", 0).length, 1u) << i;
  EXPECT_EQ(Set(storage, site(kSites + 1), kLocalStorageSiteQuotaBytes), StorageResult::kQuotaExceeded);
  EXPECT_EQ(Set(storage, site(kSites + 1), kLocalStorageSiteQuotaBytes - 8), StorageResult::kOk);
}

// A file written as earlier runs wrote it (its table made by this test's own SQL) is read as it
// stands, and what changes is written into the same table; a file that is no database leaves the
// origin unavailable and the file as it was.
TEST(LocalStorageTest, FilesOfEarlierRunsLoadAndTakeNewChanges) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string origin = "https://kept.example";
  const base::FilePath file = LocalStorage(dir.GetPath()).FileFor(origin);
  ASSERT_TRUE(base::CreateDirectory(file.DirName()));
  {
    net::SqlDatabase db;
    ASSERT_TRUE(db.Open(file));
    ASSERT_TRUE(db.Execute(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, bytes INTEGER NOT NULL);"
        "INSERT INTO items VALUES ('theme', 'dark', 18), ('empty', '', 10), ('h\xc3\xa9', 'w\xc3\xb6rld', 14);"));
  }
  {
    LocalStorage storage(dir.GetPath());
    EXPECT_EQ(storage.Run(origin, StorageOperation::kLength, "", "", 0).length, 3u);
    EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "theme", "", 0).value, "dark");
    const LocalStorage::Outcome empty = storage.Run(origin, StorageOperation::kGetItem, "empty", "", 0);
    EXPECT_EQ(empty.result, StorageResult::kOk);
    EXPECT_EQ(empty.value, "");
    EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "h\xc3\xa9", "", 0).value, "w\xc3\xb6rld");
    EXPECT_EQ(storage.Run(origin, StorageOperation::kSetItem, "theme", "light", 0).result, StorageResult::kOk);
    EXPECT_EQ(storage.Run(origin, StorageOperation::kRemoveItem, "empty", "", 0).result, StorageResult::kOk);
  }
  net::SqlDatabase db;
  ASSERT_TRUE(db.Open(file));
  net::SqlStatement rows = db.Prepare("SELECT key, value, bytes FROM items ORDER BY key");
  std::vector<std::string> seen;
  while (rows.Step())
    seen.push_back(rows.ColumnText(0) + "=" + rows.ColumnText(1) + " " + std::to_string(rows.ColumnInt64(2)));
  EXPECT_TRUE(rows.Finished());
  EXPECT_EQ(seen, (std::vector<std::string>{"h\xc3\xa9=w\xc3\xb6rld 14", "theme=light " +
                                                std::to_string(StorageItemBytes("theme", "light"))}));
  db.Close();

  const std::string broken = "https://broken.example";
  const base::FilePath garbage = LocalStorage(dir.GetPath()).FileFor(broken);
  ASSERT_TRUE(base::CreateDirectory(garbage.DirName()));
  ASSERT_TRUE(base::WriteFile(garbage, std::string(3000, 'z')));
  LocalStorage storage(dir.GetPath());
  EXPECT_EQ(storage.Run(broken, StorageOperation::kGetItem, "k", "", 0).result, StorageResult::kUnavailable);
  EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "theme", "", 0).value, "light");
  std::string after;
  ASSERT_TRUE(base::ReadFileToString(garbage, &after));
  EXPECT_EQ(after, std::string(3000, 'z'));
}

}  // namespace
}  // namespace engine
