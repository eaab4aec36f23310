/*
 * Checks how a key is turned into a path: by the built-in keys, by a provider registered for a key
 * range, and by an override that takes precedence over the provider. Environment changes are
 * scoped to their blocks, but a registered provider stays for the life of the process.
 */
#include "base/path_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace base {
namespace {

TEST(PathServiceTest, BaseKeys) {
  FilePath exe, dir;
  ASSERT_TRUE(PathService::Get(FILE_EXE, &exe));
  ASSERT_TRUE(PathService::Get(DIR_EXE, &dir));
  EXPECT_EQ(exe.DirName(), dir);
  // Ties the test to the name of its executable; renaming the binary means changing this.
  EXPECT_EQ(exe.BaseName().value(), "base_tests");
  EXPECT_EQ(PathService::Get(DIR_CURRENT), GetCurrentDirectory());
  {
    ScopedEnvironmentVariable config("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(PathService::Get(DIR_USER_CONFIG), FilePath("/xdg/config"));
  }
  {
    ScopedEnvironmentVariable home("HOME", "/home/someone");
    // A relative XDG path is not used, so the result falls back to .cache under HOME.
    ScopedEnvironmentVariable cache("XDG_CACHE_HOME", "relative/ignored");
    EXPECT_EQ(PathService::Get(DIR_USER_CACHE), FilePath("/home/someone/.cache"));
  }
  EXPECT_FALSE(PathService::Get(PATH_END - 1).has_value());
}

TEST(PathServiceTest, ProvidersAndOverrides) {
  enum { kStart = 9000, kData = kStart, kMissing, kEnd };
  static std::once_flag registered;  // providers are process-wide; keep the test repeatable
  std::call_once(registered, [] {
    PathService::RegisterProvider(
        [](int key, FilePath* out) {
          if (key != kData) return false;
          *out = FilePath("/provided/data");
          return true;
        },
        kStart, kEnd);
  });
  EXPECT_EQ(PathService::Get(kData), FilePath("/provided/data"));
  // kMissing lies in the registered range, but the provider returns false for it, so there is no
  // value.
  EXPECT_FALSE(PathService::Get(kMissing).has_value());

  ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  FilePath target = temp.GetPath().Append("made/by/override");
  // Override also creates the directory, including its missing parents.
  ASSERT_TRUE(PathService::Override(kData, target));
  EXPECT_TRUE(DirectoryExists(target));
  EXPECT_EQ(PathService::Get(kData), target);
  EXPECT_TRUE(PathService::RemoveOverride(kData));
  EXPECT_EQ(PathService::Get(kData), FilePath("/provided/data"));
  EXPECT_FALSE(PathService::Override(kData, FilePath()));

  // The new range starts at 9001, inside the one registered from 9000. The death test runs the
  // call in a child process, so this process's providers do not change.
  EXPECT_DEATH(PathService::RegisterProvider([](int, FilePath*) { return false; }, kStart + 1, kEnd + 5),
               "overlap");
}

}  // namespace
}  // namespace base
