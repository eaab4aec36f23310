// Command replay on a real GL ES context: copies, render passes with clears, draws and sampled
// textures, the draw buffers and viewport GL is given, stencil copies and compute passes.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "shader_compiler/glsl/tests/glslang_check.h"
#include "base/native_library.h"
#include "webgpu/core/instance.h"
#include "webgpu/opengl/tests/gl_test_device.h"

namespace webgpu {
namespace {

// Calls the hooks saw; reset by each test that installs them.
struct GlCallLog {
  // There is one inner list per DrawBuffers call. The enums are copied because the caller's array
  // need only live for the duration of the call.
  std::vector<std::vector<GLenum>> draw_buffers;
  std::vector<std::array<GLint, 4>> viewports;
  int memory_barriers = 0;
  // ReadPixels takes a pointer, but with a pixel pack buffer bound GL reads it as a byte offset
  // into that buffer, so it is stored as an integer that can be subtracted.
  std::vector<uintptr_t> read_offsets;
  int buffer_writes = 0;
  // Not owned. It must be set before a hook runs, since each hook forwards through it without a
  // null check; InstallLog sets it right after the reset.
  GlProcTable* real = nullptr;
};
// A global, because GL entry points are plain function pointers with no user data through which a
// hook could find its test.
GlCallLog call_log;

// Like the other hooks, this records first and then forwards the same arguments, so rendering
// still happens and a test can check both the log and the resulting pixels.
void LoggedDrawBuffers(GLsizei n, const GLenum* buffers) {
  call_log.draw_buffers.emplace_back(buffers, buffers + n);
  call_log.real->DrawBuffers(n, buffers);
}
void LoggedViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  call_log.viewports.push_back({x, y, width, height});
  call_log.real->Viewport(x, y, width, height);
}
void LoggedReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels) {
  call_log.read_offsets.push_back(reinterpret_cast<uintptr_t>(pixels));
  call_log.real->ReadPixels(x, y, w, h, format, type, pixels);
}
// Only BufferSubData is counted. Data that reaches a buffer by another GL call leaves
// buffer_writes unchanged.
void LoggedBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
  ++call_log.buffer_writes;
  call_log.real->BufferSubData(target, offset, size, data);
}
void LoggedMemoryBarrier(GLbitfield bits) {
  ++call_log.memory_barriers;
  call_log.real->MemoryBarrier(bits);
}

constexpr char kTriangle[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  // A triangle over the upper half of the target.
  var p = array<vec2<f32>, 3>(vec2(-1.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

// Two triangles over the whole target.
constexpr char kFullScreen[] = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 6>(vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0),
                              vec2(-1.0, 1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@group(0) @binding(0) var picture : texture_2d<f32>;
@group(0) @binding(1) var nearest : sampler;
@fragment fn fs(@builtin(position) at : vec4<f32>) -> @location(0) vec4<f32> {
  return textureSample(picture, nearest, at.xy / 2.0);
}
@fragment fn red() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

// Adds two tools to the device fixture: hooks that log chosen GL calls, and a check of the GLSL
// generated for a pipeline.
class GlReplayTest : public GlDeviceTest {
 protected:
  // Starts from an empty log and redirects five entries of the live table. Tests call it after
  // creating their resources, so GL calls made during set-up are not counted. The hooks forward to
  // original_gl_, which has to stay unpatched: if it held the hooks too, they would call
  // themselves without end.
  void InstallLog() {
    call_log = GlCallLog{};
    call_log.real = &original_gl_;
    gl().DrawBuffers = &LoggedDrawBuffers;
    gl().Viewport = &LoggedViewport;
    gl().MemoryBarrier = &LoggedMemoryBarrier;
    gl().ReadPixels = &LoggedReadPixels;
    gl().BufferSubData = &LoggedBufferSubData;
  }
  // Fetches the program the device holds for this pipeline and runs its GLSL through glslang,
  // where an empty result means the text was accepted. A failure prints the shader source. The
  // ASSERT here only leaves this helper, so the calling test carries on after it.
  void ExpectStagesValidate(GpuPipelineBase* pipeline) {
    GlProgramState* program = nullptr;
    ASSERT_EQ(device_->ProgramFor(pipeline, program), nullptr);
    // The order must match the indices of program->glsl: 0 vertex, 1 fragment, 2 compute.
    const shc::PipelineStage stages[] = {shc::PipelineStage::kVertex, shc::PipelineStage::kFragment,
                                         shc::PipelineStage::kCompute};
    for (int stage = 0; stage < 3; ++stage) {
      // A stage without GLSL is skipped, which lets the same helper serve render pipelines and
      // compute pipelines.
      if (program->glsl[stage].empty()) continue;
      EXPECT_EQ(shc::ValidateWithGlslang(program->glsl[stage], stages[stage]), "") << program->glsl[stage];
    }
  }
};

// Pins the environment the pixel checks run in: Mesa's software rasteriser on an ES context. On
// another driver this test fails first and prints the adapter's name.
TEST_F(GlReplayTest, AdapterIsTheCpuRasteriser) {
  const GlAdapter* adapter = SharedGlConnection()->adapter();
  EXPECT_EQ(adapter->adapter_type(), WGPUAdapterType_CPU) << adapter->info().name;
  // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
  // minor version and the driver's own suffix open.
  EXPECT_EQ(adapter->info().driver_description.rfind("OpenGL version OpenGL ES 3.", 0), 0u);
  // llvmpipe's vendor is Mesa, whose device 0 the architecture table names.
  EXPECT_EQ(adapter->info().vendor_id, 0x10005u);
  EXPECT_EQ(adapter->info().vendor_name, "mesa");
  EXPECT_EQ(adapter->info().architecture_name, "llvmpipe");
  EXPECT_TRUE(adapter->gl().IsAtLeastGLES(3, 1));
  // An ES context must fail even the lowest desktop version, so the desktop check cannot be
  // satisfied by an ES version number.
  EXPECT_FALSE(adapter->gl().IsAtLeastGL(1, 0));
}

TEST_F(GlReplayTest, BufferToTextureToBufferRoundTrips) {
  // Four rows of 256 bytes, the row alignment WebGPU asks of buffer copies. A row of four RGBA8
  // texels fills only the first 16 bytes; the other 240 are padding.
  std::vector<uint8_t> texels(256 * 4);
  // The cast wraps modulo 256. The values start 3, 10, 17, 24, so neighbouring channels and texels
  // differ.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + 3);
  GpuBuffer* source = Buffer(texels.size(), WGPUBufferUsage_CopySrc, texels.data());
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, 4, 4);
  GpuBuffer* destination = Buffer(texels.size(), WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  CopyBufferToTexture(encoder, source, 256, texture, {4, 4, 1});
  CopyTextureToBuffer(encoder, texture, destination, 256, {4, 4, 1});
  SubmitOk(encoder);
  const std::vector<uint8_t> back = ReadGlBuffer(*device_, destination, 0, texels.size());
  for (uint32_t row = 0; row < 4; ++row) {
    // Only the 16 texel bytes of each row are compared, because the copy does not have to carry
    // the padding over.
    EXPECT_TRUE(std::equal(back.begin() + row * 256, back.begin() + row * 256 + 16, texels.begin() + row * 256))
        << "row " << row;
  }
  // The copy covered the whole texture, so it must count as initialised; otherwise a later use
  // could zero the texels just written.
  EXPECT_TRUE(texture->IsContentInitialized(texture->full_range()));
}

TEST_F(GlReplayTest, TriangleColourInsideClearOutside) {
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                               16, 16);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(kTriangle), {});
  GpuCommandEncoder* encoder = Encoder();
  // The clear is opaque blue and the triangle red, so each probed pixel tells which of the two
  // reached it.
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target), {0, 0, 1, 1})});
  pass->SetPipeline(pipeline);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  ExpectStagesValidate(pipeline);
  const std::vector<uint8_t> pixels = ReadTexture(target, 4);
  // The pixels are tightly packed, unlike the 256-byte rows of the copies: texel (8, 4) starts at
  // byte (4 * 16 + 8) * 4 = 288.
  auto at = [&](int x, int y) { return std::vector<uint8_t>(pixels.begin() + (y * 16 + x) * 4, pixels.begin() + (y * 16 + x) * 4 + 4); };
  // Row 0 is the top: the triangle covers the upper half around the middle.
  EXPECT_EQ(at(8, 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(at(8, 12), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(at(0, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST_F(GlReplayTest, SampledTextureQuadReadsBackTheTexels) {
  // Two rows padded to 256 bytes: red and green above, blue and white below. The initialisers
  // leave the rest zero. Four different colours reveal a flip or a swap on either axis.
  const uint8_t texels[2][256] = {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 255, 255, 255, 255}};
  GpuBuffer* source = Buffer(sizeof texels, WGPUBufferUsage_CopySrc, texels);
  GpuTexture* picture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, 2, 2);
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 2, 2);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(kFullScreen), {});
  GpuRef<GpuSampler> sampler = CreateGlSampler(device_.get(), GlSamplerInfo{});
  // The entries are positional: binding 0 fills the last field, the texture view, and binding 1
  // the sampler field before it.
  GpuBindGroup* group = BindGroup(pipeline->layout()->groups()[0].get(),
                                  {{nullptr, 0, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(picture))},
                                   {nullptr, 1, nullptr, 0, 0, reinterpret_cast<WGPUSampler>(sampler.get()), nullptr}});
  GpuCommandEncoder* encoder = Encoder();
  // Recorded ahead of the pass in the same encoder, so the draw sees these texels only if replay
  // keeps the recorded order.
  CopyBufferToTexture(encoder, source, 256, picture, {2, 2, 1});
  // Grey is not among the texel colours, so a pixel the quad missed would stand out.
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target), {0.5, 0.5, 0.5, 1})});
  pass->SetPipeline(pipeline);
  pass->SetBindGroup(0, group);
  pass->Draw(6, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  ExpectStagesValidate(pipeline);
  const std::vector<uint8_t> pixels = ReadTexture(target, 4);
  // The shader divides the pixel position by 2, so centres 0.5 and 1.5 become 0.25 and 0.75,
  // exactly the texel centres of a 2x2 texture. Each target pixel therefore equals one source
  // texel with no blending between neighbours.
  EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST_F(GlReplayTest, ColourAttachmentsZeroAndTwoLeaveTheMiddleDrawBufferNone) {
  GpuTexture* first = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  GpuTexture* third = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  InstallLog();
  // An attachment with a null view leaves slot 1 empty while keeping slot 2 at its own index.
  WGPURenderPassColorAttachment none{};
  none.depthSlice = 0;
  GpuCommandEncoder* encoder = Encoder();
  Pass(encoder, {ColorAttachment(View(first), {1, 0, 0, 1}), none, ColorAttachment(View(third), {0, 1, 0, 1})})->End();
  SubmitOk(encoder);
  // Checked before the read-backs below, whose own GL calls could add to the log.
  ASSERT_EQ(call_log.draw_buffers.size(), 1u);
  // ES accepts only NONE or COLOR_ATTACHMENTi at position i, so the gap has to be kept. Closing it
  // up would put attachment 2 at position 1, which is an error.
  EXPECT_EQ(call_log.draw_buffers[0], (std::vector<GLenum>{gl::COLOR_ATTACHMENT0, gl::NONE, gl::COLOR_ATTACHMENT0 + 2}));
  // The clears differ, red in the first and green in the third, so these bytes also show that each
  // clear value went to its own attachment.
  EXPECT_EQ(ReadTexture(first, 4)[0], 255);
  EXPECT_EQ(ReadTexture(third, 4)[1], 255);
}

TEST_F(GlReplayTest, FractionalViewportIsTruncatedOnEs) {
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 128, 128);
  InstallLog();
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))});
  pass->SetViewport(0.7f, 1.5f, 99.9f, 50.5f, 0, 1);
  pass->End();
  SubmitOk(encoder);
  // The first viewport is the full target set when the pass begins; the second comes from
  // SetViewport.
  ASSERT_EQ(call_log.viewports.size(), 2u);
  EXPECT_EQ(call_log.viewports[0], (std::array<GLint, 4>{0, 0, 128, 128}));
  // Each value loses its fraction: 0.7 becomes 0, 1.5 becomes 1, 99.9 becomes 99 and 50.5 becomes
  // 50. The y value stays 1 and is not mirrored against the height of 128.
  EXPECT_EQ(call_log.viewports[1], (std::array<GLint, 4>{0, 1, 99, 50}));
}

TEST_F(GlReplayTest, StencilAspectCopyValuesPassAStencilTest) {
  constexpr uint32_t kSize = 8;
  // Stencil data takes one byte per texel, so 8 bytes of each 256-byte row are used. The right
  // half holds 5 and the left half 0.
  std::vector<uint8_t> stencil(256 * kSize, 0);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = kSize / 2; x < kSize; ++x) stencil[y * 256 + x] = 5;
  }
  GpuBuffer* source = Buffer(stencil.size(), WGPUBufferUsage_CopySrc, stencil.data());
  GpuTexture* depth = Texture(WGPUTextureFormat_Depth24PlusStencil8,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst, kSize, kSize);
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                               kSize, kSize);
  WGPUDepthStencilState state{};
  state.format = WGPUTextureFormat_Depth24PlusStencil8;
  state.depthWriteEnabled = 0;
  // Depth always passes and is not written, leaving the stencil comparison alone to decide which
  // pixels turn red.
  state.depthCompare = WGPUCompareFunction_Always;
  state.stencilFront = {WGPUCompareFunction_Equal, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                        WGPUStencilOperation_Keep};
  // Both faces get the same test, so the result does not depend on the triangle's winding.
  state.stencilBack = state.stencilFront;
  state.stencilReadMask = 0xFF;
  // With a write mask of 0 the draw cannot change the copied values it is testing against.
  state.stencilWriteMask = 0;
  PipelineOptions options;
  options.fragment = "red";
  options.depth_stencil = &state;
  // One triangle reaching to 3 on both axes covers the whole target, so coverage never explains a
  // missing pixel. The module has no "fs" entry point, hence the fragment option above.
  GpuShaderModule* module = Module(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 0.5, 1.0);
}
@fragment fn red() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)");
  GpuRenderPipeline* pipeline = RenderPipeline(module, options);

  GpuCommandEncoder* encoder = Encoder();
  // The copy goes into a submission of its own, so its stencil values have to persist in the
  // texture until the later pass loads them.
  CopyBufferToTexture(encoder, source, 256, depth, {kSize, kSize, 1}, kGpuAspectStencil);
  SubmitOk(encoder);

  WGPURenderPassDepthStencilAttachment attachment{};
  attachment.view = reinterpret_cast<WGPUTextureView>(View(depth));
  attachment.depthLoadOp = WGPULoadOp_Clear;
  attachment.depthStoreOp = WGPUStoreOp_Store;
  attachment.depthClearValue = 1.0f;
  // Load is what keeps the copied stencil; a clear here would erase the values under test. Depth
  // has no contents worth keeping and is cleared.
  attachment.stencilLoadOp = WGPULoadOp_Load;
  attachment.stencilStoreOp = WGPUStoreOp_Store;
  encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))}, &attachment);
  pass->SetPipeline(pipeline);
  // The comparison is reference equals stored value. With 5 it passes for x from 4 to 7 and fails
  // for x from 0 to 3, where 0 is stored.
  pass->SetStencilReference(5);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  const std::vector<uint8_t> pixels = ReadTexture(target, 4);
  for (uint32_t x = 0; x < kSize; ++x) {
    // One row is enough because the pattern depends only on x. The index picks the red byte of row
    // 3.
    EXPECT_EQ(pixels[(3 * kSize + x) * 4], x >= kSize / 2 ? 255 : 0) << "x " << x;
  }
}

TEST_F(GlReplayTest, ComputeDispatchesWriteAndEachIsFollowedByABarrier) {
  GpuShaderModule* module = Module(R"(
@group(0) @binding(0) var<storage, read_write> out : array<u32, 8>;
@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id : vec3<u32>) {
  out[id.x] = out[id.x] + id.x * 10u + 1u;
}
)");
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.compute.module = ToApi(module);
  descriptor.compute.entryPoint = "main";
  GpuRef<GpuComputePipeline> pipeline;
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), descriptor, pipeline), nullptr);
  // Created without data, so the shader's first additions rely on the buffer starting at zero.
  GpuBuffer* buffer = Buffer(32, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  GpuBindGroup* group = BindGroup(pipeline->layout()->groups()[0].get(), {{nullptr, 0, reinterpret_cast<WGPUBuffer>(buffer), 0, 32, nullptr, nullptr}});
  InstallLog();
  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
  pass->SetPipeline(pipeline.get());
  pass->SetBindGroup(0, group);
  // Two groups of four invocations cover ids 0 to 7. The next dispatch has a single group and
  // touches ids 0 to 3 again, reading what this one wrote, so it needs the barrier in between.
  DispatchWorkgroups(*pass, 2, 1, 1);
  DispatchWorkgroups(*pass, 1, 1, 1);
  pass->End();
  SubmitOk(encoder);
  // One barrier per dispatch, the last one included, so that later readers also see the writes.
  // The count is taken before the read-back can add calls.
  EXPECT_EQ(call_log.memory_barriers, 2);
  std::vector<uint8_t> bytes = ReadGlBuffer(*device_, buffer, 0, 32);
  std::vector<uint32_t> values(8);
  std::memcpy(values.data(), bytes.data(), 32);
  // Each run adds id * 10 + 1. Ids 0 to 3 get it twice, giving 2, 22, 42 and 62; ids 4 to 7 get it
  // once, giving 41, 51, 61 and 71.
  EXPECT_EQ(values, (std::vector<uint32_t>{2, 22, 42, 62, 41, 51, 61, 71}));
  ExpectStagesValidate(pipeline.get());
}

TEST_F(GlReplayTest, AttachmentLoadedBeforeAnyWriteReadsZero) {
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  WGPURenderPassColorAttachment attachment = ColorAttachment(View(target), {1, 1, 1, 1});
  // The white clear value stays in the attachment but must be ignored under Load. If it were
  // applied, the read-back would show 255 instead of 0.
  attachment.loadOp = WGPULoadOp_Load;
  GpuCommandEncoder* encoder = Encoder();
  Pass(encoder, {attachment})->End();
  SubmitOk(encoder);
  // 64 bytes are 4 x 4 texels of 4 bytes. WebGPU promises zeros for contents never written, so the
  // load must be preceded by a zero fill or turned into a clear to zero.
  EXPECT_EQ(ReadTexture(target, 4), std::vector<uint8_t>(64, 0));
}

TEST_F(GlReplayTest, BundleExecutedTwiceRunsFromItsFirstCommandEachTime) {
  // Each run of the bundle adds 0.25 to red through additive blending.
  GpuShaderModule* module = Module(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.25, 0.0, 0.0, 1.0); }
)");
  // Colour is source plus destination, while alpha takes the source alone, so red accumulates over
  // the runs and alpha stays 1.
  WGPUBlendState blend{{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One},
                       {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};
  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, &blend, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.vertex.module = ToApi(module);
  descriptor.vertex.entryPoint = "vs";
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline), nullptr);

  const WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
  // A bundle must match the pass that runs it: one RGBA8 colour target, no depth or stencil, one
  // sample.
  WGPURenderBundleEncoderDescriptor bundle_descriptor{nullptr, nullptr, 1, &format, WGPUTextureFormat_Undefined, 1, 0, 0};
  GpuRef<GpuRenderBundleEncoder> bundle_encoder;
  ASSERT_EQ(DeviceCreateRenderBundleEncoder(device_.get(), bundle_descriptor, bundle_encoder), nullptr);
  bundle_encoder->SetPipeline(pipeline.get());
  bundle_encoder->Draw(3, 1, 0, 0);
  GpuRef<GpuRenderBundle> bundle;
  ASSERT_EQ(bundle_encoder->Finish(nullptr, bundle), nullptr);

  GpuTexture* texture = Texture(format, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  // The second submission replays the same bundle in a new pass, so its commands must also be
  // rewound between submissions, not just within one list.
  for (int submission = 0; submission < 2; ++submission) {
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(texture))});
    GpuRenderBundle* const list[] = {bundle.get(), bundle.get()};
    pass->ExecuteBundles(2, list);
    pass->End();
    SubmitOk(encoder);
    // Two runs give 0.25 + 0.25 = 0.5, about 127.5 as a byte, hence the tolerance of 1. If the
    // second run found no commands left, red would stay near 64. The pass starts over from its
    // clear, so the second submission expects the same value and not twice as much.
    EXPECT_NEAR(ReadTexture(texture, 4)[0], 128, 1) << "submission " << submission;
  }
}

TEST_F(GlReplayTest, MultisampledPassResolvesIntoItsTarget) {
  // The trailing arguments are one layer, one mip level and four samples.
  GpuTexture* samples = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 8, 8, 1, 1, 4);
  GpuTexture* resolved = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 8, 8);
  WGPURenderPassColorAttachment attachment = ColorAttachment(View(samples), {0, 1, 0, 1});
  attachment.resolveTarget = reinterpret_cast<WGPUTextureView>(View(resolved));
  // The samples are thrown away at the end of the pass, so the resolve has to happen before the
  // discard takes effect.
  attachment.storeOp = WGPUStoreOp_Discard;
  GpuCommandEncoder* encoder = Encoder();
  Pass(encoder, {attachment})->End();
  SubmitOk(encoder);
  const std::vector<uint8_t> pixels = ReadTexture(resolved, 4);
  // Offset 1 is the green byte, the channel the clear set. ASSERT stops at the first wrong texel
  // instead of reporting all 64.
  for (size_t i = 0; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i + 1], 255) << "texel " << i / 4;
  EXPECT_FALSE(samples->IsContentInitialized(samples->full_range())) << "the discarded samples read as zero again";
}

TEST_F(GlReplayTest, ViewOfALaterLevelSamplesThatLevel) {
  std::vector<uint8_t> level0(256 * 4, 0);
  std::vector<uint8_t> level1(256 * 2, 0);
  // The loop covers bytes 0 to 15, the four texels of the first row. That includes texel (0, 0),
  // the one the shader loads.
  for (int i = 0; i < 16; i += 4) {
    level0[i] = 255;  // red rows of level 0
    level0[i + 3] = 255;
  }
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x) {
      level1[row * 256 + x * 4 + 1] = 255;  // green level 1
      level1[row * 256 + x * 4 + 3] = 255;
    }
  }
  GpuTexture* picture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
                                4, 4, 1, 2);
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 2, 2);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@group(0) @binding(0) var picture : texture_2d<f32>;
@fragment fn fs() -> @location(0) vec4<f32> { return textureLoad(picture, vec2<i32>(0, 0), 0); }
)"),
                                               {});
  // Level numbers in the shader count from the view's base, so textureLoad at level 0 must reach
  // level 1 of the texture. Green proves it did; red would mean the base level was ignored.
  GpuTextureViewInfo info;
  info.base_mip_level = 1;
  info.mip_level_count = 1;
  GpuBindGroup* group = BindGroup(pipeline->layout()->groups()[0].get(),
                                  {{nullptr, 0, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(picture, info))}});
  GpuCommandEncoder* encoder = Encoder();
  CopyBufferToTexture(encoder, Buffer(level0.size(), WGPUBufferUsage_CopySrc, level0.data()), 256, picture, {4, 4, 1});
  // The last argument selects mip level 1, which is 2x2 for a 4x4 texture.
  CopyBufferToTexture(encoder, Buffer(level1.size(), WGPUBufferUsage_CopySrc, level1.data()), 256, picture, {2, 2, 1},
                      kGpuAspectColor, 1);
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))});
  pass->SetPipeline(pipeline);
  pass->SetBindGroup(0, group);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  EXPECT_EQ(ReadTexture(target, 4), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));
}

TEST_F(GlReplayTest, StencilCopyIntoACopyOnlyTextureIsDrawnInternally) {
  std::vector<uint8_t> stencil(256 * 4, 7);
  GpuBuffer* source = Buffer(stencil.size(), WGPUBufferUsage_CopySrc, stencil.data());
  GpuTexture* depth = Texture(WGPUTextureFormat_Stencil8, WGPUTextureUsage_CopyDst, 4, 4);
  // Only CopyDst was requested, so the render attachment bit must have been added internally. The
  // copy is carried out as a draw into the stencil and needs it.
  EXPECT_NE(depth->internal_usage() & WGPUTextureUsage_RenderAttachment, 0u);
  GpuCommandEncoder* encoder = Encoder();
  CopyBufferToTexture(encoder, source, 256, depth, {4, 4, 1}, kGpuAspectStencil);
  SubmitOk(encoder);
  // The internal draw has to update the initialisation state as an ordinary copy would, or the
  // stencil could be zeroed on its next use.
  EXPECT_TRUE(depth->IsContentInitialized(depth->full_range()));
}

TEST_F(GlReplayTest, InstanceOffersTheGlAdaptersToCompatibilityRequests) {
  RegisterGlBackends();
  auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  ASSERT_EQ(InitializeGpuInstance(*instance, nullptr), nullptr);
  for (WGPUBackendType type : {WGPUBackendType_OpenGLES, WGPUBackendType_OpenGL}) {
    // Built anew in each turn, so compatibilityMode is 0 again for the core request of the second
    // backend.
    WGPURequestAdapterOptions options{};
    options.backendType = type;
    EXPECT_TRUE(EnumerateGpuAdapters(*instance, &options).empty()) << "core requests get no GL adapter";
    options.compatibilityMode = 1;
    std::vector<GpuRef<GpuAdapter>> adapters = EnumerateGpuAdapters(*instance, &options);
    ASSERT_EQ(adapters.size(), 1u) << type;
    EXPECT_EQ(adapters[0]->physical_device()->backend_type(), type);
    EXPECT_EQ(adapters[0]->physical_device()->adapter_type(), WGPUAdapterType_CPU);
  }
}

TEST_F(GlReplayTest, ArrayLayersReadBackOneImageApart) {
  constexpr uint32_t kRowsPerImage = 3;  // one more than the copy's height
  // Each image spans 3 * 256 = 768 bytes although only two rows hold texels. The third row stays
  // zero.
  std::vector<uint8_t> texels(256 * kRowsPerImage * 3, 0);
  for (uint32_t layer = 0; layer < 3; ++layer) {
    for (uint32_t row = 0; row < 2; ++row) {
      // The values run from 1 to 16 in layer 0, 41 to 56 in layer 1 and 81 to 96 in layer 2. None
      // is zero and none repeats, so a misplaced row or layer cannot go unnoticed.
      for (uint32_t i = 0; i < 8; ++i) texels[(layer * kRowsPerImage + row) * 256 + i] = static_cast<uint8_t>(layer * 40 + row * 8 + i + 1);
    }
  }
  GpuBuffer* source = Buffer(texels.size(), WGPUBufferUsage_CopySrc, texels.data());
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc, 2, 2, 3);
  GpuBuffer* destination = Buffer(texels.size(), WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
  GpuCommandEncoder* encoder = Encoder();
  // The commands are placed in the encoder's allocator directly, which lets the test set the rows
  // per image. The records hold references that keep the buffers and the texture alive until
  // replay.
  AllocateCommand<GpuCommand::CopyBufferToTexture>(encoder->encoding_state().allocator(),
                                                   BufferCopyRecord{GpuRef<GpuBuffer>(source), 0, 256, kRowsPerImage},
                                                   TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
                                                   WGPUExtent3D{2, 2, 3});
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(encoder->encoding_state().allocator(),
                                                   TextureCopyRecord{GpuRef<GpuTexture>(texture), 0, {0, 0, 0}, kGpuAspectColor},
                                                   BufferCopyRecord{GpuRef<GpuBuffer>(destination), 0, 256, kRowsPerImage},
                                                   WGPUExtent3D{2, 2, 3});
  InstallLog();
  SubmitOk(encoder);
  // One ReadPixels per layer. Only the differences between offsets are checked, each 768 bytes, so
  // the test does not depend on where the first one starts.
  ASSERT_EQ(call_log.read_offsets.size(), 3u);
  EXPECT_EQ(call_log.read_offsets[1] - call_log.read_offsets[0], 256u * kRowsPerImage);
  EXPECT_EQ(call_log.read_offsets[2] - call_log.read_offsets[1], 256u * kRowsPerImage);
  // The whole buffers are compared, padding included. That works because the source padding is
  // zero and the destination's untouched bytes read as zero.
  EXPECT_EQ(ReadGlBuffer(*device_, destination, 0, texels.size()), texels);
}

TEST_F(GlReplayTest, EmptyAndCoveringBufferWritesMakeNoExtraCalls) {
  GpuBuffer* buffer = Buffer(64, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  // Called before the log is installed, so any GL work needed to prepare the buffer stays out of
  // the count.
  device_->Buffer(buffer);
  InstallLog();
  GpuCommandEncoder* encoder = Encoder();
  // A clear of size 0 and, below, a write of size 0 must be dropped before they reach GL.
  AllocateCommand<GpuCommand::ClearBuffer>(encoder->encoding_state().allocator(), GpuRef<GpuBuffer>(buffer), uint64_t{0}, uint64_t{0});
  const uint8_t bytes[4] = {1, 2, 3, 4};
  encoder->RecordWriteBuffer(buffer, 0, bytes, 0);
  SubmitOk(encoder);
  EXPECT_EQ(call_log.buffer_writes, 0) << "nothing to write";
  // The first clear of a buffer nobody wrote is the initialisation's own zero fill.
  encoder = Encoder();
  AllocateCommand<GpuCommand::ClearBuffer>(encoder->encoding_state().allocator(), GpuRef<GpuBuffer>(buffer), uint64_t{0}, uint64_t{64});
  SubmitOk(encoder);
  // The clear covers all 64 bytes, so a single zero fill does both jobs. Initialising first and
  // then clearing would make it 2.
  EXPECT_EQ(call_log.buffer_writes, 1);
  encoder = Encoder();
  encoder->RecordWriteBuffer(buffer, 4, bytes, 4);
  AllocateCommand<GpuCommand::ClearBuffer>(encoder->encoding_state().allocator(), GpuRef<GpuBuffer>(buffer), uint64_t{0}, uint64_t{4});
  SubmitOk(encoder);
  // The log is not reset between submissions: one earlier call plus one for the write and one for
  // the clear. The buffer is already initialised, so no further zero fill is added.
  EXPECT_EQ(call_log.buffer_writes, 3);
  const std::vector<uint8_t> back = ReadGlBuffer(*device_, buffer, 0, 8);
  // The clear ends at byte 4, exactly where the write begins, so it must not touch the bytes
  // written before it.
  EXPECT_EQ(back, (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST_F(GlReplayTest, IndexedDrawReadsVertexAndInstanceBuffers) {
  // A quad over the left half from four corners and six indices; one instance colour per draw.
  GpuShaderModule* module = Module(R"(
struct Out {
  @builtin(position) position : vec4<f32>,
  @location(0) @interpolate(flat) colour : vec4<f32>,
};
@vertex fn vs(@location(0) corner : vec2<f32>, @location(1) colour : vec4<f32>) -> Out {
  return Out(vec4<f32>(corner, 0.0, 1.0), colour);
}
@fragment fn fs(in : Out) -> @location(0) vec4<f32> { return in.colour; }
)");
  const WGPUVertexAttribute corner{WGPUVertexFormat_Float32x2, 0, 0};
  const WGPUVertexAttribute colour{WGPUVertexFormat_Unorm8x4, 0, 1};
  // The strides are 8 bytes for two floats, advancing per vertex, and 4 bytes for four normalised
  // bytes, advancing per instance.
  const WGPUVertexBufferLayout buffers[] = {{8, WGPUVertexStepMode_Vertex, 1, &corner},
                                            {4, WGPUVertexStepMode_Instance, 1, &colour}};
  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.vertex.module = ToApi(module);
  descriptor.vertex.entryPoint = "vs";
  descriptor.vertex.bufferCount = 2;
  descriptor.vertex.buffers = buffers;
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
  // The streamed message is evaluated only when the assertion fails, so the null error of the
  // success case is not dereferenced.
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);

  const float corners[] = {-1, -1, 0, -1, -1, 1, 0, 1};
  // The triangles 0-1-2 and 2-1-3 share the edge between corners 1 and 2. The draw uses six
  // indices, so the two zeros at the end are never read.
  const uint16_t indices[] = {0, 1, 2, 2, 1, 3, 0, 0};  // padded to 16 bytes
  const uint8_t colours[] = {0, 255, 0, 255};
  GpuBuffer* vertices = Buffer(sizeof corners, WGPUBufferUsage_Vertex, corners);
  GpuBuffer* index = Buffer(sizeof indices, WGPUBufferUsage_Index, indices);
  GpuBuffer* instances = Buffer(sizeof colours, WGPUBufferUsage_Vertex, colours);
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(texture), {0, 0, 1, 1})});
  pass->SetPipeline(pipeline.get());
  pass->SetVertexBuffer(0, vertices);
  pass->SetVertexBuffer(1, instances);
  pass->SetIndexBuffer(index, WGPUIndexFormat_Uint16);
  pass->DrawIndexed(6, 1, 0, 0, 0);
  pass->End();
  SubmitOk(encoder);
  const std::vector<uint8_t> pixels = ReadTexture(texture, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* texel = &pixels[(y * 4 + x) * 4];
      // The quad spans x from -1 to 0. Pixel column 1 has its centre at -0.25 and is green from
      // the instance buffer; column 2 is at 0.25 and keeps the blue clear.
      EXPECT_EQ(texel[1], x < 2 ? 255 : 0) << x << "," << y;
      EXPECT_EQ(texel[2], x < 2 ? 0 : 255) << x << "," << y;
    }
  }
}

TEST_F(GlReplayTest, EmbedderGetterMakesTheAdapter) {
  // The embedder's getter is the EGL library's own, loaded from where discovery would load it.
  const std::string path = FindTrustedEglLibrary(nullptr);
  ASSERT_FALSE(path.empty());
  base::NativeLibraryLoadError load_error;
  base::NativeLibrary library = base::LoadNativeLibrary(path, &load_error);
  ASSERT_NE(library, nullptr) << load_error.message;
  // The getter points into the loaded library, so the library must stay loaded for as long as GL
  // functions obtained through it are used.
  auto getter = reinterpret_cast<GlProcGetter>(base::GetFunctionPointerFromNativeLibrary(library, "eglGetProcAddress"));
  ASSERT_NE(getter, nullptr);
  // Registration comes before discovery, and the getter and user data given here are the same pair
  // that the options chain carries below.
  RegisterEmbedderGlGetter(getter, nullptr);
  GlBackendConnection connection(nullptr, WGPUBackendType_OpenGLES);
  GlAdapterDiscoveryOptions record{{nullptr, static_cast<WGPUSType>(kGpuSTypeGlAdapterDiscoveryOptions)}, getter, nullptr};
  WGPURequestAdapterOptions options{};
  options.nextInChain = &record.chain;
  options.compatibilityMode = 1;
  std::vector<GpuRef<GpuPhysicalDevice>> found = DiscoverGlAdapters(connection, options);
  // Unregistered before the assertions, so a failing one cannot leave the getter registered for
  // the tests that follow.
  UnregisterEmbedderGlGetter(getter, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->adapter_type(), WGPUAdapterType_CPU);
  // The same options now find nothing: naming a getter in the chain is not enough unless it is
  // registered as well.
  EXPECT_EQ(DiscoverGlAdapters(connection, options).size(), 0u) << "no longer registered";
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// A device the caller lets go of is destroyed although its tables hold the pipeline it drew with
// and the buffer it uploaded to (both hold the device in turn).
TEST_F(GlReplayTest, TheLastOutsideReleaseDestroysTheDevice) {
  GpuRef<GpuDevice> made;
  GpuErrorPtr error = adapter_->CreateDevice(GpuDeviceDescriptor{}, made);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  bool destroyed = false;
  // The callback writes to a local by reference, so the device has to be destroyed before the test
  // returns.
  made->SetDestroyCallback([&] { destroyed = true; });
  // The fixture's helpers work on device_, so the new device takes its place and the original is
  // set aside until the end.
  GpuRef<GlDevice> fixture_device = std::move(device_);
  device_ = GpuRef<GlDevice>(static_cast<GlDevice*>(made.get()));
  // Drops the extra reference. From here the device is held from outside by device_ and by the
  // objects the helpers keep.
  made = nullptr;

  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                               16, 16);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(kTriangle), {});
  GpuBuffer* uploaded = Buffer(16, WGPUBufferUsage_CopyDst | WGPUBufferUsage_Vertex);
  const uint32_t words[4] = {1, 2, 3, 4};
  WriteGlBuffer(*device_, uploaded, 0, words, sizeof words);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target), {0, 0, 1, 1})});
  pass->SetPipeline(pipeline);
  // The shader reads no vertex buffer, so binding this one does not affect the picture; it puts
  // the uploaded buffer to use in the pass.
  pass->SetVertexBuffer(0, uploaded, 0, 16);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);

  // The kept objects hold the device too, so they go first. device_ still holds it, which is why
  // it must not be destroyed yet.
  kept_.clear();
  EXPECT_FALSE(destroyed);
  // The move assignment releases the last outside reference and puts the fixture's own device back
  // for tear-down. Destruction must happen within this statement, since the flag is checked right
  // after it.
  device_ = std::move(fixture_device);
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// The vertex stage asks one texture for its level count, the fragment stage another: the two
// stages share the program's internal uniform, so the two counts must lie in slots of their own.
constexpr char kLevelsInBothStages[] = R"(
@group(0) @binding(0) var first : texture_2d<f32>;
@group(0) @binding(1) var second : texture_2d<f32>;
struct Varyings {
  @builtin(position) position : vec4<f32>,
  @location(0) @interpolate(flat) levels : u32,
}
@vertex fn vs(@builtin(vertex_index) i : u32) -> Varyings {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return Varyings(vec4<f32>(p[i], 0.0, 1.0), textureNumLevels(first));
}
@fragment fn fs(in : Varyings) -> @location(0) vec4<f32> {
  return vec4<f32>(f32(in.levels) / 255.0, f32(textureNumLevels(second)) / 255.0, 0.0, 1.0);
}
)";

TEST_F(GlReplayTest, TwoStagesQueryingTextureLevelsReadTheirOwnCounts) {
  // The textures differ in level count, 3 against 5, so a stage that read the other's slot would
  // give a visibly wrong value. No texel is ever written, as only the counts are queried.
  GpuTexture* first = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 8, 8, 1, 3);
  GpuTexture* second = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 32, 32, 1, 5);
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 4, 4);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(kLevelsInBothStages), {});
  // The query returns the level count of the view, not of the texture, so each view must span all
  // its levels.
  auto all_levels = [](uint32_t count) {
    GpuTextureViewInfo info;
    info.mip_level_count = count;
    return info;
  };
  GpuBindGroup* group = BindGroup(pipeline->layout()->groups()[0].get(),
                                  {{nullptr, 0, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(first, all_levels(3)))},
                                   {nullptr, 1, nullptr, 0, 0, nullptr, reinterpret_cast<WGPUTextureView>(View(second, all_levels(5)))}});
  DrawOnce(pipeline, group, target);
  ExpectStagesValidate(pipeline);

  GlProgramState* program = nullptr;
  ASSERT_EQ(device_->ProgramFor(pipeline, program), nullptr);
  std::set<uint32_t> offsets;
  // Each entry packs the query kind above kGlTextureQueryKindShift and the byte offset below it.
  // The mask keeps the offset, and the set merges entries that share a slot.
  for (const auto& [point, data] : program->texture_queries) offsets.insert(data & ((1u << kGlTextureQueryKindShift) - 1));
  EXPECT_EQ(offsets, (std::set<uint32_t>{0, 4})) << "one slot per texture across the stages";
  ASSERT_TRUE(program->internal_uniform_buffer);
  // Two counts of 4 bytes each, at offsets 0 and 4.
  EXPECT_EQ(program->internal_uniform_buffer->size(), 8u);

  const std::vector<uint8_t> pixels = ReadTexture(target, 4);
  ASSERT_EQ(pixels.size(), 4u * 4u * 4u);
  for (size_t texel = 0; texel < 16; ++texel) {
    SCOPED_TRACE(texel);
    // The shader divides each count by 255, so an 8-bit channel stores the count itself: 3 / 255
    // is read back as byte 3.
    EXPECT_EQ(pixels[texel * 4], 3) << "the vertex stage's count of the first texture";
    EXPECT_EQ(pixels[texel * 4 + 1], 5) << "the fragment stage's count of the second";
  }
}

}  // namespace
}  // namespace webgpu
