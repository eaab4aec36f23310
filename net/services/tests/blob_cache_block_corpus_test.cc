// The blob cache block file harness's check over every file of the directory
// BRONTILE_BLOB_CACHE_BLOCKS_CORPUS names, when set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz/corpus_files.h"
#include "fuzz/net/blob_cache_block_input.h"

namespace {

TEST(BlobCacheBlockCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_BLOB_CACHE_BLOCKS_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_BLOB_CACHE_BLOCKS_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    EXPECT_TRUE(fuzz::CheckBlobCacheBlockFiles(data, size)) << size << " bytes";
  });
  EXPECT_GT(files, 0u);
}

}  // namespace
