// Replaying one render pass of 100,000 draws on the GL back end (llvmpipe here) against a raw loop
// of the same glDrawArrays calls on the same program, framebuffer and context. Each iteration ends
// with glFinish, so both figures include the rasteriser's work on the same tiny triangles; the
// ratio Replay/RawLoop is the figure. Read with interleaved repetitions on a shared machine:
//   --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/opengl/gl_enums.h"
#include "webgpu/opengl/gl_program.h"

namespace {

using namespace webgpu;

// Used both to record the pass and to run the raw loop; the ratio means something only while the
// two counts are equal.
constexpr int kDraws = 100000;

// Everything the two benchmarks share, with the pass recorded once here so that encoding stays out
// of the timings. A set-up step that fails aborts the process, so users of the fixture have no
// state to check.
struct Fixture {
  GlBackendConnection connection{nullptr, WGPUBackendType_OpenGLES};
  GpuRef<GpuAdapter> adapter;
  GpuRef<GlDevice> device;
  GpuRef<GpuShaderModule> module;
  GpuRef<GpuRenderPipeline> pipeline;
  GpuRef<GpuTexture> texture;
  GpuRef<GpuTextureView> view;
  GpuRef<GpuCommandBuffer> commands;

  Fixture() {
    WGPURequestAdapterOptions options{};
    options.compatibilityMode = 1;
    std::vector<GpuRef<GpuPhysicalDevice>> found = DiscoverGlAdapters(connection, options);
    if (found.empty()) std::abort();
    adapter = GpuRef<GpuAdapter>::Adopt(new GpuAdapter(found[0].get(), false, {}, WGPUPowerPreference_Undefined));
    GpuRef<GpuDevice> made;
    if (adapter->CreateDevice(GpuDeviceDescriptor{}, made)) std::abort();
    // The local reference made ends with this constructor; device is the typed one that lasts.
    device = GpuRef<GlDevice>(static_cast<GlDevice*>(made.get()));
    // A one-pixel triangle: the rasteriser's share stays small next to the per-draw cost.
    const char* code = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(-0.9, -1.0), vec2(-1.0, -0.9));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";
    WGPUShaderModuleWGSLDescriptor wgsl{{nullptr, WGPUSType_ShaderModuleWGSLDescriptor}, code};
    // The descriptor only points at wgsl through its chain header, so wgsl must stay alive until
    // CreateShaderModule returns.
    WGPUShaderModuleDescriptor module_descriptor{&wgsl.chain, nullptr};
    if (CreateShaderModule(*device, module_descriptor, module)) std::abort();
    // The format has to match the texture's below, and the sample count of 1 likewise: WebGPU
    // rejects a pipeline whose targets differ from the pass's attachments.
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{nullptr, ToApi(module.get()), "fs", 0, nullptr, 1, &target};
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.vertex.module = ToApi(module.get());
    descriptor.vertex.entryPoint = "vs";
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
    descriptor.fragment = &fragment;
    if (DeviceCreateRenderPipeline(device.get(), descriptor, pipeline)) std::abort();
    WGPUTextureDescriptor texture_descriptor{};
    texture_descriptor.usage = WGPUTextureUsage_RenderAttachment;
    texture_descriptor.dimension = WGPUTextureDimension_2D;
    // Clip space is 2 units wide, so the triangle's 0.1 legs come to 0.8 of a pixel on 16 pixels.
    // RawLoop's viewport repeats this size.
    texture_descriptor.size = {16, 16, 1};
    texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    texture_descriptor.mipLevelCount = 1;
    texture_descriptor.sampleCount = 1;
    texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), texture_descriptor));
    view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));

    GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device.get(), nullptr);
    WGPURenderPassColorAttachment attachment{};
    attachment.view = reinterpret_cast<WGPUTextureView>(view.get());
    // Each replay clears the texture once, a cost spread over 100,000 draws.
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
    pass->SetPipeline(pipeline.get());
    for (int i = 0; i < kDraws; ++i) pass->Draw(3, 1, 0, 0);
    pass->End();
    // WebGPU reports errors made while encoding at Finish, so this one check covers the pass and
    // all its draws.
    if (encoder->Finish(commands)) std::abort();
  }
  // Releases the objects made from the device, users before what they use, and only then destroys
  // the device. The device and adapter references go afterwards, as members.
  ~Fixture() {
    commands = nullptr;
    view = nullptr;
    texture = nullptr;
    pipeline = nullptr;
    module = nullptr;
    DestroyGlDevice(*device);
  }
};

Fixture& Shared() {
  // Both benchmarks call this ahead of their timed loops, so whichever runs first builds the
  // fixture untimed.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void Replay(benchmark::State& state) {
  Fixture& f = Shared();
  // A plain pointer, as the span needs an array of them; f.commands keeps the buffer alive. The
  // same buffer is submitted in every iteration, so submitting must leave it fit to replay.
  GpuCommandBuffer* raw = f.commands.get();
  for (auto _ : state) {
    if (SubmitGlCommandBuffers(*f.device, std::span<GpuCommandBuffer* const>(&raw, 1))) std::abort();
    f.device->gl().Finish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(Replay)->Unit(benchmark::kMillisecond);

void RawLoop(benchmark::State& state) {
  Fixture& f = Shared();
  // This local doesn't hide the namespace of the same name: a name before :: is looked up among
  // namespaces and types only, so gl::TRIANGLES still resolves.
  GlProcTable& gl = f.device->gl();
  GlProgramState* program = nullptr;
  // Fetches the program the device holds for the replayed pipeline, so both benchmarks draw with
  // the same one.
  if (f.device->ProgramFor(f.pipeline.get(), program)) std::abort();
  GlTextureStorage& storage = f.device->Texture(f.texture.get());
  GLuint framebuffer = 0;
  gl.GenFramebuffers(1, &framebuffer);
  for (auto _ : state) {
    // State is bound again in each iteration, as the context is shared with Replay; these few
    // calls vanish beside 100,000 draws.
    gl.BindFramebuffer(gl::DRAW_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(gl::DRAW_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, storage.target, storage.name, 0);
    gl.UseProgram(program->program);
    gl.BindVertexArray(f.device->vertex_array());
    gl.Viewport(0, 0, 16, 16);
    // The same three vertices as Draw(3, 1, 0, 0); positions come from the vertex index, so no
    // vertex buffer is needed.
    for (int i = 0; i < kDraws; ++i) gl.DrawArrays(gl::TRIANGLES, 0, 3);
    gl.Finish();
  }
  // Deleting a bound framebuffer also returns the binding to 0, so the shared context isn't left
  // pointing at it.
  gl.DeleteFramebuffers(1, &framebuffer);
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RawLoop)->Unit(benchmark::kMillisecond);

}  // namespace
