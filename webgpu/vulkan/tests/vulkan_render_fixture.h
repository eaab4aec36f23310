// A Vulkan device on Mesa's CPU driver (validation and synchronisation checks on) with the helpers
// the resource-layer tests share: modules, textures, views, buffers, pipelines, passes, submission
// and read-back. The device is torn down before the check that the driver reported nothing.
#ifndef BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_RENDER_FIXTURE_H_
#define BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_RENDER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/vulkan/tests/vulkan_test_device.h"
#include "webgpu/vulkan/vulkan_command_buffer.h"
#include "webgpu/vulkan/vulkan_resources.h"
#include "webgpu/vulkan/vulkan_texture.h"

namespace webgpu {

// Null gives an empty string, so callers can stream it without checking first.
inline std::string ErrorText(const GpuErrorPtr& error) { return error ? FormatGpuErrorMessage(*error) : ""; }

// The helpers hand out raw pointers to objects that kept_ holds, so these stay valid until Close()
// and a test never releases them itself.
class VulkanRenderTest : public VulkanLavapipeDeviceTest {
 protected:
  void SetUp() override {
    VulkanLavapipeDeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Open();
  }
  void TearDown() override {
    Close();
    VulkanLavapipeDeviceTest::TearDown();
  }

  // A test may call this again to get a device with another descriptor or options. Pointers got
  // from the helpers before that must no longer be used.
  void Open(const GpuDeviceDescriptor& descriptor = {}, VulkanDeviceOptions options = {}) {
    Close();
    device_ = MakeDevice(options, descriptor);
    ASSERT_TRUE(device_);
  }
  // Objects first, then the device's teardown (its internal objects hold it).
  void Close() {
    kept_.clear();
    // There is no device when SetUp was skipped and on the first Open().
    if (!device_) return;
    DestroyVulkanDevice(*device_);
    device_ = nullptr;
  }

  template <typename T>
  T* Keep(GpuRef<T> object) {
    // kept_ takes a reference of its own before the parameter gives up the one passed in.
    T* raw = object.get();
    kept_.push_back(GpuRef<GpuRefCounted>(raw));
    return raw;
  }

  GpuShaderModule* Module(const std::string& code) {
    // WGSL source travels in a record chained to the descriptor, and sType says which kind of
    // record it is.
    WGPUShaderModuleWGSLDescriptor record{};
    record.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
    record.code = code.c_str();
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &record.chain;
    GpuRef<GpuShaderModule> module;
    GpuErrorPtr error = CreateShaderModule(*device_, descriptor, module);
    // EXPECT and not ASSERT, which can't be used in a function that returns a value: after an
    // error the test has failed but runs on.
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(module));
  }
  GpuTexture* Texture(WGPUTextureFormat format, uint32_t usage, uint32_t width = 64, uint32_t height = 64,
                      uint32_t layers = 1, uint32_t mips = 1, uint32_t samples = 1) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, layers};
    descriptor.format = format;
    descriptor.mipLevelCount = mips;
    descriptor.sampleCount = samples;
    // Built directly, so unlike in Buffer() there is no error to check.
    return Keep(GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor)));
  }
  GpuTextureView* View(GpuTexture* texture, GpuTextureViewInfo info = {}) {
    return Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, info)));
  }
  GpuBuffer* Buffer(uint64_t size, uint32_t usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = size;
    GpuRef<GpuBuffer> buffer;
    GpuErrorPtr error = DeviceCreateBuffer(device_.get(), descriptor, buffer);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(buffer));
  }
  GpuCommandEncoder* Encoder() { return Keep(DeviceCreateCommandEncoder(device_.get(), nullptr)); }

  // A pipeline of `vs` and `fs` drawing into one target of `format`.
  GpuRenderPipeline* Pipeline(GpuShaderModule* module, WGPUTextureFormat format, const char* vs = "vs",
                              const char* fs = "fs") {
    // These locals point at one another, so they must all live until DeviceCreateRenderPipeline
    // returns.
    WGPUColorTargetState target{nullptr, format, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{nullptr, ToApi(module), fs, 0, nullptr, 1, &target};
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.vertex.module = ToApi(module);
    descriptor.vertex.entryPoint = vs;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    // One sample, a full sample mask and no alpha-to-coverage, so the target texture must have
    // `samples` = 1.
    descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    return Keep(std::move(pipeline));
  }

  // One colour attachment cleared to `clear`.
  GpuRenderPassEncoder* BeginPass(GpuCommandEncoder* encoder, GpuTextureView* view, WGPUColor clear,
                                  WGPULoadOp load = WGPULoadOp_Clear) {
    // `clear` has an effect with WGPULoadOp_Clear; with WGPULoadOp_Load the earlier contents stay.
    WGPURenderPassColorAttachment color{};
    color.view = reinterpret_cast<WGPUTextureView>(view);
    color.depthSlice = 0;
    color.loadOp = load;
    // Stored so that a later ReadTexels() sees what was drawn.
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = clear;
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    return Keep(BeginRenderPass(*encoder, descriptor));
  }

  // Finishes, submits and waits; the test fails on any error.
  void Submit(GpuCommandEncoder* encoder) {
    GpuRef<GpuCommandBuffer> buffer;
    GpuErrorPtr error = encoder->Finish(buffer);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    // `buffer` holds its reference until the call is over. A failed ASSERT here leaves this
    // helper, not the test that called it.
    GpuCommandBuffer* raw = buffer.get();
    error = SubmitVulkanCommandBuffers(*device_, &raw, 1);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
  }

  // The texels of level 0, layer 0 of a 4-byte-texel texture, rows packed.
  std::vector<uint32_t> ReadTexels(GpuTexture* texture) {
    // The copy below needs a texture made with WGPUTextureUsage_CopySrc.
    const uint32_t width = texture->width();
    const uint32_t height = texture->height();
    // WebGPU wants the row pitch of such a copy to be a multiple of 256 bytes. Width 64 gives
    // exactly 256; width 65 needs 260 and gets 512.
    const uint32_t bytes_per_row = (width * 4 + 255) / 256 * 256;
    GpuBuffer* buffer = Buffer(uint64_t{bytes_per_row} * height, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    GpuCommandEncoder* encoder = Encoder();
    RecordCopyTextureToBuffer(*encoder, {GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, 0},
                              {GpuRef<GpuBuffer>(buffer), 0, bytes_per_row, height}, {width, height, 1});
    Submit(encoder);
    std::vector<uint8_t> bytes;
    GpuErrorPtr error = ReadVulkanBuffer(*device_, buffer, 0, buffer->size(), bytes);
    EXPECT_EQ(error, nullptr) << ErrorText(error);
    // Zero-filled at full size, so if the read gives no bytes the result is all zeros and still
    // safe to index. On a little-endian host a texel's first byte is the lowest: opaque red in
    // RGBA8 reads as 0xFF0000FF.
    std::vector<uint32_t> texels(width * height);
    // Copies row by row to leave out the padding at the end of each one.
    for (uint32_t y = 0; y < height && !bytes.empty(); ++y)
      std::memcpy(&texels[y * width], &bytes[y * bytes_per_row], width * 4);
    return texels;
  }

  GpuRef<VulkanDevice> device_;
  // Declared after device_, so it is destroyed first even if Close() did not run.
  std::vector<GpuRef<GpuRefCounted>> kept_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_TESTS_VULKAN_RENDER_FIXTURE_H_
