// Vertex and instance index offsets: rewritten reads, the buffer and the usage record.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/index_offsets.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Runs IndexOffsetRewrite over small WGSL programs and checks both the printed result and the
// IndexOffsetUsage record that the pass leaves in the outputs. Each test builds a PassInput and
// may add an IndexOffsetBinding to its inputs before the run; the usage record is looked up only
// after it. The programs range from one that reads both builtins to one without a vertex stage,
// which is skipped.
TEST(IndexOffsetRewriteTest, ReadsOfTheBuiltinsTakeTheOffsets) {
  InternalErrors errors;
  PassInput input(R"(
struct In { @builtin(instance_index) instance : u32, @location(0) position : vec4<f32> }
@vertex fn main(@builtin(vertex_index) vi : u32, input : In) -> @builtin(position) vec4<f32> {
  let twice = vi + vi;
  return input.position * f32(twice + input.instance);
}
)");
  // Binding comes first, then group: the generated variable is expected at @binding(3) @group(1).
  input.inputs.Emplace<IndexOffsetBinding>(3u, 1u);
  const std::string out = input.Wgsl(IndexOffsetRewrite());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  EXPECT_TRUE(Contains(out, "struct hule_symbol {\n  first_vertex_offset : u32,\n  first_instance_offset : u32,\n}"));
  EXPECT_TRUE(Contains(out, "@binding(3) @group(1) @internal(waive_validation_1) var<uniform> hule_symbol_1 : hule_symbol;"));
  // The offset is added at each read, not once per variable: with vi = 2 and an offset of 10,
  // twice is 24.
  EXPECT_TRUE(Contains(out, "let twice = (vi + hule_symbol_1.first_vertex_offset + (vi + hule_symbol_1.first_vertex_offset));"));
  EXPECT_TRUE(Contains(out, "(input.instance + hule_symbol_1.first_instance_offset)"));
  // Other members of the structure are read as they were.
  EXPECT_TRUE(Contains(out, "input.position * "));
  const auto* usage = input.outputs.Get<IndexOffsetUsage>();
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->vertex_index_used);
  EXPECT_TRUE(usage->instance_index_used);
}

// The back end's buffer lives beside the shader's bindings: sharing one is no collision.
TEST(IndexOffsetRewriteTest, TheBufferMayShareABindingWithTheShader) {
  PassInput input(R"(
@group(0) @binding(0) var<uniform> scale : vec4<f32>;
@vertex fn main(@builtin(vertex_index) v : u32) -> @builtin(position) vec4<f32> { return scale * f32(v); }
)");
  const TransformResult result = input.Run(IndexOffsetRewrite());
  // Run checks validity only for a result that was not skipped, so a skip has to fail here.
  ASSERT_FALSE(result.skipped());
  EXPECT_TRUE(result.program().IsValid());
}

TEST(IndexOffsetRewriteTest, NeitherBuiltinOrNoVertexStage) {
  PassInput plain("@vertex fn main() -> @builtin(position) vec4<f32> { return vec4<f32>(); }\n");
  const std::string out = plain.Wgsl(IndexOffsetRewrite());
  EXPECT_TRUE(Lacks(out, "var<uniform>"));
  const auto* usage = plain.outputs.Get<IndexOffsetUsage>();
  ASSERT_NE(usage, nullptr);
  // A vertex stage without the builtins still yields a record, with both flags false; the compute
  // program below yields none.
  EXPECT_FALSE(usage->vertex_index_used || usage->instance_index_used);
  PassInput compute("@compute @workgroup_size(1) fn main() {}\n");
  EXPECT_EQ(compute.Wgsl(IndexOffsetRewrite()), "<skipped>");
  EXPECT_EQ(compute.outputs.Get<IndexOffsetUsage>(), nullptr);
}

}  // namespace
}  // namespace shc
