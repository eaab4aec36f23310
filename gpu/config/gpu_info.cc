/*
 * Copies, clears, searches and reports the collected GPU information record. Copying is written
 * out by hand because the diagnostics tree and the extra block need a deep copy, so a new member
 * has to be added there as well. The search helpers return references or pointers into the record
 * they're given. The text helpers turn packed versions and enumeration values into readable words,
 * and VisitGpuInfoRecord uses them while it walks the record in a fixed order and passes keys and
 * values to a visitor.
 */
#include "gpu/config/gpu_info.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace gpu {

// Delegates to the move assignment, so that construction and assignment leave the source in the
// same state.
GpuDeviceRecord::GpuDeviceRecord(GpuDeviceRecord&& other) noexcept { *this = std::move(other); }

// Takes the texts and leaves them empty in the source, but the numbers and is_active are merely
// copied. A moved-from device can therefore still be found as the active one. Moving a device onto
// itself keeps its texts, because each exchange returns the old value before it's assigned back.
GpuDeviceRecord& GpuDeviceRecord::operator=(GpuDeviceRecord&& other) noexcept {
  vendor_id = other.vendor_id;
  device_id = other.device_id;
  revision = other.revision;
  subsystem_id = other.subsystem_id;
  adapter_luid = other.adapter_luid;
  is_active = other.is_active;
  vendor_text = std::exchange(other.vendor_text, {});
  device_text = std::exchange(other.device_text, {});
  driver_vendor = std::exchange(other.driver_vendor, {});
  driver_version = std::exchange(other.driver_version, {});
  auxiliary_value = other.auxiliary_value;
  gpu_preference = other.gpu_preference;
  return *this;
}

void CopyGpuDeviceRecord(GpuDeviceRecord* destination, const GpuDeviceRecord& source) {
  *destination = source;
}

// Goes through the assignment operator, so the deep copies are written in one place.
GpuInfoRecord::GpuInfoRecord(const GpuInfoRecord& other) { *this = other; }

// A member missing from this list would keep the destination's old value without any compiler
// error.
GpuInfoRecord& GpuInfoRecord::operator=(const GpuInfoRecord& other) {
  // Without this check the diagnostics tree would be copied onto itself, with one node as both
  // source and destination.
  if (this == &other) return *this;
  elapsed_time = other.elapsed_time;
  platform_flag_1 = other.platform_flag_1;
  platform_flag_2 = other.platform_flag_2;
  primary_device = other.primary_device;
  other_devices = other.other_devices;
  shader_version_1 = other.shader_version_1;
  shader_version_2 = other.shader_version_2;
  max_samples_text = other.max_samples_text;
  platform_text_1 = other.platform_text_1;
  platform_text_2 = other.platform_text_2;
  display_type_name = other.display_type_name;
  gl_version = other.gl_version;
  gl_vendor = other.gl_vendor;
  gl_renderer = other.gl_renderer;
  gl_extensions = other.gl_extensions;
  gl_platform_text_1 = other.gl_platform_text_1;
  gl_platform_text_2 = other.gl_platform_text_2;
  gl_platform_text_3 = other.gl_platform_text_3;
  reset_notification_strategy = other.reset_notification_strategy;
  gl_implementation = other.gl_implementation;
  gl_platform_text_4 = other.gl_platform_text_4;
  platform_flag_3 = other.platform_flag_3;
  platform_flag_4 = other.platform_flag_4;
  command_line_flag = other.command_line_flag;
  platform_flag_5 = other.platform_flag_5;
  platform_flag_6 = other.platform_flag_6;
  platform_flag_7 = other.platform_flag_7;
  platform_limit = other.platform_limit;
  // The tree has its own copy function, paired with DestroyDiagnosticsTreeNode below.
  CopyDiagnosticsTreeNode(&diagnostics, other.diagnostics);
  direct3d_feature_level = other.direct3d_feature_level;
  vulkan_version = other.vulkan_version;
  support_block = other.support_block;
  platform_flag_8 = other.platform_flag_8;
  records_a = other.records_a;
  records_b = other.records_b;
  platform_flag_9 = other.platform_flag_9;
  records_c = other.records_c;
  platform_flag_10 = other.platform_flag_10;
  platform_count = other.platform_count;
  // Cloned so that the two records don't share a block; a source without one clears the
  // destination's.
  extra_info = other.extra_info ? other.extra_info->Clone() : nullptr;
  return *this;
}

GpuInfoRecord::~GpuInfoRecord() {
  // The other component's block goes first; the rest follows in reverse member order.
  extra_info.reset();
}

void InitGpuInfoRecord(GpuInfoRecord* record) { *record = GpuInfoRecord(); }

void CopyGpuInfoRecord(GpuInfoRecord* destination, const GpuInfoRecord& source) { *destination = source; }

// Releases the nested parts in a set order and then puts the record back to its defaults, so the
// same object can be filled again afterwards.
void DestroyGpuInfoRecord(GpuInfoRecord* record) {
  record->extra_info.reset();
  record->records_c.clear();
  record->records_b.clear();
  record->records_a.clear();
  DestroyDiagnosticsTreeNode(&record->diagnostics);
  *record = GpuInfoRecord();
}

// Always returns a device: the primary one wins if several are active, and it's also the fallback
// when none is. A caller that must know whether a device is really active has to check is_active
// on the result. The reference lives only as long as the record.
const GpuDeviceRecord& FindActiveGpuDevice(const GpuInfoRecord& record) {
  if (record.primary_device.is_active) return record.primary_device;
  for (const GpuDeviceRecord& device : record.other_devices) {
    if (device.is_active) return device;
  }
  return record.primary_device;
}

// Unlike the search for the active device this one has no fallback, so callers have to handle
// null. The primary device wins over others with the same preference, and a pointer into
// other_devices becomes invalid when that vector reallocates.
const GpuDeviceRecord* FindGpuDeviceByPreference(const GpuInfoRecord& record, GpuPreference preference) {
  if (record.primary_device.gpu_preference == preference) return &record.primary_device;
  for (const GpuDeviceRecord& device : record.other_devices) {
    if (device.gpu_preference == preference) return &device;
  }
  return nullptr;
}

// Either source is enough: a vendor id on the primary device or a GL vendor text.
bool IsGpuInfoCollected(const GpuInfoRecord& record) {
  return record.primary_device.vendor_id != 0 || !record.gl_vendor.empty();
}

// Case-sensitive match anywhere in the renderer text; an empty text gives false.
bool RendererIsEmulator(const GpuInfoRecord& record) {
  return record.gl_renderer.find("Lumenraster") != std::string::npos;
}

namespace {
// Works by exclusion: a vendor id that isn't listed counts as hardware, so a new software or
// virtual adapter has to be added here. Zero means that no id was filled in. The last listed id
// needs more than 16 bits, so the parameter must stay wide.
bool IsHardwareVendor(uint32_t vendor_id) {
  switch (vendor_id) {
    case 0:
    case 0x1414:   // the system's software adapter
    case 0x15ad:   // a virtual machine's adapter
    case 0xffff:   // the software GL implementation
    case 0x10005:  // Mesa's software renderer
      return false;
    default:
      return true;
  }
}
}  // namespace

// Counts devices, not distinct vendors. A primary device with id 0x1414 and two others that both
// have id 0x1234 give 2.
uint32_t CountHardwareGpus(const GpuInfoRecord& record) {
  uint32_t count = IsHardwareVendor(record.primary_device.vendor_id) ? 1 : 0;
  for (const GpuDeviceRecord& device : record.other_devices) {
    if (IsHardwareVendor(device.vendor_id)) ++count;
  }
  return count;
}

// The major number is in bits 12 to 15 and the minor in bits 8 to 11, so 0xb100 gives "11.1". Zero
// stands for no support and is handled first, or it would read "0.0".
std::string Direct3DFeatureLevelText(uint32_t level) {
  if (level == 0) return "Not supported";
  return absl::StrCat((level >> 12) & 0xf, ".", (level >> 8) & 0xf);
}

// Unpacks ten bits of major, ten of minor and twelve of patch. For 0x402083 the parts are 1, 2 and
// 0x083, which gives "1.2.131".
std::string VulkanVersionText(uint32_t version) {
  if (version == 0) return "Not supported";
  return absl::StrCat(version >> 22, ".", (version >> 12) & 0x3ff, ".", version & 0xfff);
}

// An unlisted level simply becomes "Unknown", whereas CapabilityKindText also reports it as an
// impossible case.
std::string SupportLevelText(uint32_t level) {
  switch (level) {
    case kSupportLevelNone:
      return "None";
    case kSupportLevelDirect:
      return "Direct";
    case kSupportLevelScaling:
      return "Scaling";
    case kSupportLevelSoftware:
      return "Software";
    default:
      return "Unknown";
  }
}

std::string CapabilityKindText(uint32_t kind) {
  switch (kind) {
    case 0:
      return "Decode";
    case 1:
      return "Encode";
    case 2:
      return "Process";
    default:
      base::ReportNotReached();
      return "Unknown";
  }
}

// Keeps order and duplicates: {0, 2, 0} gives "plain, fused, plain", and an empty list gives an
// empty text.
std::string SubKindsText(const std::vector<uint32_t>& sub_kinds) {
  static constexpr const char* kWords[3] = {"plain", "tiled", "fused"};
  std::string text;
  for (size_t i = 0; i < sub_kinds.size(); ++i) {
    if (i != 0) text += ", ";
    // The range check keeps unknown values from reading past the three words; they show up as
    // question marks, so the number of items still matches the input.
    text += sub_kinds[i] < 3 ? kWords[sub_kinds[i]] : "?????";
  }
  return text;
}

namespace {
std::string SizeText(const RecordSize& size) { return absl::StrCat(size.width, "x", size.height); }
}  // namespace

// Each device is enclosed in its own begin and end calls, which is how a visitor tells the
// repeated keys of several devices apart.
void VisitGpuDeviceRecord(const GpuDeviceRecord& device, GpuInfoVisitor* visitor) {
  visitor->BeginDevice();
  visitor->AddInt("vendor_id", device.vendor_id);
  visitor->AddInt("device_id", device.device_id);
  visitor->AddInt("revision", device.revision);
  visitor->AddInt("subsystem_id", device.subsystem_id);
  visitor->AddBool("is_active", device.is_active);
  visitor->AddText("vendor_text", device.vendor_text);
  visitor->AddText("device_text", device.device_text);
  visitor->AddText("driver_vendor", device.driver_vendor);
  visitor->AddText("driver_version", device.driver_version);
  visitor->AddInt("auxiliary_value", device.auxiliary_value);
  visitor->AddInt("gpu_preference", device.gpu_preference);
  visitor->EndDevice();
}

// Two platform texts and the devices come first, the primary device ahead of the others; the
// remaining fields go inside the extra section. Visitors see keys in exactly this order, and begin
// and end calls have to stay paired when fields are added.
void VisitGpuInfoRecord(const GpuInfoRecord& record, GpuInfoVisitor* visitor) {
  visitor->AddText("platform_text_1", record.platform_text_1);
  visitor->AddText("platform_text_2", record.platform_text_2);
  VisitGpuDeviceRecord(record.primary_device, visitor);
  for (const GpuDeviceRecord& device : record.other_devices) VisitGpuDeviceRecord(device, visitor);

  visitor->BeginExtraSection();
  visitor->AddDuration("elapsed_time", record.elapsed_time);
  visitor->AddBool("platform_flag_1", record.platform_flag_1);
  visitor->AddBool("platform_flag_2", record.platform_flag_2);
  visitor->AddText("shader_version_1", record.shader_version_1);
  visitor->AddText("shader_version_2", record.shader_version_2);
  visitor->AddText("max_samples_text", record.max_samples_text);
  visitor->AddText("display_type_name", record.display_type_name);
  visitor->AddText("gl_version", record.gl_version);
  visitor->AddText("gl_vendor", record.gl_vendor);
  visitor->AddText("gl_renderer", record.gl_renderer);
  visitor->AddText("gl_extensions", record.gl_extensions);
  visitor->AddText("gl_platform_text_1", record.gl_platform_text_1);
  visitor->AddText("gl_platform_text_2", record.gl_platform_text_2);
  visitor->AddText("gl_platform_text_3", record.gl_platform_text_3);
  visitor->AddInt("reset_notification_strategy", record.reset_notification_strategy);
  // Passed as text, not as a number, because the implementation is made of two parts.
  visitor->AddText("gl_implementation", GlImplementationPartsText(record.gl_implementation));
  visitor->AddText("gl_platform_text_4", record.gl_platform_text_4);
  visitor->AddBool("platform_flag_3", record.platform_flag_3);
  visitor->AddBool("platform_flag_4", record.platform_flag_4);
  visitor->AddBool("command_line_flag", record.command_line_flag);
  visitor->AddBool("platform_flag_6", record.platform_flag_6);
  visitor->AddBool("platform_flag_7", record.platform_flag_7);
  visitor->AddInt("platform_limit", record.platform_limit);
  visitor->AddBool("platform_flag_5", record.platform_flag_5);

  visitor->BeginSupportBlock();
  visitor->AddBool("support_flag_1", record.support_block.support_flag_1);
  visitor->AddBool("support_flag_2", record.support_block.support_flag_2);
  visitor->AddText("support_level_1", SupportLevelText(record.support_block.support_level_1));
  visitor->AddText("support_level_2", SupportLevelText(record.support_block.support_level_2));
  visitor->EndSupportBlock();

  // These two flags let a visitor test for support without comparing against the "Not supported"
  // text that the next two calls give for zero.
  visitor->AddBool("has_direct3d_feature_level", record.direct3d_feature_level != 0);
  visitor->AddBool("has_vulkan_version", record.vulkan_version != 0);
  visitor->AddText("direct3d_feature_level", Direct3DFeatureLevelText(record.direct3d_feature_level));
  visitor->AddText("vulkan_version", VulkanVersionText(record.vulkan_version));
  visitor->AddBool("platform_flag_8", record.platform_flag_8);

  for (const CapabilityRecordA& a : record.records_a) {
    visitor->BeginRecordA();
    visitor->AddInt("value_1", a.value_1);
    visitor->AddInt("value_2", a.value_2);
    visitor->AddInt("value_3", a.value_3);
    visitor->AddInt("value_4", a.value_4);
    visitor->AddInt("value_5", a.value_5);
    visitor->AddBool("flag", a.flag);
    visitor->EndRecordA();
  }
  // Record B shares record A's first five keys, in the order 1, 4, 5, 2, 3.
  for (const CapabilityRecordB& b : record.records_b) {
    visitor->BeginRecordB();
    visitor->AddInt("value_1", b.value_1);
    // Key and member numbers differ on purpose from here on: a B record with value_2 of 64 is
    // reported as "value_4" 64. Changing the keys to match the members would break the
    // correspondence with record A.
    visitor->AddInt("value_4", b.value_2);
    visitor->AddInt("value_5", b.value_3);
    visitor->AddInt("value_2", b.value_4);
    visitor->AddInt("value_3", b.value_5);
    visitor->AddInt("value_6", b.value_6);
    visitor->AddInt("value_7", b.value_7);
    visitor->EndRecordB();
  }
  visitor->AddBool("platform_flag_9", record.platform_flag_9);
  for (const CapabilityRecordC& c : record.records_c) {
    visitor->BeginRecordC();
    // An unlisted kind is reported as an impossible case here, yet the walk continues with
    // "Unknown".
    visitor->AddText("kind", CapabilityKindText(c.kind));
    visitor->AddText("size_a", SizeText(c.size_a));
    visitor->AddText("size_b", SizeText(c.size_b));
    visitor->AddText("sub_kinds", SubKindsText(c.sub_kinds));
    visitor->EndRecordC();
  }
  visitor->AddBool("platform_flag_10", record.platform_flag_10);
  visitor->AddInt("platform_count", record.platform_count);
  // The key is left out altogether when there's no block, so a visitor can't count on it being
  // present.
  if (record.extra_info) {
    // The buffer is local, so the pointer handed to AddBinary is valid only during that call; a
    // visitor that needs the bytes later has to copy them.
    const std::vector<uint8_t> bytes = record.extra_info->Serialize();
    visitor->AddBinary("extra_info", bytes.size(), bytes.data());
  }
  visitor->EndExtraSection();
}

}  // namespace gpu
