// The rule-list engine behind the GPU blocklist (features to turn off) and the driver workaround
// list (workarounds to turn on): a table of entries, each with its conditions and exceptions,
// decided against the OS, its version and the collected GPU information.
//
// The tables are data: one JSON file each in gpu/config/lists/, compiled into the program and read
// by `ReadGpuControlListJson` when a list is made.
#ifndef BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_H_
#define BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gpu/config/gpu_control_list_conditions.h"

namespace gpu {

struct GpuControlListEntry {
  uint32_t id = 0;
  std::vector<int32_t> features;
  std::vector<std::string> disabled_extensions;
  std::vector<std::string> disabled_webgl_extensions;
  GpuControlListConditions conditions;  // the test group sits in conditions.more
  std::vector<GpuControlListConditions> exceptions;
};

// `{"entries": [...]}`; false, with the reason in `error`, for anything the reader does not know.
bool ReadGpuControlListJson(std::string_view json, std::vector<GpuControlListEntry>* entries,
                            std::string* error);

// The crash key that holds the id of the entry being checked.
inline constexpr char kGpuEntryCrashKey[] = "gpu-list-entry";

class GpuControlList {
 public:
  // `entries` must hold at least one entry.
  GpuControlList(std::vector<GpuControlListEntry> entries, std::string log_name);

  void AddFeatureName(int32_t id, std::string name);
  std::set<int32_t> MakeDecision(uint32_t os_type, std::string_view os_version, const GpuInfoRecord& info,
                                 uint32_t test_group);
  std::vector<uint32_t> ActiveEntryIds() const;
  const std::vector<uint32_t>& active_entries() const { return active_entries_; }
  std::vector<std::string> CollectDisabledExtensions() const;
  std::vector<std::string> CollectDisabledWebGlExtensions() const;
  bool needs_more_info() const { return needs_more_info_; }
  uint32_t last_entry_id() const { return last_entry_id_; }
  const std::vector<GpuControlListEntry>& entries() const { return entries_; }
  const std::unordered_map<int32_t, std::string>& feature_names() const { return feature_names_; }
  void set_logging(bool on, std::string log_name) {
    logging_ = on;
    log_name_ = std::move(log_name);
  }

 private:
  std::vector<GpuControlListEntry> entries_;
  std::vector<uint32_t> active_entries_;
  uint32_t last_entry_id_;
  bool needs_more_info_ = false;
  std::unordered_map<int32_t, std::string> feature_names_;
  bool logging_ = false;
  std::string log_name_;
};

using GpuBlocklist = GpuControlList;
using GpuWorkaroundList = GpuControlList;

// The built-in lists; their JSON is part of the program, so a read failure ends the process.
std::unique_ptr<GpuBlocklist> CreateGpuBlocklist();
std::unique_ptr<GpuWorkaroundList> CreateGpuWorkaroundList();
// A list over entries read from `json` with the blocklist's feature names; null when it does not read.
std::unique_ptr<GpuBlocklist> CreateGpuBlocklistFromJson(std::string_view json, std::string* error);

// Free-function forms of the list's operations.
void AddControlListFeatureName(GpuControlList* list, std::string name, int32_t id);
std::set<int32_t> MakeControlListDecision(GpuControlList* list, uint32_t os_type, std::string_view os_version,
                                          const GpuInfoRecord& info, uint32_t test_group);
std::vector<uint32_t> ControlListActiveEntryIds(const GpuControlList& list);
std::vector<std::string> CollectDisabledExtensions(const GpuControlList& list);
std::vector<std::string> CollectDisabledWebGlExtensions(const GpuControlList& list);

bool ControlListEntryMatches(const GpuControlListEntry& entry, uint32_t os_type, std::string_view os_version,
                             const GpuInfoRecord& info);
bool ControlListNeedsMoreInfo(const GpuControlListConditions& conditions, const GpuInfoRecord& info);
// The entry's feature names in array order, then "disable(<extension>)" for each disabled extension.
std::vector<std::string> ControlListEntryFeatureNames(const GpuControlListEntry& entry,
                                                      const std::unordered_map<int32_t, std::string>& names);

// An OS version cut before its first character that is not a digit or '.'; empty text is first
// replaced by this system's version (uname's release: "6.1.0-18-amd64" gives 6.1.0).
std::string ProcessOsVersion(std::string_view os_version);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_H_
