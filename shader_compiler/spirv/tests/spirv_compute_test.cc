// Compute shaders from WGSL through the SPIR-V route, run on the Vulkan device (Mesa's software
// device here): the arithmetic polyfills give their defined values, and out-of-range indices read
// the last element. Skipped without a device.

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/tests/vulkan_compute.h"

namespace shc {
namespace {

using vulkan_test::ComputeBuffer;
using vulkan_test::VulkanComputeRunner;

// One runner serves the whole suite. It is static because GoogleTest constructs a new fixture
// object for each test, and the suite hooks create it before the first test and delete it after
// the last.
class SpirvComputeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { runner_ = new VulkanComputeRunner(); }
  static void TearDownTestSuite() {
    delete runner_;
    runner_ = nullptr;
  }
  void SetUp() override {
    // A skip raised in SetUp keeps GoogleTest from running the test body, so the bodies can use
    // the runner without checking for a device.
    if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failed compile is
  // recorded with EXPECT and signalled by an empty vector; callers stop on that. A validation
  // failure is recorded too, but the words are still returned and the test goes on.
  static std::vector<uint32_t> Compile(const std::string& wgsl) {
    spirv_test::Program program(wgsl);
    StageResult<std::vector<uint32_t>> result = GenerateSpirv(*program.program);
    EXPECT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
    if (result.tag() != 1) return {};
    EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
    return *result.value();
  }

  static VulkanComputeRunner* runner_;
};
VulkanComputeRunner* SpirvComputeTest::runner_ = nullptr;

// Buffers hold plain words, so floats and signed integers go in and are compared by bit pattern.
// That makes float comparisons exact and lets a NaN be used as input.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
uint32_t Bits(int32_t i) { return std::bit_cast<uint32_t>(i); }

TEST_F(SpirvComputeTest, PolyfilledArithmeticGivesDefinedValues) {
  // The operands are read from a buffer to make them run-time values: WGSL rejects a constant
  // integer division by zero when the shader is compiled, and no code would be left to test.
  const std::vector<uint32_t> words = Compile(R"(
struct In { f: vec4<f32>, i: vec4<i32>, u: vec4<u32> }
@group(0) @binding(0) var<storage, read> input: In;
@group(0) @binding(1) var<storage, read_write> out: array<u32, 12>;
@compute @workgroup_size(1) fn main() {
  let x = input.i.x;
  let zero = input.i.y;
  let minimum = input.i.z;
  let minus_one = input.i.w;
  out[0] = bitcast<u32>(x / zero);
  out[1] = bitcast<u32>(minimum / minus_one);
  out[2] = bitcast<u32>(x % zero);
  out[3] = bitcast<u32>(i32(input.f.x));
  out[4] = bitcast<u32>(i32(input.f.y));
  out[5] = bitcast<u32>(i32(input.f.z));
  out[6] = u32(input.f.w);
  out[7] = input.u.x << input.u.y;
  out[8] = input.u.x / input.u.z;
  let v = vec2<i32>(x, 9) / zero;
  out[9] = bitcast<u32>(v.x);
  out[10] = bitcast<u32>(v.y);
  out[11] = bitcast<u32>(minimum % minus_one);
}
)");
  ASSERT_FALSE(words.empty());
  // The disassembler is optional in this test. Without it the function counts are skipped, while
  // the computed values are still checked.
  const std::string text = spirv_test::HaveDisassembler() ? spirv_test::Disassemble(words) : "";
  if (!text.empty()) {
    // Helpers: i32 division (shared by both i32 divisions), i32 modulo, u32 division, the two vector
    // ones, and one conversion helper per target type; with main, seven functions.
    EXPECT_EQ(spirv_test::CountOf(text, "OpFunction "), 7u) << text;
    // The text names the scalar result type, so the vec2 division, whose type is %v2int, is not
    // counted.
    EXPECT_EQ(spirv_test::CountOf(text, "OpSDiv %int "), 2u);  // the i32 division and modulo helpers
  }
  std::vector<ComputeBuffer> buffers(2);
  // Matches the layout of In, three vec4 of four words each: f takes words 0 to 3, i takes 4 to 7
  // as x = 7, zero = 0, the minimum and -1, and u takes 8 to 11, where u.y = 33 is the oversized
  // shift and u.z = 0 the divisor.
  buffers[0].words = {Bits(std::numeric_limits<float>::quiet_NaN()), Bits(3e9f), Bits(-3e9f), Bits(-1.0f),
                      Bits(7),  Bits(0), Bits(std::numeric_limits<int32_t>::min()), Bits(-1),
                      5u, 33u, 0u, 0u};
  buffers[1].binding = 1;
  // Several expected results are 0, so the output starts with another pattern; a word the shader
  // failed to write then cannot pass as a correct zero.
  buffers[1].words.assign(12, 0xdeadbeefu);
  // Run returns an error text, empty on success, and leaves the shader's output in the same buffer
  // objects.
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  const std::vector<uint32_t> expected = {
      7u,           // x / 0 is x
      0x80000000u,  // i32 minimum / -1 is the minimum
      0u,           // x % 0 is 0
      0x7fffffffu,  // i32(NaN): the high limit
      0x7fffffffu,  // i32(3e9)
      0x80000000u,  // i32(-3e9)
      0u,           // u32(-1.0)
      10u,          // 5 << 33 is 5 << 1
      5u,           // u32 division by zero
      7u, 9u,       // a vector divided by a scalar zero
      0u,           // i32 minimum % -1
  };
  EXPECT_EQ(buffers[1].words, expected);
}

TEST_F(SpirvComputeTest, OutOfRangeIndicesReadTheLastElement) {
  const std::vector<uint32_t> words = Compile(R"(
struct Fixed { first: u32, data: array<u32, 8>, last: u32 }
@group(0) @binding(0) var<storage, read> fixed: Fixed;
@group(0) @binding(1) var<storage, read> runtime: array<u32>;
@group(0) @binding(2) var<uniform> index: vec4<u32>;
@group(0) @binding(3) var<storage, read_write> out: array<u32, 5>;
@compute @workgroup_size(1) fn main() {
  out[0] = fixed.data[index.x];
  out[1] = runtime[index.y];
  var v = vec4<u32>(40u, 41u, 42u, 43u);
  out[2] = v[index.z];
  out[3] = fixed.last * 100u + fixed.first;
  out[index.w] = 99u;
}
)");
  ASSERT_FALSE(words.empty());
  std::vector<ComputeBuffer> buffers(4);
  // In words: first = 1, the eight elements 10 to 17, then last = 2. A limit of 8 in place of 7
  // would read last and give 2 where 17 is expected.
  buffers[0].words = {1, 10, 11, 12, 13, 14, 15, 16, 17, 2};
  buffers[1].binding = 1;
  // The shader does not state this array's length; it follows from the size of the bound buffer,
  // four words here.
  buffers[1].words = {20, 21, 22, 23};
  buffers[2].binding = 2;
  buffers[2].kind = ComputeBuffer::Kind::kUniform;
  // One index for each kind of access: x for the fixed array, y for the runtime array, z for the
  // vector and w for the store.
  buffers[2].words = {9, 100, 5, 1000};
  buffers[3].binding = 3;
  buffers[3].words = {0, 0, 0, 0, 0};
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  // Index 9 into 8 elements reads element 7; 100 into a runtime array of 4 reads element 3; 5 into
  // a vector of 4 reads component 3; the structure's members are read where they are (member 2 is
  // no index to clamp); the store at 1000 lands on the last element.
  EXPECT_EQ(buffers[3].words, (std::vector<uint32_t>{17, 23, 43, 201, 99}));
}

// What the lowering to the dialect computes: operand orders (select's condition last in the source,
// first in SPIR-V), integer dots, array lengths, atomics and the compare-exchange structure.
TEST_F(SpirvComputeTest, LoweredBuiltinsComputeTheirValues) {
  const std::vector<uint32_t> words = Compile(R"(
struct B { counter: atomic<u32>, signed_counter: atomic<i32>, data: array<u32> }
@group(0) @binding(0) var<storage, read_write> b: B;
@group(0) @binding(1) var<storage, read_write> out: array<u32, 8>;
var<workgroup> w: atomic<u32>;
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&b.data);
  out[1] = bitcast<u32>(dot(vec4<i32>(1, -2, 3, 4), vec4<i32>(i32(b.data[0]), 5, 6, 7)));
  out[2] = select(10u, 20u, b.data[1] == 1u);
  let v = select(vec2<u32>(1u, 2u), vec2<u32>(3u, 4u), b.data[1] == 0u);
  out[3] = v.x * 10u + v.y;
  out[4] = atomicAdd(&b.counter, 5u);
  let r = atomicCompareExchangeWeak(&b.counter, 105u, 7u);
  out[5] = r.old_value + select(0u, 1000u, r.exchanged);
  out[6] = bitcast<u32>(atomicMax(&b.signed_counter, -5));
  atomicStore(&w, 3u);
  out[7] = atomicOr(&w, 4u) * 10u + atomicLoad(&w);
}
)");
  ASSERT_FALSE(words.empty());
  std::vector<ComputeBuffer> buffers(2);
  // The two counters take words 0 and 1, and the other five words are data, so arrayLength is 5.
  // data[0] = 2 feeds the dot product; data[1] = 1 makes the first select's condition true and the
  // second's false.
  buffers[0].words = {100u, Bits(-10), 2u, 1u, 0u, 0u, 0u};
  buffers[1].binding = 1;
  buffers[1].words.assign(8, 0);
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  // The dot product is 1*2 - 2*5 + 3*6 + 4*7 = 38. Atomics return the old value: the add gives 100
  // and leaves 105, which the exchange matches, giving 105 + 1000. The or returns 3 and leaves 7,
  // so 3 * 10 + 7 = 37.
  EXPECT_EQ(buffers[1].words, (std::vector<uint32_t>{5u, 38u, 20u, 12u, 100u, 1105u, Bits(-10), 37u}));
  // The buffer is read back as well, since the returned old values alone would not show that the
  // exchange stored 7 or that the maximum replaced -10 with -5.
  EXPECT_EQ(buffers[0].words[0], 7u);
  EXPECT_EQ(buffers[0].words[1], Bits(-5));
}

// Each invocation reads the workgroup memory after the zeroing, then dirties it; with sixteen
// workgroups over the same memory, any value left over would show.
TEST_F(SpirvComputeTest, WorkgroupMemoryReadsZeroInEveryInvocation) {
  // The barrier keeps any invocation from dirtying memory that another one is still reading.
  // Afterwards the eight invocations each write every eighth element, starting at their own index,
  // which covers all 64. OR-ing the values read means that a single nonzero element changes the
  // output.
  const std::vector<uint32_t> words = Compile(R"(
var<workgroup> single: u32;
var<workgroup> list: array<u32, 64>;
@group(0) @binding(0) var<storage, read_write> out: array<u32, 128>;
@compute @workgroup_size(8, 1, 1)
fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) group: vec3<u32>) {
  var seen = single;
  for (var k = 0u; k < 64u; k = k + 1u) { seen = seen | list[k]; }
  out[group.x * 8u + li] = seen + 1u;
  workgroupBarrier();
  single = 0x100u + li;
  for (var k = li; k < 64u; k = k + 8u) { list[k] = 0xabc0u + k; }
}
)");
  ASSERT_FALSE(words.empty());
  std::vector<ComputeBuffer> buffers(1);
  // Sixteen workgroups of eight invocations give 128 words. The shader stores seen + 1, so a clean
  // read is 1 and differs from the 0 of a word that was not written.
  buffers[0].words.assign(128, 0);
  // The last argument is the number of workgroups in each dimension.
  ASSERT_EQ(runner_->Run(words, "main", buffers, {16, 1, 1}), "");
  EXPECT_EQ(buffers[0].words, std::vector<uint32_t>(128, 1u));
}

TEST_F(SpirvComputeTest, Std140MatricesReadTheHostWrittenColumns) {
  // WGSL places the columns of a mat2x2<f32> 8 bytes apart, while std140 rounds a matrix stride up
  // to 16, so such a matrix cannot simply be declared as one in a uniform block. The shader reads
  // it by column, through a copy of the whole structure, inside an array of structures and with a
  // run-time index: li is 0 here, so u.m[li + 1u] is column 1.
  const std::vector<uint32_t> words = Compile(R"(
struct S { a: vec4<f32>, m: mat2x2<f32> }
struct T { m: mat2x2<f32>, v: vec4<f32> }
struct Outer { t: array<T, 4> }
@group(0) @binding(0) var<uniform> u: S;
@group(0) @binding(1) var<uniform> outer: Outer;
@group(0) @binding(2) var<storage, read_write> out: array<vec2<f32>, 12>;
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) li: u32) {
  out[0] = u.m[0];
  out[1] = u.m[1];
  let whole = u;
  out[2] = whole.m[1] + whole.a.xy;
  let all = outer.t;
  out[3] = all[0].m[0];
  out[4] = all[1].m[1];
  out[5] = all[2].m[0];
  out[6] = all[3].m[1];
  out[7] = outer.t[3].m[0];
  out[8] = u.m[li + 1u];
}
)");
  ASSERT_FALSE(words.empty());
  std::vector<ComputeBuffer> buffers(3);
  buffers[0].kind = ComputeBuffer::Kind::kUniform;
  buffers[0].binding = 0;
  // a at 0, the columns of m at 16 and 24.
  for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 1.5f, 2.5f, 3.5f, 4.5f}) buffers[0].words.push_back(Bits(f));
  buffers[1].kind = ComputeBuffer::Kind::kUniform;
  buffers[1].binding = 1;
  // Four T of 32 bytes: the columns of m at 0 and 8 (element k holds 10k + word), then v.
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t w = 0; w < 8; ++w) {
      // Words 4 to 7 of an element are v, filled with -1. Reading the second column at a stride of
      // 16 bytes would land on them and show -1 in the result.
      buffers[1].words.push_back(Bits(w < 4 ? static_cast<float>(10 * k + w) : -1.0f));
    }
  }
  buffers[2].binding = 2;
  buffers[2].words.assign(24, 0);
  ASSERT_EQ(runner_->Run(words, "main", buffers, {1, 1, 1}), "");
  // In pairs, one for each vec2 the shader writes. For example all[1].m[1] is words 2 and 3 of
  // element 1, so 10 * 1 + 2 = 12 and 13; outer.t[3].m[0] is 30 and 31. The output elements 9 to
  // 11 are not written by the shader and are not compared.
  const std::vector<float> expected = {1.5f,  2.5f,  3.5f,  4.5f,  3.5f,  4.5f,  0.0f,  1.0f,
                                       12.0f, 13.0f, 20.0f, 21.0f, 32.0f, 33.0f, 30.0f, 31.0f,
                                       3.5f,  4.5f};
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(buffers[2].words[k], Bits(expected[k])) << "word " << k;
}

// The builtins without a SPIR-V instruction, over inputs that reach every step of their searches,
// give what the C++ library gives for the same inputs; vector forms too.
TEST_F(SpirvComputeTest, PolyfilledBitBuiltinsGiveTheirValues) {
  // One workgroup of sixteen invocations handles one input each, and invocation k writes just its
  // own eight words from k * 8, so the results need no synchronisation. Words 5 and 7 take the
  // complement of the input through a vector's second component, which tests the vector form and a
  // further value at once.
  const std::vector<uint32_t> words = Compile(R"(
@group(0) @binding(0) var<storage, read> input: array<u32, 16>;
@group(0) @binding(1) var<storage, read_write> out: array<u32, 128>;
@compute @workgroup_size(16) fn main(@builtin(local_invocation_index) k: u32) {
  let u = input[k];
  let i = bitcast<i32>(u);
  out[k * 8u + 0u] = countLeadingZeros(u);
  out[k * 8u + 1u] = countTrailingZeros(u);
  out[k * 8u + 2u] = firstLeadingBit(u);
  out[k * 8u + 3u] = bitcast<u32>(firstLeadingBit(i));
  out[k * 8u + 4u] = firstTrailingBit(u);
  out[k * 8u + 5u] = countLeadingZeros(vec2<u32>(u, ~u)).y;
  out[k * 8u + 6u] = bitcast<u32>(countTrailingZeros(vec3<i32>(i)).z);
  out[k * 8u + 7u] = bitcast<u32>(firstLeadingBit(vec2<i32>(i, ~i)).y);
}
)");
  ASSERT_FALSE(words.empty());
  const std::vector<uint32_t> inputs = {0u,          1u,          2u,          3u,          0x80000000u, 0xffffffffu,
                                        0x7fffffffu, 0x00010000u, 0x0000ffffu, 0x00ff0000u, 0x12345678u, 0xfffffffeu,
                                        0x40000000u, 0x00000100u, 0x80000001u, 0xf0f0f0f0u};
  std::vector<ComputeBuffer> buffers(2);
  buffers[0].words = inputs;
  buffers[1].binding = 1;
  buffers[1].words.assign(128, 0xdeadbeefu);
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  // WGSL numbers the result from bit 0, whereas countl_zero counts from the top: 0x00010000 has 15
  // leading zeros, giving 31 - 15 = 16. With no bit set the builtin returns all ones.
  auto leading = [](uint32_t u) { return u == 0 ? 0xffffffffu : 31u - static_cast<uint32_t>(std::countl_zero(u)); };
  // For a negative number the builtin looks for the highest bit that differs from the sign, which
  // is the highest set bit of the complement: 0xfffffffe becomes 1 and gives 0, and -1 becomes 0
  // and gives all ones.
  auto leading_signed = [&](uint32_t u) { return leading(static_cast<int32_t>(u) < 0 ? ~u : u); };
  auto trailing = [](uint32_t u) { return u == 0 ? 0xffffffffu : static_cast<uint32_t>(std::countr_zero(u)); };
  for (size_t k = 0; k < inputs.size(); ++k) {
    const uint32_t u = inputs[k];
    SCOPED_TRACE(testing::Message() << "input 0x" << std::hex << u);
    // The order must follow the shader's out[k * 8u + n] assignments, because the eight words are
    // compared as one vector.
    const std::vector<uint32_t> expected = {static_cast<uint32_t>(std::countl_zero(u)),
                                            static_cast<uint32_t>(std::countr_zero(u)),
                                            leading(u),
                                            leading_signed(u),
                                            trailing(u),
                                            static_cast<uint32_t>(std::countl_zero(~u)),
                                            static_cast<uint32_t>(std::countr_zero(u)),
                                            leading_signed(~u)};
    EXPECT_EQ(std::vector<uint32_t>(buffers[1].words.begin() + 8 * k, buffers[1].words.begin() + 8 * k + 8),
              expected);
  }
}

TEST_F(SpirvComputeTest, PolyfilledPacksAndSaturateGiveTheirValues) {
  // Each invocation owns sixteen words: 0 to 3 hold the packs, 4 to 7 the signed unpack, 8 to 11
  // the unsigned one, 12 to 14 the saturated floats, and 15 a fixed zero.
  const std::vector<uint32_t> words = Compile(R"(
@group(0) @binding(0) var<storage, read> vi: array<vec4<i32>, 4>;
@group(0) @binding(1) var<storage, read> packed: array<u32, 4>;
@group(0) @binding(2) var<storage, read> floats: array<f32, 4>;
@group(0) @binding(3) var<storage, read_write> out: array<u32, 64>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) k: u32) {
  let v = vi[k];
  let base = k * 16u;
  out[base + 0u] = pack4xI8(v);
  out[base + 1u] = pack4xU8(bitcast<vec4<u32>>(v));
  out[base + 2u] = pack4xI8Clamp(v);
  out[base + 3u] = pack4xU8Clamp(bitcast<vec4<u32>>(v));
  let s = bitcast<vec4<u32>>(unpack4xI8(packed[k]));
  let t = unpack4xU8(packed[k]);
  for (var c = 0u; c < 4u; c++) {
    out[base + 4u + c] = s[c];
    out[base + 8u + c] = t[c];
  }
  out[base + 12u] = bitcast<u32>(saturate(floats[k]));
  let w = saturate(vec2<f32>(floats[k], -floats[k]));
  out[base + 13u] = bitcast<u32>(w.x);
  out[base + 14u] = bitcast<u32>(w.y);
  out[base + 15u] = 0u;
}
)");
  ASSERT_FALSE(words.empty());
  // The values lie on both sides of the byte limits, 127 and 128, -128 and -129, 255 and 256,
  // where truncating and clamping packs begin to differ.
  const int32_t lanes[4][4] = {{1, -1, 200, -300}, {127, 128, -128, -129}, {0, 255, 256, 70000}, {0x12, 0x34, 0x56, 0x78}};
  // Lanes count from the low byte, so the first word holds 0x01, 0x7f, 0xff and 0x80, which unpack
  // signed to 1, 127, -1 and -128.
  const uint32_t packed[4] = {0x80ff7f01u, 0x12345678u, 0u, 0xfedcba98u};
  const float floats[4] = {-0.5f, 0.25f, 1.5f, 1.0f};
  std::vector<ComputeBuffer> buffers(4);
  for (const auto& lane : lanes) {
    for (int32_t x : lane) buffers[0].words.push_back(Bits(x));
  }
  buffers[1].binding = 1;
  buffers[1].words.assign(std::begin(packed), std::end(packed));
  buffers[2].binding = 2;
  for (float f : floats) buffers[2].words.push_back(Bits(f));
  buffers[3].binding = 3;
  buffers[3].words.assign(64, 0xdeadbeefu);
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(testing::Message() << "invocation " << k);
    std::vector<uint32_t> expected(16, 0u);
    for (uint32_t c = 0; c < 4; ++c) {
      const int32_t x = lanes[k][c];
      const auto u = static_cast<uint32_t>(x);
      // The plain packs keep the low byte whatever the sign, so the signed and unsigned forms
      // agree: 1, -1, 200, -300 gives 0xd4c8ff01.
      expected[0] |= (u & 0xffu) << (8 * c);
      expected[1] |= (u & 0xffu) << (8 * c);
      expected[2] |= (static_cast<uint32_t>(std::clamp(x, -128, 127)) & 0xffu) << (8 * c);
      // The shader bitcasts before this pack, so -1 arrives as 4294967295 and clamps to 255, not
      // to 0. The first row gives 0xffc8ff01 here and 0x807fff01 for the signed clamp.
      expected[3] |= std::min(u, 255u) << (8 * c);
      // Narrowing to int8_t and widening again copies the sign bit: byte 0x80 becomes -128.
      expected[4 + c] = Bits(static_cast<int32_t>(static_cast<int8_t>(packed[k] >> (8 * c))));
      expected[8 + c] = (packed[k] >> (8 * c)) & 0xffu;
    }
    expected[12] = Bits(std::clamp(floats[k], 0.0f, 1.0f));
    // The first component of the vector call gets the same input as the scalar call, so both forms
    // must agree.
    expected[13] = expected[12];
    expected[14] = Bits(std::clamp(-floats[k], 0.0f, 1.0f));
    EXPECT_EQ(std::vector<uint32_t>(buffers[3].words.begin() + 16 * k, buffers[3].words.begin() + 16 * k + 16),
              expected);
  }
}

// Products of every shape, column-wise sums and differences, and run-time indexes into an
// array, a matrix and a structure held as values: the values a column-major reference gives.
TEST_F(SpirvComputeTest, MatrixArithmeticAndValueIndexesGiveTheirValues) {
  // The output indices are fixed: 0 to 2 for a * v2, 3 and 4 for v3 * a, 5 to 13 for a * b, 14 to
  // 43 for five matrices of six values, and 44 to 51 for the indexed reads. The reference below
  // appends its values in this order.
  const std::vector<uint32_t> words = Compile(R"(
struct S { x: f32, list: array<vec2<f32>, 2> }
@group(0) @binding(0) var<storage, read> f: array<f32, 16>;
@group(0) @binding(1) var<storage, read> index: vec2<u32>;
@group(0) @binding(2) var<storage, read_write> out: array<f32, 52>;
@compute @workgroup_size(1) fn main() {
  let a = mat2x3<f32>(f[0], f[1], f[2], f[3], f[4], f[5]);
  let b = mat3x2<f32>(f[6], f[7], f[8], f[9], f[10], f[11]);
  let v2 = vec2<f32>(f[12], f[13]);
  let v3 = vec3<f32>(f[13], f[14], f[15]);
  let av = a * v2;
  let va = v3 * a;
  let ab = a * b;
  let results = array<mat2x3<f32>, 5>(a * 2.0, 0.5 * a, a + a * 3.0, a - 0.5 * a, (a - a) - a);
  out[0] = av.x; out[1] = av.y; out[2] = av.z;
  out[3] = va.x; out[4] = va.y;
  for (var c = 0u; c < 3u; c++) {
    for (var r = 0u; r < 3u; r++) { out[5u + c * 3u + r] = ab[c][r]; }
  }
  for (var m = 0u; m < 5u; m++) {
    for (var c = 0u; c < 2u; c++) {
      for (var r = 0u; r < 3u; r++) { out[14u + m * 6u + c * 3u + r] = results[m][c][r]; }
    }
  }
  let list = array<f32, 4>(f[0], f[1], f[2], f[3]);
  let s = S(f[4], array<vec2<f32>, 2>(v2, vec2<f32>(f[5], f[6])));
  out[44] = list[index.x];
  let column = ab[index.y];
  out[45] = column.x; out[46] = column.y; out[47] = column.z;
  out[48] = s.list[index.x % 2u].y;
  out[49] = a[index.x % 2u][index.y];
  out[50] = s.list[index.y][index.x % 2u];
  out[51] = 0.0;
}
)");
  ASSERT_FALSE(words.empty());
  std::vector<float> f(16);
  // Small whole numbers keep the products, sums and halves exact in a float, which is what allows
  // the bitwise comparison at the end.
  for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<float>(k + 1);
  std::vector<ComputeBuffer> buffers(3);
  for (float x : f) buffers[0].words.push_back(Bits(x));
  buffers[1].binding = 1;
  // index.x = 3 picks the last element of list and becomes 1 after % 2u; index.y = 1 picks column
  // 1.
  buffers[1].words = {3u, 1u};
  buffers[2].binding = 2;
  buffers[2].words.assign(52, 0xdeadbeefu);
  ASSERT_EQ(runner_->Run(words, "main", buffers), "");
  // Column-major: a has 2 columns of 3, b 3 columns of 2.
  auto A = [&](int c, int r) { return f[c * 3 + r]; };
  auto B = [&](int c, int r) { return f[6 + c * 2 + r]; };
  const float v2[2] = {f[12], f[13]};
  const float v3[3] = {f[13], f[14], f[15]};
  std::vector<float> expected;
  // A matrix times a vector weights the columns: the first value is 1 * 13 + 4 * 14 = 69.
  for (int r = 0; r < 3; ++r) expected.push_back(A(0, r) * v2[0] + A(1, r) * v2[1]);
  // A vector times a matrix is a dot product with each column: the first value is 14 * 1 + 15 * 2
  // + 16 * 3 = 92.
  for (int c = 0; c < 2; ++c) expected.push_back(v3[0] * A(c, 0) + v3[1] * A(c, 1) + v3[2] * A(c, 2));
  std::vector<float> ab;
  for (int c = 0; c < 3; ++c) {
    // Column c of the product is a applied to column c of b, so a 2-column by 3-row matrix times a
    // 3-column by 2-row one gives 3 columns of 3.
    for (int r = 0; r < 3; ++r) ab.push_back(A(0, r) * B(c, 0) + A(1, r) * B(c, 1));
  }
  expected.insert(expected.end(), ab.begin(), ab.end());
  // Same order as the shader's results array. Sums, differences and scaling act on each element
  // separately, so a function of one number describes each of them; the last one reduces to -x.
  const std::function<float(float)> ops[5] = {[](float x) { return x * 2.0f; }, [](float x) { return 0.5f * x; },
                                              [](float x) { return x + x * 3.0f; },
                                              [](float x) { return x - 0.5f * x; }, [](float x) { return (x - x) - x; }};
  for (const auto& op : ops) {
    // The first six inputs are the elements of a in column order, the order in which the shader's
    // loops write them out.
    for (int k = 0; k < 6; ++k) expected.push_back(op(f[k]));
  }
  expected.push_back(f[3]);                                   // list[3]
  for (int r = 0; r < 3; ++r) expected.push_back(ab[3 + r]);  // column 1 of a * b
  expected.push_back(f[6]);                                   // s.list[1].y
  expected.push_back(A(1, 1));                                // a[1][1]
  expected.push_back(f[6]);                                   // s.list[1][1]
  expected.push_back(0.0f);
  // Comparing word by word names the index that differs, which leads straight to the shader's
  // out[...] assignment.
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(buffers[2].words[k], Bits(expected[k])) << "word " << k;
}

}  // namespace
}  // namespace shc
