// The browser's pieces of a page's loads on their own: local storage in an SQLite file read back
// with the sqlite3 command line, its changes batched in memory and written later.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/timer.h"
#include "base/testing/command_output.h"
#include "engine/browser/local_storage.h"

namespace engine {
namespace {

using base::testing::CommandOutput;

TEST(LocalStorageTest, ItemsLiveInAnSqliteFilePerOrigin) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  LocalStorage storage(temp.GetPath());
  const std::string origin = "http://127.0.0.1:8080";
  // A read of an origin that stored nothing makes no file.
  EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "k", "", 0).result, StorageResult::kMissing);
  EXPECT_FALSE(std::filesystem::exists(storage.FileFor(origin).value()));
  EXPECT_EQ(storage.FileFor(origin).value(), temp.GetPath().Append("http_127.0.0.1_8080").Append("items.sqlite").value());
  const struct {
    StorageOperation operation;
    const char* key;
    std::string value;
    StorageResult result;
    uint32_t length;
    bool changed;
    const char* old_value;  // null: none
  } kSteps[] = {
      {StorageOperation::kSetItem, "b", "two", StorageResult::kOk, 1, true, nullptr},
      {StorageOperation::kSetItem, "a", "it's \"quoted\"; DROP TABLE items", StorageResult::kOk, 2, true, nullptr},
      {StorageOperation::kSetItem, "b", "two", StorageResult::kOk, 2, false, nullptr},
      {StorageOperation::kSetItem, "b", "2", StorageResult::kOk, 2, true, "two"},
      {StorageOperation::kSetItem, "big", std::string(kLocalStorageQuotaBytes / 2, 'x'), StorageResult::kQuotaExceeded, 2, false, nullptr},
      {StorageOperation::kSetItem, "c", "\xf0\x9f\x98\x80", StorageResult::kOk, 3, true, nullptr},
      {StorageOperation::kRemoveItem, "c", "", StorageResult::kOk, 2, true, "\xf0\x9f\x98\x80"},
      {StorageOperation::kRemoveItem, "none", "", StorageResult::kOk, 2, false, nullptr},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.key);
    const LocalStorage::Outcome outcome = storage.Run(origin, step.operation, step.key, step.value, 0);
    EXPECT_EQ(outcome.result, step.result);
    EXPECT_EQ(outcome.length, step.length);
    EXPECT_EQ(outcome.changed, step.changed);
    EXPECT_EQ(outcome.old_value.has_value(), step.old_value != nullptr);
    if (step.old_value && outcome.old_value) {
      EXPECT_EQ(*outcome.old_value, step.old_value);
    }
  }
  EXPECT_EQ(storage.Run(origin, StorageOperation::kKey, "", "", 1).value, "b");
  EXPECT_EQ(storage.Run(origin, StorageOperation::kKey, "", "", 2).result, StorageResult::kMissing);
  EXPECT_EQ(CommandOutput("sqlite3 '" + storage.FileFor(origin).value() + "' 'SELECT key, value, bytes FROM items ORDER BY key'"),
            "a|it's \"quoted\"; DROP TABLE items|64\nb|2|4\n");
  // Another origin's items are its own; a removed folder is an empty storage.
  EXPECT_EQ(storage.Run("http://other.test", StorageOperation::kLength, "", "", 0).length, 0u);
  std::filesystem::remove_all(storage.FileFor(origin).DirName().value());
  EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "a", "", 0).result, StorageResult::kMissing);
  // In memory, the same rules.
  LocalStorage memory{base::FilePath()};
  EXPECT_EQ(memory.Run(origin, StorageOperation::kSetItem, "k", std::string(kLocalStorageQuotaBytes / 2, 'x'), 0).result,
            StorageResult::kQuotaExceeded);
  EXPECT_EQ(memory.Run(origin, StorageOperation::kSetItem, "k", "v", 0).length, 1u);
  memory.ForgetMemory(origin);
  EXPECT_EQ(memory.Run(origin, StorageOperation::kLength, "", "", 0).length, 0u);
}

// With a loop, changes wait in memory and go to the file together once the delay is over; what is
// still waiting when the storage goes is written then; a new storage reads it all back.
TEST(LocalStorageTest, ChangesAreWrittenTogetherLaterAndWhenTheStorageGoes) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  base::MessageLoop loop;
  const std::string origin = "http://127.0.0.1:8081";
  const std::string rows = "sqlite3 '" + temp.GetPath().Append("http_127.0.0.1_8081").Append("items.sqlite").value() +
                           "' 'SELECT COUNT(*), MIN(key), MAX(value) FROM items'";
  {
    LocalStorage storage(temp.GetPath());
    for (int i = 0; i < 2000; ++i) {
      const std::string n = std::to_string(10000 + i);
      ASSERT_EQ(storage.Run(origin, StorageOperation::kSetItem, "k" + n, "v" + n, 0).length, uint32_t(i + 1));
    }
    // No turn of the loop yet: nothing is written, and the storage answers from memory.
    EXPECT_FALSE(std::filesystem::exists(storage.FileFor(origin).value()));
    EXPECT_EQ(storage.Run(origin, StorageOperation::kGetItem, "k11999", "", 0).value, "v11999");
    // The batch goes after its delay, in one transaction, into a file in WAL mode.
    base::RunLoop run_loop;
    base::RepeatingTimer poll;
    poll.Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(50), base::BindRepeating([&] {
                 if (CommandOutput(rows) == "2000|k10000|v11999\n") run_loop.Quit();
               }));
    run_loop.Run();
    EXPECT_EQ(CommandOutput("sqlite3 '" + storage.FileFor(origin).value() + "' 'PRAGMA journal_mode'"), "wal\n");
    // Changes the loop never comes to are written as the storage goes.
    storage.Run(origin, StorageOperation::kRemoveItem, "k10000", "", 0);
    storage.Run(origin, StorageOperation::kSetItem, "last", "zz", 0);
  }
  EXPECT_EQ(CommandOutput(rows), "2000|k10001|zz\n");
  LocalStorage again(temp.GetPath());
  EXPECT_EQ(again.Run(origin, StorageOperation::kGetItem, "last", "", 0).value, "zz");
  EXPECT_EQ(again.Run(origin, StorageOperation::kLength, "", "", 0).length, 2000u);
  // A clear, then items again, in one batch: the file ends with the new items alone.
  again.Run(origin, StorageOperation::kClear, "", "", 0);
  again.Run(origin, StorageOperation::kSetItem, "after", "clear", 0);
  again.Commit();
  EXPECT_EQ(CommandOutput(rows), "1|after|clear\n");
}

}  // namespace
}  // namespace engine
