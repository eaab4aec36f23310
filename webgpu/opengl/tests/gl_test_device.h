// A GL device on the machine's EGL (Mesa's llvmpipe here) with the helpers the replay, clear and
// shader tests share: textures, views, buffers, pipelines from WGSL, copies, submission and
// read-back. Tests skip when no EGL adapter can be made.
#ifndef BRONTILE_WEBGPU_OPENGL_TESTS_GL_TEST_DEVICE_H_
#define BRONTILE_WEBGPU_OPENGL_TESTS_GL_TEST_DEVICE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_commands.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {

// The adapter of each back-end type is made once per process: one EGL context serves every test's
// device.
inline GlBackendConnection* SharedGlConnection(WGPUBackendType type = WGPUBackendType_OpenGLES) {
  auto make = [](WGPUBackendType backend) {
    auto* made = new GlBackendConnection(nullptr, backend);
    WGPURequestAdapterOptions options{};
    options.compatibilityMode = 1;
    DiscoverGlAdapters(*made, options);
    return made;
  };
  static GlBackendConnection* es = make(WGPUBackendType_OpenGLES);
  if (type == WGPUBackendType_OpenGLES) return es;
  static GlBackendConnection* desktop = make(WGPUBackendType_OpenGL);
  return desktop;
}

class GlDeviceTest : public ::testing::Test {
 public:
  virtual WGPUBackendType backend() const { return WGPUBackendType_OpenGLES; }
  void SetUp() override {
    GlAdapter* physical = SharedGlConnection(backend())->adapter();
    if (!physical) GTEST_SKIP() << "no EGL adapter on this machine";
    adapter_ = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(physical, false, {}, WGPUPowerPreference_Undefined));
    GpuRef<GpuDevice> device;
    GpuErrorPtr error = adapter_->CreateDevice(descriptor_, device);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    device_ = GpuRef<GlDevice>(static_cast<GlDevice*>(device.get()));
    original_gl_ = device_->gl();
  }
  void TearDown() override {
    kept_.clear();
    if (device_) {
      device_->gl() = original_gl_;
      DestroyGlDevice(*device_);
    }
    device_ = nullptr;
    adapter_ = nullptr;
  }
  GlProcTable& gl() { return device_->gl(); }

  template <typename T>
  T* Keep(GpuRef<T> object) {
    T* raw = object.get();
    kept_.push_back(GpuRef<GpuRefCounted>(raw));
    return raw;
  }

  GpuShaderModule* Module(const std::string& code) {
    WGPUShaderModuleWGSLDescriptor record{};
    record.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
    record.code = code.c_str();
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &record.chain;
    GpuRef<GpuShaderModule> module;
    GpuErrorPtr error = CreateShaderModule(*device_, descriptor, module);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(module));
  }
  GpuTexture* Texture(WGPUTextureFormat format, uint32_t usage, uint32_t width, uint32_t height, uint32_t layers = 1,
                      uint32_t mips = 1, uint32_t samples = 1) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, layers};
    descriptor.format = format;
    descriptor.mipLevelCount = mips;
    descriptor.sampleCount = samples;
    return Keep(GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor)));
  }
  GpuTextureView* View(GpuTexture* texture, GpuTextureViewInfo info = {}) {
    return Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, info)));
  }
  GpuBuffer* Buffer(uint64_t size, uint32_t usage, const void* data = nullptr) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = size;
    descriptor.mappedAtCreation = data != nullptr;
    GpuRef<GpuBuffer> buffer;
    GpuErrorPtr error = DeviceCreateBuffer(device_.get(), descriptor, buffer);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    if (data) std::memcpy(buffer->GetMappedPointer(), data, size);
    return Keep(std::move(buffer));
  }
  GpuCommandEncoder* Encoder() { return Keep(DeviceCreateCommandEncoder(device_.get(), nullptr)); }

  static void CopyBufferToTexture(GpuCommandEncoder* encoder, GpuBuffer* buffer, uint32_t bytes_per_row,
                                  GpuTexture* texture, const WGPUExtent3D& size, uint8_t aspect = kGpuAspectColor,
                                  uint32_t mip = 0, WGPUOrigin3D origin = {0, 0, 0}) {
    AllocateCommand<GpuCommand::CopyBufferToTexture>(
        encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(buffer), 0, bytes_per_row, size.height},
        TextureCopyRecord{GpuRef<GpuTexture>(texture), mip, origin, aspect}, size);
  }
  static void CopyTextureToBuffer(GpuCommandEncoder* encoder, GpuTexture* texture, GpuBuffer* buffer,
                                  uint32_t bytes_per_row, const WGPUExtent3D& size, uint8_t aspect = kGpuAspectColor,
                                  uint32_t mip = 0, WGPUOrigin3D origin = {0, 0, 0}) {
    AllocateCommand<GpuCommand::CopyTextureToBuffer>(
        encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(texture), mip, origin, aspect},
        BufferCopyRecord{GpuRef<GpuBuffer>(buffer), 0, bytes_per_row, size.height}, size);
  }

  GpuErrorPtr Submit(GpuCommandEncoder* encoder) {
    GpuRef<GpuCommandBuffer> commands;
    if (GpuErrorPtr error = encoder->Finish(commands)) return error;
    GpuCommandBuffer* raw = commands.get();
    return SubmitGlCommandBuffers(*device_, std::span<GpuCommandBuffer* const>(&raw, 1));
  }
  void SubmitOk(GpuCommandEncoder* encoder) {
    GpuErrorPtr error = Submit(encoder);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  }

  // Tightly packed texels of one aspect of layer 0, level 0.
  std::vector<uint8_t> ReadTexture(GpuTexture* texture, uint32_t texel_bytes, uint8_t aspect = kGpuAspectColor,
                                   uint32_t layers = 1) {
    const uint32_t width = texture->width();
    const uint32_t height = texture->height();
    const uint32_t bytes_per_row = (width * texel_bytes + 255) / 256 * 256;
    GpuBuffer* buffer = Buffer(uint64_t{bytes_per_row} * height * layers, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
    GpuCommandEncoder* encoder = Encoder();
    CopyTextureToBuffer(encoder, texture, buffer, bytes_per_row, {width, height, layers}, aspect);
    SubmitOk(encoder);
    std::vector<uint8_t> padded = ReadGlBuffer(*device_, buffer, 0, buffer->size());
    std::vector<uint8_t> out;
    for (uint32_t row = 0; row < height * layers; ++row) {
      out.insert(out.end(), padded.begin() + row * bytes_per_row, padded.begin() + row * bytes_per_row + width * texel_bytes);
    }
    return out;
  }

  struct PipelineOptions {
    std::string vertex = "vs";
    std::string fragment = "fs";
    std::vector<WGPUTextureFormat> targets = {WGPUTextureFormat_RGBA8Unorm};
    const WGPUDepthStencilState* depth_stencil = nullptr;
    GpuPipelineLayout* layout = nullptr;
  };
  GpuRenderPipeline* RenderPipeline(GpuShaderModule* module, const PipelineOptions& options) {
    std::vector<WGPUColorTargetState> targets;
    for (WGPUTextureFormat format : options.targets) targets.push_back({nullptr, format, nullptr, WGPUColorWriteMask_All});
    WGPUFragmentState fragment{};
    fragment.module = ToApi(module);
    fragment.entryPoint = options.fragment.c_str();
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.layout = ToApi(options.layout);
    descriptor.vertex.module = ToApi(module);
    descriptor.vertex.entryPoint = options.vertex.c_str();
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.depthStencil = options.depth_stencil;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(pipeline));
  }
  GpuBindGroup* BindGroup(GpuBindGroupLayout* layout, const std::vector<WGPUBindGroupEntry>& entries) {
    WGPUBindGroupDescriptor descriptor{};
    descriptor.layout = reinterpret_cast<WGPUBindGroupLayout>(layout);
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    GpuRef<GpuBindGroup> group;
    GpuErrorPtr error = DeviceCreateBindGroup(device_.get(), descriptor, GpuUsageValidationMode::Default, group);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(group));
  }

  static WGPURenderPassColorAttachment ColorAttachment(GpuTextureView* view, WGPUColor clear = {0, 0, 0, 0}) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = reinterpret_cast<WGPUTextureView>(view);
    attachment.depthSlice = 0;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    return attachment;
  }
  GpuRenderPassEncoder* Pass(GpuCommandEncoder* encoder, const std::vector<WGPURenderPassColorAttachment>& colors,
                             const WGPURenderPassDepthStencilAttachment* depth = nullptr) {
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = colors.size();
    descriptor.colorAttachments = colors.data();
    descriptor.depthStencilAttachment = depth;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor);
    EXPECT_FALSE(pass->is_error()) << (encoder->encoding_state().error()
                                           ? FormatGpuErrorMessage(*encoder->encoding_state().error())
                                           : "");
    return Keep(std::move(pass));
  }

  // One pass into `target` (cleared to 0) drawing `vertices` with `pipeline` and `group` at group 0,
  // submitted.
  void DrawOnce(GpuRenderPipeline* pipeline, GpuBindGroup* group, GpuTexture* target, uint32_t vertices = 3) {
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))});
    pass->SetPipeline(pipeline);
    pass->SetBindGroup(0, group);
    pass->Draw(vertices, 1, 0, 0);
    pass->End();
    SubmitOk(encoder);
  }

  GpuDeviceDescriptor descriptor_;
  GpuRef<GpuAdapter> adapter_;
  GpuRef<GlDevice> device_;
  GlProcTable original_gl_;
  std::vector<GpuRef<GpuRefCounted>> kept_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_TESTS_GL_TEST_DEVICE_H_
