// The texture-format table: one record per known format (103), built once per device from its
// features and compatibility mode, read-only afterwards. Every question about a format is one
// indexed read of its record.
#ifndef BRONTILE_WEBGPU_CORE_FORMAT_TABLE_H_
#define BRONTILE_WEBGPU_CORE_FORMAT_TABLE_H_

#include <array>
#include <cstdint>
#include <set>
#include <string_view>

#include "webgpu/core/webgpu_api.h"

namespace webgpu {

inline constexpr uint32_t kGpuFormatCount = 103;

// Aspect bits.
enum GpuAspect : uint8_t {
  kGpuAspectColor = 1,
  kGpuAspectDepth = 2,
  kGpuAspectStencil = 4,
  kGpuAspectPlane0 = 8,
  kGpuAspectPlane1 = 16,
};

enum class GpuComponentType : uint32_t { Float = 0, Sint = 1, Uint = 2 };

// Sample-type bits.
enum GpuSampleTypeBit : uint8_t {
  kGpuSampleFloat = 1,  // filterable
  kGpuSampleUnfilterableFloat = 2,
  kGpuSampleDepth = 4,
  kGpuSampleSint = 8,
  kGpuSampleUint = 16,
};

// Why a format is not available: kind 0 available, 1 needs `feature`, 2 not in compatibility mode.
struct GpuUnsupportedReason {
  uint32_t feature = 0;
  uint32_t kind = 0;
};
inline constexpr uint32_t kGpuFormatAvailable = 0;
inline constexpr uint32_t kGpuFormatNeedsFeature = 1;
inline constexpr uint32_t kGpuFormatNotInCompatibilityMode = 2;

struct GpuAspectInfo {
  uint32_t blockByteSize = 0;
  uint32_t blockWidth = 0;
  uint32_t blockHeight = 0;
  GpuComponentType componentType = GpuComponentType::Float;
  uint8_t supportedSampleTypes = 0;
  uint32_t format = 0;  // the format of a view of this aspect alone
};

struct GpuFormatRecord {
  uint32_t format = 0;
  bool isRenderable = false;
  bool isCompressed = false;
  GpuUnsupportedReason unsupportedReason;
  bool supportsStorageUsage = false;
  bool supportsReadWriteStorageUsage = false;
  bool supportsMultisample = false;
  bool supportsResolveTarget = false;
  bool supportsStorageAttachment = false;
  uint8_t aspects = 0;
  uint8_t componentCount = 0;
  uint8_t renderTargetPixelByteCost = 0;
  uint8_t renderTargetComponentAlignment = 0;
  uint32_t baseFormat = 0;
  // Slot 0: colour, depth or plane 0; slot 1: stencil or plane 1; slot 2 always zero.
  std::array<GpuAspectInfo, 3> aspectInfo{};

  // The slot of one aspect bit (colour/depth/plane 0 in slot 0, stencil/plane 1 in slot 1).
  const GpuAspectInfo& GetAspectInfo(uint8_t aspect) const;
};

// What the table reads of a device.
struct GpuFormatTableInputs {
  std::set<uint32_t> features;  // enabled WGPUFeatureName values
  bool compatibility_mode = false;
  bool HasFeature(uint32_t feature) const { return features.count(feature) != 0; }
};

struct GpuFormatTable {
  std::array<GpuFormatRecord, kGpuFormatCount> records{};

  // By format number (1 to 103); other numbers are a programming error.
  const GpuFormatRecord& Get(uint32_t format) const;
};

void BuildGpuFormatTable(GpuFormatTable& table, const GpuFormatTableInputs& device);

// The WebGPU format string ("rgba8unorm-srgb"), empty for numbers without a record.
std::string_view GpuFormatName(uint32_t format);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_FORMAT_TABLE_H_
