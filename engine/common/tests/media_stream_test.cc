// Every file of BRONTILE_MEDIA_STREAM_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks
// of the desktop-media and page-capture id texts (their cases are tested with the display-capture
// choice).
#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/media_stream/media_stream_input.h"

namespace engine {
namespace {

TEST(MediaStreamIdTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_MEDIA_STREAM_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_MEDIA_STREAM_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedMediaStreamId), 0u);
}

}  // namespace
}  // namespace engine
