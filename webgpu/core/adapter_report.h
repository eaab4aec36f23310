// The WebGPU lines of the GPU information page (the adapters this machine offers, their features
// and toggles), the statistics recorded about them, and the rule that blocklists an adapter.
#ifndef BRONTILE_WEBGPU_CORE_ADAPTER_REPORT_H_
#define BRONTILE_WEBGPU_CORE_ADAPTER_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "platform/gpu/gpu_preferences.h"
#include "webgpu/core/adapter.h"

namespace webgpu {

// Adapter types as the report numbers them.
enum GpuReportAdapterType : uint32_t {
  kReportDiscreteGpu = 0,
  kReportIntegratedGpu = 1,
  kReportCpu = 2,
  kReportUnknown = 3,
};

struct GpuAdapterProperties {
  uint32_t vendor_id = 0;
  std::string vendor_name;
  std::string architecture;
  uint32_t device_id = 0;
  std::string name;
  std::string driver_description;
  uint32_t adapter_type = kReportUnknown;
  WGPUBackendType backend_type = WGPUBackendType_Undefined;
};
GpuAdapterProperties GetGpuAdapterProperties(const GpuAdapter& adapter);

inline constexpr char kWebGpuStatusHeader[] = "[WebGPU Status]";
inline constexpr char kWebGpuAvailable[] = "Available";
inline constexpr char kWebGpuBlocklisted[] = "Blocklisted";
inline constexpr char kWebGpuFeaturesHeader[] = "[Supported Features]";
inline constexpr char kWebGpuDefaultTogglesHeader[] = "[Default Toggle Names]";
inline constexpr char kWebGpuEnabledTogglesHeader[] = "[WebGPU Required Toggles - Enabled]";
inline constexpr char kWebGpuDisabledTogglesHeader[] = "[WebGPU Required Toggles - Disabled]";
inline constexpr char kWebGpuMode2EnabledHeader[] = "[2-D Back-End Toggles - Enabled]";
inline constexpr char kWebGpuMode2DisabledHeader[] = "[2-D Back-End Toggles - Disabled]";
// The toggles the preferences' two flags add.
inline constexpr char kWebGpuToggleT1[] = "disallow_spirv";
inline constexpr char kWebGpuToggleT2[] = "allow_unsafe_apis";

// The feature whose "blocklist" parameter holds the blocklist text: entries separated by "|", the
// parts of an entry (vendor id, device id or architecture, driver description) by ":"; each part
// a wildcard pattern ("*", "?", "[...]").
inline constexpr base::Feature kWebGpuBlocklistFeature{"WebGpuBlocklist", base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kWebGpuBlocklistParam[] = "blocklist";
// Statistics switches.
inline constexpr base::Feature kWebGpuAdapterStatsFeature{"WebGpuAdapterStats", base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr base::Feature kWebGpuLimitStatsFeature{"WebGpuLimitStats", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr char kWebGpuAvailabilityHistogram[] = "GPU.WebGPU.AdapterAvailability";
inline constexpr char kWebGpuLimitAdapterHistogram[] = "GPU.WebGPU.LimitAdapterFound";
inline constexpr char kWebGpuStorageBindingHistogramPrefix[] = "GPU.WebGPU.MaxStorageBufferBindingSizeMiB.";
inline constexpr char kWebGpuTexture2DHistogramPrefix[] = "GPU.WebGPU.MaxTextureDimension2D.";
inline constexpr char kWebGpuTimestampQueryHistogram[] = "GPU.WebGPU.TimestampQuerySupported";

// Lower-case hexadecimal without prefix or leading zeros.
std::string HexIdText(uint32_t value);
// CPU and D3D11 adapters always; otherwise the first entry whose patterns all match.
bool MatchWebGpuBlocklist(const GpuAdapterProperties& properties, std::string_view text);
bool IsWebGpuAdapterBlocklisted(const GpuAdapterProperties& properties);
// Three lines per toggle: name, link, description (unknown names give their name and two "-").
void AppendToggleLines(const std::vector<std::string>& names, std::vector<std::string>& lines);

// Report mode appends the lines; statistics mode records histograms and appends nothing. Adapters
// come from the back ends registered with the instance; driver libraries are searched for in the
// install directory only.
void CollectWebGpuAdapterReport(const gpu::GpuPreferences& options, bool statistics_only,
                                std::vector<std::string>& lines);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_ADAPTER_REPORT_H_
