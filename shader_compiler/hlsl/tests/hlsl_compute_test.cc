// Compute shaders run on the Vulkan device (Mesa's software device here) twice: as our HLSL text
// compiled to SPIR-V by glslang's HLSL front end, and as our own SPIR-V module for the same WGSL.
// Both runs start from the same buffers and must leave the same words in them. Skipped without a
// device.

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/tests/vulkan_compute.h"

namespace shc {
namespace {

using vulkan_test::ComputeBuffer;
using vulkan_test::VulkanComputeRunner;

// glslang's SPIR-V for the entry point `entry` of the HLSL text; empty with `error` set when it
// refuses the text.
std::vector<uint32_t> CompileHlsl(const std::string& hlsl, const std::string& entry, std::string& error) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("shc_hlsl_compute_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string stem = (dir / entry).string();
  std::ofstream(stem + ".hlsl") << hlsl;
  std::string output;
  const int status =
      RunCommand("glslangValidator -D -V -S comp -e " + entry + " -o " + stem + ".spv " + stem + ".hlsl", output);
  std::vector<uint32_t> words;
  if (status != 0) {
    error = output.empty() ? "glslangValidator failed (is glslang-tools installed?)" : output;
  } else {
    std::ifstream in(stem + ".spv", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    words.resize(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    if (words.empty()) error = "glslangValidator wrote no module";
  }
  std::filesystem::remove_all(dir);
  return words;
}

class HlslComputeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { runner_ = new VulkanComputeRunner(); }
  static void TearDownTestSuite() {
    delete runner_;
    runner_ = nullptr;
  }
  void SetUp() override {
    if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
  }

  static VulkanComputeRunner* runner_;
};
VulkanComputeRunner* HlslComputeTest::runner_ = nullptr;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t Bits(int32_t i) { return std::bit_cast<uint32_t>(i); }

struct ComputeCase {
  const char* name;
  const char* wgsl;
  std::vector<ComputeBuffer> buffers;
  // What the output buffer (the last one) holds after the run.
  std::vector<uint32_t> expected;
};

ComputeBuffer Storage(uint32_t binding, std::vector<uint32_t> words) {
  return {ComputeBuffer::Kind::kStorage, 0, binding, std::move(words)};
}
ComputeBuffer Uniform(uint32_t binding, std::vector<uint32_t> words) {
  return {ComputeBuffer::Kind::kUniform, 0, binding, std::move(words)};
}

TEST_F(HlslComputeTest, HlslAndSpirvRoutesLeaveTheSameBuffers) {
  const std::vector<ComputeCase> cases = {
      {
          // Uniform members read at offsets that are not row starts (4, 8, 20, 24, 28, 40, 44), a storage
          // structure holding arrays (of scalars and of vectors), a `for` with `continue`, a `while`.
          "uniforms_storage_loops",
          "struct Params {\n"
          "  count: u32,\n"       // 0
          "  scale: f32,\n"       // 4
          "  bias: i32,\n"        // 8
          "  offset: vec2<f32>,\n"  // 16 (x at 16, y at 20)
          "  skip: u32,\n"        // 24
          "  limit: u32,\n"       // 28
          "  tint: vec3<f32>,\n"  // 32
          "  last: f32,\n"        // 44
          "}\n"
          "struct Data {\n"
          "  values: array<f32, 6>,\n"
          "  points: array<vec4<f32>, 2>,\n"
          "  flags: array<u32, 3>,\n"
          "}\n"
          "@group(0) @binding(0) var<uniform> params: Params;\n"
          "@group(0) @binding(1) var<storage, read_write> data: Data;\n"
          "@group(0) @binding(2) var<storage, read_write> out: array<u32, 12>;\n"
          "@compute @workgroup_size(1) fn main() {\n"
          "  var sum = 0.0;\n"
          "  var visited = 0u;\n"
          "  for (var i = 0u; i < params.count; i++) {\n"
          "    if (i == params.skip) { continue; }\n"
          "    sum += data.values[i] * params.scale;\n"
          "    visited++;\n"
          "  }\n"
          "  out[0] = bitcast<u32>(sum);\n"
          "  out[1] = visited;\n"
          "  var n = 0u;\n"
          "  var steps = 0u;\n"
          "  while (n < params.limit) { n += 3u; steps++; }\n"
          "  out[2] = n * 100u + steps;\n"
          "  let p = data.points[1];\n"
          "  out[3] = bitcast<u32>(p.y + params.offset.y);\n"
          "  out[4] = bitcast<u32>(p.w * params.tint.z + params.last);\n"
          "  out[5] = bitcast<u32>(params.bias * 2 + i32(data.flags[2]));\n"
          "  data.values[5] = sum;\n"
          "  data.points[0] = vec4<f32>(params.tint, params.offset.x);\n"
          "  data.flags[0] = data.flags[1] + visited;\n"
          "  out[6] = bitcast<u32>(data.points[0].x + data.points[1].x);\n"
          "  out[7] = bitcast<u32>(data.values[5]);\n"
          "  out[8] = data.flags[0];\n"
          "  out[9] = bitcast<u32>(data.points[0].w);\n"
          "  out[10] = u32(-params.bias);\n"
          "  out[11] = bitcast<u32>(params.offset.x);\n"
          "}\n",
          {Uniform(0, {5u, Bits(2.0f), Bits(-3), 0u, Bits(0.5f), Bits(0.25f), 2u, 10u,
                       Bits(1.0f), Bits(2.0f), Bits(4.0f), Bits(8.0f)}),
           Storage(1, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f), Bits(5.0f), Bits(6.0f), 0u, 0u,
                       Bits(10.0f), Bits(11.0f), Bits(12.0f), Bits(13.0f),
                       Bits(20.0f), Bits(21.0f), Bits(22.0f), Bits(23.0f),
                       7u, 8u, 9u, 0u}),
           Storage(2, std::vector<uint32_t>(12, 0xdeadbeefu))},
          {
              Bits(24.0f),       // (1 + 2 + 4 + 5) × 2, index 2 skipped
              4u,                // the skipped index does not count
              1204u,             // 0, 3, 6, 9, 12: four steps
              Bits(21.25f),      // points[1].y + offset.y
              Bits(100.0f),      // points[1].w × tint.z + last
              Bits(3),           // -3 × 2 + flags[2]
              Bits(21.0f),       // tint.x (1) + points[1].x (20)
              Bits(24.0f),       // the stored sum read back
              12u,               // flags[1] + visited
              Bits(0.5f),        // offset.x stored as points[0].w
              3u,                // -bias
              Bits(0.5f),
          },
      },
      {
          // `loop` with `continuing` and `break if`, nested loops with `continue` over uniform rows,
          // a structure local holding a matrix, and a computed uniform index.
          "loops_and_locals",
          "struct Rows { m: mat2x2<f32>, k: f32 }\n"
          "@group(0) @binding(0) var<uniform> table: array<vec4<u32>, 3>;\n"
          "@group(0) @binding(1) var<storage, read_write> out: array<u32, 6>;\n"
          "@compute @workgroup_size(1) fn main() {\n"
          "  var total = 0u;\n"
          "  var skipped = 0u;\n"
          "  for (var i = 0u; i < 3u; i++) {\n"
          "    for (var j = 0u; j < 4u; j++) {\n"
          "      if (table[i][j] == 0u) { skipped++; continue; }\n"
          "      total += table[i][j] * (j + 1u);\n"
          "    }\n"
          "  }\n"
          "  var k = 0u;\n"
          "  var trips = 0u;\n"
          "  loop {\n"
          "    if (k == 2u) { k += 5u; continue; }\n"
          "    trips++;\n"
          "    continuing { k++; break if k >= 10u; }\n"
          "  }\n"
          "  let r = Rows(mat2x2<f32>(1.0, 2.0, 3.0, 4.0), f32(table[1].y));\n"
          "  let v = r.m[1] * r.k + r.m[0];\n"
          "  out[0] = total; out[1] = skipped; out[2] = table[2][table[0].x];\n"
          "  out[3] = k * 100u + trips;\n"
          "  out[4] = u32(v.x) * 100u + u32(v.y);\n"
          "  out[5] = table[table[2].w].x;\n"
          "}\n",
          {Uniform(0, {1u, 0u, 3u, 4u, 5u, 6u, 0u, 8u, 9u, 10u, 11u, 1u}),
           Storage(1, std::vector<uint32_t>(6, 0xdeadbeefu))},
          {
              141u,             // each non-zero entry times its column + 1: 26 + 49 + 66
              2u,               // the two zeros
              10u,              // a uniform vector read at a computed component
              1004u,            // k: 0, 1, 2 → 8, 9, then 10 ends; four trips run their body
              1926u,            // column 1 × 6 + column 0: (3·6 + 1, 4·6 + 2)
              5u,               // table[1].x
          },
      },
  };
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HlslGenerated hlsl = GenerateFor(c.wgsl);
    ASSERT_TRUE(hlsl.ok) << hlsl.messages;
    ASSERT_EQ(hlsl.entry_points.size(), 1u);
    std::string error;
    const std::vector<uint32_t> from_hlsl = CompileHlsl(hlsl.text, hlsl.entry_points[0].name, error);
    ASSERT_FALSE(from_hlsl.empty()) << error << "\n" << hlsl.text;

    spirv_test::Program program(c.wgsl);
    StageResult<std::vector<uint32_t>> spirv = GenerateSpirv(*program.program);
    ASSERT_EQ(spirv.tag(), 1) << spirv_test::Messages(spirv.diagnostics());
    ASSERT_EQ(spirv_test::ValidationErrors(*spirv.value()), "");

    std::vector<ComputeBuffer> through_hlsl = c.buffers;
    ASSERT_EQ(runner_->Run(from_hlsl, hlsl.entry_points[0].name, through_hlsl), "") << hlsl.text;
    std::vector<ComputeBuffer> through_spirv = c.buffers;
    ASSERT_EQ(runner_->Run(*spirv.value(), "main", through_spirv), "");

    EXPECT_EQ(through_hlsl.back().words, c.expected) << hlsl.text;
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      EXPECT_EQ(through_hlsl[i].words, through_spirv[i].words) << "buffer " << i << "\n" << hlsl.text;
    }
  }
}

}  // namespace
}  // namespace shc
