/*
 * Checks that the runtime's path keys resolve through base::PathService to the expected
 * directories under the XDG variables. The fixture points those variables into a fresh temporary
 * directory before it registers the providers, so lookups land there and not in the user's real
 * directories.
 */
#include "runtime/startup/path_provider.h"

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "runtime/startup/crash_client.h"

namespace runtime {
namespace {

class PathProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    config_.emplace("XDG_CONFIG_HOME", temp_.GetPath().Append("config").value());
    data_.emplace("XDG_DATA_HOME", temp_.GetPath().Append("data").value());
    RegisterPathProviders();
  }
  void TearDown() override {
    // Overrides live in PathService and not in the fixture, so one left in place would reach the
    // next test.
    base::PathService::RemoveOverride(DIR_USER_DATA);
    base::PathService::RemoveOverride(DIR_CRASH_DUMPS);
  }
  base::FilePath Get(int key) {
    base::FilePath path;
    EXPECT_TRUE(base::PathService::Get(key, &path)) << key;
    return path;
  }

  base::ScopedTempDir temp_;
  // Declared after temp_ and so destroyed first: the variables are restored before the directory
  // they name is deleted.
  std::optional<base::ScopedEnvironmentVariable> config_, data_;
};

TEST_F(PathProviderTest, KeysResolveAndAreCreated) {
  const base::FilePath app = temp_.GetPath().Append("config").Append("Brontile");
  struct Case {
    int key;
    base::FilePath expected;
  } cases[] = {
      {DIR_USER_DATA, app},
      {DIR_APP_DATA, app},
      {DIR_APP_LOGS, app.Append("logs")},
      {DIR_SESSION_BASE, app},
      {DIR_SESSION_DATA, app.Append("Session Data")},
      {DIR_RECENT, temp_.GetPath().Append("data").Append("recent")},
      {DIR_CRASH_DUMPS, app.Append("CrashDir")},
  };
  for (const Case& c : cases) {
    // The lookup has to come before the existence check, since it is what creates the directory.
    EXPECT_EQ(Get(c.key), c.expected) << c.key;
    EXPECT_TRUE(base::DirectoryExists(c.expected)) << c.key;
  }
  base::FilePath unknown;
  EXPECT_FALSE(base::PathService::Get(1002, &unknown));
}

TEST_F(PathProviderTest, OverridingUserDataMovesItsDependents) {
  const base::FilePath moved = temp_.GetPath().Append("elsewhere");
  ASSERT_TRUE(base::PathService::Override(DIR_USER_DATA, moved, true));
  // Only DIR_USER_DATA was overridden; the other paths are worked out from it at the time of the
  // lookup.
  EXPECT_EQ(Get(DIR_APP_LOGS), moved.Append("logs"));
  EXPECT_EQ(Get(DIR_CRASH_DUMPS), moved.Append("CrashDir"));
  EXPECT_EQ(Get(DIR_SESSION_BASE), moved);
  EXPECT_EQ(Get(DIR_SESSION_DATA), moved.Append("Session Data"));
  // Not based on the user-data directory.
  EXPECT_EQ(Get(DIR_APP_DATA), temp_.GetPath().Append("config").Append("Brontile"));
}

TEST_F(PathProviderTest, CrashDumpVariableNamesTheDirectoryWithoutCreatingIt) {
  const base::FilePath dumps = temp_.GetPath().Append("dumps");
  {
    base::ScopedEnvironmentVariable empty(kCrashDumpDirEnvVar, "");
    CreateCrashClient();
    // An empty variable counts as unset, so the default name is still used.
    EXPECT_EQ(Get(DIR_CRASH_DUMPS).BaseName().value(), "CrashDir");
  }
  base::ScopedEnvironmentVariable var(kCrashDumpDirEnvVar, dumps.value());
  CreateCrashClient();
  base::FilePath location;
  ASSERT_TRUE(GetCrashClient().GetCrashDumpLocation(&location));
  EXPECT_EQ(location, dumps);
  // Asking the client for its location only reports the path, unlike the default directory, which
  // KeysResolveAndAreCreated expects to exist after the lookup.
  EXPECT_FALSE(base::DirectoryExists(dumps));
}

TEST_F(PathProviderTest, FailedCreationFailsTheLookup) {
  const base::FilePath file = temp_.GetPath().Append("a-file");
  ASSERT_TRUE(base::WriteFile(file, "x"));
  // XDG_CONFIG_HOME now names a regular file, so no directory can be made below it. The logs
  // directory sits under the user-data one and must fail with it.
  base::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", file.value());
  base::FilePath path;
  EXPECT_FALSE(base::PathService::Get(DIR_USER_DATA, &path));
  EXPECT_FALSE(base::PathService::Get(DIR_APP_LOGS, &path));
}

}  // namespace
}  // namespace runtime
