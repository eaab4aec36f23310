// One-dimensional textures become two-dimensional ones.

#include "shader_compiler/glsl_prepare/one_dimensional_textures.h"

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// These tests run the pass on WGSL text and check the printed result: one-dimensional sampled and
// storage textures take a two-dimensional type, and the builtin calls on them gain a second
// coordinate or lose a second result. A module without such textures must be skipped.
TEST(OneDimensionalTextureTest, TexturesAndTheirCallsBecomeTwoDimensional) {
  PassInput input(
      "@group(0) @binding(1) var t : texture_1d<f32>;\n"
      "@group(0) @binding(2) var s : sampler;\n"
      "@group(1) @binding(3) var st : texture_storage_1d<rgba8unorm, write>;\n"
      "@group(0) @binding(4) var square : texture_2d<f32>;\n"
      "@group(0) @binding(5) var cube : texture_cube<f32>;\n"
      "fn store(target_texture : texture_storage_1d<rgba8unorm, write>, at : i32) {\n"
      "  textureStore(target_texture, at, vec4(1.0));\n}\n"
      "@fragment fn main(@location(0) x : f32) -> @location(0) vec4<f32> {\n"
      "  store(st, 3);\n"
      "  let width : u32 = textureDimensions(t);\n"
      "  let loaded = textureLoad(t, 2u, 0);\n"
      "  let other = textureLoad(square, vec2(1, 2), 0) + textureSample(cube, s, vec3(x));\n"
      "  return textureSample(t, s, x) + loaded + other + vec4(f32(width));\n}\n");
  const std::string out = input.Wgsl(OneDimensionalTexturePass());
  EXPECT_TRUE(Contains(out, "@group(0) @binding(1) var t : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "@group(1) @binding(3) var st : texture_storage_2d<rgba8unorm, write>;"));
  // Only the texture's type changes in the signature. The coordinate stays an i32, because it is
  // widened where the builtin is called.
  EXPECT_TRUE(Contains(out, "fn store(target_texture : texture_storage_2d<rgba8unorm, write>, at : i32)"));
  EXPECT_TRUE(Contains(out, "textureStore(target_texture, vec2(at, 0), vec4(1.0));"));
  // A two-dimensional query returns a vec2, so the x component is taken to keep the u32 that width
  // is declared with.
  EXPECT_TRUE(Contains(out, "let width : u32 = textureDimensions(t).x;"));
  // The added 0 is an abstract integer and takes the type of its neighbour, here u32 and in store
  // i32.
  EXPECT_TRUE(Contains(out, "textureLoad(t, vec2(2u, 0), 0)"));
  // Sampling uses normalized coordinates, in which 0.5 is the middle of a texture one texel high.
  EXPECT_TRUE(Contains(out, "textureSample(t, s, vec2(x, 0.5))"));
  // Textures of other dimensions and their calls are copied as they are.
  EXPECT_TRUE(Contains(out, "var square : texture_2d<f32>;"));
  EXPECT_TRUE(Contains(out, "var cube : texture_cube<f32>;"));
  EXPECT_TRUE(Contains(out, "textureLoad(square, vec2(1, 2), 0) + textureSample(cube, s, vec3(x))"));
}

TEST(OneDimensionalTextureTest, NothingToDoIsSkipped) {
  PassInput input("@group(0) @binding(0) var t : texture_2d<f32>;\n"
                  "@fragment fn main() -> @location(0) vec4<f32> { return textureLoad(t, vec2(0), 0); }\n");
  EXPECT_TRUE(input.Run(OneDimensionalTexturePass()).skipped());
}

}  // namespace
}  // namespace shc
