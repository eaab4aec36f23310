// The Direct3D 12 back end on the system's runtime (vkd3d over Mesa's CPU Vulkan driver): buffer
// writes and copies read back, a render pass clear copied to a buffer, root signatures of pipeline
// layouts made by the runtime, pipeline states refused for want of shader bytecode, and the back
// end's connection and adapter. Tests skip when the runtime is not installed.
#include "webgpu/d3d12/d3d12_device.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/core/webgpu_trace.h"

namespace webgpu {
namespace {

// Both fixtures put this path in VK_ICD_FILENAMES before they touch the runtime. The Vulkan loader
// then considers just this manifest, so results come from the CPU driver even on a machine that
// has a GPU.
constexpr char kLavapipeIcd[] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// KeepVulkanDriverLoaded pins this library. The pin helps only while it is the same library that
// the manifest above leads the loader to.
constexpr char kLavapipeDriver[] = "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so";

// The runtime makes and destroys a Vulkan instance with each device, and the loader unloads the
// driver with it; the driver's one-time process state would be left unreachable each time (a leak
// the leak checker reports as the driver's). The driver stays loaded for the whole process.
void KeepVulkanDriverLoaded() {
  // The function-local static makes dlopen run once per process, however many fixtures call this.
  // RTLD_NODELETE keeps the library mapped even after the loader drops its own handle. A null
  // handle is not acted on here, because whether a test runs is settled by GetD3D12Functions in
  // SetUp.
  static void* const driver = dlopen(kLavapipeDriver, RTLD_NOW | RTLD_NODELETE);
  (void)driver;
}

// Gives each test a fresh device and helpers that hand out raw pointers. The references behind
// those pointers sit in kept_ until TearDown, so a test body can pass them around without owning
// them. Derived fixtures set toggles in descriptor_ and then call this SetUp, in that order,
// because the device is created from descriptor_ there.
class D3D12DeviceTest : public ::testing::Test {
 protected:
  // The environment variable comes first, since the Vulkan loader reads it when the runtime makes
  // an instance. A skip or a failed assertion here returns from SetUp, and googletest then passes
  // over the test body but still runs TearDown, with device_ possibly null.
  void SetUp() override {
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    KeepVulkanDriverLoaded();
    std::string reason;
    if (!GetD3D12Functions(&reason)) GTEST_SKIP() << "no Direct3D 12 runtime: " << reason;
    GpuErrorPtr error = CreateD3D12Device(descriptor_, device_);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  }
  // The kept objects go first, while the device they were made from still exists. Then the device
  // is destroyed explicitly, and last its reference is dropped. Local references in a test body
  // are already gone by now. The null check covers a SetUp that skipped or failed before there was
  // a device.
  void TearDown() override {
    kept_.clear();
    if (device_) DestroyD3D12Device(*device_);
    device_ = nullptr;
  }

  // Stores a second reference under the common base type and returns the bare pointer. The
  // parameter gives up its own reference on return, so the one in kept_ is what keeps the object
  // alive until TearDown.
  template <typename T>
  T* Keep(GpuRef<T> object) {
    T* raw = object.get();
    kept_.push_back(GpuRef<GpuRefCounted>(raw));
    return raw;
  }
  // Passing data makes the buffer mapped at creation and fills it through the mapped pointer, with
  // no copy command recorded. Exactly size bytes are read from data. WebGPU requires the size of a
  // buffer mapped at creation to be a multiple of 4, so callers that pass data must keep to that.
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
  // Builds the texture object directly with its constructor, and Adopt takes over the reference it
  // is born with. The layers argument fills the third extent, so it counts array layers for a 2-D
  // texture and depth slices for a 3-D one.
  GpuTexture* Texture(WGPUTextureFormat format, uint32_t usage, uint32_t width, uint32_t height, uint32_t layers = 1,
                      WGPUTextureDimension dimension = WGPUTextureDimension_2D) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.dimension = dimension;
    descriptor.size = {width, height, layers};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return Keep(GpuRef<GpuTexture>::Adopt(new GpuTexture(device_.get(), descriptor)));
  }
  GpuCommandEncoder* Encoder() { return Keep(DeviceCreateCommandEncoder(device_.get(), nullptr)); }
  // Finishes the encoder and submits the result as an array of one. The assertions return from
  // this helper and not from the calling test, so after a failure the test goes on and its later
  // checks fail as well. The command buffer is released when the helper returns.
  void SubmitOk(GpuCommandEncoder* encoder) {
    GpuRef<GpuCommandBuffer> commands;
    GpuErrorPtr error = encoder->Finish(commands);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    GpuCommandBuffer* raw = commands.get();
    error = SubmitD3D12CommandBuffers(*device_, &raw, 1);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  }
  // Reports errors with EXPECT because googletest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  std::vector<uint8_t> Read(GpuBuffer* buffer, uint64_t offset, uint64_t size) {
    std::vector<uint8_t> out;
    GpuErrorPtr error = ReadD3D12Buffer(*device_, buffer, offset, size, out);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return out;
  }
  // The WGSL text travels in a chained record, recognised by its sType, and not in the descriptor
  // itself. Both the record and the text are borrowed, so they have to stay alive until
  // CreateShaderModule returns.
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
  GpuBindGroupLayout* GroupLayout(const std::vector<WGPUBindGroupLayoutEntry>& entries) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    GpuRef<GpuBindGroupLayout> layout;
    GpuErrorPtr error = DeviceCreateBindGroupLayout(device_.get(), descriptor, false, layout);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(layout));
  }
  // The position in the list becomes the group index: {group0, group1} binds them as @group(0) and
  // @group(1). The API handle is the object's own pointer under an opaque type, which is why a
  // cast is enough.
  GpuPipelineLayout* PipelineLayout(const std::vector<GpuBindGroupLayout*>& groups) {
    std::vector<WGPUBindGroupLayout> handles;
    for (GpuBindGroupLayout* group : groups) handles.push_back(reinterpret_cast<WGPUBindGroupLayout>(group));
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.bindGroupLayoutCount = handles.size();
    descriptor.bindGroupLayouts = handles.data();
    GpuRef<GpuPipelineLayout> layout;
    GpuErrorPtr error = CreatePipelineLayout(device_.get(), descriptor, layout);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(layout));
  }

  // Read during SetUp to create the device, so a toggle set in a test body comes too late to
  // affect it.
  GpuDeviceDescriptor descriptor_;
  GpuRef<D3D12Device> device_;
  // Held under the base type so that buffers, textures, layouts and pipelines can share one list.
  std::vector<GpuRef<GpuRefCounted>> kept_;
};

TEST_F(D3D12DeviceTest, RuntimeDeviceReportsItsCapabilities) {
  // The profile checks stop at the stage prefix, since the digits after it depend on the shader
  // model the runtime reports.
  const D3D12AdapterCaps& caps = device_->caps();
  EXPECT_GE(caps.shader_model, 51u);
  EXPECT_EQ(caps.vertex_profile.substr(0, 3), u"vs_");
  EXPECT_EQ(caps.compute_profile.substr(0, 3), u"cs_");
}

TEST_F(D3D12DeviceTest, MebibyteBufferWrittenCopiedAndReadBack) {
  constexpr uint64_t kSize = uint64_t{1} << 20;
  std::vector<uint8_t> bytes(kSize);
  // The product is computed in 64 bits and does not wrap for these indices. Shifting by 13 brings
  // well-mixed bits into the low byte: indices 0, 1 and 2 give 0, 187 and 119. Neighbouring bytes
  // differ that way, so a copy that lands a few bytes off does not compare equal.
  for (uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  GpuBuffer* source = Buffer(kSize, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  GpuBuffer* destination = Buffer(kSize, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  // The write and the copy go into one submission, so the copy must see the result of the write
  // recorded just before it. That needs the back end to order the two uses of the source buffer.
  encoder->RecordWriteBuffer(source, 0, bytes.data(), kSize);
  encoder->RecordCopyBufferToBuffer(source, 0, destination, 0, kSize);
  SubmitOk(encoder);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two vectors of a mebibyte each.
  EXPECT_TRUE(Read(destination, 0, kSize) == bytes);
  // A copy into the middle of a buffer nobody wrote leaves zeros around it.
  GpuBuffer* partial = Buffer(4096, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  encoder = Encoder();
  // Source bytes 256 to 767 land at 1024 to 1535 of the new buffer. The 1024 bytes before and the
  // 2560 after must read as zero, as WebGPU promises for memory that was never written. The source
  // still holds the pattern from the first submission.
  encoder->RecordCopyBufferToBuffer(source, 256, partial, 1024, 512);
  SubmitOk(encoder);
  const std::vector<uint8_t> back = Read(partial, 0, 4096);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 1024), std::vector<uint8_t>(1024, 0));
  EXPECT_TRUE(std::equal(back.begin() + 1024, back.begin() + 1536, bytes.begin() + 256));
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 1536, back.end()), std::vector<uint8_t>(4096 - 1536, 0));
}

TEST_F(D3D12DeviceTest, BufferMappedAtCreationReachesTheDevice) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  GpuBuffer* buffer = Buffer(bytes.size(), WGPUBufferUsage_CopySrc, bytes.data());
  // Offset 2 and size 4 select the third to sixth bytes. A read that ignored the offset would
  // return 1, 2, 3, 4.
  EXPECT_EQ(Read(buffer, 2, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
}

TEST_F(D3D12DeviceTest, ResourcesAreNamedWithoutTheirLabel) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = "vertices";
  descriptor.usage = WGPUBufferUsage_CopyDst;
  descriptor.size = 16;
  GpuRef<GpuBuffer> buffer;
  ASSERT_EQ(DeviceCreateBuffer(device_.get(), descriptor, buffer), nullptr);
  GpuErrorPtr error;
  // The descriptor carries the label "vertices", yet the name read back from the resource is the
  // fixed prefix alone. Compare D3D12UserLabelTest, where a toggle changes this.
  EXPECT_EQ(ReadD3D12DebugName(GetD3D12BufferResource(*device_, buffer.get(), &error)), "Brontile_Buffer");
}

class D3D12UserLabelTest : public D3D12DeviceTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which creates the device from this descriptor.
    descriptor_.toggles.set(34);
    D3D12DeviceTest::SetUp();
  }
};

// Same buffer as in ResourcesAreNamedWithoutTheirLabel, but with toggle 34 on the debug name
// becomes the prefix, an underscore and the label.
TEST_F(D3D12UserLabelTest, ResourcesAreNamedWithTheirLabel) {
  WGPUBufferDescriptor descriptor{};
  descriptor.label = "vertices";
  descriptor.usage = WGPUBufferUsage_CopyDst;
  descriptor.size = 16;
  GpuRef<GpuBuffer> buffer;
  ASSERT_EQ(DeviceCreateBuffer(device_.get(), descriptor, buffer), nullptr);
  GpuErrorPtr error;
  EXPECT_EQ(ReadD3D12DebugName(GetD3D12BufferResource(*device_, buffer.get(), &error)), "Brontile_Buffer_vertices");
}

TEST_F(D3D12DeviceTest, RenderPassClearCopiedToABuffer) {
  // Eight RGBA8 texels take 32 bytes, but WebGPU wants the row pitch of a buffer and texture copy
  // to be a multiple of 256. Each row is therefore padded to 256 bytes and the buffer holds 4 *
  // 256 = 1024.
  constexpr uint32_t kWidth = 8, kHeight = 4, kRow = 256;
  GpuTexture* texture =
      Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, kWidth, kHeight);
  GpuTextureView* view = Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, GpuTextureViewInfo{})));
  GpuBuffer* buffer = Buffer(kRow * kHeight, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  WGPURenderPassColorAttachment color{};
  color.view = ToApi(view);
  color.depthSlice = 0;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  // These values turn into whole 8-bit numbers: 0.2 * 255 = 51 and 0.6 * 255 = 153. The check
  // below can thus ask for exact bytes with no allowance for rounding.
  color.clearValue = {1.0, 0.0, 0.2, 0.6};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &color;
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
  ASSERT_FALSE(pass->is_error());
  // The pass has to end before the copy is recorded, because a copy is not allowed inside a render
  // pass. Nothing is drawn, so the clear and store operations alone produce the texels.
  pass->End();
  // Writes the copy record straight into the encoder's command allocator. The record holds its own
  // references to the texture and the buffer.
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(
      encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
      BufferCopyRecord{GpuRef<GpuBuffer>(buffer), 0, kRow, kHeight}, WGPUExtent3D{kWidth, kHeight, 1});
  SubmitOk(encoder);
  const std::vector<uint8_t> back = Read(buffer, 0, buffer->size());
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Rows are kRow bytes apart and texels 4, so texel (7, 3) starts at byte 3 * 256 + 7 * 4 =
      // 796. The padding after the 32nd byte of a row is not looked at.
      const uint8_t* texel = back.data() + y * kRow + x * 4;
      ASSERT_EQ(std::vector<uint8_t>(texel, texel + 4), (std::vector<uint8_t>{255, 0, 51, 153})) << x << "," << y;
    }
  }
}

TEST_F(D3D12DeviceTest, ResolveSkipsUnavailableQueriesAndZeroesTheirSlots) {
  // Eight timestamp queries resolve to eight 64-bit values, which is the 64 bytes of the results
  // buffer.
  GpuQuerySet* queries = Keep(GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Timestamp, 8)));
  // A non-zero fill tells three outcomes apart: zero means the resolve cleared the slot, 0xABAB...
  // means it left the slot alone, and another value is a timestamp. With a zeroed buffer the first
  // two would look alike.
  const std::vector<uint8_t> filled(64, 0xAB);
  GpuBuffer* results = Buffer(64, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc, filled.data());
  GpuCommandEncoder* encoder = Encoder();
  // Without the event runtime the markers are skipped.
  encoder->PushDebugGroup("timestamps");
  // Leaves out 2, 6 and 7, so the written queries form two runs, 0 to 1 and 3 to 5. The resolve
  // then meets a gap between runs and another one at the end of the range.
  for (uint32_t index : {0u, 1u, 3u, 4u, 5u})
    AllocateCommand<GpuCommand::WriteTimestamp>(encoder->encoding_state().allocator(), GpuRef<GpuQuerySet>(queries),
                                                index);
  encoder->PopDebugGroup();
  AllocateCommand<GpuCommand::ResolveQuerySet>(encoder->encoding_state().allocator(), GpuRef<GpuQuerySet>(queries),
                                               0u, 8u, GpuRef<GpuBuffer>(results), uint64_t{0});
  SubmitOk(encoder);
  // Confirms that the debug group above really took the path without the event runtime. With the
  // runtime loaded, the test would no longer cover skipped markers.
  ASSERT_FALSE(device_->functions().PixLoaded());
  const std::vector<uint8_t> back = Read(results, 0, 64);
  std::vector<uint64_t> stamps(8);
  std::memcpy(stamps.data(), back.data(), 64);
  for (uint32_t unavailable : {2u, 6u, 7u}) EXPECT_EQ(stamps[unavailable], 0u) << unavailable;
  for (uint32_t written : {0u, 1u, 3u, 4u, 5u}) {
    EXPECT_NE(stamps[written], 0u) << written;
    EXPECT_NE(stamps[written], 0xABABABABABABABABu) << written;
  }
  // Compared with "less or equal", because timestamps written back to back may fall on the same
  // tick.
  EXPECT_LE(stamps[0], stamps[1]);
  EXPECT_LE(stamps[1], stamps[3]);
  EXPECT_LE(stamps[3], stamps[5]);
}

// Records two passes that differ in a single bind group with a storage buffer, then runs the
// barrier step on each pass's recorded usages by hand. It ends by checking what submitting a
// closed context does.
TEST_F(D3D12DeviceTest, RenderPassNeedsUnorderedAccessOnlyWithStorage) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = 0;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.buffer.type = WGPUBufferBindingType_Storage;
  GpuBindGroupLayout* layout = GroupLayout({entry});
  GpuBuffer* storage = Buffer(256, WGPUBufferUsage_Storage);
  WGPUBindGroupEntry binding{};
  binding.binding = 0;
  binding.buffer = ToApi(storage);
  binding.size = 256;
  WGPUBindGroupDescriptor group_descriptor{};
  group_descriptor.layout = reinterpret_cast<WGPUBindGroupLayout>(layout);
  group_descriptor.entryCount = 1;
  group_descriptor.entries = &binding;
  GpuRef<GpuBindGroup> group;
  ASSERT_EQ(DeviceCreateBindGroup(device_.get(), group_descriptor, GpuUsageValidationMode::Default, group), nullptr);
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4, 4);
  GpuTextureView* view = Keep(GpuRef<GpuTextureView>::Adopt(new GpuTextureView(target, GpuTextureViewInfo{})));
  GpuCommandEncoder* encoder = Encoder();
  // Both passes go into one encoder, so the finished command buffer lists their usages in this
  // order: index 0 without storage, index 1 with it. No draw is needed, since setting the bind
  // group already makes the buffer part of the pass's usages.
  for (bool with_storage : {false, true}) {
    WGPURenderPassColorAttachment color{};
    color.view = ToApi(view);
    color.depthSlice = 0;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &color;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
    if (with_storage) pass->SetBindGroup(0, group.get());
    pass->End();
  }
  GpuRef<GpuCommandBuffer> commands;
  GpuErrorPtr error = encoder->Finish(commands);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  ASSERT_EQ(commands->render_pass_usages().size(), 2u);
  // The barrier step below is called outside a normal submission, so the test has to open the
  // device's recording context itself. The submit after the loop closes it again.
  ASSERT_EQ(device_->OpenCommandContext(), nullptr);
  for (size_t i = 0; i < 2; ++i) {
    // Starts out as the opposite of the expected answer: true for pass 0, where false is expected,
    // and false for pass 1, where true is expected. The check therefore passes only if the call
    // writes its output in both cases.
    bool needs_unordered_access = i == 0;
    error = BarrierRenderPassResources(*device_, commands->render_pass_usages()[i], &needs_unordered_access);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    EXPECT_EQ(needs_unordered_access, i == 1) << "pass " << i;
  }
  ASSERT_EQ(SubmitD3D12RecordingContext(device_->context(), *device_), nullptr);
  // A context that is not open has nothing to submit.
  const uint64_t submitted = device_->last_submitted_serial();
  EXPECT_FALSE(device_->context().open);
  ASSERT_EQ(SubmitD3D12RecordingContext(device_->context(), *device_), nullptr);
  EXPECT_EQ(device_->last_submitted_serial(), submitted);
}

TEST_F(D3D12DeviceTest, BufferThroughATextureAndBack) {
  // A buffer offset that is not a multiple of 512 takes the split footprint path.
  constexpr uint32_t kRow = 256, kOffset = 256;
  // 256 bytes of lead-in and three rows of 256 make 1024. The lead-in stays zero while the texel
  // bytes begin 1, 6, 11, so a copy that ignored the buffer offset would bring zeros into the
  // first row.
  std::vector<uint8_t> texels(kOffset + kRow * 3, 0);
  for (size_t i = kOffset; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 5 + 1);
  GpuBuffer* source = Buffer(texels.size(), WGPUBufferUsage_CopySrc, texels.data());
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, 4, 3);
  GpuBuffer* destination = Buffer(kRow * 3, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  // Upload and readback share one submission, so the texture has to change from copy destination
  // to copy source between the two commands.
  AllocateCommand<GpuCommand::CopyBufferToTexture>(
      encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(source), kOffset, kRow, 3},
      TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor}, WGPUExtent3D{4, 3, 1});
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(
      encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
      BufferCopyRecord{GpuRef<GpuBuffer>(destination), 0, kRow, 3}, WGPUExtent3D{4, 3, 1});
  SubmitOk(encoder);
  const std::vector<uint8_t> back = Read(destination, 0, destination->size());
  // Four RGBA8 texels fill the first 16 bytes of a row, and only those are compared. The readback
  // buffer starts at offset 0, so kOffset is added on the side of the original data alone.
  for (uint32_t row = 0; row < 3; ++row)
    EXPECT_TRUE(std::equal(back.begin() + row * kRow, back.begin() + row * kRow + 16,
                           texels.begin() + kOffset + row * kRow))
        << row;
}

// Texture-to-texture copies, read back through a buffer: the whole-resource copy, and three
// layers of a 2-D array into the depth slices of a 3-D texture (region by region, or through a
// temporary buffer under toggle 50).
class D3D12TextureCopyTest : public D3D12DeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The test parameter switches toggle 50, so every test of this suite runs once for each copy
  // path and must give the same texels.
  void SetUp() override {
    descriptor_.toggles.set(50, GetParam());
    D3D12DeviceTest::SetUp();
  }
  static constexpr uint32_t kRow = 256;
  // The buffer side starts at offset 0 with size.height rows per image, so consecutive layers lie
  // directly after one another, which is the layout that Texels produces.
  static void CopyBufferToTexture(GpuCommandEncoder* encoder, GpuBuffer* buffer, GpuTexture* texture,
                                  const WGPUExtent3D& size) {
    AllocateCommand<GpuCommand::CopyBufferToTexture>(
        encoder->encoding_state().allocator(), BufferCopyRecord{GpuRef<GpuBuffer>(buffer), 0, kRow, size.height},
        TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor}, size);
  }
  static void CopyTextureToBuffer(GpuCommandEncoder* encoder, GpuTexture* texture, GpuBuffer* buffer,
                                  const WGPUExtent3D& size) {
    AllocateCommand<GpuCommand::CopyTextureToBuffer>(
        encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
        BufferCopyRecord{GpuRef<GpuBuffer>(buffer), 0, kRow, size.height}, size);
  }
  // One extent serves both sides. When the source is a 2-D array and the destination a 3-D
  // texture, its third component counts layers on the one and depth slices on the other.
  static void CopyTextureToTexture(GpuCommandEncoder* encoder, GpuTexture* source, GpuTexture* destination,
                                   const WGPUExtent3D& size) {
    AllocateCommand<GpuCommand::CopyTextureToTexture>(
        encoder->encoding_state().allocator(), TextureCopyRecord{GpuRef<GpuTexture>(source), 0, {0, 0, 0}, kGpuAspectColor},
        TextureCopyRecord{GpuRef<GpuTexture>(destination), 0, {0, 0, 0}, kGpuAspectColor}, size);
  }
  // 4x4 RGBA8 texels per layer, rows 256 bytes apart, distinct in every layer.
  static std::vector<uint8_t> Texels(uint32_t layers) {
    std::vector<uint8_t> texels(kRow * 4 * layers, 0);
    // Values run from 1 up: layer 2, row 3, byte 15 gives 128 + 48 + 15 + 1 = 192. Up to four
    // layers fit in a byte without repeating, whereas a fifth would look the same as the first.
    // Padding bytes stay zero.
    for (uint32_t layer = 0; layer < layers; ++layer)
      for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t i = 0; i < 16; ++i)
          texels[(layer * 4 + row) * kRow + i] = static_cast<uint8_t>(layer * 64 + row * 16 + i + 1);
    return texels;
  }
  // Compares the 16 texel bytes at the start of each row and leaves the padding out. Rows are
  // counted across layers, so a failure at row 9 means row 1 of layer 2.
  void ExpectTexels(const std::vector<uint8_t>& back, const std::vector<uint8_t>& texels, uint32_t layers) {
    for (uint32_t row = 0; row < 4 * layers; ++row)
      EXPECT_TRUE(std::equal(back.begin() + row * kRow, back.begin() + row * kRow + 16, texels.begin() + row * kRow))
          << "row " << row;
  }
};

TEST_P(D3D12TextureCopyTest, WholeTexture) {
  const std::vector<uint8_t> texels = Texels(1);
  const uint32_t usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
  GpuBuffer* source = Buffer(texels.size(), WGPUBufferUsage_CopySrc, texels.data());
  GpuTexture* a = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 4, 4);
  GpuTexture* b = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 4, 4);
  GpuBuffer* destination = Buffer(texels.size(), WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  // The data passes through both textures before it returns to a buffer, all in one submission.
  // The extent covers each texture in full, which is what makes the middle step eligible for a
  // whole-resource copy.
  CopyBufferToTexture(encoder, source, a, {4, 4, 1});
  CopyTextureToTexture(encoder, a, b, {4, 4, 1});
  CopyTextureToBuffer(encoder, b, destination, {4, 4, 1});
  SubmitOk(encoder);
  ExpectTexels(Read(destination, 0, destination->size()), texels, 1);
}

TEST_P(D3D12TextureCopyTest, ArrayLayersIntoDepthSlices) {
  const std::vector<uint8_t> texels = Texels(3);
  const uint32_t usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
  GpuBuffer* source = Buffer(texels.size(), WGPUBufferUsage_CopySrc, texels.data());
  // The two textures get the same size argument but read it differently: three array layers here,
  // a depth of three in the volume below.
  GpuTexture* array = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 4, 4, 3);
  GpuTexture* volume = Texture(WGPUTextureFormat_RGBA8Unorm, usage, 4, 4, 3, WGPUTextureDimension_3D);
  GpuBuffer* destination = Buffer(texels.size(), WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  CopyBufferToTexture(encoder, source, array, {4, 4, 3});
  CopyTextureToTexture(encoder, array, volume, {4, 4, 3});
  CopyTextureToBuffer(encoder, volume, destination, {4, 4, 3});
  SubmitOk(encoder);
  // Layer n must arrive in slice n. Layer 2, row 1, for instance, starts with 128 + 16 + 1 = 145
  // and is expected at buffer row 9, which begins at byte 2304. Slices in the wrong order would
  // show up as mismatching rows.
  ExpectTexels(Read(destination, 0, destination->size()), texels, 3);
}

// Runs the suite with toggle 50 off and on. The lambda supplies the name suffix, which googletest
// requires to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Toggle50, D3D12TextureCopyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ThroughABuffer") : std::string("RegionByRegion");
                         });

// ---- The clock calibration of toggle 37

std::vector<std::string> g_trace_texts;
// The sink is a plain function pointer and cannot capture anything, so the texts go to a global.
// Events with another phase or name are dropped, and the text is copied into a string of the
// collector's own.
void CollectTrace(const WebGpuTraceEvent& event) {
  if (event.phase == 'I' && event.name == kD3D12ClockCalibrationEvent) g_trace_texts.emplace_back(event.text);
}

class D3D12ClockCalibrationTest : public D3D12DeviceTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, as the device takes its toggles at creation.
    descriptor_.toggles.set(37);
    D3D12DeviceTest::SetUp();
  }
};

TEST_F(D3D12ClockCalibrationTest, EachSubmissionTracesTheClocks) {
  // Every field holds a different number, so two fields swapped by the formatter would change the
  // text. Small values also show the padding: month 1 prints as 01 and millisecond 6 as 006.
  D3D12ClockCalibration c{2027, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(FormatD3D12ClockCalibration(c),
            "Calibration 2027-01-02 03:04:05.006: counter 7, CPU time 8, GPU time 9, counter frequency 10, GPU time "
            "frequency 11");
  g_trace_texts.clear();
  // Installed after the device exists and after the list is cleared, so events from device
  // creation or from an earlier test are not counted.
  SetWebGpuTraceSink(&CollectTrace);
  GpuBuffer* buffer = Buffer(16, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  GpuCommandEncoder* encoder = Encoder();
  const uint8_t bytes[4] = {1, 2, 3, 4};
  encoder->RecordWriteBuffer(buffer, 0, bytes, 4);
  SubmitOk(encoder);
  // Taken out before the assertions, since a failing ASSERT leaves the test at once and would
  // otherwise keep the collector installed for later tests.
  SetWebGpuTraceSink(nullptr);
  ASSERT_EQ(g_trace_texts.size(), 1u);
  EXPECT_EQ(g_trace_texts[0].rfind("Calibration ", 0), 0u) << g_trace_texts[0];
  // The text depends on the time of the run, so only its start and the counter frequency are
  // checked. A frequency of 1000000000 means that the counter ticks in nanoseconds.
  EXPECT_NE(g_trace_texts[0].find(", counter frequency 1000000000, "), std::string::npos) << g_trace_texts[0];
}

// Everything else stays zero, which marks the buffer, sampler, texture and storage texture parts
// as unused. The caller fills in exactly one of them, and that choice decides the kind of binding.
WGPUBindGroupLayoutEntry Entry(uint32_t binding, uint32_t visibility) {
  WGPUBindGroupLayoutEntry entry{};
  entry.binding = binding;
  entry.visibility = visibility;
  return entry;
}
// Compute is the default visibility, which suits writable storage buffers: WebGPU does not let the
// vertex stage see those.
WGPUBindGroupLayoutEntry BufferEntry(uint32_t binding, WGPUBufferBindingType type, bool dynamic,
                                     uint32_t visibility = WGPUShaderStage_Compute) {
  WGPUBindGroupLayoutEntry entry = Entry(binding, visibility);
  entry.buffer.type = type;
  entry.buffer.hasDynamicOffset = dynamic;
  return entry;
}

TEST_F(D3D12DeviceTest, RootSignatureOfALayoutWithEveryBindingKind) {
  // Bindings 0 to 2 have no dynamic offset and end up in the group's view table. Bindings 3 to 5
  // have one and become root descriptors of their own, because their address changes with each
  // SetBindGroup. Those three differ in visibility to show how stages are translated.
  std::vector<WGPUBindGroupLayoutEntry> entries = {
      BufferEntry(0, WGPUBufferBindingType_Uniform, false),
      BufferEntry(1, WGPUBufferBindingType_Storage, false),
      BufferEntry(2, WGPUBufferBindingType_ReadOnlyStorage, false),
      BufferEntry(3, WGPUBufferBindingType_Uniform, true, WGPUShaderStage_Fragment),
      BufferEntry(4, WGPUBufferBindingType_Storage, true),
      BufferEntry(5, WGPUBufferBindingType_ReadOnlyStorage, true, WGPUShaderStage_Vertex),
  };
  WGPUBindGroupLayoutEntry sampler = Entry(6, WGPUShaderStage_Compute);
  sampler.sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutEntry texture = Entry(7, WGPUShaderStage_Compute);
  texture.texture.sampleType = WGPUTextureSampleType_Float;
  texture.texture.viewDimension = WGPUTextureViewDimension_2D;
  WGPUBindGroupLayoutEntry writable = Entry(8, WGPUShaderStage_Compute);
  writable.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
  writable.storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
  writable.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
  // A copy of the writable entry, so the two differ in binding number and access alone. The access
  // by itself must turn the range from a UAV into an SRV.
  WGPUBindGroupLayoutEntry readable = writable;
  readable.binding = 9;
  readable.storageTexture.access = WGPUStorageTextureAccess_ReadOnly;
  entries.insert(entries.end(), {sampler, texture, writable, readable});
  GpuBindGroupLayout* group0 = GroupLayout(entries);
  // Group 1 holds nothing but a sampler, so it has no view table. The missing index and the
  // missing view pool are checked further down.
  WGPUBindGroupLayoutEntry second_sampler = sampler;
  second_sampler.binding = 0;
  GpuBindGroupLayout* group1 = GroupLayout({second_sampler});
  GpuPipelineLayout* layout = PipelineLayout({group0, group1});

  D3D12PipelineLayoutPart* part = nullptr;
  GpuErrorPtr error = GetD3D12PipelineLayout(*device_, *layout, &part);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  ASSERT_NE(part->root_signature, nullptr) << "the runtime made the root signature";
  EXPECT_FALSE(part->blob.empty());
  const D3D12RootSignatureLayout& root = part->root;
  // Group 0: its view table, its sampler table, then one root descriptor per dynamic buffer;
  // group 1: its sampler table; then the internal constants and the storage lengths.
  std::vector<std::pair<uint32_t, uint32_t>> kinds;  // {type, visibility}
  for (const D3D12RootParameter1& p : root.parameters) kinds.push_back({p.ParameterType, p.ShaderVisibility});
  // Direct3D 12 has no visibility value for the compute stage, so bindings seen by compute come
  // out as "all". Fragment maps to pixel and vertex stays vertex, as the dynamic buffers at
  // positions 2 and 4 show.
  EXPECT_EQ(kinds, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {kD3D12ParameterDescriptorTable, kD3D12VisibilityAll},
                       {kD3D12ParameterDescriptorTable, kD3D12VisibilityAll},
                       {kD3D12ParameterCbv, kD3D12VisibilityPixel},
                       {kD3D12ParameterUav, kD3D12VisibilityAll},
                       {kD3D12ParameterSrv, kD3D12VisibilityVertex},
                       {kD3D12ParameterDescriptorTable, kD3D12VisibilityAll},
                       {kD3D12Parameter32BitConstants, kD3D12VisibilityAll},
                       {kD3D12Parameter32BitConstants, kD3D12VisibilityAll},
                   }));
  // These indices are positions in the parameter list above. Group 0 takes 0 to 4: views, samplers
  // and three dynamic buffers. Group 1 then starts at 5, and the two sets of constants follow at 6
  // and 7. Adding or dropping a parameter shifts every index after it.
  EXPECT_EQ(root.view_table_index[0], 0u);
  EXPECT_EQ(root.sampler_table_index[0], 1u);
  EXPECT_EQ(root.dynamic_buffer_indices[0], (std::vector<uint32_t>{2, 3, 4}));
  // A group with no table of a kind gets a marker value and not index 0, which would point at
  // group 0's view table.
  EXPECT_EQ(root.view_table_index[1], kD3D12NoParameter);
  EXPECT_EQ(root.sampler_table_index[1], 5u);
  EXPECT_EQ(root.workgroup_count_parameter, 6u);
  EXPECT_EQ(root.parameters[6].Constants.RegisterSpace, kD3D12InternalConstantsSpace);
  EXPECT_EQ(root.storage_lengths_parameter, 7u);
  EXPECT_EQ(root.parameters[7].Constants.RegisterSpace, kD3D12StorageLengthsSpace);
  // The view table's ranges: uniform CBV, storage UAV, read-only SRV, sampled SRV, writable UAV,
  // read-only storage texture SRV; every one in the group's register space.
  std::vector<uint32_t> range_types;
  // Six ranges for the six views without a dynamic offset: bindings 0, 1, 2, 7, 8 and 9. The
  // sampler at binding 6 is absent because Direct3D 12 does not allow samplers in one table with
  // CBVs, SRVs or UAVs.
  const auto& table = root.parameters[0].DescriptorTable;
  for (uint32_t i = 0; i < table.NumDescriptorRanges; ++i) {
    range_types.push_back(table.pDescriptorRanges[i].RangeType);
    EXPECT_EQ(table.pDescriptorRanges[i].RegisterSpace, 0u);
  }
  EXPECT_EQ(range_types, (std::vector<uint32_t>{kD3D12RangeCbv, kD3D12RangeUav, kD3D12RangeSrv, kD3D12RangeSrv,
                                                kD3D12RangeUav, kD3D12RangeSrv}));
  // The register space equals the group index, so binding 0 of group 1 cannot clash with binding 0
  // of group 0.
  EXPECT_EQ(root.parameters[5].DescriptorTable.pDescriptorRanges[0].RegisterSpace, 1u);
  // Each layout took the device's pools for its descriptor counts.
  EXPECT_EQ(GetD3D12BindGroupLayoutPools(*device_, *group0),
            std::make_pair(&device_->view_pool(), &device_->sampler_pool()));
  EXPECT_EQ(GetD3D12BindGroupLayoutPools(*device_, *group1),
            std::make_pair(static_cast<CpuDescriptorPool*>(nullptr), &device_->sampler_pool()));
  // A second request finds the same root signature.
  D3D12PipelineLayoutPart* again = nullptr;
  ASSERT_EQ(GetD3D12PipelineLayout(*device_, *layout, &again), nullptr);
  // Comparing the pointers, and not the contents, shows that the part was kept from the first
  // request and not built again.
  EXPECT_EQ(again, part);
}

// Puts a Draw straight into the allocator with no pass open. Finish still succeeds, so the mistake
// surfaces at submission, when the back end walks the commands and meets one that it handles only
// within a pass.
TEST_F(D3D12DeviceTest, APassCommandOutsideAPassIsAnInternalError) {
  GpuBuffer* buffer = Buffer(16, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  GpuCommandEncoder* encoder = Encoder();
  const uint8_t bytes[4] = {9, 8, 7, 6};
  encoder->RecordWriteBuffer(buffer, 0, bytes, 4);
  AllocateCommand<GpuCommand::Draw>(encoder->encoding_state().allocator(), 3u, 1u, 0u, 0u);
  GpuRef<GpuCommandBuffer> commands;
  ASSERT_EQ(encoder->Finish(commands), nullptr);
  GpuCommandBuffer* raw = commands.get();
  GpuErrorPtr error = SubmitD3D12CommandBuffers(*device_, &raw, 1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Unexpected command outside a pass: Draw");
  // The front entry of a backtrace is the check where the error arose. Entries behind it were
  // added on the way out.
  EXPECT_EQ(error->backtrace.front().line, kCheckD3D12UnknownCommand);
}

class D3D12VersionedRootSignatureTest : public D3D12DeviceTest {
 protected:
  void SetUp() override {
    // Turns on the versioned form of the root signature for this device and has to precede its
    // creation.
    descriptor_.toggles.set(71);
    D3D12DeviceTest::SetUp();
  }
};

TEST_F(D3D12VersionedRootSignatureTest, TheRuntimeTakesVersion11) {
  // A sampled texture lands in a descriptor table, so the layout has a range for the version 1.1
  // flags to apply to.
  WGPUBindGroupLayoutEntry texture{};
  texture.binding = 0;
  texture.visibility = WGPUShaderStage_Fragment;
  texture.texture.sampleType = WGPUTextureSampleType_Float;
  texture.texture.viewDimension = WGPUTextureViewDimension_2D;
  GpuPipelineLayout* layout = PipelineLayout({GroupLayout({texture})});
  D3D12PipelineLayoutPart* part = nullptr;
  GpuErrorPtr error = GetD3D12PipelineLayout(*device_, *layout, &part);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  EXPECT_NE(part->root_signature, nullptr) << "the runtime made it from the version 1.1 blob";
  // The version 1.0 form of the same layout (no range flags) is another blob.
  std::string version10;
  // Serializes the same description a second time with the version flag off. The input is
  // identical, so a difference from part->blob can come from the version alone.
  ASSERT_EQ(SerializeD3D12RootSignature(part->root, false, device_->functions().serializers(), version10), nullptr);
  EXPECT_NE(version10, part->blob);
}

// Separates the two halves of making a pipeline. The calls that create the pipeline objects check
// the descriptor and succeed, while the Direct3D 12 initialization needs compiled bytecode and
// fails with the compiler's message, for compute and render alike.
TEST_F(D3D12DeviceTest, PipelineStatesNeedBytecodeThatNoCompilerHereMakes) {
  GpuShaderModule* module = Module(R"(
@group(0) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id : vec3<u32>) { data[id.x] = id.y; }
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)");
  WGPUComputePipelineDescriptor compute{};
  compute.compute.module = ToApi(module);
  compute.compute.entryPoint = "main";
  GpuRef<GpuComputePipeline> compute_pipeline;
  GpuErrorPtr error = DeviceCreateComputePipeline(device_.get(), compute, compute_pipeline);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  error = InitializeD3D12ComputePipeline(*device_, *compute_pipeline);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, kFxcNotLoaded);
  std::vector<int32_t> lines;
  for (const auto& entry : error->backtrace) lines.push_back(entry.line);
  // Searched for anywhere in the backtrace, since this check passes the error on and neither
  // raises it nor is required to be last.
  EXPECT_NE(std::find(lines.begin(), lines.end(), kCheckD3D12CompileStage), lines.end());

  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{};
  fragment.module = ToApi(module);
  fragment.entryPoint = "fs";
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor render{};
  render.vertex.module = ToApi(module);
  render.vertex.entryPoint = "vs";
  render.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  render.multisample.count = 1;
  render.multisample.mask = 0xFFFFFFFF;
  render.fragment = &fragment;
  GpuRef<GpuRenderPipeline> render_pipeline;
  error = DeviceCreateRenderPipeline(device_.get(), render, render_pipeline);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  error = InitializeD3D12RenderPipeline(*device_, *render_pipeline);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, kFxcNotLoaded);
}

// A blob cache in memory.
struct MemoryCache : D3DBlobCache {
  // Open to the tests, which read it directly to see what was stored.
  std::map<std::string, std::string> entries;
  // An empty string stands for a miss, so a stored empty value could not be told from an absent
  // one. Using find and not the index operator keeps a lookup from adding an entry, which the
  // tests that count entries rely on.
  std::string Load(const std::string& key) override {
    auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second;
  }
  // Replaces any earlier value under the same key. The driver change in D3D12PipelineCacheTest
  // depends on this.
  void Store(const std::string& key, const std::string& value) override { entries[key] = value; }
};

// A compute shader that reads num_workgroups and a pipeline constant: its stage is written (the
// workgroup count in the internal root constants, the constant's value in the text) and the
// pipeline fails only at the bytecode, with nothing stored in the cache.
TEST_F(D3D12DeviceTest, AStageReadingTheWorkgroupCountIsWrittenAndStopsAtTheBytecode) {
  GpuShaderModule* module = Module(R"(
override scale: f32 = 1.0;
@group(0) @binding(0) var<storage, read_write> data : array<f32>;
@compute @workgroup_size(1) fn main(@builtin(num_workgroups) n : vec3<u32>) { data[0] = scale * f32(n.x); }
)");
  // Replaces the shader's default of 1.0. The value 3.5 is exact in binary, so it can be looked
  // for as the literal 3.5f in the generated text.
  WGPUConstantEntry constant{nullptr, "scale", 3.5};
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.compute.module = ToApi(module);
  descriptor.compute.entryPoint = "main";
  descriptor.compute.constantCount = 1;
  descriptor.compute.constants = &constant;
  GpuRef<GpuComputePipeline> pipeline;
  GpuErrorPtr error = DeviceCreateComputePipeline(device_.get(), descriptor, pipeline);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  MemoryCache cache;
  error = InitializeD3D12ComputePipeline(*device_, *pipeline, &cache);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, kFxcNotLoaded);
  std::vector<int32_t> lines;
  for (const auto& entry : error->backtrace) lines.push_back(entry.line);
  ASSERT_FALSE(lines.empty());
  // Front and back frame the path of the error: it arose at the bytecode compiler and left through
  // the pipeline check. Had writing the HLSL failed, the front entry would be a different check.
  EXPECT_EQ(lines.front(), kCheckHlslFxc) << "the HLSL was written; the bytecode step refused";
  EXPECT_EQ(lines.back(), kCheckD3D12Pipeline);
  EXPECT_NE(std::find(lines.begin(), lines.end(), kCheckD3D12CompileStage), lines.end());
  // A failed stage must not leave anything behind in the cache, or a later run could take it for a
  // result.
  EXPECT_TRUE(cache.entries.empty());

  // The text of the request the pipeline compiled.
  D3D12PipelineLayoutPart* layout = nullptr;
  ASSERT_EQ(GetD3D12PipelineLayout(*device_, *pipeline->layout(), &layout), nullptr);
  // Rebuilds the stage request from the pipeline's own layout, adapter data and compile flags,
  // because the failed initialization returns no HLSL to look at. GenerateHlslForRequest then
  // stops before the bytecode step, so it can succeed here.
  const HlslCompileRequest request = BuildD3D12StageRequest(
      *device_, D3D12StageServicesOf(*device_, &cache), D3D12StageAdapterOf(*device_),
      pipeline->stage(GpuShaderStage::kCompute), 2, D3D12StageLayoutOf(*device_, *pipeline->layout(), *layout),
      D3D12CompileFlagsOf(*device_), std::nullopt);
  // HLSL has no system value for the number of workgroups, so a shader that reads it needs the
  // constant buffer that the root constants feed. The register looked for below is where that
  // buffer is declared.
  EXPECT_TRUE(request.internal_constant_buffer);
  EXPECT_EQ(request.shader_model, device_->caps().shader_model);
  GeneratedHlsl generated;
  error = GenerateHlslForRequest(request, generated);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  EXPECT_NE(generated.hlsl.find("register(b0, space5)"), std::string::npos) << generated.hlsl;
  EXPECT_NE(generated.hlsl.find("3.5f"), std::string::npos) << generated.hlsl;
  // The validator returns its messages as text, so an empty string means that the HLSL was
  // accepted.
  EXPECT_EQ(shc::ValidateHlslWithGlslang(generated.hlsl, shc::PipelineStage::kCompute, generated.entry_point), "")
      << generated.hlsl;
}

// ---- The pipeline-state description

class D3D12PipelineDescriptionTest : public D3D12DeviceTest {
 protected:
  // Makes a minimal render pipeline in which topology, strip index format, target format and blend
  // state vary. The blend state may be null for no blending; otherwise it is borrowed and must
  // live until the call returns.
  GpuRenderPipeline* Pipeline(WGPUPrimitiveTopology topology, WGPUIndexFormat strip, WGPUTextureFormat format,
                              const WGPUBlendState* blend) {
    GpuShaderModule* module = Module(R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)");
    WGPUColorTargetState target{nullptr, format, blend, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = ToApi(module);
    fragment.entryPoint = "fs";
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.vertex.module = ToApi(module);
    descriptor.vertex.entryPoint = "vs";
    descriptor.primitive.topology = topology;
    descriptor.primitive.stripIndexFormat = strip;
    descriptor.primitive.cullMode = WGPUCullMode_Back;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(pipeline));
  }
};

TEST_F(D3D12PipelineDescriptionTest, TopologiesAndStripCutValues) {
  struct Case {
    WGPUPrimitiveTopology topology;
    WGPUIndexFormat strip;
    uint32_t cut, type, topology_value;
  };
  // The cut value follows the strip's index format: 0 without one, 1 for 16-bit and 2 for 32-bit
  // indices. The type groups topologies by primitive, so the triangle strip and the triangle list
  // share 3, while the last column tells them apart as 5 and 4.
  const Case cases[] = {
      {WGPUPrimitiveTopology_TriangleStrip, WGPUIndexFormat_Uint32, 2, 3, 5},
      {WGPUPrimitiveTopology_LineStrip, WGPUIndexFormat_Uint16, 1, 2, 3},
      {WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined, 0, 3, 4},
      {WGPUPrimitiveTopology_PointList, WGPUIndexFormat_Undefined, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topology);
    GpuRenderPipeline* pipeline = Pipeline(c.topology, c.strip, WGPUTextureFormat_RGBA8Unorm, nullptr);
    ASSERT_NE(pipeline, nullptr);
    const D3D12GraphicsPipelineDescription d = DescribeD3D12RenderPipeline(*pipeline, &D3D12DxgiFormatOf, false);
    EXPECT_EQ(d.strip_cut_value, c.cut);
    EXPECT_EQ(d.topology_type, c.type);
    EXPECT_EQ(d.primitive_topology, c.topology_value);
    EXPECT_EQ(d.cull_mode, 3u);
    EXPECT_EQ(d.num_render_targets, 1u);
    EXPECT_EQ(d.rtv_formats[0], D3D12DxgiFormatOf(WGPUTextureFormat_RGBA8Unorm));
    // The description has a fixed number of target slots. Those past num_render_targets must still
    // hold defaults, here format 0 and logic operation 4, and not leftover values.
    EXPECT_EQ(d.rtv_formats[1], 0u);
    EXPECT_EQ(d.targets[1].logic_op, 4u);
  }
}

TEST_F(D3D12PipelineDescriptionTest, DestinationAlphaBlends) {
  // Source times destination alpha, plus destination times zero, for colour and alpha alike. The
  // checks below follow how the source factor and the operation are rewritten.
  const WGPUBlendState dst_alpha{{WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_Zero},
                                 {WGPUBlendOperation_Add, WGPUBlendFactor_DstAlpha, WGPUBlendFactor_Zero}};
  // Without an alpha channel the source factor becomes one.
  GpuRenderPipeline* rg = Pipeline(WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined,
                                   WGPUTextureFormat_RG8Unorm, &dst_alpha);
  D3D12GraphicsPipelineDescription d = DescribeD3D12RenderPipeline(*rg, &D3D12DxgiFormatOf, false);
  EXPECT_TRUE(d.targets[0].blend_enable);
  // RG8 stores no alpha and a missing alpha reads as one, so multiplying by it equals the factor
  // "one". The colour factor becomes 2 for that reason, while the alpha factor keeps 7, the value
  // that stands for destination alpha.
  EXPECT_EQ(d.targets[0].src_blend, 2u);
  EXPECT_EQ(d.targets[0].src_blend_alpha, 7u);
  GpuRenderPipeline* rgba = Pipeline(WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined,
                                     WGPUTextureFormat_RGBA8Unorm, &dst_alpha);
  d = DescribeD3D12RenderPipeline(*rgba, &D3D12DxgiFormatOf, false);
  EXPECT_EQ(d.targets[0].src_blend, 7u);
  EXPECT_EQ(d.targets[0].blend_op, 1u);
  // Toggle 68 turns that blend into a subtraction.
  d = DescribeD3D12RenderPipeline(*rgba, &D3D12DxgiFormatOf, true);
  // The picture stays the same because the destination term is zero: with a source of 0.5 and a
  // destination alpha of 0.4, both 0.2 + 0 and 0.2 - 0 give 0.2.
  EXPECT_EQ(d.targets[0].blend_op, 2u);
  EXPECT_EQ(d.targets[0].blend_op_alpha, 2u);
}

// ---- The driver-blob cache step

TEST(D3D12PipelineCacheTest, HitMissAndADriverThatRejectsTheBlob) {
  MemoryCache cache;
  std::string driver = "driver-1";
  std::vector<std::string> offered;
  D3D12PipelineCreation creation;
  // Plays a driver that accepts an empty blob or one that begins with its own name, and logs every
  // blob it is offered. It captures by reference, so assigning to driver later acts as a driver
  // update for both callbacks.
  creation.create = [&](const std::string& blob) -> HResult {
    offered.push_back(blob);
    if (!blob.empty() && blob.rfind(driver, 0) != 0) return kD3D12ErrorDriverVersionMismatch;
    return 0;
  };
  creation.get_cached_blob = [&](std::string& blob) -> HResult {
    blob = driver + ":state";
    return 0;
  };
  D3D12PipelineCacheResult result;
  ASSERT_EQ(CreateD3D12PipelineWithCache(&cache, "key", creation, &result), nullptr);
  EXPECT_FALSE(result.hit);
  EXPECT_EQ(cache.entries["key"], "driver-1:state");
  // The blob stored by the first call is found and begins with "driver-1", so the driver takes it
  // on the first try.
  ASSERT_EQ(CreateD3D12PipelineWithCache(&cache, "key", creation, &result), nullptr);
  EXPECT_TRUE(result.hit);
  // From here on the stored "driver-1:state" no longer matches. The third call offers it, gets the
  // version mismatch, tries again with an empty blob and then overwrites the entry. It counts as
  // no hit, although the key was present.
  driver = "driver-2";
  ASSERT_EQ(CreateD3D12PipelineWithCache(&cache, "key", creation, &result), nullptr);
  EXPECT_FALSE(result.hit);
  EXPECT_TRUE(result.retried);
  EXPECT_EQ(cache.entries["key"], "driver-2:state");
  // Four offers for three calls: the miss, the hit, and the rejected blob followed by its empty
  // retry.
  EXPECT_EQ(offered, (std::vector<std::string>{"", "driver-1:state", "driver-1:state", ""}));
  // A failed creation stores nothing.
  creation.create = [](const std::string&) -> HResult { return kEOutOfMemory; };
  GpuErrorPtr error = CreateD3D12PipelineWithCache(&cache, "other", creation);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.back().line, kCheckPipelineCreate);
  // Uses count because the index operator would insert the very key whose absence is being
  // checked.
  EXPECT_EQ(cache.entries.count("other"), 0u);
}

// ---- The connection and the adapter

TEST(D3D12ConnectionTest, WithoutTheRuntimeThereIsNoConnection) {
  D3D12PlatformFunctions table;
  GpuErrorPtr error = LoadD3D12Functions(table, "/nonexistent/libvkd3d-utils.so.1");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  // The message has to name the path that failed to load, so that whoever reads it can see which
  // library was wanted.
  EXPECT_NE(error->message.find("/nonexistent/libvkd3d-utils.so.1"), std::string::npos) << error->message;
  EXPECT_EQ(ConnectD3D12Backend(nullptr, {}, nullptr), nullptr);
  D3D12PlatformFunctions no_pix;
  // A missing event runtime is no failure: the call simply leaves the table without the event
  // functions, and PixLoaded reports that.
  LoadPixEventRuntime(no_pix, "/nonexistent/libWinPixEventRuntime.so");
  EXPECT_FALSE(no_pix.PixLoaded());
}

// Makes the function table available without creating a device, for tests that set up a connection
// or a device on their own. It skips under the same condition as D3D12DeviceTest.
class D3D12RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    KeepVulkanDriverLoaded();
    std::string reason;
    functions_ = GetD3D12Functions(&reason);
    if (!functions_) GTEST_SKIP() << "no Direct3D 12 runtime: " << reason;
  }
  // Borrowed from GetD3D12Functions and never freed here. It stays null when the runtime is
  // missing, in which case the test body does not run.
  const D3D12PlatformFunctions* functions_ = nullptr;
};

TEST_F(D3D12RuntimeTest, ValidationLevelDecidesTheDebugLayer) {
  struct Case {
    uint32_t level;
    bool queried;
  };
  // Levels 0 and 1 must ask the runtime for its debug interface, while level 2 must not.
  for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.level);
    auto connection = ConnectD3D12Backend(nullptr, {c.level, true}, functions_);
    ASSERT_NE(connection, nullptr);
    auto* d3d12 = static_cast<D3D12BackendConnection*>(connection.get());
    EXPECT_EQ(d3d12->debug_interface_queried, c.queried);
    // Only levels other than 0 are held to this. At level 0 the test makes no claim about
    // validation on the GPU.
    if (c.level != 0) {
      EXPECT_FALSE(d3d12->gpu_validation_requested);
    }
    EXPECT_FALSE(d3d12->capture_started) << "no graphics-analysis interface here";
  }
}

TEST_F(D3D12RuntimeTest, InstanceOffersTheRuntimesAdapter) {
  // Registration is global to the process and has to come before the instance is set up. It is
  // undone at the end, so that later tests do not find this back end registered.
  RegisterD3D12Backend();
  auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  ASSERT_EQ(InitializeGpuInstance(*instance, nullptr), nullptr);
  WGPURequestAdapterOptions options{};
  options.backendType = WGPUBackendType_D3D12;
  std::vector<GpuRef<GpuAdapter>> adapters = EnumerateGpuAdapters(*instance, &options);
  ASSERT_EQ(adapters.size(), 1u);
  GpuPhysicalDevice* physical = adapters[0]->physical_device();
  EXPECT_EQ(physical->backend_type(), WGPUBackendType_D3D12);
  EXPECT_EQ(physical->adapter_type(), WGPUAdapterType_Unknown);
  EXPECT_EQ(physical->info().name, kD3D12AdapterName);
  EXPECT_FALSE(static_cast<D3D12PhysicalDevice*>(physical)->toggles().enabled[23]);
  // A second enumeration must lead to the same physical device object. The pointer taken above
  // stays valid because the adapters vector still holds its reference.
  EXPECT_EQ(EnumerateGpuAdapters(*instance, &options)[0]->physical_device(), physical) << "made once";
  GpuRef<GpuDevice> device;
  GpuErrorPtr error = adapters[0]->CreateDevice(GpuDeviceDescriptor{}, device);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  auto* d3d12 = static_cast<D3D12Device*>(device.get());
  EXPECT_NE(d3d12->d3d(), nullptr);
  // Same order as in the device fixture: destroy first, then let the reference go. The d3d12
  // pointer is borrowed from device and must not be used after the next line.
  DestroyD3D12Device(*d3d12);
  device = nullptr;
  UnregisterGpuBackendConnectRoutine(&ConnectD3D12Backend);
}

}  // namespace
}  // namespace webgpu
