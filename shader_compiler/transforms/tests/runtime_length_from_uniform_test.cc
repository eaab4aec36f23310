// arrayLength answered from the size buffer: the element-count expression, buffers
// without a size index and the configuration error.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/runtime_length_from_uniform.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Checks that RuntimeLengthFromUniform replaces arrayLength calls with arithmetic on buffer sizes
// held in a uniform. The configuration names that uniform's binding and maps storage buffers to
// size indices; it must be in the inputs before the pass runs. This source serves both the full
// rewrite and the missing configuration case.
constexpr const char* kSource = R"(
struct S { head : vec4<f32>, items : array<f32> }
@group(0) @binding(0) var<storage, read_write> out : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> data : array<u32>;
@group(0) @binding(2) var<storage, read_write> s : S;
@group(0) @binding(3) var<storage, read_write> unmapped : array<u32>;
@compute @workgroup_size(1) fn main() {
  out[0] = arrayLength(&data);
  out[1] = arrayLength(&s.items);
  out[2] = arrayLength(&unmapped);
}
)";

TEST(RuntimeLengthFromUniformTest, LengthsReadTheSizeBuffer) {
  InternalErrors errors;
  PassInput input(kSource);
  // The pairs are group, then binding: data gets size index 0 and s gets index 5, while unmapped
  // at {0, 3} is left out on purpose.
  input.inputs.Emplace<RuntimeLengthFromUniformConfig>(ResourceBinding{4, 0},
                                                       std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash>{
                                                           {{0, 1}, 0u}, {{0, 2}, 5u}});
  const std::string out = input.Wgsl(RuntimeLengthFromUniform());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  // Sizes are packed four to a vector, so the highest index, 5, needs two vectors.
  EXPECT_TRUE(Contains(out, "struct ArrayLengths {\n  buffer_size : array<vec4<u32>, 2u>,\n}"));
  EXPECT_TRUE(Contains(out, "@group(4) @binding(0) @internal(waive_validation_1) var<uniform> array_lengths : ArrayLengths;"));
  EXPECT_TRUE(Contains(out, "out[0] = (array_lengths.buffer_size[0u][0u] / 4u);"));
  // Index 5 is vector 5 / 4 = 1, component 5 % 4 = 1. The 16 bytes of head come off first: an
  // 80-byte buffer gives (80 - 16) / 4 = 16 items.
  EXPECT_TRUE(Contains(out, "out[1] = ((array_lengths.buffer_size[1u][1u] - 16u) / 4u);"));
  EXPECT_TRUE(Contains(out, "out[2] = arrayLength(&unmapped);"));
  // The search is case-sensitive, so ArrayLengths and array_lengths do not count; only the
  // unmapped call does.
  EXPECT_EQ(CountOf(out, "arrayLength"), 1u);
  const auto* result = input.outputs.Get<RuntimeLengthFromUniformResult>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->used_size_indices, (std::set<uint32_t>{0, 5}));
}

TEST(RuntimeLengthFromUniformTest, NothingToDoAndMissingConfiguration) {
  PassInput plain("@compute @workgroup_size(1) fn main() {}\n");
  plain.inputs.Emplace<RuntimeLengthFromUniformConfig>(ResourceBinding{}, std::unordered_map<ResourceBinding, uint32_t, ResourceBindingHash>{});
  EXPECT_EQ(plain.Wgsl(RuntimeLengthFromUniform()), "<skipped>");
  PassInput missing(kSource);
  // Apply is called directly because Run would fail the test on the invalid program expected here.
  TransformResult result = RuntimeLengthFromUniform().Apply(*missing.program, missing.inputs, missing.outputs);
  ASSERT_FALSE(result.skipped());
  EXPECT_FALSE(result.program().IsValid());
}

}  // namespace
}  // namespace shc
