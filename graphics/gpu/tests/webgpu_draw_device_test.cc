// The draw pipelines on a WebGPU device of ours over Mesa's CPU Vulkan driver: the pipeline a
// draw step and a paint make draws a rect whose pixels are read back, and what the device refuses
// gives no pipeline.
#include "graphics/gpu/webgpu_draw_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "webgpu/vulkan/tests/vulkan_render_fixture.h"

namespace graphics::gpu {
namespace {

using webgpu::GpuRef;

// Two triangles over the pixels [16, 48) x [16, 48) of a 64 x 64 target.
constexpr char kRectVertexProgram[] = R"(
@vertex fn main(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 6>(vec2<f32>(-0.5, -0.5), vec2<f32>(0.5, -0.5), vec2<f32>(-0.5, 0.5),
                                    vec2<f32>(-0.5, 0.5), vec2<f32>(0.5, -0.5), vec2<f32>(0.5, 0.5));
  return vec4<f32>(corners[i], 0.0, 1.0);
}
)";
// The paint's colour comes from the uniform of binding 0.
constexpr char kSolidPaintProgram[] = R"(
@group(0) @binding(0) var<uniform> color : vec4<f32>;
@fragment fn main() -> @location(0) vec4<f32> { return color; }
)";

constexpr uint32_t kStepId = 7, kPaintId = 3;
constexpr uint32_t kGreen = 0xFF00FF00u;  // RGBA8 read as a little-endian word
constexpr uint32_t kBlack = 0xFF000000u;

class WebGpuDrawDeviceTest : public webgpu::VulkanRenderTest {
 protected:
  void SetUp() override {
    webgpu::VulkanRenderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    draw_device_ = std::make_unique<WebGpuDrawDevice>(device_.get());
    context_.device = draw_device_.get();
    DrawStepInfo step;
    step.id = kStepId;
    step.name = "rect";
    context_.steps[kStepId] = step;
    context_.vertex_programs[kStepId] = kRectVertexProgram;
    context_.paints[kPaintId] = PaintProgram{kSolidPaintProgram, FragmentProgramInfo{}};
    pass_.color_format = WGPUTextureFormat_RGBA8Unorm;
  }
  void TearDown() override {
    draw_device_.reset();
    webgpu::VulkanRenderTest::TearDown();
  }
  // Completes the creations the device queued.
  void RunCreations() { device_->callback_queue()->RunPendingTasks(); }

  std::unique_ptr<WebGpuDrawDevice> draw_device_;
  DrawContext context_;
  RenderPassDescription pass_;
};

TEST_F(WebGpuDrawDeviceTest, TheStepsPipelineDrawsARect) {
  std::unique_ptr<GpuDrawPipeline> built = BuildGpuDrawPipeline(context_, {kStepId, kPaintId}, pass_);
  ASSERT_NE(built, nullptr);
  ASSERT_NE(WebGpuDrawDevice::LayoutOf(built->uniform_layout.get()), nullptr);
  EXPECT_EQ(built->texture_layout, nullptr);
  EXPECT_EQ(*built->creation, nullptr) << "complete only once the device's queue runs";
  RunCreations();
  ASSERT_NE(*built->creation, nullptr);
  EXPECT_EQ((*built->creation)->label, "rect");
  webgpu::GpuRenderPipeline* pipeline = WebGpuDrawDevice::PipelineOf(built->creation->get());
  ASSERT_NE(pipeline, nullptr);

  const float green[4] = {0, 1, 0, 1};
  webgpu::GpuBuffer* uniforms = Buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  ASSERT_EQ(webgpu::WriteVulkanBuffer(*device_, uniforms, 0, green, sizeof(green)), nullptr);
  WGPUBindGroupEntry entry{nullptr, 0, reinterpret_cast<WGPUBuffer>(uniforms), 0, 16, nullptr, nullptr};
  WGPUBindGroupDescriptor group_descriptor{};
  group_descriptor.layout = webgpu::ToApi(WebGpuDrawDevice::LayoutOf(built->uniform_layout.get()));
  group_descriptor.entryCount = 1;
  group_descriptor.entries = &entry;
  GpuRef<webgpu::GpuBindGroup> group;
  webgpu::GpuErrorPtr error =
      webgpu::DeviceCreateBindGroup(device_.get(), group_descriptor, webgpu::GpuUsageValidationMode::Default, group);
  ASSERT_EQ(error, nullptr) << webgpu::ErrorText(error);
  webgpu::GpuBindGroup* bind_group = Keep(std::move(group));

  webgpu::GpuTexture* target =
      Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  webgpu::GpuCommandEncoder* encoder = Encoder();
  webgpu::GpuRenderPassEncoder* pass = BeginPass(encoder, View(target), {0, 0, 0, 1});
  pass->SetPipeline(pipeline);
  pass->SetBindGroup(0, bind_group);
  pass->Draw(6, 1, 0, 0);
  pass->End();
  Submit(encoder);
  const std::vector<uint32_t> texels = ReadTexels(target);
  ASSERT_EQ(texels.size(), 64u * 64u);
  auto at = [&](uint32_t x, uint32_t y) { return texels[y * 64 + x]; };
  for (auto [x, y] : {std::pair{16u, 16u}, {47u, 47u}, {32u, 32u}, {16u, 47u}}) EXPECT_EQ(at(x, y), kGreen) << x << "," << y;
  for (auto [x, y] : {std::pair{15u, 32u}, {48u, 32u}, {32u, 15u}, {32u, 48u}, {0u, 0u}, {63u, 63u}})
    EXPECT_EQ(at(x, y), kBlack) << x << "," << y;
}

// What the core refuses: a program the device's compiler cannot read gives no pipeline; a
// pipeline the core refuses completes with null.
TEST_F(WebGpuDrawDeviceTest, RefusalsGiveNoPipeline) {
  EXPECT_EQ(draw_device_->CreateShaderModule("fn broken( {"), nullptr);
  // A layout naming one binding twice.
  EXPECT_EQ(draw_device_->CreateBindGroupLayout({{0, kVisibilityFragment, LayoutEntryKind::kUniformBuffer},
                                                 {0, kVisibilityFragment, LayoutEntryKind::kFilteringSampler}}),
            nullptr);
  // A colour target of a depth format is refused when the pipeline is made.
  pass_.color_format = WGPUTextureFormat_Depth32Float;
  std::unique_ptr<GpuDrawPipeline> built = BuildGpuDrawPipeline(context_, {kStepId, kPaintId}, pass_);
  ASSERT_NE(built, nullptr);
  RunCreations();
  EXPECT_EQ(*built->creation, nullptr);
}

}  // namespace
}  // namespace graphics::gpu
