// The adapter part of the GPU information, collected before any GL context exists: the GPU
// identity from the command line when given there, the disabled and software GL cases, and
// otherwise the machine's adapters from the platform.
#ifndef BRONTILE_GPU_CONFIG_GPU_INFO_COLLECTOR_H_
#define BRONTILE_GPU_CONFIG_GPU_INFO_COLLECTOR_H_

#include "base/command_line.h"
#include "gpu/config/gpu_info.h"

namespace gpu {

// The identity switches; ids are decimal or hexadecimal with "0x".
inline constexpr char kGpuVendorIdSwitch[] = "gpu-vendor-id";
inline constexpr char kGpuDeviceIdSwitch[] = "gpu-device-id";
inline constexpr char kGpuSubsystemIdSwitch[] = "gpu-subsystem-id";
inline constexpr char kGpuRevisionSwitch[] = "gpu-revision";
inline constexpr char kGpuDriverVersionSwitch[] = "gpu-driver-version";

// The vendor and device ids, and the driver vendor, of the software GL implementation.
inline constexpr uint32_t kSoftwareGlId = 0xffff;
inline constexpr char kSoftwareGlDriverVendor[] = "LumVANTE";

// True when the record's adapter information is usable.
bool CollectBasicGpuInfo(const base::CommandLine& command_line, GpuInfoRecord* record);
bool ReadGpuIdentityFromCommandLine(const base::CommandLine& command_line, GpuInfoRecord* record);
// CollectDxgiAdapters inside a complete trace event "CollectGpuDevices".
bool CollectGpuDevices(GpuInfoRecord* record);
// True when at least one adapter was enumerated. The first becomes the primary device.
bool CollectDxgiAdapters(GpuInfoRecord* record);
// Marks the device whose LUID is that of the GL layer's adapter; true when one was marked.
bool MarkActiveGpuDevice(GpuInfoRecord* record);

// Four 16-bit parts of a driver version word joined by '.', most significant first.
std::string DriverVersionText(uint64_t version);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_INFO_COLLECTOR_H_
