// Reading cached GLSL translations back: what the cache wrote, and damaged bytes refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "webgpu/opengl/gl_cached_stage.h"

namespace webgpu {
namespace {

// Writes a GlCompiledStage with SerializeGlCompiledStage, reads it back with ParseGlCompiledStage,
// then gives the parser damaged copies of the same bytes. The parser returns null on success and
// an error on refusal, and a refused blob must leave the output object as it was. A second test
// applies the round trip to files from a directory named by an environment variable, and is
// skipped when that isn't set.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(GlCachedStageTest, RecordRoundTripsAndDamageIsRefused) {
  GlCompiledStage stage;
  stage.glsl = "#version 310 es\nvoid main() {}\n";
  stage.writer_flag = true;
  stage.uses_index_offsets = true;
  stage.texture_queries[{1, 2}] = 8;
  const std::vector<uint8_t> bytes = Bytes(SerializeGlCompiledStage(stage));
  GlCompiledStage back;
  ASSERT_EQ(ParseGlCompiledStage(bytes.data(), bytes.size(), back), nullptr);
  EXPECT_EQ(back.glsl, stage.glsl);
  EXPECT_TRUE(back.writer_flag && back.uses_index_offsets);
  EXPECT_EQ(back.texture_queries, stage.texture_queries);

  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {{"empty", {}}, {"one byte short", {bytes.begin(), bytes.end() - 1}},
                             {"a byte too many", bytes}, {"wrong magic", bytes}, {"unknown flag", bytes},
                             {"text longer than the blob", bytes}};
  // The last four cases start as intact copies and are damaged here by index, so a case inserted
  // earlier in the list would shift these numbers.
  cases[2].bytes.push_back(0);
  cases[3].bytes[0] ^= 1;
  cases[4].bytes[4] = 4;
  // Changing both ends of the eight bytes at offset 8 makes the stored text length far larger than
  // the blob.
  cases[5].bytes[8] = 0xFF;
  cases[5].bytes[15] = 0x7F;
  for (const Case& c : cases) {
    GlCompiledStage untouched;
    // A sentinel value shows whether the parser wrote to its output before it found the damage.
    untouched.glsl = "kept";
    GpuErrorPtr error = ParseGlCompiledStage(c.bytes.data(), c.bytes.size(), untouched);
    ASSERT_NE(error, nullptr) << c.label;
    EXPECT_EQ(error->kind, GpuErrorKind::Internal) << c.label;
    EXPECT_EQ(untouched.glsl, "kept") << c.label;
  }
}

// Cached translations from outside: every file of BRONTILE_WEBGPU_GL_STAGE_CORPUS is refused or
// reads as one record that writes back to a record reading the same.
TEST(GlCachedStageTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_WEBGPU_GL_STAGE_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WEBGPU_GL_STAGE_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GlCompiledStage stage;
    // A returned error means the file was refused, which is an acceptable outcome here; only
    // accepted files go on to the round trip.
    if (ParseGlCompiledStage(bytes.data(), bytes.size(), stage)) continue;
    const std::vector<uint8_t> again = Bytes(SerializeGlCompiledStage(stage));
    GlCompiledStage reread;
    ASSERT_EQ(ParseGlCompiledStage(again.data(), again.size(), reread), nullptr) << entry.path();
    // The parsed fields are compared and not the bytes, so a rewritten record may differ from the
    // file it came from.
    EXPECT_EQ(reread.glsl, stage.glsl) << entry.path();
    EXPECT_EQ(reread.texture_queries, stage.texture_queries) << entry.path();
  }
  // An empty directory fails the test instead of passing with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace webgpu
