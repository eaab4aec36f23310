// Devices and shader modules the core's tests build on: a plain initialised device and a module
// from WGSL text.
#ifndef BRONTILE_WEBGPU_TESTS_TEST_OBJECTS_H_
#define BRONTILE_WEBGPU_TESTS_TEST_OBJECTS_H_

#include <gtest/gtest.h>

#include <string>

#include "webgpu/core/device.h"
#include "webgpu/core/shader_module.h"

namespace webgpu {

class PlainDevice : public GpuDevice {
 public:
  explicit PlainDevice(const GpuDeviceDescriptor& descriptor = {}) : GpuDevice(nullptr, descriptor) {}
};

inline GpuRef<PlainDevice> NewPlainDevice(const GpuDeviceDescriptor& descriptor = {}) {
  auto device = GpuRef<PlainDevice>::Adopt(new PlainDevice(descriptor));
  EXPECT_EQ(InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new GpuQueue())), nullptr);
  return device;
}

// Fails the test when the module has errors.
inline GpuRef<GpuShaderModule> NewWgslModule(GpuDevice& device, const std::string& code) {
  WGPUShaderModuleWGSLDescriptor record{};
  record.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  record.code = code.c_str();
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &record.chain;
  GpuRef<GpuShaderModule> module;
  GpuErrorPtr error = CreateShaderModule(device, descriptor, module);
  EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
  return module;
}

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_TESTS_TEST_OBJECTS_H_
