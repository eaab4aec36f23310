// The GPU feature status record: the status of each of the twelve GPU features and the lists the
// two built-in rule lists produce for this machine.
#ifndef BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_H_
#define BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/values.h"

namespace gpu {

enum GpuFeatureType : int32_t {
  kGpuFeatureTypeRasterizedCanvas = 0,
  kGpuFeatureTypePixelChannel = 1,
  kGpuFeatureTypeVideoDecode = 2,
  kGpuFeatureTypeVideoEncode = 3,
  kGpuFeatureTypeTiledComposition = 4,
  kGpuFeatureTypePageScriptingGl2 = 5,
  kGpuFeatureTypeOverlaySurfaceControl = 6,
  kGpuFeatureTypeAcceleratedGl = 7,
  kGpuFeatureTypeVulkan = 8,
  kGpuFeatureTypeScriptRasterization = 9,
  kGpuFeatureTypeScriptCompute = 10,
  kGpuFeatureTypeTolmCorundel = 11,  // the 2-D library's newer GPU back end
};
inline constexpr int32_t kGpuFeatureTypeCount = 12;

// The names the rule lists log, indexed by feature number.
extern const char* const kGpuFeatureNames[kGpuFeatureTypeCount];

enum GpuFeatureStatus : int32_t {
  kGpuFeatureStatusEnabled = 0,
  kGpuFeatureStatusBlocklisted = 1,
  kGpuFeatureStatusDisabled = 2,
  kGpuFeatureStatusSoftware = 3,
  kGpuFeatureStatusUndefined = 4,  // not computed yet
  kGpuFeatureStatusMax = 5,        // valid on the wire; never produced here
};
inline bool IsValidGpuFeatureStatus(int32_t value) { return value >= 0 && value <= kGpuFeatureStatusMax; }

struct GpuFeatureInfoRecord {
  GpuFeatureInfoRecord() = default;
  GpuFeatureInfoRecord(const GpuFeatureInfoRecord&) = default;
  GpuFeatureInfoRecord& operator=(const GpuFeatureInfoRecord&) = default;
  GpuFeatureInfoRecord(GpuFeatureInfoRecord&&) noexcept = default;
  // Leaves the source's vectors and strings empty.
  GpuFeatureInfoRecord& operator=(GpuFeatureInfoRecord&& other) noexcept;

  // Members are released in reverse order: the byte codes first, the workaround ids last.

  std::array<GpuFeatureStatus, kGpuFeatureTypeCount> status{};
  std::vector<int32_t> enabled_workaround_ids;
  std::string disabled_extensions;
  std::string disabled_webgl_extensions;
  std::vector<uint32_t> applied_blocklist_entries;
  std::vector<uint32_t> applied_workaround_entries;
  std::vector<uint8_t> byte_codes;
};

// Every status word not computed, every list empty.
void InitGpuFeatureInfoRecord(GpuFeatureInfoRecord* record);
bool HasGpuWorkaround(const GpuFeatureInfoRecord& record, int32_t id);
// The record counts as computed once accelerated GL has a status.
bool IsGpuFeatureInfoComputed(const GpuFeatureInfoRecord& record);
void CopyDisabledExtensionsText(const GpuFeatureInfoRecord& record, std::string* target);

// Wire values 0 to 16 of the byte-code enumeration and the one-byte code each stands for.
inline constexpr uint32_t kByteCodeWireCount = 17;
extern const uint8_t kByteCodeTable[kByteCodeWireCount];
// A pointer field to an array of u32 wire values: `out` takes the count and each value's code. A
// value above 16 is reported as an impossible case and fails the read; a null array empties `out`.
bool ReadByteCodeArray(const ipc::bindings::PayloadReader& reader, uint64_t field,
                       std::vector<uint8_t>* out);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_FEATURE_INFO_H_
