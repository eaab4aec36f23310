// Every file of the directory named by BRONTILE_MEDIA_BINDINGS_CORPUS through the media block's
// readers and stubs, as the fuzzer feeds them: handled or refused with at most one report.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/media_input.h"
#include "ipc/bindings/tests/test_support.h"

namespace ipc::bindings {
namespace {

TEST(MediaCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  const char* dir = std::getenv("BRONTILE_MEDIA_BINDINGS_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_MEDIA_BINDINGS_CORPUS is not set";
  testing::EnsureTestSetUp();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    testing::ReportWatch watch;
    testing::FeedMediaInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_LE(watch.reports().size(), 1u);
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ipc::bindings
