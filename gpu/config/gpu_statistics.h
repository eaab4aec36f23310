// Small operations around the GPU information record: crash annotations describing the GPU, the
// Intel series and generation of a device, per-vendor device statistics, the machine's resources,
// the display-driver diagnostics reader, the overlay support query and the translation layer's
// feature list.
#ifndef BRONTILE_GPU_CONFIG_GPU_STATISTICS_H_
#define BRONTILE_GPU_CONFIG_GPU_STATISTICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/config/diagnostics_tree.h"
#include "gpu/config/gpu_info.h"
#include "platform/gpu/gpu_platform_queries.h"

namespace gpu {

inline constexpr uint32_t kIntelVendorId = 0x8086;

// 0 (unclassified, or not Intel) to 28.
uint32_t IntelGpuSeriesOf(uint32_t vendor_id, uint32_t device_id);
// The generation number of the device's series as decimal text; empty for series 0.
std::string IntelGpuGenerationOf(uint32_t vendor_id, uint32_t device_id);
// 0 without Intel devices; else the largest of 1 and every Intel device's generation.
int MaxIntelGeneration(const GpuInfoRecord& record);

// The crash annotations, in the order SetGpuCrashKeys sets them, with their capacities.
inline constexpr char kGpuVendorIdCrashKey[] = "gpu-vendor-id";
inline constexpr char kGpuDeviceIdCrashKey[] = "gpu-device-id";
inline constexpr char kGpuCountCrashKey[] = "gpu-count";
inline constexpr char kGpuSubsystemIdCrashKey[] = "gpu-subsystem-id";
inline constexpr char kGpuRevisionCrashKey[] = "gpu-revision";
inline constexpr char kGpuDriverVersionCrashKey[] = "gpu-driver-version";
inline constexpr char kGpuShaderVersion1CrashKey[] = "gpu-shader-version-1";
inline constexpr char kGpuShaderVersion2CrashKey[] = "gpu-shader-version-2";
inline constexpr char kGpuIntelGenerationCrashKey[] = "gpu-intel-generation";
inline constexpr size_t kGpuSmallCrashKeySize = 16;
inline constexpr size_t kGpuDriverVersionCrashKeySize = 64;

// The active device's ids ("0x%04x"), the hardware GPU count (decimal), subsystem ("0x%08x") and
// revision (decimal), its driver version, both shader versions and the highest Intel generation.
void SetGpuCrashKeys(const GpuInfoRecord& record);

// The histograms of the device ids of machines with two or more hardware GPUs.
inline constexpr char kAmdMultiGpuDeviceIdHistogram[] = "GPU.MultiGpu.AmdDeviceId";
inline constexpr char kNvidiaMultiGpuDeviceIdHistogram[] = "GPU.MultiGpu.NvidiaDeviceId";
void RecordMultiGpuDeviceIds(const GpuInfoRecord& record);

struct MachineResourceSnapshot {
  uint32_t physical_memory_mb = 0;
  uint32_t disk_total_mb = 0;  // over the distinct volumes of /, the home and the temporary folder
  uint32_t processor_count = 0;
  uint32_t commit_limit_mb = 0;
  // Written only by a system query that Linux lacks; they keep these values.
  uint32_t system_value = 4096;
  uint32_t system_flag = 0;
};
void TakeMachineResourceSnapshot(MachineResourceSnapshot* snapshot);
// The "MemTotal" and "CommitLimit" lines of a /proc/meminfo text, in kB; 0 when absent.
uint64_t MeminfoValueKb(const std::string& meminfo, const std::string& name);

// Property and child names longer than this are cut to it (the query's name buffer).
inline constexpr size_t kDiagnosticsNameCapacity = 255;
void ReadDxDiagnosticsTree(DiagnosticsTreeNode* node, platform::DiagnosticsContainer* container, int depth);

// DXGI format numbers of the four overlay levels, in block order.
inline constexpr uint32_t kOverlayFormats[4] = {107, 103, 87, 24};
// Fills the block when the GL implementation in use is the translation layer over EGL (9);
// answers the implementation in use.
uint32_t QueryOverlaySupport(SupportLevelBlock* block);

struct TranslationLayerFeature {
  std::string name;
  std::string category;
  std::string description;
  std::string bug;
  std::string status;
  std::string condition;
};
void CollectTranslationLayerFeatures(std::vector<TranslationLayerFeature>* features);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_STATISTICS_H_
