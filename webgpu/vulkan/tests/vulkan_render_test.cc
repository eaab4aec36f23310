// Drawing through the whole path on the CPU driver: pipelines compiled to SPIR-V, render passes,
// copies and read-backs, with the validation and synchronisation layers watching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "webgpu/core/internal_operations.h"
#include "webgpu/core/toggles.h"
#include "webgpu/vulkan/tests/vulkan_render_fixture.h"

namespace webgpu {
namespace {

// Clip space has y pointing up, so on a 64 by 64 target these corners land at pixels (16, 48),
// (48, 48) and (32, 16). The positions come from the vertex index alone: a draw needs no vertex
// buffer, but it must ask for three vertices starting at 0 to stay inside the array.
constexpr char kTriangle[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2<f32>(-0.5, -0.5), vec2<f32>(0.5, -0.5), vec2<f32>(0.0, 0.5));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

// Texels are compared as whole 32-bit words with red in the lowest byte, so the bytes FF 00 00 FF
// read on a little-endian host give 0xFF0000FF. Blue is the clear colour {0, 0, 1, 1} in the same
// layout, with its FF in the third byte and alpha in the fourth.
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
  // The pass has to be ended before its encoder is submitted, and the submit has to come before
  // the read-back, or there would be no drawn texels to read.
  pass->End();
  Submit(encoder);
  const std::vector<uint32_t> texels = ReadTexels(texture);
  // Fatal on purpose: the lambda below indexes the vector without a bounds check, row by row with
  // 64 texels to a row.
  ASSERT_EQ(texels.size(), 64u * 64u);
  auto at = [&](uint32_t x, uint32_t y) { return texels[y * 64 + x]; };
  EXPECT_EQ(at(32, 32), kRed);
  // The apex is up: wide near the bottom, narrow near the top.
  EXPECT_EQ(at(20, 44), kRed);
  // This point and (20, 44) are mirror images around the middle, which catches a flipped y axis.
  // The centre of row 44 crosses the triangle from about x = 17.8 to 46.2, so column 20 is red;
  // row 20 crosses it only from about 29.8 to 34.2, so column 20 is still the clear colour.
  EXPECT_EQ(at(20, 20), kBlue);
  EXPECT_EQ(at(0, 0), kBlue);
  EXPECT_EQ(at(63, 63), kBlue);
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// The core's own passes on this back end: clears by draws, copies by compute, indirect validation.
class VulkanInternalOperationsTest : public VulkanRenderTest {};

// No draw is recorded by the test itself. The texels can only come from the pass's clear, which
// the toggle turns into a draw, and integer formats show whether the value gets through that draw
// unconverted.
TEST_F(VulkanInternalOperationsTest, ClearWithDrawWritesIntegerClearValues) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleClearColorWithDraw);
  // The toggle is part of the device's descriptor, so the device is opened with it before any
  // texture or encoder is made.
  Open(descriptor);
  struct Case {
    WGPUTextureFormat format;
    double clear;
    uint32_t expected;
  };
  // Clear values are doubles whatever the format. For the signed format -1.0 must become the two's
  // complement word 0xFFFFFFFF, and for the unsigned one 3.0 must become plain 3, not the bits of
  // a float.
  const Case cases[] = {{WGPUTextureFormat_R32Sint, -1.0, 0xFFFFFFFFu}, {WGPUTextureFormat_R32Uint, 3.0, 3u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(GpuFormatName(c.format));
    GpuTexture* texture = Texture(c.format, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 16, 16);
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = BeginPass(encoder, View(texture), {c.clear, 0, 0, 0});
    pass->End();
    Submit(encoder);
    const std::vector<uint32_t> texels = ReadTexels(texture);
    ASSERT_EQ(texels.size(), 256u);
    // The first and last of the 256 texels are opposite corners of the 16 by 16 target, so a
    // clearing draw that covers only part of it would show here.
    EXPECT_EQ(texels[0], c.expected);
    EXPECT_EQ(texels[255], c.expected);
  }
}

// Writes known bytes into a texture, copies them to a buffer with the compute path, copies that
// buffer to a mappable one and compares row by row. BGRA is used with bytes written and read in
// memory order, so a swap of red and blue on the way would fail.
TEST_F(VulkanInternalOperationsTest, CopyByComputeEqualsTheTexels) {
  constexpr uint32_t kSize = 16;
  GpuTexture* texture = Texture(WGPUTextureFormat_BGRA8Unorm,
                                WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst, kSize, kSize);
  std::vector<uint8_t> texels(kSize * kSize * 4);
  // The step 37 is odd, so any 256 bytes in a row are all different, and neighbouring channels and
  // rows differ too. The first texel is 11, 48, 85, 122, and the second row starts at 75.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 37 + 11);
  ASSERT_EQ(WriteVulkanTexture(*device_, {GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, 0}, texels.data(), texels.size(),
                               kSize * 4, kSize, {kSize, kSize, 1}),
            nullptr);
  // A row holds 16 * 4 = 64 bytes of texels, but WebGPU wants the rows of a texture-to-buffer copy
  // 256 bytes apart. Each buffer is therefore 256 * 16 = 4096 bytes, with 192 bytes of padding
  // after each row.
  const uint32_t bytes_per_row = 256;
  GpuBuffer* storage = Buffer(bytes_per_row * kSize, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  // WebGPU lets MapRead be combined only with CopyDst, so the buffer the compute copy fills can't
  // be the one that is read, and a second one takes its contents.
  GpuBuffer* readback = Buffer(bytes_per_row * kSize, WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  GpuErrorPtr error = CopyTextureToBufferByCompute(device_.get(), *encoder, {texture, 0, {0, 0, 0}}, kGpuAspectColor,
                                                   {storage, 0, bytes_per_row, kSize}, {kSize, kSize, 1});
  ASSERT_EQ(error, nullptr) << ErrorText(error);
  // Recorded on the same encoder after the compute copy, so it runs later in the same submission
  // and picks up what that copy wrote.
  encoder->RecordCopyBufferToBuffer(storage, 0, readback, 0, storage->size());
  Submit(encoder);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadVulkanBuffer(*device_, readback, 0, readback->size(), bytes), nullptr);
  for (uint32_t y = 0; y < kSize; ++y) {
    // Only the 64 texel bytes of each row are compared. The source is packed at 64 bytes a row and
    // the read-back is spaced at 256, and the padding between rows is not part of the result.
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + y * bytes_per_row, bytes.begin() + y * bytes_per_row + kSize * 4),
              std::vector<uint8_t>(texels.begin() + y * kSize * 4, texels.begin() + (y + 1) * kSize * 4))
        << "row " << y;
  }
}

// The arguments live in a buffer, so their values are not known while the pass is recorded. A draw
// that breaks the rules must turn into no draw at all: the pass still runs, the submit goes
// through and the target keeps its clear colour.
TEST_F(VulkanInternalOperationsTest, IndirectDrawsOutOfRangeDrawNothing) {
  struct Case {
    const char* name;
    bool indexed;
    // Indexed arguments are index count, instance count, first index, base vertex and first
    // instance; the others are vertex count, instance count, first vertex and first instance. With
    // first index 1 and count 3 the draw would need index 3, but the buffer holds only 0 to 2. A
    // first instance other than 0 in an indirect draw needs a device feature.
    std::vector<uint32_t> arguments;
    bool drawn;
  };
  const Case cases[] = {
      {"indexed in range", true, {3, 1, 0, 0, 0}, true},
      {"indexed past the index buffer", true, {3, 1, 1, 0, 0}, false},
      {"in range", false, {3, 1, 0, 0}, true},
      {"first instance without the feature", false, {3, 1, 0, 1}, false},
  };
  GpuRenderPipeline* pipeline = Pipeline(Module(kTriangle), WGPUTextureFormat_RGBA8Unorm);
  // Makes a buffer already filled with the words, by mapping it at creation and copying them in,
  // so no CopyDst usage or queue write is needed. The fixture keeps the buffer alive through the
  // later submits.
  auto mapped_buffer = [&](const std::vector<uint32_t>& words, uint32_t usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.size = words.size() * 4;
    descriptor.mappedAtCreation = 1;
    GpuRef<GpuBuffer> buffer;
    // A lambda that returns a value can't use the ASSERT macros, which return without one.
    EXPECT_EQ(DeviceCreateBuffer(device_.get(), descriptor, buffer), nullptr);
    std::memcpy(buffer->GetMappedPointer(), words.data(), words.size() * 4);
    return Keep(std::move(buffer));
  };
  GpuBuffer* indices = mapped_buffer({0, 1, 2}, WGPUBufferUsage_Index);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuTexture* texture =
        Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    GpuBuffer* arguments = mapped_buffer(c.arguments, WGPUBufferUsage_Indirect);
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = BeginPass(encoder, View(texture), {0, 0, 1, 1});
    pass->SetPipeline(pipeline);
    if (c.indexed) {
      pass->SetIndexBuffer(indices, WGPUIndexFormat_Uint32);
      pass->DrawIndexedIndirect(arguments, 0);
    } else {
      pass->DrawIndirect(arguments, 0);
    }
    pass->End();
    Submit(encoder);
    const std::vector<uint32_t> texels = ReadTexels(texture);
    ASSERT_EQ(texels.size(), 64u * 64u);
    // The centre texel lies inside the triangle, so it alone tells a draw (red) from none (blue).
    EXPECT_EQ(texels[32 * 64 + 32], c.drawn ? kRed : kBlue);
  }
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// webgpu_tool draw writes the texels of its draw.
TEST(VulkanDrawToolTest, WritesTheDrawnTexels) {
  const std::string dir = testing::TempDir();
  const std::string shader = dir + "/draw_tool_triangle.wgsl";
  const std::string out = dir + "/draw_tool_triangle.rgba";
  // The stream is a temporary that closes at the end of this statement, so the whole shader is on
  // disk before the tool starts.
  std::ofstream(shader) << kTriangle;
  const std::string command = std::string(WEBGPU_TOOL) + " draw --backend=vulkan " + shader + " " + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The output is raw texels with no header: 64 * 64 * 4 = 16384 bytes.
  ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
  auto texel = [&](uint32_t x, uint32_t y) {
    uint32_t value;
    // Copied rather than cast, because a byte vector promises neither the alignment nor the type
    // of a 32-bit word.
    std::memcpy(&value, &bytes[(y * 64 + x) * 4], 4);
    return value;
  };
  EXPECT_EQ(texel(32, 32), kRed);
  // Outside the triangle the tool's output is transparent black, unlike the blue clear of the
  // tests above.
  EXPECT_EQ(texel(0, 0), 0u);
  // A module without the entry points fails.
  std::ofstream(shader) << "@compute @workgroup_size(1) fn main() {}";
  // The same command runs again over the rewritten shader file. Its error text is expected and is
  // kept out of the test's output.
  EXPECT_NE(std::system((command + " 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// The queue's own writes and reads stay inside what they were given.
TEST_F(VulkanRenderTest, WritesAndReadsOutsideTheirResourcesAreRefused) {
  GpuBuffer* mapped = Buffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  GpuBuffer* plain = Buffer(16, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst, 4, 4);
  // Exactly the 4 * 4 * 4 bytes a tightly packed copy of the whole texture needs, so in the
  // row-length case only the row length is wrong.
  const std::vector<uint8_t> data(64, 7);
  std::vector<uint8_t> out;
  struct Case {
    const char* name;
    GpuErrorPtr error;
  };
  // The calls run here, while the array is built, and the loop only looks at their errors. By
  // numbers: 8 + 16 = 24 passes the end at 16; offset 17 is refused even for zero bytes; 12 + 8 =
  // 20 passes the end; 8-byte rows can't hold 4 * 4 = 16 bytes; and four rows of 16 need 64 bytes
  // where 48 are given.
  Case cases[] = {
      {"read past the end", ReadVulkanBuffer(*device_, mapped, 8, 16, out)},
      {"read at an offset past the end", ReadVulkanBuffer(*device_, mapped, 17, 0, out)},
      {"read of a buffer without a map usage", ReadVulkanBuffer(*device_, plain, 0, 4, out)},
      {"write past the end", WriteVulkanBuffer(*device_, plain, 12, data.data(), 8)},
      {"texture rows shorter than the copy", WriteVulkanTexture(*device_, {GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, 0},
                                                                data.data(), data.size(), 8, 4, {4, 4, 1})},
      {"texture data shorter than the layout", WriteVulkanTexture(*device_, {GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, 0},
                                                                  data.data(), 48, 16, 4, {4, 4, 1})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.error, nullptr);
    EXPECT_EQ(c.error->kind, GpuErrorKind::Validation);
  }
  // What fits is written and read back.
  ASSERT_EQ(WriteVulkanBuffer(*device_, plain, 8, data.data(), 8), nullptr);
  GpuCommandEncoder* encoder = Encoder();
  // The written buffer has no map usage, so its contents go through the mappable one to be read.
  encoder->RecordCopyBufferToBuffer(plain, 0, mapped, 0, 16);
  Submit(encoder);
  ASSERT_EQ(ReadVulkanBuffer(*device_, mapped, 0, 16, out), nullptr);
  // The first eight bytes were never written and read as zero, since WebGPU buffers start out
  // zeroed; the last eight are the write at offset 8.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7}));
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// Without debug labels the groups' commands are skipped with their text, and the draw after them
// still reads its own record.
TEST_F(VulkanRenderTest, DebugGroupsWithoutLabelsLeaveTheStreamInStep) {
  // Cleared before anything is recorded or submitted, so the whole stream is handled as on a
  // driver without the labels extension.
  device_->mutable_procs().vkCmdBeginDebugUtilsLabelEXT = nullptr;
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  GpuRenderPipeline* pipeline = Pipeline(Module(kTriangle), WGPUTextureFormat_RGBA8Unorm);
  GpuCommandEncoder* encoder = Encoder();
  encoder->PushDebugGroup("frame");
  GpuRenderPassEncoder* pass = BeginPass(encoder, View(texture), {0, 0, 1, 1});
  // The labels have different lengths, and the pipeline and the draw are recorded between them. If
  // a skipped group moved the reader on by the wrong amount, one of those commands would be
  // misread and the centre would not turn red.
  pass->PushDebugGroup("a group whose text is longer than one word");
  pass->SetPipeline(pipeline);
  pass->PushDebugGroup("x");
  pass->Draw(3, 1, 0, 0);
  pass->PopDebugGroup();
  pass->PopDebugGroup();
  pass->End();
  // Groups have to balance within the encoder that opened them: the pass closes its two before it
  // ends, and the command encoder closes its own afterwards.
  encoder->PopDebugGroup();
  Submit(encoder);
  const std::vector<uint32_t> texels = ReadTexels(texture);
  ASSERT_EQ(texels.size(), 64u * 64u);
  EXPECT_EQ(texels[32 * 64 + 32], kRed);
  EXPECT_EQ(texels[0], kBlue);
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

constexpr char kVertexOnly[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(f32(i), 0.0, 0.0, 1.0);
}
)";

// The caller's last reference destroys the device although its own objects link to it: the
// placeholder fragment module a vertex-only pipeline takes and the recording that holds a buffer
// upload. An object the caller still holds keeps the device's memory until it goes too.
class VulkanDeviceLifetimeTest : public VulkanLavapipeDeviceTest {};

// Builds a pipeline and a buffer write on a device only this test holds, then drops the references
// one by one and watches the destroy callback. The second round keeps the buffer past the device
// to check the order in which things go.
TEST_F(VulkanDeviceLifetimeTest, TheLastOutsideReleaseDestroysTheDevice) {
  for (bool keep_buffer : {false, true}) {
    SCOPED_TRACE(keep_buffer);
    GpuDeviceDescriptor descriptor;
    descriptor.toggles.set(kToggleUsePlaceholderFragmentInVertexOnlyPipeline);
    GpuRef<VulkanDevice> device = MakeDevice({}, descriptor);
    ASSERT_TRUE(device);
    bool destroyed = false;
    device->SetDestroyCallback([&] { destroyed = true; });

    WGPUShaderModuleWGSLDescriptor wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
    wgsl.code = kVertexOnly;
    WGPUShaderModuleDescriptor module_descriptor{};
    module_descriptor.nextInChain = &wgsl.chain;
    GpuRef<GpuShaderModule> module;
    ASSERT_EQ(CreateShaderModule(*device, module_descriptor, module), nullptr);
    WGPURenderPipelineDescriptor pipeline_descriptor{};
    pipeline_descriptor.vertex.module = ToApi(module.get());
    pipeline_descriptor.vertex.entryPoint = "vs";
    pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline_descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
    GpuRef<GpuRenderPipeline> pipeline;
    GpuErrorPtr error = DeviceCreateRenderPipeline(device.get(), pipeline_descriptor, pipeline);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    // Makes sure the placeholder stage is really there; without it the pipeline would hold no such
    // link and the test would prove less than it claims.
    ASSERT_EQ(pipeline->stage(GpuShaderStage::kFragment).entry_point, kPlaceholderFragmentEntryPoint);

    WGPUBufferDescriptor buffer_descriptor{};
    buffer_descriptor.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_Vertex;
    buffer_descriptor.size = 16;
    GpuRef<GpuBuffer> buffer;
    ASSERT_EQ(DeviceCreateBuffer(device.get(), buffer_descriptor, buffer), nullptr);
    const uint32_t words[4] = {1, 2, 3, 4};
    // Nothing submits after this write, so the upload is still pending when the references are
    // dropped.
    error = WriteVulkanBuffer(*device, buffer.get(), 0, words, sizeof words);
    ASSERT_EQ(error, nullptr) << ErrorText(error);

    pipeline = nullptr;
    module = nullptr;
    if (!keep_buffer) buffer = nullptr;
    // Taken before the last reference goes, and used only to compare addresses, never to reach the
    // device.
    GpuDevice* raw = device.get();
    device = nullptr;
    if (keep_buffer) {
      EXPECT_FALSE(destroyed) << "the caller's buffer keeps the device's memory";
      EXPECT_TRUE(static_cast<GpuDevice*>(buffer->device())->outside_released());
      EXPECT_EQ(buffer->device(), raw);
      // The buffer was the last thing keeping the device's memory, so the callback must have run
      // by the check below.
      buffer = nullptr;
    }
    EXPECT_TRUE(destroyed);
  }
}

}  // namespace
}  // namespace webgpu
