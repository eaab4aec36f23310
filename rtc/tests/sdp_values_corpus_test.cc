// The SDP value readers over the fuzzer's seed corpus and, when BRONTILE_SDP_CORPUS names a
// directory, over every file in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "rtc/tests/sdp_value_check.h"

namespace rtc {
namespace {

void CheckDirectory(const std::string& dir, size_t minimum) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string text;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(entry.path().string()), &text)) << entry.path();
    EXPECT_TRUE(CheckSdpValueReaders(text)) << entry.path();
    ++count;
  }
  EXPECT_GE(count, minimum);
}

TEST(SdpValuesCorpusTest, SeedCorpus) { CheckDirectory(RTC_SDP_CORPUS_DIR, 2); }

TEST(SdpValuesCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_SDP_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  CheckDirectory(dir, 0);
}

}  // namespace
}  // namespace rtc
