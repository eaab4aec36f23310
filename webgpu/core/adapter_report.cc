/*
 * Builds a short-lived instance from the toggles in the GPU preferences, walks the adapters it
 * finds, and turns them into either report lines or histogram samples. One call of
 * CollectWebGpuAdapterReport takes one of the two paths, never both. Both reduce an adapter to a
 * GpuAdapterProperties value, and the blocklist rule works on that value alone, so it can be
 * applied without an adapter at hand. The two toggle lists put together at the start feed the
 * instance, the device made for each reported adapter and the printed sections, so the three
 * agree.
 */
#include "webgpu/core/adapter_report.h"

#include <fnmatch.h>

#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "webgpu/core/instance.h"
#include "webgpu/core/toggles.h"
#include "webgpu/core/value_format.h"

namespace webgpu {
namespace {

constexpr char kEntrySeparator = '|';
constexpr char kPartSeparator = ':';

// The result is a view into the caller's text, so that text has to outlive it. A text of nothing
// but blanks is used up by the first loop and comes back empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Trimmed pieces, empty ones kept; an empty text has none.
std::vector<std::string> SplitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // With '|' as separator, "a| b |" gives "a", "b" and "": the last find returns npos and the
  // empty remainder is still added before the loop ends.
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    pieces.emplace_back(Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// With flags 0 the pattern has to cover the whole text, case counts, and "*" also runs across "/".
// An empty pattern matches only an empty text.
bool Matches(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::string AdapterTypePrefix(uint32_t type) {
  switch (type) {
    case kReportDiscreteGpu: return "<Discrete GPU> ";
    case kReportIntegratedGpu: return "<Integrated GPU> ";
    case kReportCpu: return "<CPU> ";
    default: return "<Unknown GPU> ";
  }
}

std::string BackendName(WGPUBackendType type) {
  switch (type) {
    case WGPUBackendType_D3D11: return "D3D11 backend";
    case WGPUBackendType_D3D12: return "D3D12 backend";
    case WGPUBackendType_Metal: return "Metal backend";
    case WGPUBackendType_Vulkan: return "Vulkan backend";
    case WGPUBackendType_OpenGL: return "OpenGL backend";
    case WGPUBackendType_OpenGLES: return "OpenGLES backend";
    default:
      // An unlisted back end is logged and gets an empty name, so the report line is still
      // written, just without that part.
      LOG(ERROR) << "WebGPU report: unexpected back-end type " << static_cast<int>(type);
      return std::string();
  }
}

GpuRef<GpuInstance> CreateReportInstance(const std::vector<std::string>& enabled,
                                         const std::vector<std::string>& disabled) {
  // The descriptors below store bare pointers into this string, the two name vectors and each
  // other. All of them are locals that have to stay alive and unchanged until
  // InitializeGpuInstance returns.
  std::string install = GpuInstallDriverDirectory();
  const char* path = install.c_str();
  WGPUInstanceRuntimeOptions runtime{};
  runtime.chain.sType = WGPUSType_InstanceRuntimeOptions;
  // Without an install directory the count is 0, so the pointer to an empty string is not offered
  // as a search path.
  runtime.additionalRuntimeSearchPathsCount = install.empty() ? 0 : 1;
  runtime.additionalRuntimeSearchPaths = &path;
  std::vector<const char*> enabled_names, disabled_names;
  for (const std::string& name : enabled) enabled_names.push_back(name.c_str());
  for (const std::string& name : disabled) disabled_names.push_back(name.c_str());
  WGPUTogglesDescriptor toggles{};
  toggles.chain.sType = static_cast<WGPUSType>(kGpuSTypeToggles);
  // The chain runs from the instance descriptor to the toggles and from there to the runtime
  // options. Leaving out this link would drop the search path without an error.
  toggles.chain.next = &runtime.chain;
  toggles.enabledToggleCount = enabled_names.size();
  toggles.enabledToggles = enabled_names.data();
  toggles.disabledToggleCount = disabled_names.size();
  toggles.disabledToggles = disabled_names.data();
  WGPUInstanceDescriptor descriptor{&toggles.chain};
  auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
  // The runtime options carry no platform, so the default one is used.
  runtime.platform = nullptr;
  // The error ends here, in the log. The caller learns of the failure only through the null
  // reference.
  if (GpuErrorPtr error = InitializeGpuInstance(*instance, &descriptor)) {
    ConsumeAndLogGpuError(error);
    return nullptr;
  }
  return instance;
}

// Converts the same two lists as CreateReportInstance, but for a device: nothing is chained, and
// the pointer arrays last only until this function returns.
GpuToggleSet ToggleSetOf(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled) {
  std::vector<const char*> enabled_names, disabled_names;
  for (const std::string& name : enabled) enabled_names.push_back(name.c_str());
  for (const std::string& name : disabled) disabled_names.push_back(name.c_str());
  WGPUTogglesDescriptor toggles{};
  toggles.enabledToggleCount = enabled_names.size();
  toggles.enabledToggles = enabled_names.data();
  toggles.disabledToggleCount = disabled_names.size();
  toggles.disabledToggles = disabled_names.data();
  return GpuToggleSetFromDescriptor(&toggles);
}

// Usable (not blocklisted) adapters found, blocklisted ones found.
std::pair<bool, bool> ScanForAvailability(GpuInstance& instance, WGPUBackendType backend, bool compatibility) {
  WGPURequestAdapterOptions options{};
  options.backendType = backend;
  options.compatibilityMode = compatibility ? 1 : 0;
  bool usable = false, blocklisted = false;
  for (GpuRef<GpuAdapter>& adapter : EnumerateGpuAdapters(instance, &options)) {
    GpuAdapterProperties properties = GetGpuAdapterProperties(*adapter);
    // CPU adapters have to be left out before the blocklist is asked, because it answers true for
    // them and a machine with just a software adapter would count as blocklisted.
    if (properties.adapter_type == kReportCpu) continue;
    if (IsWebGpuAdapterBlocklisted(properties))
      blocklisted = true;
    else
      usable = true;
  }
  // Both flags can be true, with one usable and one blocklisted adapter, and both are false when
  // nothing but CPU adapters, or nothing at all, was found.
  return {usable, blocklisted};
}

}  // namespace

GpuAdapterProperties GetGpuAdapterProperties(const GpuAdapter& adapter) {
  const GpuPhysicalDevice& physical = *adapter.physical_device();
  GpuAdapterProperties properties;
  properties.vendor_id = physical.info().vendor_id;
  properties.vendor_name = physical.info().vendor_name;
  properties.architecture = physical.info().architecture_name;
  properties.device_id = physical.info().device_id;
  properties.name = physical.info().name;
  properties.driver_description = physical.info().driver_description;
  // Maps the API's adapter types to the report's own numbers. Whatever is not listed becomes
  // kReportUnknown, which the report later skips.
  switch (physical.adapter_type()) {
    case WGPUAdapterType_DiscreteGPU: properties.adapter_type = kReportDiscreteGpu; break;
    case WGPUAdapterType_IntegratedGPU: properties.adapter_type = kReportIntegratedGpu; break;
    case WGPUAdapterType_CPU: properties.adapter_type = kReportCpu; break;
    default: properties.adapter_type = kReportUnknown; break;
  }
  properties.backend_type = physical.backend_type();
  return properties;
}

std::string HexIdText(uint32_t value) { return absl::StrFormat("%x", value); }

bool MatchWebGpuBlocklist(const GpuAdapterProperties& properties, std::string_view text) {
  // Decided before the text is read, so these adapters stay blocked even when the blocklist is
  // empty.
  if (properties.adapter_type == kReportCpu || properties.backend_type == WGPUBackendType_D3D11) return true;
  // The ids are compared as lower-case hexadecimal text, so patterns have to be written that way
  // too: vendor 0x1A2B becomes "1a2b", which "1A2B" does not match.
  const std::string vendor = HexIdText(properties.vendor_id);
  const std::string device = HexIdText(properties.device_id);
  // Take the entry "1a2b:gen-?" and an adapter with vendor 0x1A2B and architecture "gen-9". The
  // vendor part matches, the second part fails on the device id but matches the architecture, and
  // with no third part the adapter is blocked. A part that fails moves on to the next entry.
  for (const std::string& entry : SplitKeepingEmpty(text, kEntrySeparator)) {
    std::vector<std::string> parts = SplitKeepingEmpty(entry, kPartSeparator);
    if (!parts.empty() && !Matches(parts[0], vendor)) continue;
    // Parts that are left out put no condition on the adapter: a lone vendor pattern blocks all of
    // that vendor's devices, and an entry without parts matches whatever adapter is tested.
    if (parts.size() < 2) return true;
    if (!Matches(parts[1], device) && !Matches(parts[1], properties.architecture)) continue;
    if (parts.size() == 2) return true;
    // Parts after the third are not looked at. A colon inside a driver description therefore can't
    // be written in a pattern, but "?" can stand for it.
    if (Matches(parts[2], properties.driver_description)) return true;
  }
  return false;
}

bool IsWebGpuAdapterBlocklisted(const GpuAdapterProperties& properties) {
  // Stays empty when the feature is off, which leaves just the fixed rule for CPU and D3D11
  // adapters.
  std::string text;
  if (base::FeatureList::IsEnabled(kWebGpuBlocklistFeature))
    text = base::GetFieldTrialParamValueByFeature(kWebGpuBlocklistFeature, kWebGpuBlocklistParam);
  return MatchWebGpuBlocklist(properties, text);
}

void AppendToggleLines(const std::vector<std::string>& names, std::vector<std::string>& lines) {
  for (const std::string& name : names) {
    const GpuToggleInfo* info = GetToggleRegistry().ToggleInfoForName(name.c_str());
    lines.push_back(name);
    // The placeholders keep the count at three lines per name, so whoever reads the list in steps
    // of three stays aligned after an unknown toggle.
    lines.push_back(info ? "docs/guide.md#webgpu-toggles" : "-");
    lines.push_back(info ? info->description : "-");
  }
}

void CollectWebGpuAdapterReport(const gpu::GpuPreferences& options, bool statistics_only,
                                std::vector<std::string>& lines) {
  std::vector<std::string> enabled, disabled;
  // The first flag works inverted: the toggle is required when the flag is false and is in neither
  // list when it is true. The second flag only chooses the list, so its toggle is present either
  // way.
  if (!options.toggle_flag_1) enabled.push_back(kWebGpuToggleT1);
  (options.toggle_flag_2 ? disabled : enabled).push_back(kWebGpuToggleT2);
  enabled.insert(enabled.end(), options.enabled_toggle_names.begin(), options.enabled_toggle_names.end());
  disabled.insert(disabled.end(), options.disabled_toggle_names.begin(), options.disabled_toggle_names.end());
  GpuRef<GpuInstance> instance = CreateReportInstance(enabled, disabled);
  // Without an instance the lines stay as they were and no histogram is recorded.
  if (!instance) return;

  if (!statistics_only) {
    for (GpuRef<GpuAdapter>& adapter : EnumerateGpuAdapters(*instance, nullptr)) {
      GpuAdapterProperties properties = GetGpuAdapterProperties(*adapter);
      if (properties.backend_type == WGPUBackendType_Null || properties.adapter_type == kReportUnknown) continue;
      lines.push_back(AdapterTypePrefix(properties.adapter_type) + " " + BackendName(properties.backend_type) +
                      " - " + properties.name);
      lines.push_back(kWebGpuStatusHeader);
      lines.push_back(IsWebGpuAdapterBlocklisted(properties) ? kWebGpuBlocklisted : kWebGpuAvailable);
      lines.push_back(kWebGpuFeaturesHeader);
      for (WGPUFeatureName feature : adapter->physical_device()->features()) {
        std::string name = absl::StrFormat("%s", feature);
        // Keeps what follows the last "::", so "a::b::c" becomes "c". A name without "::" stays
        // whole.
        if (size_t colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
        lines.push_back(std::move(name));
      }
      // A device is created just to read which toggles end up set on it. It gets the same required
      // lists, so the section below shows their effect as well.
      GpuDeviceDescriptor descriptor;
      descriptor.toggles = ToggleSetOf(enabled, disabled);
      GpuRef<GpuDevice> device;
      if (GpuErrorPtr error = adapter->CreateDevice(descriptor, device)) {
        // A failed device costs only the section on toggles in use. The error is dropped and the
        // adapter's remaining sections still follow.
        error.reset();
      } else {
        lines.push_back(kWebGpuDefaultTogglesHeader);
        std::vector<std::string> in_use;
        for (int32_t toggle = 0; toggle < kGpuToggleCount; ++toggle)
          if (device->toggles().test(toggle)) in_use.push_back(kGpuToggleTable[toggle].info.name);
        AppendToggleLines(in_use, lines);
        // Gives up the device reference now instead of at the end of the iteration.
        device = nullptr;
      }
      if (!enabled.empty()) {
        lines.push_back(kWebGpuEnabledTogglesHeader);
        AppendToggleLines(enabled, lines);
      }
      if (!disabled.empty()) {
        lines.push_back(kWebGpuDisabledTogglesHeader);
        AppendToggleLines(disabled, lines);
      }
      // These names are fixed and merely listed. They are not added to the two lists, so they have
      // no influence on the device created above.
      if (options.backend_mode == 2) {
        lines.push_back(kWebGpuMode2EnabledHeader);
        AppendToggleLines({"skip_validation", "disable_robustness"}, lines);
        lines.push_back(kWebGpuMode2DisabledHeader);
        AppendToggleLines({"lazy_clear_resources_on_first_use"}, lines);
      }
    }
    return;
  }

  if (base::FeatureList::IsEnabled(kWebGpuAdapterStatsFeature)) {
    auto [d3d12_usable, d3d12_blocked] = ScanForAvailability(*instance, WGPUBackendType_D3D12, false);
    // Compatibility mode is requested for OpenGLES only, the fallback in the ranking below.
    auto [gles_usable, gles_blocked] = ScanForAvailability(*instance, WGPUBackendType_OpenGLES, true);
    int value;
    // D3D12 decides first: usable gives 6 whatever OpenGLES offers, blocklisted gives 3 to 5,
    // absent gives 0 to 2. Within a group OpenGLES adds 2 when usable, 1 when merely blocklisted.
    // A blocklisted D3D12 adapter beside a usable OpenGLES one is thus 3 + 2 = 5. Renumbering
    // would change what recorded samples mean, and the 7 passed below has to stay one above the
    // largest value.
    if (d3d12_usable)
      value = 6;
    else if (d3d12_blocked)
      value = gles_usable ? 5 : gles_blocked ? 4 : 3;
    else
      value = gles_usable ? 2 : gles_blocked ? 1 : 0;
    base::RecordHistogramEnumeration(kWebGpuAvailabilityHistogram, value, 7);
  }
  if (base::FeatureList::IsEnabled(kWebGpuLimitStatsFeature)) {
    WGPURequestAdapterOptions request{};
    request.backendType = WGPUBackendType_D3D12;
    GpuRef<GpuAdapter> kept;
    GpuLimits kept_limits;
    bool timestamps = false;
    for (GpuRef<GpuAdapter>& adapter : EnumerateGpuAdapters(*instance, &request)) {
      WGPUAdapterType type = adapter->physical_device()->adapter_type();
      if (type != WGPUAdapterType_DiscreteGPU && type != WGPUAdapterType_IntegratedGPU) continue;
      GpuSupportedLimits limits;
      if (!GetAdapterLimits(*adapter, limits)) continue;
      for (WGPUFeatureName feature : adapter->physical_device()->features())
        timestamps |= feature == WGPUFeatureName_TimestampQuery;
      // The first adapter is taken without a comparison, since kept_limits holds nothing useful
      // yet. Later ones need a strictly larger limit, so on a tie the earlier adapter stays.
      if (!kept || limits.limits.maxStorageBufferBindingSize > kept_limits.maxStorageBufferBindingSize) {
        kept = adapter;
        kept_limits = limits.limits;
      }
    }
    // Recorded whether or not an adapter was found. The samples below exist only when one was.
    base::RecordHistogramBoolean(kWebGpuLimitAdapterHistogram, static_cast<bool>(kept));
    if (kept) {
      // The loop let only discrete and integrated adapters through, so the second name needs no
      // test of its own.
      const char* suffix =
          kept->physical_device()->adapter_type() == WGPUAdapterType_DiscreteGPU ? "Discrete" : "Integrated";
      // The shift turns bytes into whole MiB, rounding down: 134217728 bytes become 128.
      base::RecordHistogramSample(std::string(kWebGpuStorageBindingHistogramPrefix) + suffix,
                                  static_cast<int64_t>(kept_limits.maxStorageBufferBindingSize >> 20));
      base::RecordHistogramSample(std::string(kWebGpuTexture2DHistogramPrefix) + suffix,
                                  kept_limits.maxTextureDimension2D);
      base::RecordHistogramBoolean(kWebGpuTimestampQueryHistogram, timestamps);
    }
  }
}

}  // namespace webgpu
