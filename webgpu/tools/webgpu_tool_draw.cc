/*
 * Reads a WGSL file, records one draw into an offscreen texture, runs it on a GL ES or a Vulkan
 * device and writes the resulting pixels to a file as raw bytes. DrawWithGl and DrawWithVulkan
 * each set up a device in their own way, then share RecordDraw, which works on the common
 * GpuDevice type. DrawOnGl and DrawOnVulkan submit the commands, read the buffer back and hand the
 * bytes to WriteTexels. The order matters: record, submit, read, and destroy the device only after
 * the recorded objects have gone out of scope.
 */
#include "webgpu/tools/webgpu_tool_draw.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/vulkan/vulkan_command_buffer.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace {

using namespace webgpu;

constexpr uint32_t kSize = 64;
// 64 * 4 = 256 bytes, which meets WebGPU's rule that the row pitch of a texture copy is a multiple
// of 256. A size of 100 would give 400 and need padded rows.
constexpr uint32_t kBytesPerRow = kSize * 4;

// Returns 1 so that a caller can print the error and leave with one return statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}
int Fail(const GpuErrorPtr& error) { return Fail(FormatGpuErrorMessage(*error)); }

// Binary mode keeps the bytes unchanged. A failed open gives false; an empty file gives true and
// an empty string.
bool ReadFile(const char* path, std::string& code) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  code.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int WriteTexels(const std::vector<uint8_t>& texels, const char* out) {
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size()));
  // A failed open leaves the stream in a failed state that write does not clear, so this test
  // covers it too.
  return file ? 0 : Fail(std::string("cannot write ") + out);
}

// The recorded draw: the pass into the cleared texture and the copy of its texels into `buffer`.
struct RecordedDraw {
  GpuRef<GpuCommandBuffer> commands;
  // Holds the texels only once `commands` has been submitted, as the copy that fills it is part of
  // them.
  GpuRef<GpuBuffer> buffer;
};

// Returns null on success. When a later step fails, `out.buffer` may already be set while
// `out.commands` is not, so callers use `out` only after a null result.
GpuErrorPtr RecordDraw(GpuDevice& device, const std::string& code, RecordedDraw& out) {
  WGPUShaderModuleWGSLDescriptor wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  // Borrows the string's characters, so `code` has to outlive the CreateShaderModule call.
  wgsl.code = code.c_str();
  WGPUShaderModuleDescriptor module_descriptor{};
  module_descriptor.nextInChain = &wgsl.chain;
  GpuRef<GpuShaderModule> module;
  if (GpuErrorPtr error = CreateShaderModule(device, module_descriptor, module)) return error;

  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module.get()), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor pipeline_descriptor{};
  pipeline_descriptor.vertex.module = ToApi(module.get());
  pipeline_descriptor.vertex.entryPoint = "vs";
  pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  // One sample with every mask bit set. The zeroed default would mean a sample count of 0 and a
  // mask that discards all coverage.
  pipeline_descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  pipeline_descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  if (GpuErrorPtr error = DeviceCreateRenderPipeline(&device, pipeline_descriptor, pipeline)) return error;

  WGPUTextureDescriptor texture_descriptor{};
  texture_descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  texture_descriptor.dimension = WGPUTextureDimension_2D;
  texture_descriptor.size = {kSize, kSize, 1};
  texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  texture_descriptor.mipLevelCount = 1;
  texture_descriptor.sampleCount = 1;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(&device, texture_descriptor));
  auto view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
  WGPUBufferDescriptor buffer_descriptor{};
  // WebGPU lets MapRead be combined with CopyDst only, which is why the draw goes to a texture
  // first and is then copied here.
  buffer_descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  buffer_descriptor.size = uint64_t{kBytesPerRow} * kSize;
  if (GpuErrorPtr error = DeviceCreateBuffer(&device, buffer_descriptor, out.buffer)) return error;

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
  // Recorded after the pass has ended, so it copies the finished draw. Texel (x, y) lands at byte
  // y * 256 + x * 4; for example (1, 2) is at 516.
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(
      encoder->encoding_state().allocator(), TextureCopyRecord{texture, 0, {0, 0, 0}, kGpuAspectColor},
      BufferCopyRecord{out.buffer, 0, kBytesPerRow, kSize}, WGPUExtent3D{kSize, kSize, 1});
  return encoder->Finish(out.commands);
}

int DrawOnGl(GlDevice& device, const std::string& code, const char* out) {
  RecordedDraw draw;
  if (GpuErrorPtr error = RecordDraw(device, code, draw)) return Fail(error);
  // The submit call wants an array of pointers, so this local serves as an array of one, while
  // `draw` keeps the reference.
  GpuCommandBuffer* raw = draw.commands.get();
  if (GpuErrorPtr error = SubmitGlCommandBuffers(device, std::span<GpuCommandBuffer* const>(&raw, 1))) return Fail(error);
  return WriteTexels(ReadGlBuffer(device, draw.buffer.get(), 0, draw.buffer->size()), out);
}

int DrawOnVulkan(VulkanDevice& device, const std::string& code, const char* out) {
  RecordedDraw draw;
  if (GpuErrorPtr error = RecordDraw(device, code, draw)) return Fail(error);
  GpuCommandBuffer* raw = draw.commands.get();
  if (GpuErrorPtr error = SubmitVulkanCommandBuffers(device, &raw, 1)) return Fail(error);
  std::vector<uint8_t> texels;
  if (GpuErrorPtr error = ReadVulkanBuffer(device, draw.buffer.get(), 0, draw.buffer->size(), texels)) return Fail(error);
  return WriteTexels(texels, out);
}

}  // namespace

int DrawWithGl(const char* path, const char* out) {
  std::string code;
  if (!ReadFile(path, code)) return Fail(std::string("cannot read ") + path);
  // Declared before the adapters and the device, so it is destroyed after them when the function
  // returns.
  GlBackendConnection connection(nullptr, WGPUBackendType_OpenGLES);
  WGPURequestAdapterOptions options{};
  options.compatibilityMode = 1;
  std::vector<GpuRef<GpuPhysicalDevice>> found = DiscoverGlAdapters(connection, options);
  if (found.empty()) return Fail("no GL ES adapter");
  auto adapter = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(found[0].get(), false, {}, WGPUPowerPreference_Undefined));
  GpuRef<GpuDevice> device;
  if (GpuErrorPtr error = adapter->CreateDevice(GpuDeviceDescriptor{}, device)) return Fail(error);
  auto* gl_device = static_cast<GlDevice*>(device.get());
  const int result = DrawOnGl(*gl_device, code, out);
  // DrawOnGl has returned by now, so its references to the command buffer and the readback buffer
  // are already dropped.
  DestroyGlDevice(*gl_device);
  return result;
}

int DrawWithVulkan(const char* path, const char* out) {
  std::string code;
  if (!ReadFile(path, code)) return Fail(std::string("cannot read ") + path);
  auto instance = std::make_shared<VulkanInstanceState>();
  if (GpuErrorPtr error = InitializeVulkanInstance(*instance, VulkanInstanceOptions{}, VulkanDriverKind::Lavapipe))
    return Fail(error);
  // Guards the physical_devices[0] below, which takes the first device listed.
  if (instance->physical_devices.empty()) return Fail("no Vulkan device");
  auto adapter = std::make_shared<VulkanAdapter>();
  if (GpuErrorPtr error =
          InitializeVulkanAdapter(*adapter, instance->procs, instance->physical_devices[0], instance->global))
    return Fail(error);
  GpuDeviceDescriptor descriptor;
  auto device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(nullptr, descriptor, instance, adapter));
  if (GpuErrorPtr error = InitializeVulkanDevice(*device, descriptor)) return Fail(error);
  const int result = DrawOnVulkan(*device, code, out);
  DestroyVulkanDevice(*device);
  return result;
}
