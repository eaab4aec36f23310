#include "gpu/config/gpu_info_collector.h"

#include <charconv>

#include "absl/strings/str_cat.h"
#include "gpu/config/gpu_trace.h"
#include "gpu/gl/gl_implementation.h"
#include "platform/gpu/gpu_adapters.h"

namespace gpu {

namespace {

// Decimal, or hexadecimal after "0x"; anything else stores 0.
void ParseUnsigned(const std::string& text, uint32_t* out) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  *out = (error == std::errc() && end == digits.data() + digits.size()) ? value : 0;
}

GpuDeviceRecord* FindDeviceByLuid(GpuInfoRecord* record, const AdapterLuid& luid) {
  if (record->primary_device.adapter_luid == luid) return &record->primary_device;
  for (GpuDeviceRecord& device : record->other_devices) {
    if (device.adapter_luid == luid) return &device;
  }
  return nullptr;
}

void MarkPreference(platform::GpuAdapterFactory* factory, platform::AdapterPreference preference,
                    GpuPreference value, GpuInfoRecord* record) {
  platform::AdapterDescription description;
  if (!factory->AdapterByPreference(preference, &description)) return;
  if (GpuDeviceRecord* device = FindDeviceByLuid(record, description.luid)) device->gpu_preference = value;
}

}  // namespace

std::string DriverVersionText(uint64_t version) {
  return absl::StrCat(version >> 48, ".", (version >> 32) & 0xffff, ".", (version >> 16) & 0xffff, ".",
                      version & 0xffff);
}

bool ReadGpuIdentityFromCommandLine(const base::CommandLine& command_line, GpuInfoRecord* record) {
  GpuDeviceRecord& device = record->primary_device;
  const std::pair<const char*, uint32_t*> ids[] = {
      {kGpuVendorIdSwitch, &device.vendor_id},
      {kGpuDeviceIdSwitch, &device.device_id},
      {kGpuSubsystemIdSwitch, &device.subsystem_id},
      {kGpuRevisionSwitch, &device.revision},
  };
  for (const auto& [name, field] : ids) {
    if (command_line.HasSwitch(name)) ParseUnsigned(command_line.GetSwitchValue(name), field);
  }
  if (command_line.HasSwitch(kGpuDriverVersionSwitch)) {
    device.driver_version = command_line.GetSwitchValue(kGpuDriverVersionSwitch);
  }
  return device.vendor_id != 0 || device.device_id != 0 || device.revision != 0 ||
         device.subsystem_id != 0 || !device.driver_version.empty();
}

bool CollectBasicGpuInfo(const base::CommandLine& command_line, GpuInfoRecord* record) {
  if (ReadGpuIdentityFromCommandLine(command_line, record)) return true;
  record->command_line_flag = CommandLineFlagFromSwitches(command_line);
  const std::optional<GlImplementationParts> requested = GetRequestedGlImplementation(command_line);
  if (requested && *requested == kGlDisabledParts) {
    record->gl_vendor = "Disabled";
    record->gl_renderer = "Disabled";
    record->gl_version = "Disabled";
    return true;
  }
  if (requested && *requested == GetSoftwareGlImplementation()) {
    record->primary_device.vendor_id = kSoftwareGlId;
    record->primary_device.device_id = kSoftwareGlId;
    record->primary_device.driver_vendor = kSoftwareGlDriverVendor;
    return true;
  }
  return CollectGpuDevices(record);
}

bool CollectGpuDevices(GpuInfoRecord* record) {
  ScopedGpuTraceEvent event("CollectGpuDevices");
  return CollectDxgiAdapters(record);
}

bool CollectDxgiAdapters(GpuInfoRecord* record) {
  std::unique_ptr<platform::GpuAdapterFactory> factory = platform::GetGpuAdapterSystem()->CreateFactory();
  if (!factory) return false;
  uint32_t index = 0;
  for (;; ++index) {
    platform::AdapterDescription description;
    if (!factory->EnumAdapter(index, &description)) break;
    GpuDeviceRecord device;
    device.vendor_id = description.vendor_id;
    device.device_id = description.device_id;
    device.revision = description.revision;
    device.subsystem_id = description.subsystem_id;
    device.adapter_luid = description.luid;
    if (std::optional<uint64_t> version = factory->UserModeDriverVersion(index)) {
      device.driver_version = DriverVersionText(*version);
    }
    if (index == 0) {
      record->primary_device = std::move(device);
    } else {
      record->other_devices.push_back(std::move(device));
    }
  }
  if (CountHardwareGpus(*record) >= 2 && factory->SupportsPreferenceQuery()) {
    // Low power is marked second, so an adapter that is both ends with it.
    MarkPreference(factory.get(), platform::AdapterPreference::kHighPerformance,
                   kGpuPreferenceHighPerformance, record);
    MarkPreference(factory.get(), platform::AdapterPreference::kMinimumPower, kGpuPreferenceLowPower,
                   record);
  }
  return index > 0;
}

bool MarkActiveGpuDevice(GpuInfoRecord* record) {
  const std::optional<platform::AdapterDescription> adapter = GetGlDeviceAdapter();
  if (!adapter || adapter->luid.IsZero()) return false;
  record->primary_device.is_active = false;
  for (GpuDeviceRecord& device : record->other_devices) device.is_active = false;
  GpuDeviceRecord* device = FindDeviceByLuid(record, adapter->luid);
  if (!device) return false;
  device->is_active = true;
  return true;
}

}  // namespace gpu
