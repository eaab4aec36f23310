// Shader module creation from outside bytes: WGSL text, or SPIR-V words by the magic number.
#include <cstddef>
#include <cstdint>

#include "webgpu/core/shader_module.h"
#include "webgpu/single_adapter/single_adapter.h"

namespace {

// Builds the device in the initialiser of a function-local static, so only the first input pays
// for the backend, instance and adapter; later inputs get the same pointer and share that device.
webgpu::GpuDevice* Device() {
  static webgpu::GpuDevice* device = [] {
    webgpu::RegisterSingleAdapterBackend();
    auto* instance = new webgpu::GpuInstance();
    (void)webgpu::InitializeGpuInstance(*instance, nullptr);
    auto adapters = webgpu::EnumerateGpuAdapters(*instance, nullptr);
    webgpu::GpuRef<webgpu::GpuDevice> created;
    webgpu::GpuDeviceDescriptor descriptor;
    descriptor.features.set(webgpu::kDeviceFeatureShaderF16);
    (void)adapters[0]->CreateDevice(descriptor, created);
    // The sink drops the messages it is given, so malformed inputs do not flood the output.
    created->SetLogSink([](uint32_t, std::string_view) {});
    // Detach hands the reference over to the static pointer, so the device outlives `created`.
    return created.Detach();
  }();
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webgpu::GpuRef<webgpu::GpuShaderModule> module;
  webgpu::GpuErrorPtr error = webgpu::CreateShaderModuleFromBytes(*Device(), data, size, module);
  return 0;
}
