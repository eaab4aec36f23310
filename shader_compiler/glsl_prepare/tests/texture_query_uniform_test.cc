// Texture level and sample counts read from a uniform buffer or extra parameters.

#include "shader_compiler/glsl_prepare/texture_query_uniform.h"

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// These tests run the pass on small compute shaders and check both the printed WGSL and the slot
// table that the pass adds to its outputs. The constructor puts the configuration into the inputs,
// with the buffer at group 3, binding 7 unless a test says otherwise. The result can be read only
// after the pass has run, and it is null when the pass was skipped.
struct Queries : PassInput {
  explicit Queries(const std::string& text, ResourceBinding binding = {3, 7}) : PassInput(text) {
    inputs.Emplace<TextureQueryUniformConfig>(binding);
  }
  std::string Wgsl() { return PassInput::Wgsl(TextureQueryUniformPass()); }
  const TextureQueryUniformResult* result() const { return outputs.Get<TextureQueryUniformResult>(); }
};

TEST(TextureQueryUniformTest, TwoTexturesGetTwoMembersOfANewBuffer) {
  Queries q("@group(0) @binding(1) var t : texture_2d<f32>;\n"
            "@group(0) @binding(2) var m : texture_multisampled_2d<f32>;\n"
            "@compute @workgroup_size(1) fn main() { let a = textureNumLevels(t) + textureNumSamples(m); }\n");
  const std::string out = q.Wgsl();
  EXPECT_TRUE(Contains(out, "struct hule_symbol {\n  texture_query_n_value_0 : u32,\n  texture_query_n_value_1 : u32,\n}"));
  EXPECT_TRUE(Contains(out, "@group(3) @binding(7) var<uniform> hule_symbol_1 : hule_symbol;"));
  ASSERT_NE(q.result(), nullptr);
  const auto& slots = q.result()->slots;
  ASSERT_EQ(slots.size(), 2u);
  const TextureQuerySlot levels = slots.at(ResourceBinding{0, 1});
  const TextureQuerySlot samples = slots.at(ResourceBinding{0, 2});
  EXPECT_EQ(levels.kind, TextureQueryKind::kNumLevels);
  EXPECT_EQ(samples.kind, TextureQueryKind::kNumSamples);
  // The two u32 slots lie at offsets 0 and 4, and the sum holds whichever texture comes first.
  EXPECT_EQ(levels.byte_offset + samples.byte_offset, 4u);
  // Each member is four bytes wide, so offset 4 leads to the name ending in 1.
  auto member = [](uint32_t offset) { return "hule_symbol_1.texture_query_n_value_" + std::to_string(offset / 4); };
  EXPECT_TRUE(Contains(out, "let a = (" + member(levels.byte_offset) + " + " + member(samples.byte_offset) + ");"));
}

TEST(TextureQueryUniformTest, AStructureAtTheBindingIsExtended) {
  Queries q("struct Params { scale : f32 }\n"
            "@group(3) @binding(7) var<uniform> params : Params;\n"
            "@group(0) @binding(1) var t : texture_2d<f32>;\n"
            "@compute @workgroup_size(1) fn main() { let a = f32(textureNumLevels(t)) * params.scale; }\n");
  const std::string out = q.Wgsl();
  // The new member goes behind scale, so the existing member keeps its offset.
  EXPECT_TRUE(Contains(out, "struct Params {\n  scale : f32,\n  texture_query_n_value_0 : u32,\n}"));
  EXPECT_TRUE(Contains(out, "f32(params.texture_query_n_value_0)"));
  // The structure and the variable already exist, so no new names may turn up.
  EXPECT_TRUE(Lacks(out, "hule_symbol"));
}

TEST(TextureQueryUniformTest, ParameterQueriesBecomeTrailingParameters) {
  Queries q("@group(0) @binding(1) var a : texture_2d<f32>;\n"
            "@group(0) @binding(2) var b : texture_2d<f32>;\n"
            "fn levels(tex : texture_2d<f32>, bias : u32) -> u32 { return textureNumLevels(tex) + bias; }\n"
            "fn twice(tex : texture_2d<f32>) -> u32 { return levels(tex, 1u) + levels(tex, 2u); }\n"
            "@compute @workgroup_size(1) fn main() { let x = twice(a) + levels(b, 0u); }\n");
  const std::string out = q.Wgsl();
  // The value goes behind the existing parameters, which leaves the positions of the old arguments
  // unchanged.
  EXPECT_TRUE(Contains(out, "fn levels(tex : texture_2d<f32>, bias : u32, texture_query_value : u32) -> u32"));
  EXPECT_TRUE(Contains(out, "return (texture_query_value + bias);"));
  // Parameter names are unique across the whole program, not just within a function, hence the
  // suffix on the second one.
  EXPECT_TRUE(Contains(out, "fn twice(tex : texture_2d<f32>, texture_query_value_1 : u32) -> u32"));
  // Both calls ask for the same count of the same texture, so twice needs a single extra parameter
  // and hands it to each call.
  EXPECT_TRUE(Contains(out, "levels(tex, 1u, texture_query_value_1) + levels(tex, 2u, texture_query_value_1)"));
  ASSERT_NE(q.result(), nullptr);
  // Neither texture is queried directly. Their bindings are found through the calls in main, a by
  // way of twice and b straight from levels.
  EXPECT_EQ(q.result()->slots.size(), 2u);
  const uint32_t a = q.result()->slots.at(ResourceBinding{0, 1}).byte_offset / 4;
  const uint32_t b = q.result()->slots.at(ResourceBinding{0, 2}).byte_offset / 4;
  EXPECT_TRUE(Contains(out, "twice(a, hule_symbol_1.texture_query_n_value_" + std::to_string(a) + ")"));
  EXPECT_TRUE(Contains(out, "levels(b, 0u, hule_symbol_1.texture_query_n_value_" + std::to_string(b) + ")"));
}

TEST(TextureQueryUniformTest, NothingToDo) {
  // No query at all, and queries that no call reaches with a module-scope texture.
  for (const char* text : {
           "@group(0) @binding(1) var t : texture_2d<f32>;\n"
           "@compute @workgroup_size(1) fn main() { let d = textureDimensions(t); }\n",
           "fn levels(tex : texture_2d<f32>) -> u32 { return textureNumLevels(tex); }\n"
           "@compute @workgroup_size(1) fn main() {}\n",
       }) {
    // Each text gets its own object, so the outputs of one run cannot show up in the next.
    Queries q(text);
    // In the second text levels has a query on its parameter, but main never calls it, so no
    // binding is recorded and the pass leaves the program alone.
    EXPECT_TRUE(q.Run(TextureQueryUniformPass()).skipped()) << text;
    EXPECT_EQ(q.result(), nullptr);
  }
}

TEST(TextureQueryUniformTest, MissingConfigurationIsATransformError) {
  PassInput input("@compute @workgroup_size(1) fn main() {}\n");
  // The shader has no query at all, and an error is still expected, because the configuration is
  // looked up before anything else.
  TransformResult result = TextureQueryUniformPass().Apply(*input.program, input.inputs, input.outputs);
  ASSERT_FALSE(result.skipped());
  EXPECT_FALSE(result.program().IsValid());
  ASSERT_EQ(result.program().Diagnostics().size(), 1u);
  EXPECT_EQ(result.program().Diagnostics().diagnostics()[0].system, DiagnosticSystem::kTransform);
}

}  // namespace
}  // namespace shc
