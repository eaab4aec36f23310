#include "gpu/config/gpu_statistics.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/crash_keys.h"
#include "base/metrics/histogram.h"
#include "base/strings/utf.h"
#include "gpu/gl/gl_implementation.h"

namespace gpu {
namespace {

bool IsOneOf(uint32_t value, std::initializer_list<uint32_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The generation of series 1 to 28, index = series.
constexpr const char* kIntelGenerations[29] = {
    "",  "6",  "7",  "7",  "7",  "8",  "8",  "9",  "9",  "9",  "9",  "9",  "9",  "9", "10",
    "11", "4", "4", "5", "11", "11", "12", "12", "9", "12", "12", "12", "12", "12"};

void SetKey(const char* key, std::string value, size_t capacity) {
  if (value.size() > capacity) value.resize(capacity);
  base::SetCrashKeyValue(key, value);
}

std::string Hex(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string CutName(const std::u16string& name) {
  return base::Utf16ToUtf8(std::u16string_view(name).substr(0, kDiagnosticsNameCapacity));
}

}  // namespace

uint32_t IntelGpuSeriesOf(uint32_t vendor_id, uint32_t device_id) {
  if (vendor_id != kIntelVendorId) return 0;
  switch (device_id & 0xff00) {
    case 0x0000:
      return 18;
    case 0x0100:
      if (IsOneOf(device_id, {0x152, 0x156, 0x15a, 0x162, 0x166, 0x16a})) return 3;
      if (IsOneOf(device_id, {0x155, 0x157})) return 2;
      return 1;
    case 0x0400:
    case 0x0c00:
    case 0x0d00:
      return 4;
    case 0x0a00:
      return device_id == 0x0a84 ? 7 : 4;
    case 0x0f00:
      return 2;
    case 0x1600:
      return 6;
    case 0x1900:
      return 8;
    case 0x1a00:
      return 7;
    case 0x2200:
      return 5;
    case 0x2900:
      return 16;
    case 0x2a00:
      if (IsOneOf(device_id, {0x2a02, 0x2a12})) return 16;
      return device_id == 0x2a42 ? 17 : 0;
    case 0x2e00:
      return 17;
    case 0x3100:
      return 9;
    case 0x3e00:
      return device_id >= 0x3ea0 && device_id <= 0x3ea4 ? 12 : 11;
    case 0x4500:
      return 19;
    case 0x4600:
      return 22;
    case 0x4900:
      return 25;
    case 0x4c00:
      return 24;
    case 0x4e00:
      return 20;
    case 0x4f00:
    case 0x5600:
      return 26;
    case 0x5900:
      return device_id == 0x591c ? 23 : 10;
    case 0x5a00:
      return IsOneOf(device_id, {0x5a84, 0x5a85}) ? 7 : 14;
    case 0x7d00:
      return 28;
    case 0x8700:
      if (device_id == 0x87c0) return 10;
      return device_id == 0x87ca ? 11 : 0;
    case 0x8a00:
      return 15;
    case 0x9a00:
      return 21;
    case 0x9b00:
      return 13;
    case 0xa700:
      return 27;
    default:
      return 0;
  }
}

std::string IntelGpuGenerationOf(uint32_t vendor_id, uint32_t device_id) {
  return kIntelGenerations[IntelGpuSeriesOf(vendor_id, device_id)];
}

int MaxIntelGeneration(const GpuInfoRecord& record) {
  int result = 0;
  auto consider = [&result](const GpuDeviceRecord& device) {
    if (device.vendor_id != kIntelVendorId) return;
    result = std::max(result, 1);
    const std::string text = IntelGpuGenerationOf(device.vendor_id, device.device_id);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
      result = std::max(result, value);
    }
  };
  consider(record.primary_device);
  for (const GpuDeviceRecord& device : record.other_devices) consider(device);
  return result;
}

void SetGpuCrashKeys(const GpuInfoRecord& record) {
  const GpuDeviceRecord& device = FindActiveGpuDevice(record);
  SetKey(kGpuVendorIdCrashKey, Hex("0x%04x", device.vendor_id), kGpuSmallCrashKeySize);
  SetKey(kGpuDeviceIdCrashKey, Hex("0x%04x", device.device_id), kGpuSmallCrashKeySize);
  SetKey(kGpuCountCrashKey, std::to_string(CountHardwareGpus(record)), kGpuSmallCrashKeySize);
  SetKey(kGpuSubsystemIdCrashKey, Hex("0x%08x", device.subsystem_id), kGpuSmallCrashKeySize);
  SetKey(kGpuRevisionCrashKey, std::to_string(device.revision), kGpuSmallCrashKeySize);
  SetKey(kGpuDriverVersionCrashKey, device.driver_version, kGpuDriverVersionCrashKeySize);
  SetKey(kGpuShaderVersion1CrashKey, record.shader_version_1, kGpuSmallCrashKeySize);
  SetKey(kGpuShaderVersion2CrashKey, record.shader_version_2, kGpuSmallCrashKeySize);
  SetKey(kGpuIntelGenerationCrashKey, std::to_string(MaxIntelGeneration(record)), kGpuSmallCrashKeySize);
}

void RecordMultiGpuDeviceIds(const GpuInfoRecord& record) {
  if (CountHardwareGpus(record) < 2) return;
  auto record_one = [](const GpuDeviceRecord& device) {
    if (device.vendor_id == 0x1002) {
      base::RecordHistogramSample(kAmdMultiGpuDeviceIdHistogram, device.device_id);
    } else if (device.vendor_id == 0x10de) {
      base::RecordHistogramSample(kNvidiaMultiGpuDeviceIdHistogram, device.device_id);
    }
  };
  record_one(record.primary_device);
  for (const GpuDeviceRecord& device : record.other_devices) record_one(device);
}

uint64_t MeminfoValueKb(const std::string& meminfo, const std::string& name) {
  std::istringstream lines(meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':') {
      continue;
    }
    return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

void TakeMachineResourceSnapshot(MachineResourceSnapshot* snapshot) {
  std::ifstream file("/proc/meminfo");
  std::stringstream text;
  text << file.rdbuf();
  const std::string meminfo = text.str();
  snapshot->physical_memory_mb = static_cast<uint32_t>(MeminfoValueKb(meminfo, "MemTotal") >> 10);
  snapshot->commit_limit_mb = static_cast<uint32_t>(MeminfoValueKb(meminfo, "CommitLimit") >> 10);

  std::vector<std::pair<uint64_t, uint64_t>> volumes;  // {total, free} bytes of each volume counted
  uint64_t total_mb = 0;
  const char* home = std::getenv("HOME");
  const char* temp = std::getenv("TMPDIR");
  for (const char* directory : {"/", home ? home : "/root", temp ? temp : "/tmp"}) {
    struct statvfs stats {};
    if (statvfs(directory, &stats) != 0) continue;
    const uint64_t total = uint64_t{stats.f_blocks} * stats.f_frsize;
    const uint64_t free = uint64_t{stats.f_bavail} * stats.f_frsize;
    if (std::find(volumes.begin(), volumes.end(), std::make_pair(total, free)) != volumes.end()) continue;
    volumes.emplace_back(total, free);
    total_mb += total >> 20;
  }
  snapshot->disk_total_mb = static_cast<uint32_t>(std::min<uint64_t>(total_mb, UINT32_MAX));
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  snapshot->processor_count = processors > 0 ? static_cast<uint32_t>(processors) : 1;
}

void ReadDxDiagnosticsTree(DiagnosticsTreeNode* node, platform::DiagnosticsContainer* container, int depth) {
  using Type = platform::DiagnosticsContainer::ValueType;
  const uint32_t properties = container->PropertyCount();
  for (uint32_t i = 0; i < properties; ++i) {
    std::u16string name;
    if (!container->PropertyName(i, &name)) continue;
    name.resize(std::min(name.size(), kDiagnosticsNameCapacity));
    platform::DiagnosticsContainer::Value value;
    if (!container->PropertyValue(name, &value)) continue;
    std::string text;
    switch (value.type) {
      case Type::kText:
        text = base::Utf16ToUtf8(value.text);
        break;
      case Type::kUnsigned32:
        text = std::to_string(value.unsigned_value);
        break;
      case Type::kSigned32:
        text = std::to_string(value.signed_value);
        break;
      case Type::kBool:
        text = value.bool_value ? "true" : "false";
        break;
      case Type::kOther:
        continue;
    }
    node->values[CutName(name)] = std::move(text);
  }
  if (depth <= 0) return;
  const uint32_t children = container->ChildCount();
  for (uint32_t i = 0; i < children; ++i) {
    std::u16string name;
    if (!container->ChildName(i, &name)) continue;
    name.resize(std::min(name.size(), kDiagnosticsNameCapacity));
    std::unique_ptr<platform::DiagnosticsContainer> child = container->Child(name);
    if (!child) continue;
    ReadDxDiagnosticsTree(&node->children[CutName(name)], child.get(), depth - 1);
  }
}

uint32_t QueryOverlaySupport(SupportLevelBlock* block) {
  const uint32_t implementation = GetGlImplementationInUse().gl;
  if (implementation != kGlImplementationTranslationLayerEgl) return implementation;
  platform::OverlaySupportQuery* query = platform::GetOverlaySupportQuery();
  if (!query) return implementation;
  block->support_flag_1 = query->SupportFlag1();
  block->support_flag_2 = query->SupportFlag2();
  uint32_t* levels[4] = {&block->support_level_1, &block->support_level_2, &block->support_level_3,
                         &block->support_level_4};
  for (int i = 0; i < 4; ++i) {
    const uint32_t flags = query->FormatSupportFlags(kOverlayFormats[i]);
    if (flags & platform::OverlaySupportQuery::kScaling) {
      *levels[i] = kSupportLevelScaling;
    } else if (flags & platform::OverlaySupportQuery::kDirect) {
      *levels[i] = kSupportLevelDirect;
    } else {
      *levels[i] = block->support_flag_2 ? kSupportLevelSoftware : kSupportLevelNone;
    }
  }
  return implementation;
}

void CollectTranslationLayerFeatures(std::vector<TranslationLayerFeature>* features) {
  platform::TranslationLayerQuery* query = platform::GetTranslationLayerQuery();
  if (!query || !query->HasFeatureQueryExtension()) return;
  intptr_t count = 0;
  if (!query->QueryDisplayAttribute(0x3465, &count) || count < 0) return;
  features->resize(static_cast<size_t>(count));
  constexpr int32_t kTokens[6] = {0x3460, 0x3461, 0x3462, 0x3463, 0x3464, 0x3468};
  for (size_t i = 0; i < features->size(); ++i) {
    TranslationLayerFeature& feature = (*features)[i];
    std::string* texts[6] = {&feature.name, &feature.category,
                             &feature.description, &feature.bug, &feature.status, &feature.condition};
    for (int k = 0; k < 6; ++k) {
      const char* text = query->QueryStringAt(kTokens[k], static_cast<int32_t>(i));
      *texts[k] = text ? text : "";
    }
  }
}

}  // namespace gpu
