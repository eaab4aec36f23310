// The names a physical device reports for its vendor and its architecture, looked up from its
// vendor and device ids in the tables of gpu_names.def.
#ifndef BRONTILE_WEBGPU_CORE_GPU_NAMES_H_
#define BRONTILE_WEBGPU_CORE_GPU_NAMES_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace webgpu {

struct GpuVendorNameRow {
  uint32_t vendor_id;
  const char* name;
};
// A device of `vendor_id` whose id masked by `device_mask` equals `device_value`.
struct GpuArchitectureRow {
  uint32_t vendor_id;
  uint32_t device_mask;
  uint32_t device_value;
  const char* name;
};

std::span<const GpuVendorNameRow> GpuVendorNameTable();
std::span<const GpuArchitectureRow> GpuArchitectureTable();

// Empty for a vendor the table does not know.
std::string_view GpuVendorName(uint32_t vendor_id);
// The first row of the vendor that the device id matches; empty when none does.
std::string_view GpuArchitectureName(uint32_t vendor_id, uint32_t device_id);

struct GpuPhysicalDeviceInfo;
// Recomputes the info's vendor name from its vendor id and its architecture name from its vendor
// and device ids.
void RefreshGpuDeviceNames(GpuPhysicalDeviceInfo& info);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_GPU_NAMES_H_
