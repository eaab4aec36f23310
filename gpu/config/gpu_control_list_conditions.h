// The condition record of a GPU rule-list entry (or of one of its exceptions): on which machines
// the entry applies, matched against the OS, its version and the collected GPU information.
#ifndef BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_CONDITIONS_H_
#define BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_CONDITIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/config/gpu_info.h"
#include "gpu/config/version_condition.h"

namespace gpu {

enum GpuOsType : uint32_t {
  kGpuOsLinux = 2,
  kGpuOsAny = 7,
};

// Which devices of the record are candidates.
enum MultiGpuCategory : uint32_t {
  kMultiGpuCategoryPrimary = 0,
  kMultiGpuCategorySecondary = 1,  // the other devices
  kMultiGpuCategoryActive = 2,
  kMultiGpuCategoryAny = 3,
  kMultiGpuCategoryNone = 4,  // no candidate at all
};

// What a multi-GPU machine must look like.
enum MultiGpuStyle : uint32_t {
  kMultiGpuStyleFlag1 = 0,                   // platform_flag_1
  kMultiGpuStyleFlag2 = 1,                   // platform_flag_2
  kMultiGpuStyleFlag2PrimaryActive = 2,      // platform_flag_2 and the primary device active
  kMultiGpuStyleFlag2SecondaryActive = 3,    // platform_flag_2 and the first other device active
  kMultiGpuStyleNone = 4,
};

enum GlType : uint32_t {
  kGlTypeDesktop = 0,
  kGlTypeEs = 1,
  kGlTypeEsBridge = 2,  // GL ES whose version string carries the marker word
  kGlTypeNone = 3,
};

// 0: the tested flag must be true, 1: it must be false, anything else: either.
inline constexpr uint32_t kTriStateTrue = 0;
inline constexpr uint32_t kTriStateFalse = 1;
inline constexpr uint32_t kTriStateEither = 2;

// A pattern is a whole-text regular expression (RE2 syntax); none means not in use.
using GpuPattern = std::optional<std::string>;

struct GpuDriverConditions {
  GpuPattern vendor_pattern;
  GpuVersionCondition version;
};

struct GpuGlStringConditions {
  GpuPattern vendor_pattern;
  GpuPattern renderer_pattern;
  GpuPattern extensions_pattern;
  GpuPattern version_pattern;
};

// The machine's model name and version as the firmware reports them.
struct GpuMachineModelConditions {
  std::vector<std::string> names;  // one must equal the model name; empty: any
  GpuVersionCondition version;     // against the model version
};

struct GpuControlListMoreConditions {
  uint32_t gl_type = kGlTypeNone;
  GpuVersionCondition gl_version;
  GpuVersionCondition shader_version;      // against shader_version_1
  bool requires_platform_flag_4 = false;
  uint32_t reset_strategy = 0;             // 0: any
  GpuVersionCondition platform_text_version;  // against gl_platform_text_4
  GpuVersionCondition gpu_count;
  uint32_t support_flag_2_state = kTriStateEither;
  uint32_t test_group = 0;
  uint32_t platform_flag_10_state = kTriStateEither;
};

struct GpuControlListConditions {
  uint32_t os_type = kGpuOsAny;
  GpuVersionCondition os_version;
  uint32_t vendor_id = 0;  // 0: any
  std::vector<std::pair<uint32_t, uint32_t>> devices;  // {device id, revision (0: any)}
  uint32_t multi_gpu_category = kMultiGpuCategoryPrimary;
  uint32_t multi_gpu_style = kMultiGpuStyleNone;
  std::optional<GpuDriverConditions> driver;
  std::optional<GpuGlStringConditions> gl_strings;
  std::optional<GpuMachineModelConditions> machine_model;
  std::vector<uint32_t> intel_series;
  GpuVersionCondition intel_generation;
  std::optional<GpuControlListMoreConditions> more;
};

// The crash key that holds the pattern being matched (its first 128 characters).
inline constexpr char kGpuPatternCrashKey[] = "gpu-list-pattern";

bool ControlListConditionsMatch(const GpuControlListConditions& conditions, uint32_t os_type,
                                std::string_view os_version, const GpuInfoRecord& info);
bool MoreConditionsMatch(const GpuControlListMoreConditions& more, const GpuInfoRecord& info);
// True when the value does not match the whole pattern. A null or empty pattern, or an empty value,
// never mismatches; an invalid pattern mismatches every value.
bool PatternMismatch(std::string_view value, const GpuPattern& pattern);

// The machine's model name and version (from the firmware tables in /sys); empty when unknown.
struct MachineModel {
  std::string name;
  std::string version;
};
const MachineModel& GetMachineModel();
bool MachineModelMatches(const GpuMachineModelConditions& conditions, const MachineModel& model);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_CONTROL_LIST_CONDITIONS_H_
