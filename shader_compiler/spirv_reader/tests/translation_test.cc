// Function bodies and entry points read from SPIR-V: the statements the reader writes, checked on
// the printed program, and round trips (the reader's program, resolved, written back to SPIR-V
// by the IR route and validated), run on the compute device when there is one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/spirv_reader/function_emitter.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/reader.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"
#include "shader_compiler/tests/vulkan_compute.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What reading one module gave: the printed program, or why there is none.
struct Read {
  std::string error;  // the reader's failure, or the program's diagnostics
  std::string wgsl;
  std::optional<ShaderProgram> program;
  bool ok() const { return error.empty(); }
};

Read ReadModule(const std::vector<uint32_t>& words) {
  Read read;
  SpirvReadResult result = ReadSpirv(words);
  if (!result.error.empty()) {
    read.error = result.error;
    return read;
  }
  if (!result.program) {
    read.error = "no program";
    return read;
  }
  const wgsl::WgslPrinterResult printed = wgsl::GenerateWgsl(*result.program);
  read.wgsl = printed.wgsl;
  if (!result.program->IsValid()) {
    read.error = spirv_test::Messages(&result.program->Diagnostics()) + "\n" + read.wgsl;
    return read;
  }
  read.program.emplace(std::move(*result.program));
  return read;
}

// The reader's program written back to SPIR-V by the IR route; empty with a failure recorded.
std::vector<uint32_t> RoundTrip(const Read& read) {
  if (!read.program) {
    ADD_FAILURE() << read.error;
    return {};
  }
  StageResult<std::vector<uint32_t>> result = GenerateSpirv(*read.program);
  if (result.tag() != 1) {
    ADD_FAILURE() << spirv_test::Messages(result.diagnostics()) << "\n" << read.wgsl;
    return {};
  }
  const std::string errors = spirv_test::ValidationErrors(*result.value());
  EXPECT_EQ(errors, "") << read.wgsl;
  return errors.empty() ? *result.value() : std::vector<uint32_t>{};
}

std::vector<uint32_t> Glsl(const std::string& source, const std::string& stage) {
  std::string error;
  std::vector<uint32_t> words = reader_test::CompileGlsl(source, stage, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << source;
  return words;
}

std::vector<uint32_t> Assembly(const std::string& text) {
  std::string error;
  std::vector<uint32_t> words = reader_test::Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << text;
  return words;
}

TEST(TranslationTest, Scratch) {
  const Read read = ReadModule(Glsl(R"(#version 450
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer B { uint data[]; } b;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint v = b.data[i];
  if (v > 3u) { v = v * 2u; } else { v = v + 1u; }
  for (int k = 0; k < 3; ++k) { if (k == 1) continue; v += uint(k); }
  switch (v) { case 1u: v = 7u; break; case 2u: case 3u: v = 9u; break; default: break; }
  b.data[i] = v;
}
)",
                                    "comp"));
  EXPECT_TRUE(read.ok()) << read.error;
  std::cout << read.wgsl << "\n";
  RoundTrip(read);
}

}  // namespace
}  // namespace shc
