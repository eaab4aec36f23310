// Reads any bytes as the JSON of a GPU control list; a list that reads is decided against a
// two-GPU record with GL strings, so that every condition kind and pattern runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "gpu/config/gpu_control_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const gpu::GpuInfoRecord* const info = [] {
    auto* record = new gpu::GpuInfoRecord;
    record->primary_device.vendor_id = 0x8086;
    record->primary_device.device_id = 0x9bc4;
    record->primary_device.driver_version = "31.0.101.2111";
    gpu::GpuDeviceRecord other;
    other.vendor_id = 0x10de;
    other.is_active = true;
    record->other_devices.push_back(other);
    record->gl_vendor = "Mesa";
    record->gl_renderer = "Translated (Vendor, Card, 4.5)";
    record->gl_version = "OpenGL ES 3.2 Mesa 22.3.6";
    record->gl_extensions = "GL_EXT_a GL_EXT_b";
    record->shader_version_1 = "3.20";
    return record;
  }();
  std::string error;
  auto list = gpu::CreateGpuBlocklistFromJson(
      std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!list) {
    CHECK(!error.empty());
    return 0;
  }
  const std::set<int32_t> result = gpu::MakeControlListDecision(list.get(), gpu::kGpuOsAny, "6.1.0", *info, 0);
  for (uint32_t index : list->active_entries()) CHECK_LT(index, list->entries().size());
  gpu::CollectDisabledExtensions(*list);
  (void)result;
  return 0;
}
