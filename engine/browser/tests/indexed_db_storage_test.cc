// The browser's indexed databases under requests as a renderer sends them, without a page: the
// fuzzer's seeds (and every file of BRONTILE_ENGINE_INDEXED_DB_CORPUS) through its checks.
#include <cstdlib>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/engine_indexed_db/indexed_db_input.h"

namespace engine {
namespace {

TEST(IndexedDbStorageTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_ENGINE_INDEXED_DB_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ENGINE_INDEXED_DB_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedIndexedDbRequests), 0u);
}

}  // namespace
}  // namespace engine
