// What the system knows about the machine's graphics adapters and its GL stack, and the walk that
// turns it into a keyed report through a visitor.
#ifndef BRONTILE_GPU_CONFIG_GPU_INFO_H_
#define BRONTILE_GPU_CONFIG_GPU_INFO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "gpu/config/diagnostics_tree.h"
#include "gpu/config/gpu_feature_info.h"
#include "gpu/gl/gl_implementation.h"
#include "platform/gpu/gpu_adapters.h"

namespace gpu {

// Which system GPU preference selects an adapter. 1 is accepted from other processes, never made.
enum GpuPreference : uint32_t {
  kGpuPreferenceNone = 0,
  kGpuPreferenceDefault = 1,
  kGpuPreferenceLowPower = 2,
  kGpuPreferenceHighPerformance = 3,
};
inline bool IsValidGpuPreference(uint32_t value) { return value <= kGpuPreferenceHighPerformance; }

using AdapterLuid = platform::AdapterLuid;

struct GpuDeviceRecord {
  GpuDeviceRecord() = default;
  GpuDeviceRecord(const GpuDeviceRecord&) = default;
  GpuDeviceRecord& operator=(const GpuDeviceRecord&) = default;
  // A moved-from record keeps its numbers; its strings are empty.
  GpuDeviceRecord(GpuDeviceRecord&& other) noexcept;
  GpuDeviceRecord& operator=(GpuDeviceRecord&& other) noexcept;

  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t revision = 0;
  uint32_t subsystem_id = 0;
  AdapterLuid adapter_luid;
  bool is_active = false;
  std::string vendor_text;
  std::string device_text;
  std::string driver_vendor;
  std::string driver_version;
  uint32_t auxiliary_value = 0;
  GpuPreference gpu_preference = kGpuPreferenceNone;
};
void CopyGpuDeviceRecord(GpuDeviceRecord* destination, const GpuDeviceRecord& source);

// Overlay support of four formats, in this order: YUY2, NV12, B8G8R8A8_UNORM, R10G10B10A2_UNORM.
enum SupportLevel : uint32_t {
  kSupportLevelNone = 0,
  kSupportLevelDirect = 1,
  kSupportLevelScaling = 2,
  kSupportLevelSoftware = 3,  // neither flag while support_flag_2 is set
};
struct SupportLevelBlock {
  bool support_flag_1 = false;
  bool support_flag_2 = false;
  uint32_t support_level_1 = 0;
  uint32_t support_level_2 = 0;
  uint32_t support_level_3 = 0;
  uint32_t support_level_4 = 0;
};

struct CapabilityRecordA {
  uint32_t value_1 = 0, value_2 = 0, value_3 = 0, value_4 = 0, value_5 = 0;
  bool flag = false;
};
struct CapabilityRecordB {
  uint32_t value_1 = 0, value_2 = 0, value_3 = 0, value_4 = 0, value_5 = 0, value_6 = 0, value_7 = 0;
};
struct RecordSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct CapabilityRecordC {
  uint32_t kind = 0;  // 0, 1 or 2
  RecordSize size_a;
  RecordSize size_b;
  std::vector<uint32_t> sub_kinds;  // each 0, 1 or 2
};

// A block another component attaches to the record; copied, released and turned into bytes only
// through its own operations.
class GpuExtraInfo {
 public:
  virtual ~GpuExtraInfo() = default;
  virtual std::unique_ptr<GpuExtraInfo> Clone() const = 0;
  virtual std::vector<uint8_t> Serialize() const = 0;
  // Takes the block's bytes as they arrived in a message; false when they do not read.
  virtual bool Deserialize(const std::vector<uint8_t>& bytes) {
    (void)bytes;
    return false;
  }
};

struct GpuInfoRecord {
  GpuInfoRecord() = default;
  GpuInfoRecord(const GpuInfoRecord& other);
  GpuInfoRecord& operator=(const GpuInfoRecord& other);
  GpuInfoRecord(GpuInfoRecord&&) noexcept = default;
  GpuInfoRecord& operator=(GpuInfoRecord&&) noexcept = default;
  ~GpuInfoRecord();

  base::TimeDelta elapsed_time;
  bool platform_flag_1 = false;
  bool platform_flag_2 = false;
  GpuDeviceRecord primary_device;
  std::vector<GpuDeviceRecord> other_devices;
  std::string shader_version_1;
  std::string shader_version_2;
  std::string max_samples_text;
  std::string platform_text_1;
  std::string platform_text_2;
  std::string display_type_name;
  std::string gl_version;
  std::string gl_vendor;
  std::string gl_renderer;
  std::string gl_extensions;
  std::string gl_platform_text_1;
  std::string gl_platform_text_2;
  std::string gl_platform_text_3;
  uint32_t reset_notification_strategy = 0;
  GlImplementationParts gl_implementation;
  std::string gl_platform_text_4;
  bool platform_flag_3 = false;
  bool platform_flag_4 = true;
  bool command_line_flag = false;
  bool platform_flag_5 = false;
  bool platform_flag_6 = false;
  bool platform_flag_7 = false;
  uint32_t platform_limit = 64;
  DiagnosticsTreeNode diagnostics;
  uint32_t direct3d_feature_level = 0;
  uint32_t vulkan_version = 0;
  SupportLevelBlock support_block;
  bool platform_flag_8 = false;
  std::vector<CapabilityRecordA> records_a;
  std::vector<CapabilityRecordB> records_b;
  bool platform_flag_9 = false;
  std::vector<CapabilityRecordC> records_c;
  bool platform_flag_10 = true;
  uint32_t platform_count = 0;
  std::unique_ptr<GpuExtraInfo> extra_info;
};

void InitGpuInfoRecord(GpuInfoRecord* record);
void CopyGpuInfoRecord(GpuInfoRecord* destination, const GpuInfoRecord& source);
// Releases everything the record holds; it is then as freshly initialised.
void DestroyGpuInfoRecord(GpuInfoRecord* record);

// The primary device when active, else the first active other device, else the primary device.
const GpuDeviceRecord& FindActiveGpuDevice(const GpuInfoRecord& record);
// The primary device when it has the preference, else the first other device with it, else null.
const GpuDeviceRecord* FindGpuDeviceByPreference(const GpuInfoRecord& record, GpuPreference preference);
bool IsGpuInfoCollected(const GpuInfoRecord& record);
// True when the GL renderer names the emulator ("Lumenraster").
bool RendererIsEmulator(const GpuInfoRecord& record);
// Devices whose vendor is none of 0, 0x1414, 0x15ad, 0xffff and Mesa's software vendor 0x10005.
uint32_t CountHardwareGpus(const GpuInfoRecord& record);

// "Not supported" for 0, else "major.minor" (bits 12-15 and 8-11).
std::string Direct3DFeatureLevelText(uint32_t level);
// "Not supported" for 0, else "major.minor.patch" (bits 22-31, 12-21, 0-11).
std::string VulkanVersionText(uint32_t version);
// The texts reported for the values of the overlay support block and of the capability records.
std::string SupportLevelText(uint32_t level);
std::string CapabilityKindText(uint32_t kind);
std::string SubKindsText(const std::vector<uint32_t>& sub_kinds);

class GpuInfoVisitor {
 public:
  // The destructor takes the interface's first slot, which the walk does not use.
  virtual ~GpuInfoVisitor() = default;
  virtual void AddInt(std::string_view name, uint32_t value) = 0;
  virtual void AddText(std::string_view name, std::string_view value) = 0;
  virtual void AddBool(std::string_view name, bool value) = 0;
  virtual void AddDuration(std::string_view name, base::TimeDelta value) = 0;
  virtual void AddBinary(std::string_view name, size_t size, const uint8_t* data) = 0;
  virtual void BeginDevice() = 0;
  virtual void EndDevice() = 0;
  virtual void BeginRecordA() = 0;
  virtual void EndRecordA() = 0;
  virtual void BeginRecordB() = 0;
  virtual void EndRecordB() = 0;
  virtual void BeginRecordC() = 0;
  virtual void EndRecordC() = 0;
  virtual void BeginExtraSection() = 0;
  virtual void EndExtraSection() = 0;
  virtual void BeginSupportBlock() = 0;
  virtual void EndSupportBlock() = 0;
};

void VisitGpuDeviceRecord(const GpuDeviceRecord& device, GpuInfoVisitor* visitor);
// Diagnostics, overlay levels 3 and 4 and the LUIDs are not walked.
void VisitGpuInfoRecord(const GpuInfoRecord& record, GpuInfoVisitor* visitor);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_INFO_H_
