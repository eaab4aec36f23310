// Graphics records with something in most of their parts, for the GPU interfaces' tests and the
// child that serves the GPU service across processes.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_GPU_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_GPU_SAMPLES_H_

#include <string>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"

namespace ipc::bindings::testing {

inline gpu::GpuInfoRecord SampleGpuInfo(const std::string& renderer) {
  gpu::GpuInfoRecord info;
  info.primary_device.vendor_id = 0x8086;
  info.primary_device.device_id = 0x3e92;
  info.primary_device.driver_vendor = "Mesa";
  info.primary_device.driver_version = "22.3.6";
  gpu::GpuDeviceRecord other;
  other.vendor_id = 0x10de;
  other.vendor_text = "other";
  info.other_devices = {other};
  info.gl_vendor = "Mesa";
  info.gl_renderer = renderer;
  info.gl_version = "OpenGL ES 3.2";
  info.diagnostics.values["driver"] = "x";
  info.vulkan_version = 0x403000;
  info.records_a = {{1, 2, 3, 4, 5, true}};
  info.platform_count = 2;
  return info;
}

inline gpu::GpuFeatureInfoRecord SampleGpuFeatures() {
  gpu::GpuFeatureInfoRecord features;
  gpu::InitGpuFeatureInfoRecord(&features);
  for (int i = 0; i < gpu::kGpuFeatureTypeCount; ++i) {
    features.status[i] = static_cast<gpu::GpuFeatureStatus>(i % 6);
  }
  features.enabled_workaround_ids = {3, 77};
  features.disabled_extensions = "GL_EXT_a";
  return features;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_GPU_SAMPLES_H_
