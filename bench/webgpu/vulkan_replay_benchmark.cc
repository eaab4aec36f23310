// Replaying a command buffer of one render pass with 100,000 draws into a Vulkan command buffer, on
// Mesa's CPU driver, against a loop of raw vkCmdDraw calls recording the same draws (begin, the
// pass, pipeline and dynamic state, the draws, end) into a command buffer of the same pool. Each
// iteration begins a command buffer, records, ends it and resets the pool; nothing is submitted. The
// ratio Replay/RawDraws is the figure. Read with interleaved repetitions on a shared machine:
//   --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/vulkan/vulkan_command_buffer.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"
#include "webgpu/vulkan/vulkan_pipelines.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_resources.h"

namespace {

using namespace webgpu;

// The recorded pass and the raw loop must both issue this many draws, as both item counts are
// computed from it.
constexpr int kDraws = 100000;
// Side of the square target. The texture, framebuffer, render area, viewport and scissor all use
// it and have to agree.
constexpr uint32_t kSize = 16;

// Holds what both benchmarks share: a finished WebGPU command buffer to replay, and the Vulkan
// handles for recording the same pass by hand. Both record into the single VkCommandBuffer here,
// so their iterations must not overlap.
struct Fixture {
  std::shared_ptr<VulkanInstanceState> instance = std::make_shared<VulkanInstanceState>();
  GpuRef<VulkanDevice> device;
  GpuRef<GpuShaderModule> module;
  GpuRef<GpuRenderPipeline> pipeline;
  GpuRef<GpuTexture> texture;
  GpuRef<GpuTextureView> view;
  GpuRef<GpuCommandBuffer> commands;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  // What the raw loop records with: the replay's own render pass, framebuffer and pipeline.
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkPipeline vk_pipeline = VK_NULL_HANDLE;

  // A null error means success. Anything else is printed and ends the process, since later setup
  // steps depend on earlier ones.
  static void Check(GpuErrorPtr error) {
    if (error) {
      std::fprintf(stderr, "%s\n", FormatGpuErrorMessage(*error).c_str());
      std::abort();
    }
  }

  Fixture() {
    Check(InitializeVulkanInstance(*instance, VulkanInstanceOptions{}, VulkanDriverKind::Lavapipe));
    // Initialization can succeed with an empty device list, and index 0 is read just below.
    if (instance->physical_devices.empty()) std::abort();
    auto adapter = std::make_shared<VulkanAdapter>();
    Check(InitializeVulkanAdapter(*adapter, instance->procs, instance->physical_devices[0], instance->global));
    GpuDeviceDescriptor descriptor;
    device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, descriptor, instance, adapter));
    Check(InitializeVulkanDevice(*device, descriptor));
    const char* code = R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";
    WGPUShaderModuleWGSLDescriptor wgsl{{nullptr, WGPUSType_ShaderModuleWGSLDescriptor}, code};
    WGPUShaderModuleDescriptor module_descriptor{&wgsl.chain, nullptr};
    Check(CreateShaderModule(*device, module_descriptor, module));
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{nullptr, ToApi(module.get()), "fs", 0, nullptr, 1, &target};
    WGPURenderPipelineDescriptor pipeline_descriptor{};
    pipeline_descriptor.vertex.module = ToApi(module.get());
    pipeline_descriptor.vertex.entryPoint = "vs";
    pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline_descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
    pipeline_descriptor.fragment = &fragment;
    Check(DeviceCreateRenderPipeline(device.get(), pipeline_descriptor, pipeline));
    WGPUTextureDescriptor texture_descriptor{};
    texture_descriptor.usage = WGPUTextureUsage_RenderAttachment;
    texture_descriptor.dimension = WGPUTextureDimension_2D;
    texture_descriptor.size = {kSize, kSize, 1};
    texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    texture_descriptor.mipLevelCount = 1;
    texture_descriptor.sampleCount = 1;
    texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), texture_descriptor));
    view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));

    // The draws are encoded once, here. BM_Replay then reuses the finished commands in each
    // iteration, so the cost of encoding and validating them stays out of its figure.
    GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device.get(), nullptr);
    WGPURenderPassColorAttachment attachment{nullptr, reinterpret_cast<WGPUTextureView>(view.get()), 0, nullptr,
                                             WGPULoadOp_Clear, WGPUStoreOp_Store, {0, 0, 0, 0}};
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
    pass->SetPipeline(pipeline.get());
    for (int i = 0; i < kDraws; ++i) pass->Draw(3, 1, 0, 0);
    pass->End();
    Check(encoder->Finish(commands));

    const VulkanProcedureTable& p = device->procs();
    // No flags are set, so Vulkan doesn't allow buffers of this pool to be reset one by one; End()
    // resets the whole pool instead.
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.queueFamilyIndex = device->queue_family();
    if (p.vkCreateCommandPool(device->handle(), &pool_info, nullptr, &pool) != VK_SUCCESS) std::abort();
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = pool;
    // A render pass can only be begun in a primary command buffer.
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (p.vkAllocateCommandBuffers(device->handle(), &allocate, &buffer) != VK_SUCCESS) std::abort();

    GpuErrorPtr error;
    vk_pipeline = GetVulkanRenderPipeline(*device, pipeline.get(), &error)->handle();
    // Describes the same attachment as the recorded pass: slot 0 (bit 0 of the mask), RGBA8Unorm,
    // cleared on load and stored. The clear load op is why the raw loop has to supply a clear
    // value.
    VulkanRenderPassQuery query;
    query.color_mask = 1;
    query.colors[0] = {WGPUTextureFormat_RGBA8Unorm, WGPULoadOp_Clear, WGPUStoreOp_Store, false};
    Check(GetVulkanResourceServices(*device).GetRenderPass(query, &render_pass));
    VkImageView image_view = GetVulkanTextureView(*device, view.get(), &error)->handle();
    // Vulkan requires one view per attachment of the render pass, and dimensions no larger than
    // the image behind it.
    VkFramebufferCreateInfo framebuffer_info{};
    framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer_info.renderPass = render_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &image_view;
    framebuffer_info.width = kSize;
    framebuffer_info.height = kSize;
    framebuffer_info.layers = 1;
    if (p.vkCreateFramebuffer(device->handle(), &framebuffer_info, nullptr, &framebuffer) != VK_SUCCESS) std::abort();
  }

  // The buffer must be in its initial state here: newly allocated, or reset by the previous End().
  // Each Begin() therefore needs its End() before the next one.
  void Begin() {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    device->procs().vkBeginCommandBuffer(buffer, &begin);
  }
  // Ends recording, then returns the buffer to its initial state through the pool. The reset is
  // allowed because nothing was submitted, so the buffer can't be pending. Flags of 0 don't ask
  // the pool to give its memory back, so later iterations can reuse it.
  void End() {
    device->procs().vkEndCommandBuffer(buffer);
    device->procs().vkResetCommandPool(device->handle(), pool, 0);
  }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// Times Begin, the replay of the 100,000 draws and End. The replay call takes no target buffer; it
// finds one through the queue's recording context, which is redirected around the call.
void BM_Replay(benchmark::State& state) {
  Fixture& f = Shared();
  VulkanRecordingContext& context = f.device->vulkan_queue()->recording_context();
  for (auto _ : state) {
    f.Begin();
    // Swaps in the fixture's buffer and keeps the queue's own handle, so the queue gets its state
    // back afterwards.
    const VkCommandBuffer saved = std::exchange(context.command_buffer, f.buffer);
    GpuErrorPtr error = RecordVulkanCommandBuffer(*f.device, *f.commands);
    context.command_buffer = saved;
    // Empties the context's references each iteration, so entries can't pile up from one replay to
    // the next. The fixture itself still holds the pipeline, view and commands.
    context.references.clear();
    f.End();
    // Checked only after the context is restored and the buffer reset, so a failed replay leaves
    // the shared state as it was found.
    if (error) state.SkipWithError("the replay failed");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_RawDraws(benchmark::State& state) {
  Fixture& f = Shared();
  const VulkanProcedureTable& p = f.device->procs();
  for (auto _ : state) {
    f.Begin();
    // All zeros, the same clear colour as the recorded pass.
    VkClearValue clear{};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = f.render_pass;
    begin.framebuffer = f.framebuffer;
    begin.renderArea = {{0, 0}, {kSize, kSize}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    p.vkCmdBeginRenderPass(f.buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Starts at the bottom with a negative height, which flips y: WebGPU's clip space points up,
    // Vulkan's down. With a size of 16, y = 1 maps to 8 - 8 = 0, the top row, and y = -1 to 8 + 8
    // = 16, the bottom edge.
    const VkViewport viewport{0, kSize, kSize, -static_cast<float>(kSize), 0, 1};
    p.vkCmdSetViewport(f.buffer, 0, 1, &viewport);
    const VkRect2D scissor{{0, 0}, {kSize, kSize}};
    p.vkCmdSetScissor(f.buffer, 0, 1, &scissor);
    p.vkCmdBindPipeline(f.buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, f.vk_pipeline);
    // Same arguments as the recorded draws, three vertices and one instance, called through the
    // device's function table with no checks or state tracking in this loop.
    for (int i = 0; i < kDraws; ++i) p.vkCmdDraw(f.buffer, 3, 1, 0, 0);
    // The render pass has to be closed before End(), as Vulkan forbids ending a command buffer
    // inside one.
    p.vkCmdEndRenderPass(f.buffer);
    f.End();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

// One iteration covers 100,000 draws, so times are shown in milliseconds; the item rate gives
// draws per second.
BENCHMARK(BM_Replay)->Name("Replay")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDraws)->Name("RawDraws")->Unit(benchmark::kMillisecond);

}  // namespace
