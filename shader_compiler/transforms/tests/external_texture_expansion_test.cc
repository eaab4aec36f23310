// External texture expansion: planes and parameters in place of each texture, rewritten builtins
// and calls, and the configuration errors.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/external_texture_expansion.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Runs ExternalTextureExpansion on a shader with two external textures and checks the
// declarations, parameters and calls that replace them. One texture is used directly by builtins
// in main, the other is passed to read between two plain arguments, so both global uses and
// function parameters are rewritten. The binding points for the added plane and parameter buffer
// come from ExternalTextureBindings, which has to be stored in the inputs before the pass runs.
constexpr const char* kTwoTextures = R"(
@group(0) @binding(0) var a : texture_external;
@group(0) @binding(1) var b : texture_external;
@group(0) @binding(2) var s : sampler;
fn read(x : f32, t : texture_external, y : f32) -> vec4<f32> {
  return textureSampleBaseClampToEdge(t, s, vec2<f32>(x, y));
}
@fragment fn main(@builtin(position) p : vec4<f32>) -> @location(0) vec4<f32> {
  let size = textureDimensions(a);
  return textureLoad(a, vec2<i32>(p.xy)) + read(0.5, b, 0.25) + f32(size.x);
}
)";

TEST(ExternalTextureExpansionTest, PlanesParametersAndRewrittenCalls) {
  // Created before the pass runs so that internal errors reported meanwhile are collected for the
  // check below.
  InternalErrors errors;
  PassInput input(kTwoTextures);
  // Each entry maps a texture's group and binding to those of its plane 1 and its parameters: a at
  // (0,0) gets (1,0) and (1,1), b at (0,1) gets (1,2) and (1,3).
  input.inputs.Emplace<ExternalTextureBindings>(
      ExternalTextureBindings({{{0, 0}, {{1, 0}, {1, 1}}}, {{0, 1}, {{1, 2}, {1, 3}}}}));
  const std::string out = input.Wgsl(ExternalTextureExpansion());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  // Plane 0 keeps the name and binding; each texture gets its own plane 1 and parameters.
  EXPECT_TRUE(Contains(out, "@group(0) @binding(0) var a : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "@group(1) @binding(0) var ext_tex_plane_1 : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "@group(1) @binding(1) var<uniform> ext_tex_params : ExternalTextureParams;"));
  EXPECT_TRUE(Contains(out, "@group(1) @binding(2) var ext_tex_plane_1_1 : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "@group(1) @binding(3) var<uniform> ext_tex_params_1 : ExternalTextureParams;"));
  // The parameter's place takes the three, between the neighbours.
  EXPECT_TRUE(Contains(out, "fn read(x : f32, t : texture_2d<f32>, ext_tex_plane_1_2 : texture_2d<f32>, "
                            "ext_tex_params_2 : ExternalTextureParams, y : f32) -> vec4<f32> {"));
  EXPECT_TRUE(Contains(out, "external_texture_sample(t, ext_tex_plane_1_2, ext_tex_params_2, s, vec2<f32>(x, y))"));
  // The argument b grows into three in the same order as the parameters of read, so 0.25 still
  // lands on y.
  EXPECT_TRUE(Contains(out, "read(0.5, b, ext_tex_plane_1_1, ext_tex_params_1, 0.25)"));
  EXPECT_TRUE(Contains(out, "external_texture_load(a, ext_tex_plane_1, ext_tex_params, vec2<u32>(vec2<i32>(p.xy)))"));
  // This call needs no rewrite, as a is now an ordinary 2D texture that holds plane 0.
  EXPECT_TRUE(Contains(out, "let size = textureDimensions(a);"));
  EXPECT_TRUE(Lacks(out, "texture_external"));
}

TEST(ExternalTextureExpansionTest, ConfigurationErrorsAndNothingToDo) {
  {
    // With no bindings at all the result is an empty module with one diagnostic, not a skip.
    PassInput input(kTwoTextures);
    TransformResult result = ExternalTextureExpansion().Apply(*input.program, input.inputs, input.outputs);
    ASSERT_FALSE(result.skipped());
    EXPECT_EQ(result.program().Diagnostics().diagnostics().size(), 1u);
    EXPECT_TRUE(result.program().Module().global_declarations().empty());
  }
  {
    PassInput input(kTwoTextures);
    // Only a has an entry, so the lookup for b at (0,1) fails and the message names that binding
    // point.
    input.inputs.Emplace<ExternalTextureBindings>(ExternalTextureBindings({{{0, 0}, {{1, 0}, {1, 1}}}}));
    TransformResult result = ExternalTextureExpansion().Apply(*input.program, input.inputs, input.outputs);
    ASSERT_FALSE(result.skipped());
    const auto& diagnostics = result.program().Diagnostics().diagnostics();
    ASSERT_GE(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "no new binding points were given for the external texture at (0,1)");
  }
  // An empty set of bindings is no error when the shader has no external texture to look up.
  PassInput plain("@fragment fn main() {}\n");
  plain.inputs.Emplace<ExternalTextureBindings>();
  EXPECT_EQ(plain.Wgsl(ExternalTextureExpansion()), "<skipped>");
}

}  // namespace
}  // namespace shc
