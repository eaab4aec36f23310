/*
 * Renders one triangle from a WGSL file off screen and saves the raw texels, going through the GL
 * back end from shader text to readback. RunGlDrawTool reads the source, finds an adapter and
 * creates the device; Draw builds the pipeline, records a render pass and then a texture-to-buffer
 * copy, submits both and reads the buffer. An error at a step prints its text and becomes exit
 * code 1, and once a device exists it is torn down whatever Draw returned.
 */
#include "webgpu/opengl/gl_draw_tool.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_device.h"

namespace webgpu {
namespace {

// At 4 bytes a texel a row is 64 * 4 = 256 bytes, which meets WebGPU's 256-byte row alignment for
// buffer copies without padding, so the buffer's bytes can go to the file as they are.
constexpr uint32_t kSize = 64;

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}
// Dereferences the error, so call it only with one that is set.
int Fail(const GpuErrorPtr& error) { return Fail(FormatGpuErrorMessage(*error)); }

int Draw(GlDevice& device, const std::string& code, const char* out_path) {
  // The descriptor carries a bare pointer into `code`, so the source ends at its first NUL byte.
  WGPUShaderModuleWGSLDescriptor wgsl{{nullptr, WGPUSType_ShaderModuleWGSLDescriptor}, code.c_str()};
  WGPUShaderModuleDescriptor module_descriptor{&wgsl.chain, nullptr};
  GpuRef<GpuShaderModule> module;
  if (GpuErrorPtr error = CreateShaderModule(device, module_descriptor, module)) return Fail(error);

  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module.get()), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.vertex.module = ToApi(module.get());
  descriptor.vertex.entryPoint = "vs";
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  if (GpuErrorPtr error = DeviceCreateRenderPipeline(&device, descriptor, pipeline)) return Fail(error);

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
  // 256 * 64 = 16384 bytes. WebGPU lets MapRead be combined with CopyDst only.
  WGPUBufferDescriptor buffer_descriptor{nullptr, nullptr, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead,
                                         uint64_t{bytes_per_row} * kSize, 0};
  GpuRef<GpuBuffer> buffer;
  if (GpuErrorPtr error = DeviceCreateBuffer(&device, buffer_descriptor, buffer)) return Fail(error);

  GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(&device, nullptr);
  WGPURenderPassColorAttachment attachment{};
  attachment.view = reinterpret_cast<WGPUTextureView>(view.get());
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
  pass->SetPipeline(pipeline.get());
  // With no vertex buffers, `vs` has to derive its positions from the vertex index, here 0 to 2.
  pass->Draw(3, 1, 0, 0);
  pass->End();
  // Recorded straight into the encoder's allocator, so the layout is spelled out by hand. It has
  // to follow End, so that the copy sees the stored result of the pass.
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(
      encoder->encoding_state().allocator(), TextureCopyRecord{texture, 0, {0, 0, 0}, kGpuAspectColor},
      BufferCopyRecord{buffer, 0, bytes_per_row, kSize}, WGPUExtent3D{kSize, kSize, 1});
  GpuRef<GpuCommandBuffer> commands;
  if (GpuErrorPtr error = encoder->Finish(commands)) return Fail(error);
  GpuCommandBuffer* raw = commands.get();
  if (GpuErrorPtr error = SubmitGlCommandBuffers(device, std::span<GpuCommandBuffer* const>(&raw, 1))) return Fail(error);
  const std::vector<uint8_t> texels = ReadGlBuffer(device, buffer.get(), 0, buffer->size());
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(texels.data()), static_cast<std::streamsize>(texels.size()));
  // A failed open also ends up here: it sets the stream's fail state, and the write then does
  // nothing.
  return out ? 0 : Fail(std::string("cannot write ") + out_path);
}

}  // namespace

int RunGlDrawTool(const char* wgsl_path, const char* out_path) {
  std::ifstream file(wgsl_path, std::ios::binary);
  if (!file) return Fail(std::string("cannot read ") + wgsl_path);
  std::stringstream code;
  // An empty file sets the fail state of `code`, but str() still gives an empty string, which goes
  // on to module creation.
  code << file.rdbuf();

  GlBackendConnection connection(nullptr, WGPUBackendType_OpenGLES);
  WGPURequestAdapterOptions options{};
  options.compatibilityMode = 1;
  std::vector<GpuRef<GpuPhysicalDevice>> found = DiscoverGlAdapters(connection, options);
  if (found.empty()) return Fail("no GL ES adapter");
  auto adapter = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(found[0].get(), false, {}, WGPUPowerPreference_Undefined));
  GpuRef<GpuDevice> device;
  if (GpuErrorPtr error = adapter->CreateDevice(GpuDeviceDescriptor{}, device)) return Fail(error);
  auto* gl_device = static_cast<GlDevice*>(device.get());
  // The result is kept so that teardown follows success and failure alike. Draw's own references
  // are gone by the time it returns.
  const int result = Draw(*gl_device, code.str(), out_path);
  DestroyGlDevice(*gl_device);
  return result;
}

}  // namespace webgpu
