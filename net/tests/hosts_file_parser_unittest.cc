/*
 * Checks the hosts-file parser at three levels: parsing of text held in memory, the rule for which
 * names are accepted, and reading from disk with its size limit and recorded histograms. Text
 * cases flatten the parsed table into a plain map, so a missing entry fails a case just as an
 * extra one does. Disk cases write into a temporary directory of their own and reuse one table
 * across parses, which shows what a parse does to entries already there. The last test runs only
 * when an environment variable names a corpus directory.
 */
#include "net/dns/hosts_file_parser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/hosts_text_input.h"

namespace net::dns {
namespace {

// The table as "name/family" -> address text, for comparison.
std::map<std::string, std::string> Entries(const HostsTable& hosts) {
  std::map<std::string, std::string> out;
  for (const auto& [key, address] : hosts.entries()) out[key.name + "/" + std::to_string(key.family)] = address.ToString();
  return out;
}

TEST(HostsFileParserTest, ParsesLines) {
  struct Case {
    const char* text;
    ParseHostsCommaMode mode;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"10.0.0.1 a.example b.example c.example\n", kParseHostsCommaIsToken,
       {{"a.example/1", "10.0.0.1"}, {"b.example/1", "10.0.0.1"}, {"c.example/1", "10.0.0.1"}}},
      {"10.0.0.1 a.example\n10.0.0.2 a.example\n", kParseHostsCommaIsToken, {{"a.example/1", "10.0.0.1"}}},
      {"10.0.0.1 a.example\r\n::1 a.example\r\n", kParseHostsCommaIsToken,
       {{"a.example/1", "10.0.0.1"}, {"a.example/2", "::1"}}},
      {"127.0.0.1 a#b c\n", kParseHostsCommaIsToken, {{"a/1", "127.0.0.1"}}},
      {" \t 127.0.0.1 \t a\n", kParseHostsCommaIsToken, {{"a/1", "127.0.0.1"}}},
      {"host.example 10.0.0.1 x\n10.0.0.2 y\n", kParseHostsCommaIsToken, {{"y/1", "10.0.0.2"}}},
      {"10.0.0.1 a.example,b.example\n", kParseHostsCommaIsToken, {}},
      {"10.0.0.1 a.example,b.example\n", kParseHostsCommaIsWhitespace,
       {{"a.example/1", "10.0.0.1"}, {"b.example/1", "10.0.0.1"}}},
      {"# only a comment\n\n\r\r#another", kParseHostsCommaIsToken, {}},
      // Upper case is folded; names that are not compliant (an IP, a leading hyphen) are dropped.
      {"10.0.0.1 WWW.Example.COM 10.1.1.1 -x.example _srv.example\n", kParseHostsCommaIsToken,
       {{"www.example.com/1", "10.0.0.1"}}},
      // The repeated address text reuses the previous line's address.
      {"10.0.0.9 a\n10.0.0.9 b\n", kParseHostsCommaIsToken, {{"a/1", "10.0.0.9"}, {"b/1", "10.0.0.9"}}},
      {"10.0.0.1", kParseHostsCommaIsToken, {}},
      {"10.0.0.1 last", kParseHostsCommaIsToken, {{"last/1", "10.0.0.1"}}},
  };
  for (const Case& c : cases) {
    // A new table for each case keeps entries from carrying over.
    HostsTable hosts;
    ParseHostsText(c.text, &hosts, c.mode);
    EXPECT_EQ(Entries(hosts), c.expected) << c.text;
  }
}

TEST(HostsFileParserTest, CompliantNames) {
  for (const char* name : {"a", "a.example", "a-b_c.example.", "x1.y2"}) {
    EXPECT_TRUE(IsCanonicalizedHostCompliant(name)) << name;
  }
  // A last label may contain a digit but not start with one: "x1.y2" passes above, "a.1example"
  // fails here. An underscore is likewise accepted inside a label but not at its start.
  for (const char* name : {"", ".", "a..b", "-a.example", "a.1example", "10.0.0.1", "a b", "a.exa$mple", "_srv.example"}) {
    EXPECT_FALSE(IsCanonicalizedHostCompliant(name)) << name;
  }
}

TEST(HostsFileParserTest, ReadsTheFileAndRecordsSizes) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath path = dir.GetPath().Append("hosts");

  HostsTable hosts;
  // The old entry proves that parsing a missing file succeeds and empties the table, rather than
  // leaving it as it was.
  hosts.Insert({"stale", kAddressFamilyIPv4}, IPAddress(1, 2, 3, 4));
  HostsFileParser absent(path);
  EXPECT_TRUE(absent.ParseHostsFile(&hosts));
  EXPECT_TRUE(hosts.empty());

  const std::string text = "192.0.2.1 a.example b.example\n";
  ASSERT_TRUE(base::WriteFile(path, text));
  base::HistogramTester histograms;
  HostsFileParser parser(path);
  ASSERT_TRUE(parser.ParseHostsFile(&hosts));
  EXPECT_EQ(hosts.size(), 2u);
  // The size sample is the file's length in bytes, 30 for this text.
  EXPECT_EQ(histograms.GetBucketCount(kHostsFileSizeHistogram, static_cast<int64_t>(text.size())), 1);
  EXPECT_EQ(histograms.GetBucketCount(kHostsEntryCountHistogram, 2), 1);
  EXPECT_EQ(histograms.GetBucketCount(kHostsMemoryHistogram, EstimateHostsTableMemory(hosts)), 1);
  // Only a floor is checked, 144 for the two entries.
  EXPECT_GE(EstimateHostsTableMemory(hosts), 2 * 72);
}

TEST(HostsFileParserTest, SizeLimitIsThirtyTwoMebibytes) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath path = dir.GetPath().Append("hosts");
  // A sparse file: the text starts with one line, the rest reads as zero bytes.
  const std::string line = "192.0.2.7 big.example\n";
  ASSERT_TRUE(base::WriteFile(path, line));
  // Growing the file to exactly the limit shows that the limit itself is still accepted.
  ASSERT_EQ(truncate(path.value().c_str(), kMaxHostsFileSize), 0);
  HostsTable hosts;
  HostsFileParser parser(path);
  ASSERT_TRUE(parser.ParseHostsFile(&hosts));
  EXPECT_EQ(hosts.size(), 1u);

  // One byte more is refused, and the entry left by the previous parse must go too.
  ASSERT_EQ(truncate(path.value().c_str(), kMaxHostsFileSize + 1), 0);
  EXPECT_FALSE(parser.ParseHostsFile(&hosts));
  EXPECT_TRUE(hosts.empty());
}

TEST(HostsFileParserTest, UnreadableFileFails) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // A directory exists but cannot be read as a file.
  HostsTable hosts;
  // Unlike a missing file, a path that exists but can't be read is a failure.
  HostsFileParser parser(dir.GetPath());
  EXPECT_FALSE(parser.ParseHostsFile(&hosts));
}

// Every file of BRONTILE_HOSTS_TEXT_CORPUS through the fuzzer's checks.
TEST(HostsFileParserTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_HOSTS_TEXT_CORPUS");
  // The skip returns from the test, so a null directory never reaches the call below.
  if (!directory) GTEST_SKIP() << "BRONTILE_HOSTS_TEXT_CORPUS is not set";
  // Requiring at least one file keeps an empty directory from passing unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedHostsText), 0u);
}

}  // namespace
}  // namespace net::dns
