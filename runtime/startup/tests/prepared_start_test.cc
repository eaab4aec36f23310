/*
 * Checks the decisions around a prepared startup heap: whether the command line permits one,
 * whether the file on disk belongs to this build, and how its scripts are taken out of a coverage
 * report. The first and last are plain functions over strings, tested with tables. The middle one
 * needs real files, so its fixture writes a heap and a stamp beside it, and the tests then alter
 * the files or the environment.
 */
#include "runtime/startup/prepared_start.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace runtime {
namespace {

// Only options ahead of the script count, and one unsuitable option is enough to refuse.
// --stack-size=900 is refused before script.js but accepted after it or after a bare --. In the
// last row the accepted --no-warnings does not make up for the heap-size option behind it.
TEST(PreparedStartTest, OnlyOptionsThatKeepTheHeapUsable) {
  struct Case {
    std::vector<std::string> args;
    bool allowed;
  } cases[] = {
      {{"brontile"}, true},
      {{"brontile", "script.js", "--stack-size=900"}, true},  // after the script: the script's own
      {{"brontile", "-e", "code", "--no-warnings"}, true},
      {{"brontile", "--title", "name", "-r", "./hook", "script.js"}, true},
      {{"brontile", "--cpu-prof", "--cpu-prof-dir=/tmp/p", "-"}, true},
      {{"brontile", "--", "--stack-size=900"}, true},
      {{"brontile", "--stack-size=900", "script.js"}, false},  // the engine's configuration
      {{"brontile", "--experimental-vm-modules", "script.js"}, false},
      {{"brontile", "-pe", "1"}, false},
      {{"brontile", "--no-warnings", "--max-old-space-size=64", "script.js"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(ArgumentsAllowPreparedStart(c.args), c.allowed) << shown;
  }
}

TEST(PreparedStartTest, CoverageEntriesOfTheHeapsScriptsAreRemoved) {
  // The second URL holds a bare quote, while the report carries it JSON-escaped with a backslash,
  // so the two match only if the escaping is taken into account.
  const std::vector<std::string> urls = {"node:internal/main/mksnapshot", "file:///b/p\"q.js"};
  const std::string heap = R"({"scriptId":"1","url":"node:internal/main/mksnapshot","functions":[{"functionName":"","ranges":[]}]})";
  const std::string entry = R"({"scriptId":"2","url":"file:///b/p\"q.js","functions":[]})";
  // The function name contains brackets and an escaped copy of a listed URL. A plain text search
  // would remove this entry or lose count of the nesting; it has to survive because its own url is
  // not listed.
  const std::string user = R"({"scriptId":"3","url":"file:///u.js","functions":[{"functionName":"a{[\"url\":\"node:internal/main/mksnapshot\"","ranges":[{"startOffset":0,"endOffset":4,"count":1}]}]})";
  // Here url is the last key and not a listed one, so the entry must be read to its end before it
  // is kept.
  const std::string other = R"({"scriptId":"4","functions":[],"url":"node:fs"})";
  const std::string tail = R"(],"timestamp":123.5})";
  struct Case {
    const char* name;
    std::string report;
    bool parsed;
    std::string kept;
  } cases[] = {
      {"first and last", "{\"result\":[" + heap + "," + user + "," + entry + tail, true, "{\"result\":[" + user + tail},
      {"middle", "{\"result\":[" + user + "," + heap + "," + other + tail, true, "{\"result\":[" + user + "," + other + tail},
      {"all of them", "{\"result\":[" + entry + "," + heap + tail, true, "{\"result\":[" + tail},
      {"none of them", "{\"result\":[" + user + "," + other + tail, true, "{\"result\":[" + user + "," + other + tail},
      {"empty", "{\"result\":[]}", true, "{\"result\":[]}"},
      {"cut short", "{\"result\":[" + user + "," + heap.substr(0, 40), false, ""},
      {"not a report", "{\"timestamp\":1,\"result\":[" + heap + tail, false, ""},
      {"not an object", "{\"result\":[7]}", false, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = c.report;
    // Commas have to go with the entries they separate: heap, user, entry becomes user alone, and
    // removing every entry leaves an empty array.
    EXPECT_EQ(RemoveCoverageEntries(&report, urls), c.parsed);
    // When parsing fails the report must come back byte for byte as it went in, even if a complete
    // entry stood before the break.
    EXPECT_EQ(report, c.parsed ? c.kept : c.report);
  }
}

class PreparedStartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    heap_ = temp_.GetPath().Append("heap.startup").value();
    variable_.emplace(kPreparedStartVariable, heap_);
    // The stamp describes the heap file, so the heap has to be written first; its 4096 bytes
    // reappear in the stamp's size line.
    ASSERT_TRUE(base::WriteFile(base::FilePath(heap_), std::string(4096, 'h')));
    ASSERT_FALSE(GetExecutableBuildId().empty()) << "the build links without build ids";
    ASSERT_TRUE(WritePreparedStartStamp(heap_));
  }
  std::string Stamp() { return base::ReadFileToString(base::FilePath(heap_ + ".stamp")).value_or(""); }

  base::ScopedTempDir temp_;
  std::string heap_;
  std::optional<base::ScopedEnvironmentVariable> variable_;
  // Options inherited from the caller's NODE_OPTIONS could turn the heap off and fail these tests,
  // so the variable is unset.
  base::ScopedEnvironmentVariable no_options_{"NODE_OPTIONS", std::nullopt};
};

TEST_F(PreparedStartFileTest, AStampedHeapOfThisBuildIsUsed) {
  EXPECT_EQ(FindPreparedStart(), heap_);
  const std::string stamp = Stamp();
  // The newline is part of the text searched for, so a longer id that merely starts the same does
  // not pass.
  EXPECT_NE(stamp.find("executable " + GetExecutableBuildId() + "\n"), std::string::npos) << stamp;
  EXPECT_NE(stamp.find("libnode " + GetRuntimeLibraryBuildId() + "\n"), std::string::npos) << stamp;
  EXPECT_NE(stamp.find("size 4096\n"), std::string::npos) << stamp;
}

// Each case spoils one thing and leaves the rest valid. The same-size case changes only the last
// of 4096 bytes, so comparing sizes is not enough. For the other executable, 11 is the length of
// "executable " with its blank, so the first four characters of the id are overwritten.
TEST_F(PreparedStartFileTest, DamagedStaleOrMissingFilesAreIgnored) {
  const std::string good = Stamp();
  struct Case {
    const char* name;
    std::optional<std::string> heap;   // new bytes of the heap file; nothing: removed
    std::optional<std::string> stamp;  // new stamp text; nothing: removed
  } cases[] = {
      {"truncated", std::string(2048, 'h'), good},
      {"zero-length", std::string(), good},
      {"same size, other bytes", std::string(4095, 'h') + "x", good},
      {"other executable", std::string(4096, 'h'),
       std::string(good).replace(good.find("executable ") + 11, 4, "0000")},
      {"no stamp", std::string(4096, 'h'), std::nullopt},
      {"no heap", std::nullopt, good},
      {"stamp of another format", std::string(4096, 'h'), "brontile prepared start 0\n" + good.substr(good.find('\n') + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, so an empty optional really means a missing file and nothing carries
    // over from the previous case.
    base::DeleteFile(base::FilePath(heap_));
    base::DeleteFile(base::FilePath(heap_ + ".stamp"));
    if (c.heap) { ASSERT_TRUE(base::WriteFile(base::FilePath(heap_), *c.heap)); }
    if (c.stamp) { ASSERT_TRUE(base::WriteFile(base::FilePath(heap_ + ".stamp"), *c.stamp)); }
    EXPECT_EQ(FindPreparedStart(), std::nullopt);
  }
}

TEST_F(PreparedStartFileTest, TheVariableAndRuntimeOptionsTurnItOff) {
  {
    base::ScopedEnvironmentVariable off(kPreparedStartVariable, "");
    EXPECT_EQ(FindPreparedStart(), std::nullopt);
  }
  {
    base::ScopedEnvironmentVariable options("NODE_OPTIONS", "--stack-size=900");
    EXPECT_EQ(FindPreparedStart(), std::nullopt);
  }
  // With both scoped variables restored the heap is found again, so the refusals came from the
  // environment and not from the files.
  EXPECT_EQ(FindPreparedStart(), heap_);
}

}  // namespace
}  // namespace runtime
