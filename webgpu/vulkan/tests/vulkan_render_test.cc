// Drawing through the whole path on the CPU driver: pipelines compiled to SPIR-V, render passes,
// copies and read-backs, with the validation and synchronisation layers watching.
#include <gtest/gtest.h>

#include "webgpu/vulkan/tests/vulkan_render_fixture.h"

namespace webgpu {
namespace {

constexpr char kTriangle[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2<f32>(-0.5, -0.5), vec2<f32>(0.5, -0.5), vec2<f32>(0.0, 0.5));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kBlue = 0xFFFF0000u;

TEST_F(VulkanRenderTest, TriangleIsDrawnInsideTheClearColour) {
  // The driver messages checked at tear-down come from the validation layer.
  ASSERT_TRUE(validation_layer());
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  GpuRenderPipeline* pipeline = Pipeline(Module(kTriangle), WGPUTextureFormat_RGBA8Unorm);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = BeginPass(encoder, View(texture), {0, 0, 1, 1});
  pass->SetPipeline(pipeline);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  Submit(encoder);
  const std::vector<uint32_t> texels = ReadTexels(texture);
  ASSERT_EQ(texels.size(), 64u * 64u);
  auto at = [&](uint32_t x, uint32_t y) { return texels[y * 64 + x]; };
  EXPECT_EQ(at(32, 32), kRed);
  // The apex is up: wide near the bottom, narrow near the top.
  EXPECT_EQ(at(20, 44), kRed);
  EXPECT_EQ(at(20, 20), kBlue);
  EXPECT_EQ(at(0, 0), kBlue);
  EXPECT_EQ(at(63, 63), kBlue);
}

}  // namespace
}  // namespace webgpu
