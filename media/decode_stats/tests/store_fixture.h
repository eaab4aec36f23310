// A store test's surroundings: a message loop, a temporary directory for the SQLite files, a wall
// clock set by hand, and the sqlite3 program to look at (and damage) what was written.
#ifndef BRONTILE_MEDIA_DECODE_STATS_TESTS_STORE_FIXTURE_H_
#define BRONTILE_MEDIA_DECODE_STATS_TESTS_STORE_FIXTURE_H_

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "media/decode_stats/key_value_database.h"
#include "media/decode_stats/tests/test_support.h"

namespace media::testing {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(directory_.CreateUniqueTempDir()); }

  base::FilePath FileOf(DatabaseKind kind) const { return directory_.GetPath().Append(DatabaseFileName(kind)); }

  std::unique_ptr<KeyValueDatabase> Database(DatabaseKind kind) {
    return provider_.GetDatabase(kind, directory_.GetPath(), base::ThreadPool::GetInstance()->CreateSequencedTaskRunner());
  }

  // What the sqlite3 program prints for `sql` over the file of `kind`.
  std::string Sqlite(DatabaseKind kind, const std::string& sql) {
    const std::string command = "sqlite3 '" + FileOf(kind).value() + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  // Waits for a store's answer of one value.
  template <typename T>
  T Wait(std::optional<T>& slot) {
    EXPECT_TRUE(RunUntil([&] { return slot.has_value(); }));
    return slot ? std::move(*slot) : T{};
  }

  base::MessageLoop loop_;
  base::ScopedTempDir directory_;
  SqliteDatabaseProvider provider_;
  ManualWallClock clock_;
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_DECODE_STATS_TESTS_STORE_FIXTURE_H_
