#include "gpu/config/gpu_info_collector.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "absl/strings/str_cat.h"
#include "gpu/config/gpu_trace.h"
#include "gpu/gl/gl_implementation.h"
#include "gpu/tests/recording_visitor.h"
#include "gtest/gtest.h"
#include "platform/gpu/gpu_adapters.h"

namespace gpu {
namespace {

using platform::AdapterDescription;
using platform::AdapterPreference;

// The Windows cases: a system with the adapters, driver versions and preference answers a test gives.
struct FakeAdapters : platform::GpuAdapterSystem {
  bool has_factory = true;
  std::vector<AdapterDescription> adapters;
  std::vector<std::optional<uint64_t>> versions;
  bool preference_query = true;
  std::optional<AdapterDescription> high, low, gl_device;
  int factories = 0;

  struct Factory : platform::GpuAdapterFactory {
    FakeAdapters* owner;
    explicit Factory(FakeAdapters* o) : owner(o) {}
    bool EnumAdapter(uint32_t index, AdapterDescription* out) override {
      if (index >= owner->adapters.size()) return false;
      *out = owner->adapters[index];
      return true;
    }
    std::optional<uint64_t> UserModeDriverVersion(uint32_t index) override {
      return index < owner->versions.size() ? owner->versions[index] : std::nullopt;
    }
    bool SupportsPreferenceQuery() override { return owner->preference_query; }
    bool AdapterByPreference(AdapterPreference p, AdapterDescription* out) override {
      const auto& answer = p == AdapterPreference::kHighPerformance ? owner->high : owner->low;
      if (!answer) return false;
      *out = *answer;
      return true;
    }
  };
  std::unique_ptr<platform::GpuAdapterFactory> CreateFactory() override {
    ++factories;
    if (!has_factory) return nullptr;
    return std::make_unique<Factory>(this);
  }
  std::optional<AdapterDescription> GlDeviceAdapter() override { return gl_device; }
};

AdapterDescription Adapter(uint32_t vendor, uint32_t device, uint32_t luid) {
  AdapterDescription d;
  d.vendor_id = vendor;
  d.device_id = device;
  d.revision = 0xa1;
  d.subsystem_id = 0x12345678;
  d.luid = {luid, 0};
  return d;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetGpuAdapterSystemForTesting(&fake_); }
  void TearDown() override { platform::SetGpuAdapterSystemForTesting(nullptr); }
  static base::CommandLine Line(std::vector<std::string> args) {
    base::CommandLine line(base::CommandLine::NO_PROGRAM);
    line.AppendArguments(args);
    return line;
  }
  FakeAdapters fake_;
};

TEST_F(CollectorTest, RealAdapterAndSoftwareAdapterListBothWithoutPreference) {
  fake_.adapters = {Adapter(0x10de, 0x2204, 7), Adapter(0x1414, 0x8c, 9)};
  fake_.versions = {platform::PackDriverVersion(30, 13, 3740, 4660), std::nullopt};
  fake_.high = fake_.adapters[0];
  fake_.low = fake_.adapters[0];
  GpuInfoRecord record;
  ASSERT_TRUE(CollectBasicGpuInfo(Line({}), &record));
  EXPECT_EQ(record.primary_device.vendor_id, 0x10deu);
  EXPECT_EQ(record.primary_device.device_id, 0x2204u);
  EXPECT_EQ(record.primary_device.revision, 0xa1u);
  EXPECT_EQ(record.primary_device.subsystem_id, 0x12345678u);
  EXPECT_EQ(record.primary_device.adapter_luid, (AdapterLuid{7, 0}));
  EXPECT_EQ(record.primary_device.driver_version, "30.13.3740.4660");
  EXPECT_TRUE(record.primary_device.driver_vendor.empty());
  ASSERT_EQ(record.other_devices.size(), 1u);
  EXPECT_EQ(record.other_devices[0].vendor_id, 0x1414u);
  EXPECT_TRUE(record.other_devices[0].driver_version.empty());  // its query failed
  EXPECT_EQ(record.primary_device.gpu_preference, kGpuPreferenceNone);
  EXPECT_EQ(record.other_devices[0].gpu_preference, kGpuPreferenceNone);
}

TEST_F(CollectorTest, PreferencesMarkTheirAdapters) {
  struct Case {
    uint32_t high_luid, low_luid;
    bool query;
    std::vector<uint32_t> expected;  // preference of each adapter
  };
  const Case cases[] = {
      {1, 2, true, {kGpuPreferenceHighPerformance, kGpuPreferenceLowPower}},
      {2, 2, true, {kGpuPreferenceNone, kGpuPreferenceLowPower}},  // both: low power wins
      {5, 1, true, {kGpuPreferenceLowPower, kGpuPreferenceNone}},  // no device with LUID 5
      {1, 2, false, {kGpuPreferenceNone, kGpuPreferenceNone}},
  };
  for (const Case& c : cases) {
    fake_.adapters = {Adapter(0x8086, 1, 1), Adapter(0x10de, 2, 2)};
    fake_.high = Adapter(0, 0, c.high_luid);
    fake_.low = Adapter(0, 0, c.low_luid);
    fake_.preference_query = c.query;
    GpuInfoRecord record;
    ASSERT_TRUE(CollectDxgiAdapters(&record));
    EXPECT_EQ(record.primary_device.gpu_preference, c.expected[0]) << c.high_luid << c.low_luid;
    EXPECT_EQ(record.other_devices[0].gpu_preference, c.expected[1]) << c.high_luid << c.low_luid;
  }
}

TEST_F(CollectorTest, NoFactoryOrNoAdapterLeavesTheRecord) {
  GpuInfoRecord record;
  record.primary_device.device_text = "kept";
  fake_.has_factory = false;
  EXPECT_FALSE(CollectDxgiAdapters(&record));
  fake_.has_factory = true;
  EXPECT_FALSE(CollectDxgiAdapters(&record));
  EXPECT_EQ(record.primary_device.device_text, "kept");
  EXPECT_TRUE(record.other_devices.empty());
}

TEST_F(CollectorTest, CommandLineCases) {
  fake_.adapters = {Adapter(0x8086, 1, 1)};
  {
    GpuInfoRecord record;
    ASSERT_TRUE(CollectBasicGpuInfo(Line({"--gpu-driver-version=1.2.3"}), &record));
    EXPECT_EQ(record.primary_device.driver_version, "1.2.3");
    EXPECT_EQ(record.primary_device.vendor_id, 0u);
    EXPECT_EQ(fake_.factories, 0);
  }
  {
    GpuInfoRecord record;
    ASSERT_TRUE(CollectBasicGpuInfo(
        Line({"--gpu-vendor-id=0x10de", "--gpu-device-id=8708", "--gpu-revision=zz"}), &record));
    EXPECT_EQ(record.primary_device.vendor_id, 0x10deu);
    EXPECT_EQ(record.primary_device.device_id, 8708u);
    EXPECT_EQ(record.primary_device.revision, 0u);
    EXPECT_EQ(fake_.factories, 0);
  }
  {
    GpuInfoRecord record;
    ASSERT_TRUE(CollectBasicGpuInfo(Line({"--use-gl=disabled", "--gpu-direct-commands"}), &record));
    EXPECT_EQ(record.gl_vendor, "Disabled");
    EXPECT_EQ(record.gl_renderer, "Disabled");
    EXPECT_EQ(record.gl_version, "Disabled");
    EXPECT_TRUE(record.command_line_flag);
    EXPECT_EQ(fake_.factories, 0);
  }
  {
    GpuInfoRecord record;
    ASSERT_TRUE(CollectBasicGpuInfo(Line({"--use-gl=egl-software"}), &record));
    EXPECT_EQ(record.primary_device.vendor_id, kSoftwareGlId);
    EXPECT_EQ(record.primary_device.device_id, kSoftwareGlId);
    EXPECT_EQ(record.primary_device.driver_vendor, kSoftwareGlDriverVendor);
    EXPECT_FALSE(record.command_line_flag);
    EXPECT_EQ(fake_.factories, 0);
  }
  {
    GpuInfoRecord record;
    ASSERT_TRUE(CollectBasicGpuInfo(Line({"--use-gl=egl", "--gpu-direct-commands=0"}), &record));
    EXPECT_EQ(record.primary_device.vendor_id, 0x8086u);
    EXPECT_FALSE(record.command_line_flag);
    EXPECT_EQ(fake_.factories, 1);
  }
}

TEST_F(CollectorTest, MarkActiveGpuDevice) {
  GpuInfoRecord record;
  record.primary_device.adapter_luid = {1, 0};
  record.primary_device.is_active = true;
  record.other_devices.resize(2);
  record.other_devices[0].adapter_luid = {2, 0};
  record.other_devices[1].adapter_luid = {3, -1};

  EXPECT_FALSE(MarkActiveGpuDevice(&record));  // no GL device
  EXPECT_TRUE(record.primary_device.is_active);
  fake_.gl_device = Adapter(0, 0, 0);
  EXPECT_FALSE(MarkActiveGpuDevice(&record));  // a zero LUID changes nothing
  EXPECT_TRUE(record.primary_device.is_active);

  fake_.gl_device->luid = {3, -1};
  EXPECT_TRUE(MarkActiveGpuDevice(&record));
  EXPECT_FALSE(record.primary_device.is_active);
  EXPECT_TRUE(record.other_devices[1].is_active);
  EXPECT_EQ(&FindActiveGpuDevice(record), &record.other_devices[1]);

  fake_.gl_device->luid = {9, 0};
  EXPECT_FALSE(MarkActiveGpuDevice(&record));
  EXPECT_FALSE(record.primary_device.is_active);
  EXPECT_FALSE(record.other_devices[0].is_active);
  EXPECT_FALSE(record.other_devices[1].is_active);
}

std::vector<GpuTraceEvent> g_events;
void RecordEvent(const GpuTraceEvent& e) { g_events.push_back(e); }

TEST_F(CollectorTest, CollectionIsTracedWhenTheCategoryIsOn) {
  fake_.adapters = {Adapter(0x8086, 1, 1)};
  SetGpuTraceSink(&RecordEvent);
  GpuInfoRecord record;
  EXPECT_TRUE(CollectGpuDevices(&record));
  EXPECT_TRUE(g_events.empty());
  SetGpuTraceCategoryEnabled(true);
  EXPECT_TRUE(CollectGpuDevices(&record));
  SetGpuTraceCategoryEnabled(false);
  SetGpuTraceSink(nullptr);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].phase, 'X');
  EXPECT_EQ(g_events[0].name, "CollectGpuDevices");
  EXPECT_EQ(g_events[0].category, "gpu");
}

TEST(GlImplementationTest, SwitchValues) {
  struct Case {
    std::vector<std::string> args;
    std::optional<GlImplementationParts> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--use-gl=disabled"}, GlImplementationParts{8, 0}},
      {{"--use-gl=egl-software"}, GetSoftwareGlImplementation()},
      {{"--use-gl=egl"}, GlImplementationParts{kGlImplementationEglGles, 0}},
      {{"--use-gl=nonsense"}, std::nullopt},
  };
  for (const Case& c : cases) {
    base::CommandLine line(base::CommandLine::NO_PROGRAM);
    line.AppendArguments(c.args);
    EXPECT_EQ(GetRequestedGlImplementation(line), c.expected);
  }
  EXPECT_EQ(GlImplementationPartsText({8, 0}), "gl=disabled layer=none");
  EXPECT_EQ(GlImplementationPartsText(GetSoftwareGlImplementation()), "gl=egl layer=software");
}

TEST(DriverVersionTest, Layouts) {
  EXPECT_EQ(DriverVersionText(platform::PackDriverVersion(30, 13, 3740, 4660)), "30.13.3740.4660");
  // The DXGI word: HighPart 30 << 16 | 13, LowPart 3740 << 16 | 4660.
  EXPECT_EQ(DriverVersionText((uint64_t{(30u << 16) | 13u} << 32) | ((3740u << 16) | 4660u)),
            "30.13.3740.4660");
  struct Case {
    std::string info;
    std::optional<std::string> expected;
  };
  const Case mesa[] = {
      {"Mesa 22.3.6 (LLVM 15.0.6)", "22.3.6.0"},
      {"Mesa 23.1", "23.1.0.0"},
      {"Mesa 24.0.0-devel (git-1234)", "24.0.0.0"},
      {"Mesa", std::nullopt},
      {"Mesa x", std::nullopt},
      {"NVIDIA 535.1", std::nullopt},
      {"Mesa 99999.1", std::nullopt},
  };
  for (const Case& c : mesa) {
    auto v = platform::MesaDriverVersion(c.info);
    EXPECT_EQ(v ? std::optional<std::string>(DriverVersionText(*v)) : std::nullopt, c.expected) << c.info;
  }
  EXPECT_EQ(DriverVersionText(platform::VulkanDriverVersion(0x10de, (535u << 22) | (98u << 14) | (1u << 6) | 2)),
            "535.98.1.2");
  EXPECT_EQ(DriverVersionText(platform::VulkanDriverVersion(0x8086, (101u << 14) | 4146)), "101.4146.0.0");
  EXPECT_EQ(DriverVersionText(platform::VulkanDriverVersion(0x1002, (2u << 22) | (0u << 12) | 279)),
            "2.0.279.0");
}

// `vulkaninfo --summary`'s devices: vendor and device ids and, for Mesa, its release.
struct ListedDevice {
  uint32_t vendor_id = 0, device_id = 0;
  std::string driver_info;
};
std::vector<ListedDevice> VulkaninfoDevices() {
  std::vector<ListedDevice> devices;
  FILE* pipe = popen("vulkaninfo --summary 2>/dev/null", "r");
  if (!pipe) return devices;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) return {};
  const std::regex line(R"(^\s*(vendorID|deviceID|driverInfo)\s*=\s*(.*)$)");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string text = out.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    if (m[1] == "vendorID") devices.emplace_back();
    if (devices.empty()) continue;
    if (m[1] == "vendorID") devices.back().vendor_id = std::stoul(m[2], nullptr, 16);
    if (m[1] == "deviceID") devices.back().device_id = std::stoul(m[2], nullptr, 16);
    if (m[1] == "driverInfo") devices.back().driver_info = m[2];
  }
  return devices;
}

TEST(RealAdaptersTest, CollectionFindsTheDevicesVulkanLists) {
  const std::vector<ListedDevice> listed = VulkaninfoDevices();
  if (listed.empty()) GTEST_SKIP() << "vulkaninfo lists no device here";
  GpuInfoRecord record;
  base::CommandLine line(base::CommandLine::NO_PROGRAM);
  ASSERT_TRUE(CollectBasicGpuInfo(line, &record));
  ASSERT_EQ(record.other_devices.size() + 1, listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const GpuDeviceRecord& device = i == 0 ? record.primary_device : record.other_devices[i - 1];
    EXPECT_EQ(device.vendor_id, listed[i].vendor_id) << i;
    EXPECT_EQ(device.device_id, listed[i].device_id) << i;
    if (auto mesa = platform::MesaDriverVersion(listed[i].driver_info)) {
      EXPECT_EQ(device.driver_version, DriverVersionText(*mesa)) << listed[i].driver_info;
    }
    EXPECT_FALSE(device.is_active);
  }
  EXPECT_TRUE(record.primary_device.driver_vendor.empty());

  if (const char* path = std::getenv("BRONTILE_GPU_REPORT")) {
    testing::RecordingVisitor visitor;
    VisitGpuInfoRecord(record, &visitor);
    std::ofstream out(path);
    for (const std::string& l : visitor.lines) out << l << "\n";
    EXPECT_TRUE(out.good()) << path;
  }
}

}  // namespace
}  // namespace gpu
