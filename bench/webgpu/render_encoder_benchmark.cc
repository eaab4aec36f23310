// Recording draws: 1M draw (or drawIndexed) calls on a render pass encoder with validation on and a
// pipeline set, against a memcpy of the same 20 (or 24) bytes per call (the identifier and the
// record) into a growing buffer. Each iteration records into a fresh encoder and finishes it; the
// ratio Draw/MemcpyDraw is the figure. Read with interleaved repetitions on a shared machine:
//   --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/single_adapter/single_adapter.h"

namespace {

using namespace webgpu;

// Scales the record loop, the memcpy loop and both item counts, so items per second compares like
// with like across the four benchmarks.
constexpr int kCalls = 1000000;

struct Fixture {
  GpuRef<GpuSingleAdapterDevice> device;
  GpuRef<GpuShaderModule> module;
  GpuRef<GpuRenderPipeline> pipeline;
  GpuRef<GpuTexture> texture;
  GpuRef<GpuTextureView> view;
  GpuRef<GpuBuffer> index;

  Fixture() {
    device = GpuRef<GpuSingleAdapterDevice>::Adopt(new GpuSingleAdapterDevice(nullptr, GpuDeviceDescriptor{}));
    // The setup calls return something that tests true on failure. Aborting there stops the run
    // before a half-built device can produce timings.
    if (InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new GpuQueue()))) std::abort();
    const char* code = R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";
    // WGSL source travels as a chained struct: the module descriptor points at wgsl.chain, whose
    // sType tells the reader how to interpret it. wgsl must therefore outlive the
    // CreateShaderModule call.
    WGPUShaderModuleWGSLDescriptor wgsl{{nullptr, WGPUSType_ShaderModuleWGSLDescriptor}, code};
    WGPUShaderModuleDescriptor module_descriptor{&wgsl.chain, nullptr};
    if (CreateShaderModule(*device, module_descriptor, module)) std::abort();
    // The colour format here and the sample count of 1 below have to match the texture made
    // further down, since WebGPU validation rejects a pipeline that doesn't fit the pass's
    // attachments.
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
    texture_descriptor.size = {16, 16, 1};
    texture_descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    texture_descriptor.mipLevelCount = 1;
    texture_descriptor.sampleCount = 1;
    texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device.get(), texture_descriptor));
    view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
    // 64 bytes hold 32 Uint16 indices. Each indexed draw uses the first three, 6 bytes, so it
    // stays inside the buffer. SetIndexBuffer needs the Index usage.
    WGPUBufferDescriptor buffer{nullptr, nullptr, WGPUBufferUsage_Index, 64, 0};
    if (DeviceCreateBuffer(device.get(), buffer, index)) std::abort();
  }
  ~Fixture() { DestroyGpuDevice(*device); }
};

// Built on the first call and never deleted, so Draw and DrawIndexed share one device and
// pipeline, and no device teardown runs at exit.
Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

template <bool kIndexed>
void BM_Record(benchmark::State& state) {
  // Fetched before the loop, which keeps building the fixture out of the timing.
  Fixture& f = Shared();
  for (auto _ : state) {
    // A WebGPU encoder can't be reused once finished, hence a new one per iteration. Its creation
    // and release, like those of the pass and the command buffer, fall inside the timing, spread
    // over a million calls.
    GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(f.device.get(), nullptr);
    WGPURenderPassColorAttachment attachment{nullptr, reinterpret_cast<WGPUTextureView>(f.view.get()), 0, nullptr,
                                             WGPULoadOp_Clear, WGPUStoreOp_Store, {0, 0, 0, 0}};
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
    pass->SetPipeline(f.pipeline.get());
    if (kIndexed) pass->SetIndexBuffer(f.index.get(), WGPUIndexFormat_Uint16);
    for (int i = 0; i < kCalls; ++i) {
      if (kIndexed)
        pass->DrawIndexed(3, 1, 0, 0, 0);
      else
        pass->Draw(3, 1, 0, 0);
    }
    // The pass must end before Finish. Under WebGPU, errors from recording calls surface at
    // Finish, so the check below also covers the draws.
    pass->End();
    GpuRef<GpuCommandBuffer> buffer;
    if (encoder->Finish(buffer)) state.SkipWithError("the encoder failed");
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// 20 bytes equal four 32-bit draw arguments plus 4 more bytes; the fifth argument of an indexed
// draw makes 24.
template <size_t kBytes>
void BM_Memcpy(benchmark::State& state) {
  uint8_t record[kBytes];
  std::memset(record, 0x5A, kBytes);
  for (auto _ : state) {
    // Doubling from 2048: 102 records of 20 bytes fill 2040, and the 103rd would reach 2060, so
    // capacity becomes 4096. A million records need 20,000,000 bytes and end at 33,554,432 after
    // 14 doublings, as do 24-byte ones. One doubling per check is enough because a record is
    // smaller than the starting capacity.
    size_t capacity = 2048, size = 0;
    auto* data = static_cast<uint8_t*>(std::malloc(capacity));
    for (int i = 0; i < kCalls; ++i) {
      if (size + kBytes > capacity) {
        capacity *= 2;
        data = static_cast<uint8_t*>(std::realloc(data, capacity));
      }
      // Makes the compiler treat the record's bytes as unknown on each pass, so it can't fold the
      // copies into stores of a constant.
      benchmark::DoNotOptimize(record);
      std::memcpy(data + size, record, kBytes);
      size += kBytes;
    }
    // Lets the pointer escape first, so that ClobberMemory then counts the buffer's contents as
    // observed. Without the pair, copies into memory that is about to be freed could be dropped.
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
    std::free(data);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_Record<false>)->Name("Draw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<20>)->Name("MemcpyDraw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record<true>)->Name("DrawIndexed")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy<24>)->Name("MemcpyDrawIndexed")->Unit(benchmark::kMillisecond);

}  // namespace
