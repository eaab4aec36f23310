// Texture-sampler merging: one merged variable per texture and the sampler it is used with.

#include "shader_compiler/glsl_prepare/merge_texture_samplers.h"

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Each test builds a shader module from WGSL text, runs the merging pass on it and searches the
// printed WGSL for exact pieces of text. The bindings structure is an input of the pass, so a test
// that maps names or moves the placeholder does so after constructing Merge and before calling
// Wgsl(). The expectations cover module-scope pairs, uses without a sampler, storage textures,
// function parameters with the calls that feed them, and the error for an absent input. The shared
// resources put texture t at (0, 1) and sampler s at (0, 2).
constexpr const char* kResources =
    "@group(0) @binding(1) var t : texture_2d<f32>;\n"
    "@group(0) @binding(2) var s : sampler;\n";

// The bindings object is created inside the inputs, and the pointer kept here lets a test edit it
// in place before the pass reads it.
struct Merge : PassInput {
  explicit Merge(const std::string& text) : PassInput(text) { bindings = inputs.Emplace<MergedSamplerBindings>(); }
  std::string Wgsl() { return PassInput::Wgsl(MergeTextureSamplersPass()); }
  MergedSamplerBindings* bindings;
};

TEST(MergeTextureSamplersTest, ModuleScopePairBecomesOneMergedVariable) {
  Merge m(std::string(kResources) +
          "fn helper(uv : vec2<f32>) -> vec4<f32> { return textureSample(t, s, uv); }\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
          "  return textureSample(t, s, uv) + helper(uv);\n}\n");
  const std::string out = m.Wgsl();
  EXPECT_EQ(CountOf(out, "var t_s : texture_2d<f32>;"), 1u) << out;
  // The merged texture and the placeholder sampler are both expected at group 0, binding 0, so
  // each declaration has to carry the waiver attribute.
  EXPECT_TRUE(Contains(out, "@group(0) @binding(0) @internal(waive_validation_1) var t_s : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "@group(0) @binding(0) @internal(waive_validation_1) var placeholder_sampler : sampler;"));
  // One call is in helper and one in main. textureSample still needs a sampler argument in WGSL,
  // so the placeholder fills that position.
  EXPECT_EQ(CountOf(out, "textureSample(t_s, placeholder_sampler, uv)"), 2u) << out;
  // The space and colon matter: "var t :" does not match "var t_s :", so the merged variable
  // cannot make this check fail.
  EXPECT_TRUE(Lacks(out, "var t :"));
  EXPECT_TRUE(Lacks(out, "var s :"));
  EXPECT_TRUE(Contains(out, "fn helper(uv : vec2<f32>)"));
}

TEST(MergeTextureSamplersTest, MappedNamesReplaceTheComposedOnes) {
  Merge m(std::string(kResources) +
          "@group(1) @binding(0) var lone : texture_2d<f32>;\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
          "  return textureSample(t, s, uv) + textureLoad(lone, vec2(0), 0);\n}\n");
  // No resource in this module sits at (9, 9), so a key with this binding in it can only stand for
  // a use without a sampler.
  m.bindings->placeholder = {9, 9};
  // The sampler's binding comes first in the key and the texture's second: (0, 2) is s and (0, 1)
  // is t.
  m.bindings->names[{{0, 2}, {0, 1}}] = "combined";
  // A sampler-less use forms its key with the placeholder binding.
  m.bindings->names[{{9, 9}, {1, 0}}] = "lone_texture";
  const std::string out = m.Wgsl();
  // The mapping renames the merged texture only; the placeholder sampler keeps its own name.
  EXPECT_TRUE(Contains(out, "textureSample(combined, placeholder_sampler, uv)"));
  EXPECT_TRUE(Contains(out, "textureLoad(lone_texture, vec2(0), 0)"));
}

TEST(MergeTextureSamplersTest, SampledAndUnsampledUsesShareAVariable) {
  Merge m(std::string(kResources) +
          "@group(1) @binding(0) var only_loaded : texture_2d<f32>;\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
          "  let size = textureDimensions(t);\n"
          "  return textureSample(t, s, uv) + textureLoad(only_loaded, size, 0);\n}\n");
  const std::string out = m.Wgsl();
  // The size query takes no sampler, yet t is already sampled with s, so the query reads the
  // merged variable instead of getting one of its own.
  EXPECT_TRUE(Contains(out, "textureDimensions(t_s)"));
  EXPECT_TRUE(Contains(out, "textureSample(t_s, placeholder_sampler, uv)"));
  // Its name is free once the texture is gone.
  EXPECT_TRUE(Contains(out, "var only_loaded : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "textureLoad(only_loaded, size, 0)"));
  // The two declarations are t_s and only_loaded. A third would mean that the size query had
  // caused another variable.
  EXPECT_EQ(CountOf(out, "texture_2d<f32>;"), 2u) << out;
}

TEST(MergeTextureSamplersTest, ComparisonPlaceholderIsMadeOnce) {
  Merge m("@group(0) @binding(1) var d : texture_depth_2d;\n"
          "@group(0) @binding(2) var c : sampler_comparison;\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
          "  let a = textureSampleCompare(d, c, uv, 0.5);\n"
          "  let b = textureSampleCompareLevel(d, c, uv, 0.25);\n"
          "  let e = textureLoad(d, vec2(0), 0);\n"
          "  return vec4(a + b + e);\n}\n");
  const std::string out = m.Wgsl();
  // Two different comparison builtins use the sampler, and both must share one placeholder.
  EXPECT_EQ(CountOf(out, "var placeholder_comparison_sampler : sampler_comparison;"), 1u) << out;
  EXPECT_TRUE(Contains(out, "textureSampleCompare(d_c, placeholder_comparison_sampler, uv, 0.5)"));
  EXPECT_TRUE(Contains(out, "textureSampleCompareLevel(d_c, placeholder_comparison_sampler, uv, 0.25)"));
  // The load of the depth texture keeps its scalar result in this form of the program.
  EXPECT_TRUE(Contains(out, "let e = textureLoad(d_c, vec2(0), 0);"));
  // The uses here take a comparison sampler or none at all, so nothing calls for the ordinary
  // placeholder.
  EXPECT_TRUE(Lacks(out, "var placeholder_sampler"));
}

TEST(MergeTextureSamplersTest, StorageTexturesStayAndBindingZeroIsWaived) {
  Merge m("@group(0) @binding(0) var st : texture_storage_2d<rgba8unorm, write>;\n"
          "@group(0) @binding(0) var<uniform> u : vec4<f32>;\n"
          "fn store(target_texture : texture_storage_2d<rgba8unorm, write>) {\n"
          "  textureStore(target_texture, vec2(0), vec4(1.0));\n}\n"
          "@compute @workgroup_size(1) fn main() { textureStore(st, vec2(1), vec4(0.5)); store(st); }\n"
          "@fragment fn other() -> @location(0) vec4<f32> { return u; }\n");
  const std::string out = m.Wgsl();
  // On resources that are kept, the waiver is printed ahead of their own attributes, whereas
  // merged variables have it after the binding. The text searched for must follow that order. The
  // texture and the uniform can share binding zero in the source because different entry points
  // use them.
  EXPECT_TRUE(Contains(out, "@internal(waive_validation_1) @group(0) @binding(0) var st : texture_storage_2d<rgba8unorm, write>;"));
  EXPECT_TRUE(Contains(out, "@internal(waive_validation_1) @group(0) @binding(0) var<uniform> u : vec4<f32>;"));
  EXPECT_TRUE(Contains(out, "textureStore(st, vec2(1), vec4(0.5));"));
  EXPECT_TRUE(Contains(out, "fn store(target_texture : texture_storage_2d<rgba8unorm, write>)"));
  EXPECT_TRUE(Contains(out, "store(st);"));
}

TEST(MergeTextureSamplersTest, ParametersBecomeMergedParametersPassedByEveryCall) {
  Merge m("@group(0) @binding(1) var a : texture_2d<f32>;\n"
          "@group(0) @binding(2) var b : texture_2d<f32>;\n"
          "@group(0) @binding(3) var sb : sampler;\n"
          "@group(0) @binding(4) var c : texture_2d<f32>;\n"
          "fn f(t1 : texture_2d<f32>, t2 : texture_2d<f32>, s2 : sampler, x : f32) -> vec4<f32> {\n"
          "  return textureLoad(t1, vec2(0), 0) + textureSample(t2, s2, vec2(x));\n}\n"
          "@fragment fn main() -> @location(0) vec4<f32> {\n"
          "  return f(a, b, sb, 1.0) + f(c, b, sb, 2.0);\n}\n");
  const std::string out = m.Wgsl();
  // Merged parameters move to the front, the sampled pair ahead of the texture that is only
  // loaded, and x follows. Positions therefore change, and every call has to be rewritten to
  // match.
  EXPECT_TRUE(Contains(out, "fn f(t2_s2 : texture_2d<f32>, t1 : texture_2d<f32>, x : f32) -> vec4<f32>"));
  EXPECT_TRUE(Contains(out, "textureLoad(t1, vec2(0), 0)"));
  EXPECT_TRUE(Contains(out, "textureSample(t2_s2, placeholder_sampler, vec2(x))"));
  // The source call is f(a, b, sb, 1.0): b and sb fuse into the argument for t2_s2, while a,
  // passed for a texture that is only loaded, keeps its name and moves to second place.
  EXPECT_TRUE(Contains(out, "f(b_sb, a, 1.0)"));
  // Only the loaded texture differs from the first call, so the same b_sb is passed again.
  EXPECT_TRUE(Contains(out, "f(b_sb, c, 2.0)"));
  EXPECT_TRUE(Lacks(out, "var sb "));
}

// A sampled use whose sampler is a parameter goes to a parameter; the sampler-less use of the same
// module-scope texture gets a module-scope variable of its own.
TEST(MergeTextureSamplersTest, UnsampledUseOfATextureSampledThroughAParameter) {
  // This is set up before the pass runs, so that internal errors raised along the way are there to
  // be checked at the end.
  InternalErrors errors;
  Merge m(std::string(kResources) +
          "fn f(smp : sampler, uv : vec2<f32>) -> vec4<f32> {\n"
          "  return textureSample(t, smp, uv) + textureLoad(t, vec2(0), 0);\n}\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> { return f(s, uv); }\n");
  const std::string out = m.Wgsl();
  // The texture is at module scope but its sampler depends on the caller, so the pair has to
  // arrive as a parameter in place of smp.
  EXPECT_TRUE(Contains(out, "fn f(t_smp : texture_2d<f32>, uv : vec2<f32>)"));
  EXPECT_TRUE(Contains(out, "textureSample(t_smp, placeholder_sampler, uv)"));
  EXPECT_TRUE(Contains(out, "var t : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "textureLoad(t, vec2(0), 0)"));
  // The caller knows that smp is s, so it passes the module-scope pair of t and s.
  EXPECT_TRUE(Contains(out, "return f(t_s, uv);"));
  // The message is only evaluated when the expectation fails, so indexing the list is not reached
  // while it is empty.
  EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
}

TEST(MergeTextureSamplersTest, FunctionsWithoutUses) {
  Merge m(std::string(kResources) +
          "fn plain(x : f32) -> f32 { return x * 2.0; }\n"
          "fn unused_handles(tex : texture_2d<f32>, smp : sampler, x : f32) -> f32 { return x; }\n"
          "@fragment fn main(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {\n"
          "  return vec4(plain(uv.x) + unused_handles(t, s, 1.0));\n}\n");
  const std::string out = m.Wgsl();
  EXPECT_TRUE(Contains(out, "fn plain(x : f32) -> f32 {"));
  // Calls stop passing textures and samplers, so such parameters go too.
  EXPECT_TRUE(Contains(out, "fn unused_handles(x : f32) -> f32 {"));
  // Both handles drop out of the argument list and the plain number is left as the only argument.
  EXPECT_TRUE(Contains(out, "unused_handles(1.0)"));
}

TEST(MergeTextureSamplersTest, MissingBindingsAreATransformError) {
  // Merge would add the bindings by itself, so this test starts from the plain PassInput.
  PassInput input(kResources);
  TransformResult result = MergeTextureSamplersPass().Apply(*input.program, input.inputs, input.outputs);
  // The failure comes back as a program that holds a diagnostic, not as a skip, and the checks
  // below need that program.
  ASSERT_FALSE(result.skipped());
  ASSERT_EQ(result.program().Diagnostics().size(), 1u);
  EXPECT_EQ(result.program().Diagnostics().diagnostics()[0].system, DiagnosticSystem::kTransform);
  EXPECT_FALSE(result.program().IsValid());
}

}  // namespace
}  // namespace shc
