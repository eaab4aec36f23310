// The built-in scripts' code cache in applications run by the executable: the first run leaves
// one file per script and one for the runtime's modules that the prepared heap does not hold,
// later runs use them unchanged, and damaged or foreign files are refused with the application's
// run as without a cache (and made anew).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

constexpr char kScript[] = R"(
const { app } = require('brontile');
app.whenReady().then(() => {
  console.log('ready', typeof app.quit);
  app.quit();
});
)";

// File name -> (inode, bytes) of every cache file.
std::map<std::string, std::pair<ino_t, std::string>> ReadCache(const base::FilePath& dir) {
  std::map<std::string, std::pair<ino_t, std::string>> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir.value(), error)) {
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0) continue;
    files[entry.path().filename().string()] = {info.st_ino,
                                               base::ReadFileToString(base::FilePath(entry.path().string())).value_or("")};
  }
  return files;
}

TEST(CodeCacheAppTest, FirstRunWritesLaterRunsUseAndDamagedFilesAreMadeAnew) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath cache = dir.GetPath().Append("cache");
  ASSERT_TRUE(base::WriteFile(dir.GetPath().Append("main.js"), kScript));
  // The runtime says on standard error how each of its modules was compiled.
  auto run = [&](const std::string& cache_dir) {
    return testing::RunApplication(dir.GetPath().Append("main.js").value(), dir.GetPath(),
                                   {{"BRONTILE_CODE_CACHE_DIR", cache_dir},
                                    {"BRONTILE_WINDOW_STATE", dir.GetPath().Append("windows.json").value()},
                                    {"NODE_DEBUG_NATIVE", "CODE_CACHE"}});
  };
  // The module the framework's first script loads, which the heap does not hold.
  constexpr char kModuleFromCache[] = "Code cache of trace_events (BufferOwned) is accepted";

  const testing::AppOutcome plain = run("");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_NE(plain.out.find("ready function"), std::string::npos) << plain.out;

  const testing::AppOutcome first = run(cache.value());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, plain.out);
  const auto written = ReadCache(cache);
  EXPECT_EQ(first.err.find(kModuleFromCache), std::string::npos) << first.err;
  for (const char* script : {"init-", "browser_setup-", "app-", "runtime_modules-"}) {
    bool found = false;
    for (const auto& [name, file] : written) found |= name.rfind(script, 0) == 0 && file.second.size() > 48;
    EXPECT_TRUE(found) << script;
  }

  const testing::AppOutcome second = run(cache.value());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, plain.out);
  EXPECT_EQ(ReadCache(cache), written);  // used, not made again
  EXPECT_NE(second.err.find(kModuleFromCache), std::string::npos) << second.err;

  // Every file damaged a different way.
  int n = 0;
  for (const auto& [name, file] : written) {
    std::string bad = file.second;
    switch (n++ % 3) {
      case 0: bad[bad.size() / 2] ^= 0x5a; break;
      case 1: bad.resize(bad.size() / 3); break;
      case 2: bad = "not a cache"; break;
    }
    ASSERT_TRUE(base::WriteFile(cache.Append(name), bad));
  }
  const testing::AppOutcome damaged = run(cache.value());
  EXPECT_EQ(damaged.exit_code, 0) << damaged.err;
  EXPECT_EQ(damaged.err.find(kModuleFromCache), std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.out, plain.out);
  const auto remade = ReadCache(cache);
  ASSERT_EQ(remade.size(), written.size());
  for (const auto& [name, file] : remade) {
    ASSERT_TRUE(written.count(name)) << name;
    // Made for the same engine and source (or runtime library), a script's at the same size (the
    // engine's bytes differ run by run; the modules' sizes by a few bytes too).
    EXPECT_EQ(file.second.substr(0, 32), written.at(name).second.substr(0, 32)) << name;
    if (name.rfind("runtime_modules-", 0) == 0) continue;
    EXPECT_EQ(file.second.size(), written.at(name).second.size()) << name;
    EXPECT_EQ(file.second.substr(0, 40), written.at(name).second.substr(0, 40)) << name;
  }
}

// The modules' file holds what the last run loaded: a module one run loaded after its start is
// compiled from it by the next run that loads it, and a run that does not load it drops it.
TEST(CodeCacheAppTest, TheModulesFileHoldsWhatTheLastRunLoaded) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath cache = dir.GetPath().Append("cache");
  auto run = [&](bool with_http) {
    const std::string script = std::string("const { app } = require('brontile');\n") +
                               "app.whenReady().then(() => {\n" + (with_http ? "  require('http');\n" : "") +
                               "  app.quit();\n});\n";
    EXPECT_TRUE(base::WriteFile(dir.GetPath().Append("main.js"), script));
    const testing::AppOutcome outcome = testing::RunApplication(
        dir.GetPath().Append("main.js").value(), dir.GetPath(),
        {{"BRONTILE_CODE_CACHE_DIR", cache.value()},
         {"BRONTILE_WINDOW_STATE", dir.GetPath().Append("windows.json").value()},
         {"NODE_DEBUG_NATIVE", "CODE_CACHE"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    std::string modules;
    for (const auto& [name, file] : ReadCache(cache)) {
      if (name.rfind("runtime_modules-", 0) == 0) modules = file.second;
    }
    return std::make_pair(outcome.err, modules);
  };
  constexpr char kFromCache[] = "Code cache of _http_client (BufferOwned) is accepted";
  const auto [first_err, first] = run(true);
  EXPECT_EQ(first_err.find(kFromCache), std::string::npos);
  EXPECT_NE(first.find("_http_client"), std::string::npos);
  const auto [second_err, second] = run(true);
  EXPECT_NE(second_err.find(kFromCache), std::string::npos) << second_err;
  const auto [third_err, third] = run(false);
  EXPECT_FALSE(third.empty());
  EXPECT_EQ(third.find("_http_client"), std::string::npos);
}

}  // namespace
}  // namespace runtime
