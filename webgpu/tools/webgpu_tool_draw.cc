#include "webgpu/tools/webgpu_tool_draw.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/vulkan/vulkan_command_buffer.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace {

using namespace webgpu;

constexpr uint32_t kSize = 64;

int Fail(const GpuErrorPtr& error) {
  std::fprintf(stderr, "%s\n", FormatGpuErrorMessage(*error).c_str());
  return 1;
}

// The draw on a device; the device's owner tears it down afterwards.
int Draw(VulkanDevice& device, const std::string& code, const char* out) {
  WGPUShaderModuleWGSLDescriptor wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  wgsl.code = code.c_str();
  WGPUShaderModuleDescriptor module_descriptor{};
  module_descriptor.nextInChain = &wgsl.chain;
  GpuRef<GpuShaderModule> module;
  if (GpuErrorPtr error = CreateShaderModule(device, module_descriptor, module)) return Fail(error);

  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module.get()), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor pipeline_descriptor{};
  pipeline_descriptor.vertex.module = ToApi(module.get());
  pipeline_descriptor.vertex.entryPoint = "vs";
  pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  pipeline_descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  if (GpuErrorPtr error = DeviceCreateRenderPipeline(&device, pipeline_descriptor, pipeline)) return Fail(error);

  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {kSize, kSize, 1};
  texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(&device, texture_descriptor));
  auto view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
  const uint32_t bytes_per_row = kSize * 4;
  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer_descriptor.size = uint64_t{bytes_per_row} * kSize;
  GpuRef<GpuBuffer> buffer;
  if (GpuErrorPtr error = DeviceCreateBuffer(&device, buffer_descriptor, buffer)) return Fail(error);

  GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(&device, nullptr);
  WGPURenderPassColorAttachment color{};
  color.view = reinterpret_cast<WGPUTextureView>(view.get());
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &color;
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
  pass->SetPipeline(pipeline.get());
  pass->Draw(3, 1, 0, 0);
  pass->End();
  RecordCopyTextureToBuffer(*encoder, {texture, 0, {0, 0, 0}, 0}, {buffer, 0, bytes_per_row, kSize}, {kSize, kSize, 1});
  GpuRef<GpuCommandBuffer> commands;
  if (GpuErrorPtr error = encoder->Finish(commands)) return Fail(error);
  GpuCommandBuffer* raw = commands.get();
  if (GpuErrorPtr error = SubmitVulkanCommandBuffers(device, &raw, 1)) return Fail(error);
  std::vector<uint8_t> texels;
  if (GpuErrorPtr error = ReadVulkanBuffer(device, buffer.get(), 0, buffer->size(), texels)) return Fail(error);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size()));
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int DrawWithVulkan(const char* path, const char* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto instance = std::make_shared<VulkanInstanceState>();
  if (GpuErrorPtr error = InitializeVulkanInstance(*instance, VulkanInstanceOptions{}, VulkanDriverKind::Lavapipe))
    return Fail(error);
  if (instance->physical_devices.empty()) {
    std::fprintf(stderr, "no Vulkan device\n");
    return 1;
  }
  auto adapter = std::make_shared<VulkanAdapter>();
  if (GpuErrorPtr error =
          InitializeVulkanAdapter(*adapter, instance->procs, instance->physical_devices[0], instance->global))
    return Fail(error);
  GpuDeviceDescriptor descriptor;
  auto device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, descriptor, instance, adapter));
  if (GpuErrorPtr error = InitializeVulkanDevice(*device, descriptor)) return Fail(error);
  const int result = Draw(*device, code, out);
  DestroyVulkanDevice(*device);
  return result;
}
