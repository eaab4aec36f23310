/*
 * Looks up vendor and architecture names by scanning constant tables from the top, so row order
 * decides between overlapping rows. RefreshGpuDeviceNames copies the results into the device info.
 */
#include "webgpu/core/gpu_names.h"

#include "webgpu/core/adapter.h"

namespace webgpu {
namespace {

#include "webgpu/core/gpu_names.inc"

}  // namespace

std::span<const GpuVendorNameRow> GpuVendorNameTable() { return kGpuVendorNameRows; }
std::span<const GpuArchitectureRow> GpuArchitectureTable() { return kGpuArchitectureRows; }

std::string_view GpuVendorName(uint32_t vendor_id) {
  for (const GpuVendorNameRow& row : kGpuVendorNameRows)
    if (row.vendor_id == vendor_id) return row.name;
  return {};
}

// With mask 0xFF00 and value 0x1200, device 0x1234 matches. A narrower row must come before a
// wider one that also covers its ids.
std::string_view GpuArchitectureName(uint32_t vendor_id, uint32_t device_id) {
  for (const GpuArchitectureRow& row : kGpuArchitectureRows)
    if (row.vendor_id == vendor_id && (device_id & row.device_mask) == row.device_value) return row.name;
  return {};
}

void RefreshGpuDeviceNames(GpuPhysicalDeviceInfo& info) {
  info.vendor_name = std::string(GpuVendorName(info.vendor_id));
  info.architecture_name = std::string(GpuArchitectureName(info.vendor_id, info.device_id));
}

}  // namespace webgpu
