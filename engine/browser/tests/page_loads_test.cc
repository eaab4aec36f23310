// The browser's pieces of a page's loads on their own: local storage in an SQLite file read back
// with the sqlite3 command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "engine/browser/local_storage.h"

namespace engine {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t read;
  while (pipe && (read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  if (pipe) pclose(pipe);
  return out;
}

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
  EXPECT_EQ(Output("sqlite3 '" + storage.FileFor(origin).value() + "' 'SELECT key, value, bytes FROM items ORDER BY key'"),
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

}  // namespace
}  // namespace engine
