// The variant-header and action-sequence harnesses' checks over every file of their corpus
// directories, when set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fuzz/corpus_files.h"
#include "fuzz/render_common/keys_input_checks.h"

namespace {

// Returns void because GTEST_SKIP returns from the function it stands in; as the call is all each
// test does, skipping here skips the test. An unset and an empty variable both skip.
template <typename Check>
void CheckEveryFile(const char* variable, Check check) {
  const char* dir = std::getenv(variable);
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << variable << " is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    EXPECT_TRUE(check(input)) << input;
  });
  // A directory that yields no files fails, so a wrong path can't pass as a run that checked
  // nothing.
  EXPECT_GT(files, 0u);
}

TEST(VariantHeadersCorpusTest, EveryFileOfTheCorpus) {
  CheckEveryFile("BRONTILE_VARIANT_HEADERS_CORPUS", fuzz::CheckVariantHeaders);
}

TEST(ActionSequenceCorpusTest, EveryFileOfTheCorpus) {
  CheckEveryFile("BRONTILE_ACTION_SEQUENCE_CORPUS", fuzz::CheckActionSequence);
}

}  // namespace
