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
      {
          // Writes at run-time indices: vector elements, matrix columns and elements, an array
          // member of a local structure; a continue inside a switch inside a loop; trunc.
          "dynamic_writes_and_switches",
          "struct S { a: array<u32, 4>, k: u32 }\n"
          "@group(0) @binding(0) var<storage, read> values: array<f32, 2>;\n"
          "@group(0) @binding(1) var<storage, read_write> out: array<u32, 16>;\n"
          "var<private> p: S;\n"
          "fn bump() -> u32 { p.a[0] += 1u; return 7u; }\n"
          "var<private> counter: u32;\n"
          "fn next() -> u32 { counter += 1u; return counter; }\n"
          "@compute @workgroup_size(1) fn main() {\n"
          "  var v = vec4u(0u);\n"
          "  var m = mat2x3f();\n"
          "  var s: S;\n"
          "  for (var i = 0u; i < 4u; i++) { v[i] = i * 10u; s.a[i] = i + 100u; v[i] += 1u; }\n"
          "  for (var c = 0; c < 2; c++) { m[c] = vec3f(f32(c + 1)); m[c][c + 1] = 7.0; }\n"
          "  var total = 0u;\n"
          "  for (var i = 0u; i < 6u; i++) {\n"
          "    switch (i) { case 1u, 3u: { continue; } default: {} }\n"
          "    total += i;\n"
          "  }\n"
          "  out[0] = v.x; out[1] = v.y; out[2] = v.z; out[3] = v.w;\n"
          "  out[4] = s.a[0]; out[5] = s.a[1]; out[6] = s.a[2]; out[7] = s.a[3];\n"
          "  out[8] = u32(m[0].x) * 10u + u32(m[0].y); out[9] = u32(m[1].y) * 10u + u32(m[1].z);\n"
          "  out[10] = total;\n"
          "  out[11] = bitcast<u32>(trunc(values[0]));\n"
          "  out[12] = bitcast<u32>(trunc(values[1]));\n"
          "  out[13] = u32(m[0].z);\n"
          "  p.a[u32(values[1])] = bump();\n"
          "  out[14] = p.a[0]; out[15] = p.a[2];\n"
          "  out[next()] += 5u;\n"
          "}\n",
          {Storage(0, {Bits(-2.5f), Bits(2.5f)}), Storage(1, std::vector<uint32_t>(16, 0xdeadbeefu))},
          // ..., the value's own change to the array survives the write into it; the index of a
          // read-modify-write runs once (out[1] gets the 5).
          {1u, 16u, 21u, 31u, 100u, 101u, 102u, 103u, 17u, 27u, 11u, Bits(-2.0f), Bits(2.0f), 1u, 1u, 7u},
      },
      {
          // 64 invocations add to and subtract from workgroup atomics, and to storage atomics.
          "atomics",
          "var<workgroup> sum: atomic<u32>;\n"
          "var<workgroup> diff: atomic<i32>;\n"
          "var<workgroup> smallest: atomic<i32>;\n"
          "@group(0) @binding(0) var<storage, read_write> out: array<atomic<u32>, 6>;\n"
          "@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i: u32) {\n"
          "  if (i == 0u) { atomicStore(&sum, 0u); atomicStore(&diff, 0); atomicStore(&smallest, 0); }\n"
          "  workgroupBarrier();\n"
          "  atomicAdd(&sum, i + 1u);\n"
          "  atomicSub(&diff, i32(i));\n"
          "  atomicMax(&out[2], i);\n"
          "  atomicMin(&smallest, 10 - i32(i));\n"
          "  workgroupBarrier();\n"
          "  if (i == 0u) {\n"
          "    atomicStore(&out[0], atomicLoad(&sum));\n"
          "    atomicExchange(&out[1], bitcast<u32>(atomicLoad(&diff)));\n"
          "    atomicStore(&out[5], bitcast<u32>(atomicLoad(&smallest)));\n"
          "  }\n"
          "  atomicAdd(&out[3], 3u);\n"
          "  atomicSub(&out[3], 1u);\n"
          "  if (i == 0u) {\n"
          "    let r = atomicCompareExchangeWeak(&out[4], 0u, 9u);\n"
          "    let q = atomicCompareExchangeWeak(&out[4], 0u, 5u);\n"
          "    atomicAdd(&out[4], u32(r.exchanged) * 10u + u32(q.exchanged));\n"
          "  }\n"
          "}\n",
          {Storage(0, {7u, 7u, 0u, 0u, 0u, 0u})},
          // 1 + ... + 64; -(0 + ... + 63); the largest index; 64 × 2; 9 from the exchange that
          // found 0, 10 for it, nothing for the one that found 9; the signed minimum 10 - 63.
          {2080u, Bits(-2016), 63u, 128u, 19u, Bits(-53)},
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

// The bit, sign, select and hyperbolic helpers against the values the source language defines
// (the SPIR-V route writes some of these builtins later: no comparison). The runtime array's
// length is a tail store here: glslang reads a byte-address buffer's GetDimensions as a count of
// words, not of bytes as HLSL defines it, so arrayLength is checked by its text elsewhere.
TEST_F(HlslComputeTest, BitHelpersGiveTheDefinedValues) {
  const char* wgsl =
      "struct Tail { head: vec4u, items: array<u32> }\n"
      "@group(0) @binding(0) var<storage, read> inp: array<u32, 4>;\n"
      "@group(0) @binding(1) var<storage, read_write> tail: Tail;\n"
      "@group(0) @binding(2) var<storage, read_write> out: array<u32, 24>;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let x = inp[0];\n"
      "  let y = bitcast<i32>(inp[1]);\n"
      "  let z = inp[2];\n"
      "  let k = inp[3];\n"
      "  out[0] = countLeadingZeros(x); out[1] = countLeadingZeros(z);\n"
      "  out[2] = countTrailingZeros(x); out[3] = countTrailingZeros(z);\n"
      "  out[4] = bitcast<u32>(countLeadingZeros(y));\n"
      "  out[5] = firstLeadingBit(x); out[6] = firstLeadingBit(z);\n"
      "  out[7] = bitcast<u32>(firstLeadingBit(y)); out[8] = firstTrailingBit(x);\n"
      "  out[9] = extractBits(x, 20u, k); out[10] = bitcast<u32>(extractBits(y, 1u, k));\n"
      "  out[11] = extractBits(x, 30u, k); out[12] = extractBits(x, 4u, k - 4u);\n"
      "  out[13] = insertBits(x, 0xau, 4u, k); out[14] = insertBits(x, 0xffffffffu, 0u, k + 28u);\n"
      "  out[15] = insertBits(x, 1u, k * 8u, 1u); out[16] = insertBits(vec2u(x), vec2u(1u), 0u, k).y;\n"
      "  out[17] = bitcast<u32>(sign(f32(y))); out[18] = select(1u, 2u, k == 4u);\n"
      "  out[19] = 6u; tail.items[0] = 1u;\n"
      "  out[20] = countLeadingZeros(vec2u(x, z)).y;\n"
      "  out[21] = bitcast<u32>(acosh(f32(k) - 3.0)); out[22] = bitcast<u32>(asinh(f32(z)));\n"
      "  out[23] = bitcast<u32>(select(vec2i(1), vec2i(y), vec2<bool>(true, false)).y);\n"
      "}\n";
  const HlslGenerated hlsl = GenerateFor(wgsl);
  ASSERT_TRUE(hlsl.ok) << hlsl.messages;
  std::string error;
  const std::vector<uint32_t> module = CompileHlsl(hlsl.text, hlsl.entry_points[0].name, error);
  ASSERT_FALSE(module.empty()) << error << "\n" << hlsl.text;
  std::vector<ComputeBuffer> buffers = {Storage(0, {0x00f00000u, Bits(-8), 0u, 4u}),
                                        Storage(1, std::vector<uint32_t>(10, 0u)),
                                        Storage(2, std::vector<uint32_t>(24, 0xdeadbeefu))};
  ASSERT_EQ(runner_->Run(module, hlsl.entry_points[0].name, buffers), "") << hlsl.text;
  EXPECT_EQ(buffers[1].words[4], 1u);
  const std::vector<uint32_t> expected = {
      8u, 32u, 20u, 32u, 0u,                 // leading and trailing zeros; a negative value has none
      23u, 0xffffffffu, 2u, 20u,             // first bits; of -8 the highest bit unlike the sign
      15u, Bits(-4), 0u, 0u,                 // a field, a signed field, one cut at the top, an empty one
      0x00f000a0u, 0xffffffffu, 0x00f00000u, 0x00f00001u,  // inserted, whole word, offset 32, vector
      Bits(-1.0f), 2u, 6u, 32u,              // sign, select, (a constant), a vector count
      0u, 0u, 1u,                            // acosh(1), asinh(0), a component the vector select keeps
  };
  EXPECT_EQ(buffers[2].words, expected) << hlsl.text;
}

#include "shader_compiler/hlsl/tests/packing_cases.inc"

// The packs and unpacks against the source language's definitions, computed by numpy (see
// gen_packing_cases.py): the packed words exactly, the unpacked values within two units in the last
// place (a division on the device), the half floats exactly.
TEST_F(HlslComputeTest, PackingMatchesTheDefinitions) {
  const char* wgsl =
      "@group(0) @binding(0) var<storage, read> inputs: array<vec4f, 2>;\n"
      "@group(0) @binding(1) var<storage, read_write> out: array<u32, 56>;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let a = inputs[0];\n"
      "  let b = inputs[1];\n"
      "  out[0] = pack4x8snorm(a); out[1] = pack4x8snorm(b);\n"
      "  out[2] = pack4x8unorm(a); out[3] = pack4x8unorm(b);\n"
      "  let pairs = array<vec2f, 4>(a.xy, a.zw, b.xy, b.zw);\n"
      "  for (var i = 0u; i < 4u; i++) {\n"
      "    out[4u + i] = pack2x16snorm(pairs[i]);\n"
      "    out[8u + i] = pack2x16unorm(pairs[i]);\n"
      "    out[12u + i] = pack2x16float(pairs[i]);\n"
      "  }\n"
      "  for (var i = 0u; i < 2u; i++) {\n"
      "    let s = unpack4x8snorm(out[i]);\n"
      "    let u = unpack4x8unorm(out[2u + i]);\n"
      "    for (var j = 0u; j < 4u; j++) {\n"
      "      out[16u + 4u * i + j] = bitcast<u32>(s[j]);\n"
      "      out[24u + 4u * i + j] = bitcast<u32>(u[j]);\n"
      "    }\n"
      "  }\n"
      "  for (var i = 0u; i < 4u; i++) {\n"
      "    let s = unpack2x16snorm(out[4u + i]);\n"
      "    let u = unpack2x16unorm(out[8u + i]);\n"
      "    let f = unpack2x16float(out[12u + i]);\n"
      "    for (var j = 0u; j < 2u; j++) {\n"
      "      out[32u + 2u * i + j] = bitcast<u32>(s[j]);\n"
      "      out[40u + 2u * i + j] = bitcast<u32>(u[j]);\n"
      "      out[48u + 2u * i + j] = bitcast<u32>(f[j]);\n"
      "    }\n"
      "  }\n"
      "}\n";
  const HlslGenerated hlsl = GenerateFor(wgsl);
  ASSERT_TRUE(hlsl.ok) << hlsl.messages;
  std::string error;
  const std::vector<uint32_t> module = CompileHlsl(hlsl.text, hlsl.entry_points[0].name, error);
  ASSERT_FALSE(module.empty()) << error << "\n" << hlsl.text;
  std::vector<uint32_t> inputs;
  for (float f : kPackingInputs) inputs.push_back(Bits(f));
  std::vector<ComputeBuffer> buffers = {Storage(0, inputs), Storage(1, std::vector<uint32_t>(56, 0xdeadbeefu))};
  ASSERT_EQ(runner_->Run(module, hlsl.entry_points[0].name, buffers), "") << hlsl.text;
  const std::vector<uint32_t>& out = buffers[1].words;
  for (size_t i = 0; i < std::size(kPackedWords); ++i) {
    EXPECT_EQ(out[i], kPackedWords[i]) << "packed word " << i << "\n" << hlsl.text;
  }
  for (size_t i = 0; i < std::size(kUnpackedBits); ++i) {
    const uint32_t got = out[16 + i];
    const uint32_t want = kUnpackedBits[i];
    // Same sign, at most two representable values apart; the half floats exactly.
    const bool half = 16 + i >= 48;
    const bool close = (got >> 31) == (want >> 31) && (got > want ? got - want : want - got) <= (half ? 0u : 2u);
    EXPECT_TRUE(close) << "unpacked value " << i << ": " << std::bit_cast<float>(got) << " for "
                       << std::bit_cast<float>(want);
  }
}

}  // namespace
}  // namespace shc
