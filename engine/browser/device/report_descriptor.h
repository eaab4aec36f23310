// A human-interface device's report descriptor, as the device supplies it: its top-level
// collections (usage and usage page), the report ids each collection uses by report kind, and the
// largest report of each kind. Any thread.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_REPORT_DESCRIPTOR_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_REPORT_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/browser/device_access.h"

namespace engine {

struct ReportDescriptorSummary {
  std::vector<DeviceCollection> collections;
  // Some report carries an id (its first byte on the wire).
  bool has_report_id = false;
  // In bytes, without the id byte.
  uint64_t max_input_report_size = 0;
  uint64_t max_output_report_size = 0;
  uint64_t max_feature_report_size = 0;
};

// The deepest collection nesting and push stack a descriptor may use.
inline constexpr size_t kMaxCollectionDepth = 32;
inline constexpr size_t kMaxGlobalStackDepth = 16;

// False, with the reason in `error`, for a descriptor that is not well formed: an item cut short,
// an end of collection or pop without its opening item, a report id of 0 or above 255, nesting or
// pushes deeper than the limits, more than kMaxDeviceCollections top-level collections or more
// than kMaxReportDescriptorBytes. A collection left open at the end still counts.
bool ReadReportDescriptor(const uint8_t* data, size_t size, ReportDescriptorSummary* out, std::string* error);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_REPORT_DESCRIPTOR_H_
