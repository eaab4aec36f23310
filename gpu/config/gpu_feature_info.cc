/*
 * Holds the data tables and small helpers behind the GPU feature status record: resetting it,
 * moving it, querying it and decoding byte codes from a message. A record has to go through
 * InitGpuFeatureInfoRecord before its statuses mean anything, and IsGpuFeatureInfoComputed tells
 * such a reset record from a computed one. The two tables are indexed directly, by feature number
 * and by wire value, so their order is part of their meaning.
 */
#include "gpu/config/gpu_feature_info.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace gpu {

const char* const kGpuFeatureNames[kGpuFeatureTypeCount] = {
    "gpu_rasterized_canvas",    "gpu_pixel_channel",        "gpu_offload_video_decode",
    "gpu_offload_video_encode", "tiled_composition",        "page_scripting_gl2",
    "overlay_surface_control",  "accelerated_gl",           "vulkan",
    "script_gpu_rasterization", "script_compute_gpu",       "tolm_corundel",
};

// Native codes start at 1, so that a zeroed code never reads as a value that came from the wire.
const uint8_t kByteCodeTable[kByteCodeWireCount] = {1, 2,  3,  4,  5,  6,  7,  8, 9,
                                                    10, 11, 12, 13, 14, 15, 16, 17};

namespace {
// The pattern repeated over the twelve status words of a fresh record.
constexpr GpuFeatureStatus kInitialStatusPattern[4] = {
    kGpuFeatureStatusUndefined, kGpuFeatureStatusUndefined, kGpuFeatureStatusUndefined,
    kGpuFeatureStatusUndefined};
}  // namespace

// The status array is plain data and is copied, so a moved-from record keeps its statuses while
// its lists become empty.
GpuFeatureInfoRecord& GpuFeatureInfoRecord::operator=(GpuFeatureInfoRecord&& other) noexcept {
  status = other.status;
  enabled_workaround_ids = std::exchange(other.enabled_workaround_ids, {});
  disabled_extensions = std::exchange(other.disabled_extensions, {});
  disabled_webgl_extensions = std::exchange(other.disabled_webgl_extensions, {});
  applied_blocklist_entries = std::exchange(other.applied_blocklist_entries, {});
  applied_workaround_entries = std::exchange(other.applied_workaround_entries, {});
  byte_codes = std::exchange(other.byte_codes, {});
  return *this;
}

void InitGpuFeatureInfoRecord(GpuFeatureInfoRecord* record) {
  *record = GpuFeatureInfoRecord();
  // Needed because a default-constructed record has zeroed statuses, and zero is
  // kGpuFeatureStatusEnabled, not undefined.
  for (int32_t i = 0; i < kGpuFeatureTypeCount; ++i) record->status[i] = kInitialStatusPattern[i % 4];
}

bool HasGpuWorkaround(const GpuFeatureInfoRecord& record, int32_t id) {
  return std::find(record.enabled_workaround_ids.begin(), record.enabled_workaround_ids.end(), id) !=
         record.enabled_workaround_ids.end();
}

bool IsGpuFeatureInfoComputed(const GpuFeatureInfoRecord& record) {
  return record.status[kGpuFeatureTypeAcceleratedGl] != kGpuFeatureStatusUndefined;
}

void CopyDisabledExtensionsText(const GpuFeatureInfoRecord& record, std::string* target) {
  *target = record.disabled_extensions;
}

bool ReadByteCodeArray(const ipc::bindings::PayloadReader& reader, uint64_t field,
                       std::vector<uint8_t>* out) {
  std::vector<uint32_t> values;
  if (!ipc::bindings::Read32BitArrayToVector(reader, field, &values)) return false;
  // From here on a failed read leaves `out` already resized and partly filled, so callers must
  // drop it when the result is false. Wire values {0, 16} become codes {1, 17}.
  out->resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // This bound also keeps the table lookup below inside its 17 entries.
    if (values[i] >= kByteCodeWireCount) {
      base::ReportNotReached();
      return false;
    }
    (*out)[i] = kByteCodeTable[values[i]];
  }
  return true;
}

}  // namespace gpu
